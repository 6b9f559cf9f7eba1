// Level letters, masks and line formats of the leveled family.
#include "LogCapture.h"

#include "LSC_Logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <unistd.h>

namespace {

// Logs one record per level, each body a single distinct letter and a newline, so a test can tell
// from the end of a record which level got through.
void logAll()
{
    LOGD("d\n");
    LOGI("i\n");
    LOGN("n\n");
    LOGW("w\n");
    LOGE("e\n");
    LSC_CRITICAL("c\n");
    LSC_ALERT("a\n");
    LSC_EMERGENCY("m\n");
}

TEST(Logger, LevelLettersSelectTheirMasks)
{
    // The order inside passes does not matter, as it is only searched for membership. The letters
    // c, a and m appear in no row: the three highest priorities are expected to be masked at every
    // level.
    struct {
        const char *letter;
        ACE_Log_Priority prio;
        const char *passes; // one character per LOGD..LSC_EMERGENCY
    } cases[] = {
        {"D", LM_DEBUG, "diwne"},
        {"I", LM_INFO, "iwne"},
        {"N", LM_NOTICE, "nwe"},
        {"W", LM_WARNING, "we"},
        {"E", LM_ERROR, "e"},
    };
    LSC_Logger logger;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letter);
        ASSERT_EQ(0, logger.set_log_leave(c.letter));
        EXPECT_EQ(c.prio, logger.get_log_leave());
        LogCapture log;
        logAll();
        std::string seen;
        // A record ends in its letter and a newline, so the second character from the end
        // identifies it whatever the prefix holds.
        for (const std::string &r : log.records())
            seen += r.substr(r.size() - 2, 1);
        std::string expected;
        // Walks the letters in the order logAll emits them, which turns "diwne" into the expected
        // "dinwe" and so checks the order of the records too.
        for (char ch : std::string("dinwecam"))
            if (std::string(c.passes).find(ch) != std::string::npos)
                expected += ch;
        EXPECT_EQ(expected, seen);
    }
}

TEST(Logger, UnknownLetterWarnsAndKeepsTheLevel)
{
    // Warnings must pass whatever an earlier test of this process set.
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::THREAD);
    LSC_Logger fresh;
    // Lower case, an unlisted letter, two valid letters together and no letter: the whole string
    // has to match, not just its start.
    for (const char *bad : {"d", "A", "DW", ""}) {
        LogCapture log;
        EXPECT_EQ(-1, fresh.set_log_leave(bad));
        EXPECT_EQ(LM_INFO, fresh.get_log_leave());
        EXPECT_EQ(1, log.count(std::string("WARNING Unknown log leave:") + bad + ".\n")) << log.dump();
    }
    ASSERT_EQ(0, fresh.set_log_leave("W"));
    // Repeated from a level other than the initial LM_INFO, to show that a bad letter keeps the
    // current level instead of resetting it. The dropped LOGI below shows that the mask stayed as
    // well.
    EXPECT_EQ(-1, fresh.set_log_leave("x"));
    EXPECT_EQ(LM_WARNING, fresh.get_log_leave());
    {
        LogCapture log;
        LOGI("dropped\n");
        EXPECT_TRUE(log.records().empty());
    }
    ASSERT_EQ(0, fresh.set_log_leave("D"));
}

TEST(Logger, LinePrefixes)
{
    LSC_Logger logger;
    ASSERT_EQ(0, logger.set_log_leave("D"));
    // The three highest priorities are outside every mask; open them up to
    // see their prefixes.
    ACE_Log_Msg::instance()->priority_mask(0xFFF, ACE_Log_Msg::THREAD);
    LogCapture log;
    LOGI("hello %s\n", "x");
    LSC_CRITICAL("boom\n");
    LSC_EMERGENCY("end\n");
    ASSERT_EQ(3u, log.records().size());
    const std::string pid = std::to_string(::getpid());
    // The 9 is the eight-character level tag plus the space after the process id. Shorter names
    // are padded to eight, CRITICAL touches the id, and EMERGENCY loses its last letter.
    EXPECT_EQ("INFO    " + pid + " ", log.records()[0].substr(0, 9 + pid.size()));
    EXPECT_NE(std::string::npos, log.records()[0].find("base_logger_test.cpp:"));
    EXPECT_EQ("# hello x\n", log.records()[0].substr(log.records()[0].size() - 10));
    EXPECT_EQ("CRITICAL" + pid + " ", log.records()[1].substr(0, 9 + pid.size()));
    EXPECT_EQ("EMERGENC" + pid + " ", log.records()[2].substr(0, 9 + pid.size()));
    ASSERT_EQ(0, logger.set_log_leave("D"));
}
}
