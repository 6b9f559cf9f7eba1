// Crash diagnostics of the real daemon: a fatal signal on a worker thread and
// a terminating signal on the process both leave the stacks in the system
// log (copied to standard error here) and end the process with status 1
// through ACE's exit path.
#include "Daemon.h"
#include "TempRoot.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

// Hub and broker at free loopback ports: the daemon keeps retrying, with its
// threads running.
void prepare(TempRoot &root)
{
    root.writeCcuId("0123");
    Json::Value cfg(Json::objectValue);
    cfg["hub_port"] = freeLoopbackPort();
    cfg["cloud_broker"] = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    cfg["syslog_to_stderr"] = true;
    root.writeConfig(cfg);
}

// Position just after the first system-log record written by thread `tid`
// whose message is `msg` (searching from `from`), or npos.
size_t recordEnd(const std::string &log, long tid, const std::string &msg, size_t from = 0)
{
    const std::string head = "SYSLOG " + std::to_string(tid) + " ";
    for (size_t pos = log.find(head, from); pos != std::string::npos; pos = log.find(head, pos + 1)) {
        size_t eol = log.find('\n', pos);
        std::string line = log.substr(pos, eol == std::string::npos ? std::string::npos : eol + 1 - pos);
        size_t colon = line.find("):");
        if (colon != std::string::npos && line.compare(colon + 2, std::string::npos, msg) == 0)
            return pos + line.size();
    }
    return std::string::npos;
}

// Number of frame records ("<n> <symbol>.") of thread `tid` directly after `from`
// among that thread's records.
int framesOf(const std::string &log, long tid, size_t from)
{
    static const std::regex frame("^SYSLOG [0-9]+ [^\n]*?\\([0-9]+\\):([0-9]+) [^\n]+\\.\n");
    const std::string head = "SYSLOG " + std::to_string(tid) + " ";
    int n = 0;
    for (size_t pos = log.find(head, from); pos != std::string::npos; pos = log.find(head, pos + 1)) {
        size_t eol = log.find('\n', pos);
        std::string line = log.substr(pos, eol == std::string::npos ? std::string::npos : eol + 1 - pos);
        std::smatch m;
        if (!std::regex_search(line, m, frame) || std::stoi(m[1].str()) != n)
            break;
        ++n;
    }
    return n;
}

TEST(Crash, SegvOnAWorkerThreadDumpsItAndTheMainThread)
{
    TempRoot root;
    prepare(root);
    Daemon d("SorelMarlo", root.path());
    d.start();
    ASSERT_TRUE(d.waitForLog("SorelMarlo acquired.", 10000)) << d.stderrText();

    // A thread other than the main one.
    pid_t worker = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (worker < 0 && std::chrono::steady_clock::now() < deadline) {
        for (pid_t tid : d.threads()) {
            if (tid != d.pid())
                worker = tid;
        }
        if (worker < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(worker, 0) << "the daemon started no thread";
    const long mainTid = d.pid();
    size_t before = d.stderrSize();

    d.signalThread(worker, SIGSEGV);
    EXPECT_EQ(d.waitExit(15000), 1);
    std::string log = d.stderrText();

    size_t head = recordEnd(log, worker, "Process received SIGSEGV! Stack trace:\n", before);
    ASSERT_NE(head, std::string::npos) << log.substr(before);
    int frames = framesOf(log, worker, head);
    EXPECT_GE(frames, 1) << log.substr(before);
    EXPECT_LE(frames, 20);

    // The main thread answers with its own stack.
    const std::regex mainHead("SYSLOG " + std::to_string(mainTid) +
                                     " [^\n]*?\\([0-9]+\\):Thread\\([0-9]+\\) call stack:\n");
    std::string rest = log.substr(head);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, mainHead)) << rest;
    size_t mainEnd = head + static_cast<size_t>(m.position(0) + m.length(0));
    EXPECT_GE(framesOf(log, mainTid, mainEnd), 1) << rest;
    EXPECT_EQ(rest.find("no answer"), std::string::npos) << rest;

    // ACE's exit hooks ran.
    EXPECT_NE(log.find("# Process Exit!\n", mainEnd), std::string::npos) << rest;
}

TEST(Crash, TermOnTheProcessIsHandledOnTheMainThread)
{
    TempRoot root;
    prepare(root);
    Daemon d("SorelMarlo", root.path());
    d.start();
    ASSERT_TRUE(d.waitForLog("SorelMarlo acquired.", 10000)) << d.stderrText();
    const long mainTid = d.pid();
    size_t before = d.stderrSize();

    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(15000), 1);
    std::string log = d.stderrText();

    size_t head = recordEnd(log, mainTid, "Process received 15! Stack trace:\n", before);
    ASSERT_NE(head, std::string::npos) << log.substr(before);
    int frames = framesOf(log, mainTid, head);
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 20);
    size_t asAbove = recordEnd(log, mainTid, "Main thread call stack as above.\n", head);
    EXPECT_NE(asAbove, std::string::npos) << log.substr(before);
    EXPECT_NE(log.find("# Process Exit!\n", head), std::string::npos) << log.substr(before);
}
}
