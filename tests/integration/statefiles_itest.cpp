// State and identity files that are not regular files: a FIFO in a file's
// place once held the start in open() for ever, without a word. Now it is
// refused at once with the path and what it is, and the daemon does what it
// does when the file is missing.
#include "Daemon.h"
#include "Gateway.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kRoomFile[] = "/home/nv/Vela/config/nv_hwroomid.json";

void makeFifo(const std::string &path)
{
    ::unlink(path.c_str());
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)) << std::strerror(errno);
}

// The room file read at start-up is a FIFO: the daemon names it and, as
// without the file, logs in to the hub, announces itself to the cloud and
// gets ready for its commands.
TEST(DaemonStateFiles, AFifoAsTheRoomFileIsReportedAndTheStartCarriesOn)
{
    Gateway gw;
    const std::string path = gw.root.file(kRoomFile);
    makeFifo(path);
    ASSERT_TRUE(gw.start()) << gw.error();
    const std::string log = gw.daemon->stderrText();
    const size_t open = log.find("# open dev info file:" + path + " failed.\n");
    const size_t reason = log.find("# state file:" + path + " cannot be read: not a regular file (a FIFO).\n");
    ASSERT_NE(std::string::npos, open) << log;
    ASSERT_NE(std::string::npos, reason) << log;
    EXPECT_LT(open, reason);
    EXPECT_TRUE(gw.daemon->waitForLog("sub topic Many success,ready to work.", 5000)) << gw.daemon->stderrText();
    EXPECT_TRUE(gw.daemon->running());
}

// The hub id file is a FIFO: the start ends as without the file (status 1,
// no hub id), after the line naming the file, instead of waiting.
TEST(DaemonStateFiles, AFifoAsTheHubIdFileEndsTheStartAsAMissingOne)
{
    TempRoot root;
    root.writeUnreachableLinks();
    const std::string path = root.file("/etc/nv_ccuid");
    makeFifo(path);
    std::string err;
    EXPECT_EQ(1, Daemon::runToExit("SorelMarlo", root.path(), {}, nullptr, &err));
    const size_t reason = err.find("# identity file:" + path + " cannot be read: not a regular file (a FIFO).\n");
    const size_t cause = err.find("# cannot find ccuid,is a sorel ccu machine ???");
    const size_t failed = err.find("# mqtt init failed.\n");
    ASSERT_NE(std::string::npos, reason) << err;
    ASSERT_NE(std::string::npos, cause) << err;
    ASSERT_NE(std::string::npos, failed) << err;
    EXPECT_LT(reason, cause);
    EXPECT_LT(cause, failed);
}

} // namespace
