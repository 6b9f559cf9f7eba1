// Crash diagnostics of the real daemon: a fatal signal on a worker thread and
// a terminating signal on the process both leave the stacks in the system
// log (copied to standard error here) and end the process with status 1
// through ACE's exit path.
#include "Daemon.h"
#include "TempRoot.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

namespace {

// Without a system-log daemon every record also goes to the console, which
// can be slow; the dump is some forty records.
const int kExitWaitMs = 60000;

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

// Under ThreadSanitizer the runtime defers signal handlers to its own safe
// points, and the crash path (which by design runs the exit-time clean-ups
// while the other threads are parked in a signal handler) either stalls in
// the runtime or is reported by it. The crash path is exercised in the other
// builds, ASan included.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "the crash path is not exercised under ThreadSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(CrashNativeSpeed, SegvOnAWorkerThreadDumpsItAndTheMainThread)
{
    SKIP_UNDER_TSAN();
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon d("SorelMarlo", root.path());
    d.start();
    ASSERT_TRUE(d.waitForLog("SorelMarlo acquired.", 10000)) << d.stderrText();

    // A long-lived thread of the daemon's own other than the main one: the
    // request worker (its threads carry names; short-lived ones may be gone
    // by the time the signal is sent, and the log writer takes no signals).
    ASSERT_TRUE(d.waitForLog("ccu client status:", 10000)) << d.stderrText();
    pid_t worker = -1;
    for (pid_t tid : d.threads()) {
        std::ifstream comm("/proc/" + std::to_string(d.pid()) + "/task/" + std::to_string(tid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (tid != d.pid() && name == "sorel-worker")
            worker = tid;
    }
    ASSERT_GT(worker, 0) << "the daemon started no thread";
    const long mainTid = d.pid();
    size_t before = d.stderrSize();

    ASSERT_EQ(syscall(SYS_tgkill, d.pid(), worker, SIGSEGV), 0) << strerror(errno);
    EXPECT_EQ(d.waitExit(kExitWaitMs), 1);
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

TEST(CrashNativeSpeed, TermOnTheMainThreadSaysItsStackIsAbove)
{
    SKIP_UNDER_TSAN();
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon d("SorelMarlo", root.path());
    d.start();
    ASSERT_TRUE(d.waitForLog("SorelMarlo acquired.", 10000)) << d.stderrText();
    const long mainTid = d.pid();
    size_t before = d.stderrSize();

    d.signalThread(d.pid(), SIGTERM);
    EXPECT_EQ(d.waitExit(kExitWaitMs), 1);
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

// The kernel hands a process-directed signal to any thread that does not
// block it (usually, not always, the main one): either way both stacks are
// logged and the exit is the same.
TEST(CrashNativeSpeed, TermOnTheProcessEndsWithStatus1)
{
    SKIP_UNDER_TSAN();
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon d("SorelMarlo", root.path());
    d.start();
    ASSERT_TRUE(d.waitForLog("SorelMarlo acquired.", 10000)) << d.stderrText();
    const long mainTid = d.pid();
    size_t before = d.stderrSize();

    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(kExitWaitMs), 1);
    std::string log = d.stderrText();
    std::string rest = log.substr(before);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, std::regex("SYSLOG ([0-9]+) [^\n]*?\\([0-9]+\\):Process received 15! Stack trace:\n")))
        << rest;
    long handler = std::stol(m[1].str());
    if (handler == mainTid) {
        EXPECT_NE(recordEnd(log, mainTid, "Main thread call stack as above.\n", before), std::string::npos) << rest;
    } else {
        std::regex mainHead("SYSLOG " + std::to_string(mainTid) + " [^\n]*?\\([0-9]+\\):Thread\\([0-9]+\\) call stack:\n");
        EXPECT_TRUE(std::regex_search(rest, mainHead)) << rest;
    }
    EXPECT_NE(rest.find("# Process Exit!\n"), std::string::npos) << rest;
}
}
