// Crash diagnostics (in forked children), call-stack dumps of other threads,
// the hex dump PrintMsg and the exception type.
#include "EH_Exception.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "WaitFor.h"
#include "base_syslog_capture.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

// The crash path logs and exits from inside the signal handler by design
// (symbol texts, the system log, exit hooks); ThreadSanitizer would report
// every allocation made there.
extern "C" const char *__tsan_default_options()
{
    return "report_signal_unsafe=0";
}

namespace {

bool isFrameLine(const std::string &msg, int index)
{
    std::string head = std::to_string(index) + " ";
    return msg.compare(0, head.size(), head) == 0 && msg.size() > head.size() + 2 &&
           msg.compare(msg.size() - 2, 2, ".\n") == 0;
}

// Counts the frame records that follow position `at` ("0 ...", "1 ...").
int framesAfter(const std::vector<std::string> &msgs, size_t at)
{
    int n = 0;
    for (size_t i = at + 1; i < msgs.size() && isFrameLine(msgs[i], n); ++i)
        ++n;
    return n;
}

size_t indexOf(const std::vector<std::string> &msgs, const std::string &msg, size_t from = 0)
{
    for (size_t i = from; i < msgs.size(); ++i) {
        if (msgs[i] == msg)
            return i;
    }
    return std::string::npos;
}

std::string joined(const std::vector<std::string> &msgs)
{
    std::string s;
    for (const std::string &m : msgs)
        s += "[" + m + "]";
    return s;
}

// ---------------------------------------------------------------- crash handler

const int kHandled[] = {SIGSEGV, SIGABRT, SIGALRM, SIGBUS,  SIGFPE,  SIGHUP,    SIGILL,  SIGINT,  SIGIO,
                        SIGPWR,  SIGPROF, SIGQUIT, SIGTERM, SIGTRAP, SIGSYS, SIGVTALRM, SIGXCPU, SIGXFSZ};

TEST(CrashHandler, InstallsTheEighteenSignalsOnly)
{
    ChildRun run = runInChild([] {
        EH_ToolKit::SetCoredumpMsgDump();
        for (int sig : kHandled) {
            struct sigaction sa;
            sigaction(sig, nullptr, &sa);
            if (sa.sa_handler != CrashSignalHandler)
                return 10 + sig;
        }
        for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGCHLD}) {
            struct sigaction sa;
            sigaction(sig, nullptr, &sa);
            if (sa.sa_handler == CrashSignalHandler)
                return 100 + sig;
        }
        return 0;
    });
    EXPECT_EQ(run.code(), 0) << run.err;
}

struct CrashCase {
    int sig;
    bool onWorker;
    const char *name;
};

// The child opens the leveled logger (for its exit line), installs the
// handlers, prints its main thread's handle, and gets the signal.
ChildRun crashChild(const CrashCase &c)
{
    return runInChild([&c] {
        LSC_LoggerSingleton::instance()->open("base_crash_test", "D");
        EH_ToolKit::SetCoredumpMsgDump();
        std::string main = "main=" + std::to_string(static_cast<unsigned>(pthread_self())) + "\n";
        ssize_t w = write(STDERR_FILENO, main.data(), main.size());
        (void)w;
        if (!c.onWorker) {
            if (c.sig == SIGABRT)
                abort();
            pthread_kill(pthread_self(), c.sig);
            return 50;
        }
        std::thread worker([&c] {
            std::string tid = "worker=" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "\n";
            ssize_t w2 = write(STDERR_FILENO, tid.data(), tid.size());
            (void)w2;
            pthread_kill(pthread_self(), c.sig);
        });
        worker.join();
        return 51;
    });
}

TEST(CrashHandler, DumpsBothStacksAndExitsWithStatusOne)
{
    const CrashCase cases[] = {
        {SIGSEGV, true, "SIGSEGV"}, {SIGTERM, false, "15"}, {SIGABRT, false, "SIGABRT"},
        {SIGINT, true, "2"},        {SIGBUS, true, "7"},    {SIGHUP, false, "1"},
    };
    for (const CrashCase &c : cases) {
        SCOPED_TRACE(std::string("signal ") + c.name + (c.onWorker ? " on a worker" : " on the main thread"));
        ChildRun run = crashChild(c);
        ASSERT_TRUE(run.exited()) << run.err;
        EXPECT_EQ(run.code(), 1) << run.err;

        std::vector<std::string> msgs = syslogMessages(run.err);
        size_t head = indexOf(msgs, std::string("Process received ") + c.name + "! Stack trace:\n");
        ASSERT_NE(head, std::string::npos) << run.err;
        int frames = framesAfter(msgs, head);
        EXPECT_GE(frames, 1) << run.err;
        EXPECT_LE(frames, 20);

        size_t next = head + 1 + static_cast<size_t>(frames);
        ASSERT_LT(next, msgs.size()) << run.err;
        if (c.onWorker) {
            std::smatch m;
            std::regex mainRe("main=([0-9]+)\n");
            ASSERT_TRUE(std::regex_search(run.err, m, mainRe));
            EXPECT_EQ(msgs[next], "Thread(" + m[1].str() + ") call stack:\n");
            int mainFrames = framesAfter(msgs, next);
            EXPECT_GE(mainFrames, 1) << run.err;
            EXPECT_LE(mainFrames, 20);
            // The main thread's frames are logged by the main thread itself.
            std::smatch w;
            ASSERT_TRUE(std::regex_search(run.err, w, std::regex("worker=([0-9]+)\n")));
            EXPECT_NE(run.err.find("SYSLOG " + w[1].str() + " "), std::string::npos);
            EXPECT_EQ(run.err.find("no answer"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(msgs[next], "Main thread call stack as above.\n");
        }
        // Exit hooks ran: the logger's last line comes after the dump.
        std::string::size_type exitLine = run.err.find("Process Exit!");
        EXPECT_NE(exitLine, std::string::npos) << run.err;
        EXPECT_GT(exitLine, run.err.find("Process received"));
    }
}

// Starts the logging threads of a stop-signal child, each running loop(t).
// SIGTERM stays blocked on the calling thread, so the kernel hands it to one
// of them.
void startLoggingThreads(int count, const std::function<void(int)> &loop)
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    for (int t = 0; t < count; ++t) {
        std::thread([loop, t] {
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            loop(t);
        }).detach();
    }
}

// Sends the child a stop signal. The crash path ends the process meanwhile;
// 60 means it did not, as when a signal put off is never raised again.
int stopSelf()
{
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 60;
}

// The end of a child's log, for a failure message.
std::string tailOf(const std::string &err)
{
    return err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
}

// A stop signal lands on a thread of its own choosing, often one inside the
// log sink, while others log as fast as they can. The process still ends
// with status 1 and the stack dump, and every record a thread had logged
// before is written: the handler runs once that thread is out of the sink.
TEST(CrashHandler, AStopSignalDuringLoggingKeepsEveryRecordBeforeIt)
{
#if defined(__SANITIZE_THREAD__)
    // The runtime runs handlers at its own safe points, and reports the exit
    // that tears down ACE while the logging threads are parked in a handler.
    GTEST_SKIP() << "the crash path with threads parked is not exercised under ThreadSanitizer";
#endif
    const int kThreads = 4;
    const int kRuns = 8;
    // Each thread's count of returned log calls, seen by the parent.
    void *shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *logged = static_cast<std::atomic<int> *>(shared);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (int t = 0; t < kThreads; ++t)
            logged[t] = 0;
        ChildRun child = runInChild([logged] {
            LSC_LoggerSingleton::instance()->open("base_crash_test", "D");
            EH_ToolKit::SetCoredumpMsgDump();
            startLoggingThreads(kThreads, [logged](int t) {
                for (int i = 0;; ++i) {
                    LOGD("burst %d %d\n", t, i);
                    logged[t] = i + 1;
                }
            });
            // Every thread well under way (a loaded host starts them late).
            auto start = std::chrono::steady_clock::now();
            auto allLogging = [logged] {
                for (int t = 0; t < kThreads; ++t)
                    if (logged[t] < 500)
                        return false;
                return true;
            };
            while (!allLogging() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return stopSelf();
        });
        const std::string tail = tailOf(child.err);
        ASSERT_TRUE(child.exited()) << tail;
        ASSERT_EQ(child.code(), 1) << tail;
        std::vector<std::string> msgs = syslogMessages(child.err);
        EXPECT_NE(indexOf(msgs, "Process received 15! Stack trace:\n"), std::string::npos) << tail;
        const std::string::size_type exitLine = child.err.find("Process Exit!");
        ASSERT_NE(exitLine, std::string::npos) << tail;
        EXPECT_GT(exitLine, child.err.find("Process received 15!"));
        if (child.err.find("Log records dropped:") != std::string::npos)
            continue; // a full ring drops and says so; nothing to count then
        std::vector<std::vector<bool>> seen(kThreads);
        std::regex burst("# burst ([0-9]) ([0-9]+)\n");
        for (std::sregex_iterator it(child.err.begin(), child.err.end(), burst), end; it != end; ++it) {
            size_t t = std::stoul((*it)[1].str());
            size_t i = std::stoul((*it)[2].str());
            ASSERT_LT(t, seen.size());
            if (seen[t].size() <= i)
                seen[t].resize(i + 1);
            seen[t][i] = true;
        }
        for (int t = 0; t < kThreads; ++t) {
            const int before = logged[t];
            EXPECT_GE(before, 1) << "thread " << t;
            int missing = 0;
            for (int i = 0; i < before; ++i)
                missing += (static_cast<size_t>(i) >= seen[t].size() || !seen[t][static_cast<size_t>(i)]) ? 1 : 0;
            EXPECT_EQ(missing, 0) << "thread " << t << " logged " << before;
        }
    }
    munmap(shared, 4096);
}

// Runs body in a child whose standard error is a pipe this process reads
// slowly, as a slow console would take it; returns what was read. With
// stallAfter, the reading also stops for stallMs once that text has come,
// as a disk's writeback or a console can stall for seconds.
ChildRun runWithSlowStderr(const std::function<int()> &body, const std::string &stallAfter = std::string(),
                           int stallMs = 0)
{
    enableSyslogCopy();
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        int rc = body();
        LSC_Logger::flush();
        _exit(rc);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    bool stalled = stallAfter.empty();
    // About 4 MB a second: far below what the logging threads write.
    while ((n = read(fds[0], buf, sizeof(buf))) != 0) {
        if (n > 0)
            run.err.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!stalled && run.err.find(stallAfter) != std::string::npos) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        }
    }
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, &run.status, 0);
    return run;
}

// Threads flood the log past what a slow standard error takes, so the ring
// is full and their records are being dropped, when a stop signal comes:
// the stack dump and the exit line are written all the same. In the last
// run the output also stalls for 5 s once the main thread's stack has begun,
// longer than an ordinary flush's wait: the crash's lines wait it out.
TEST(CrashHandler, TheStackIsWrittenWhileTheLogIsFlooded)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the crash path with threads parked is not exercised under ThreadSanitizer";
#endif
    const int kThreads = 4;
    const int kRuns = 3;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const bool stall = run == kRuns - 1;
        ChildRun child = runWithSlowStderr([] {
            LSC_LoggerSingleton::instance()->open("base_crash_test", "D");
            EH_ToolKit::SetCoredumpMsgDump();
            std::string main = "main=" + std::to_string(static_cast<unsigned>(pthread_self())) + "\n";
            ssize_t w = write(STDERR_FILENO, main.data(), main.size());
            (void)w;
            startLoggingThreads(kThreads, [](int t) {
                const std::string pad(200, 'x');
                for (int i = 0;; ++i)
                    LOGD("flood %d %d %s\n", t, i, pad.c_str());
            });
            auto start = std::chrono::steady_clock::now();
            while (LSC_Logger::sink()->dropped() < 100 &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (LSC_Logger::sink()->dropped() < 100)
                return 61; // the ring never filled: nothing shown
            return stopSelf();
        }, stall ? ") call stack:" : "", 5000);
        const std::string tail = tailOf(child.err);
        ASSERT_TRUE(child.exited()) << tail;
        ASSERT_EQ(child.code(), 1) << tail;
        std::vector<std::string> msgs = syslogMessages(child.err);
        size_t head = indexOf(msgs, "Process received 15! Stack trace:\n");
        ASSERT_NE(head, std::string::npos) << tail;
        EXPECT_GE(framesAfter(msgs, head), 1) << tail;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(child.err, m, std::regex("main=([0-9]+)\n")));
        size_t mainDump = indexOf(msgs, "Thread(" + m[1].str() + ") call stack:\n", head);
        ASSERT_NE(mainDump, std::string::npos) << tail;
        EXPECT_GE(framesAfter(msgs, mainDump), 1) << tail;
        EXPECT_NE(child.err.find("Process Exit!"), std::string::npos) << tail;
    }
}

// ---------------------------------------------------------------- GetCallstack

TEST(CrashCallstack, CallingThread)
{
    SyslogCapture cap;
    EXPECT_EQ(GetCallstack(0, nullptr, 0), 0);
    unsigned long self = static_cast<unsigned long>(pthread_self());
    EXPECT_EQ(GetCallstack(self, nullptr, 0), 0);
    std::vector<std::string> msgs = cap.take();
    size_t first = indexOf(msgs, "Thread(0) call stack:\n");
    ASSERT_NE(first, std::string::npos) << joined(msgs);
    EXPECT_GE(framesAfter(msgs, first), 1);
    size_t second = indexOf(msgs, "Thread(" + std::to_string(static_cast<unsigned>(self)) + ") call stack:\n");
    ASSERT_NE(second, std::string::npos) << joined(msgs);
    EXPECT_GE(framesAfter(msgs, second), 1);
}

// A thread that waits until told to end; optionally with SIGUSR2 blocked.
class Sleeper
{
public:
    explicit Sleeper(bool blockDumpSignal)
    {
        m_thread = std::thread([this, blockDumpSignal] {
            if (blockDumpSignal) {
                sigset_t s;
                sigemptyset(&s);
                sigaddset(&s, CALLSTACK_SIG);
                pthread_sigmask(SIG_BLOCK, &s, nullptr);
            }
            m_tid = static_cast<long>(syscall(SYS_gettid));
            std::unique_lock<std::mutex> lock(m_mutex);
            m_started = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_stop; });
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_started; });
    }
    ~Sleeper()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    unsigned long handle() { return static_cast<unsigned long>(m_thread.native_handle()); }
    long tid() const { return m_tid; }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_started = false;
    bool m_stop = false;
    long m_tid = 0;
};

// Whether sig is pending at the thread (blocked there and not yet taken).
bool signalPending(long tid, int sig)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 7, "SigPnd:") == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

TEST(CrashCallstack, AnotherThreadDumpsItsOwnStack)
{
    Sleeper target(false);
    SyslogCapture cap;
    EXPECT_EQ(GetCallstack(target.handle(), nullptr, 20), 0);
    std::vector<std::string> msgs = cap.take();
    size_t head = indexOf(msgs, "Thread(" + std::to_string(static_cast<unsigned>(target.handle())) + ") call stack:\n");
    ASSERT_NE(head, std::string::npos) << cap.raw();
    EXPECT_GE(framesAfter(msgs, head), 1);
    // Written by the target thread.
    EXPECT_NE(cap.raw().find("SYSLOG " + std::to_string(target.tid()) + " "), std::string::npos) << cap.raw();
    // A second request works the same way.
    SyslogCapture again;
    EXPECT_EQ(GetCallstack(target.handle(), nullptr, 20), 0);
    EXPECT_NE(indexOf(again.take(), msgs[head]), std::string::npos);
}

TEST(CrashCallstack, UnansweredRequestIsBoundedAndOneAtATime)
{
    Sleeper deaf(true);
    Sleeper listener(false);
    SyslogCapture cap;
    // Once the main thread's request is waiting (its signal is pending at
    // the deaf thread), another request is turned away at once.
    std::atomic<bool> sawPending{false};
    std::thread other([&] {
        sawPending = waitFor([&] { return signalPending(deaf.tid(), CALLSTACK_SIG); }, 5000, 1);
        if (sawPending)
            GetCallstack(listener.handle(), nullptr, 20);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(GetCallstack(deaf.handle(), nullptr, 20), 0);
    auto waited = std::chrono::steady_clock::now() - started;
    other.join();
    EXPECT_TRUE(sawPending);
    std::vector<std::string> msgs = cap.take();
    const std::string busy = "Thread(" + std::to_string(static_cast<unsigned>(listener.handle())) +
                             ") call stack: another dump is in progress.\n";
    EXPECT_NE(indexOf(msgs, busy), std::string::npos) << cap.raw();
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_NE(indexOf(msgs, "Thread(" + std::to_string(static_cast<unsigned>(deaf.handle())) +
                                ") call stack: no answer within 2 seconds.\n"),
              std::string::npos)
        << cap.raw();
    // The deaf thread never dumped.
    EXPECT_EQ(indexOf(msgs, "Thread(" + std::to_string(static_cast<unsigned>(deaf.handle())) + ") call stack:\n"),
              std::string::npos);

    // When the late signal finally reaches it, nothing is dumped either, and
    // the next request is served normally.
    SyslogCapture after;
    EXPECT_EQ(GetCallstack(listener.handle(), nullptr, 20), 0);
    std::vector<std::string> later = after.take();
    EXPECT_NE(indexOf(later, "Thread(" + std::to_string(static_cast<unsigned>(listener.handle())) + ") call stack:\n"),
              std::string::npos)
        << after.raw();
}

// ---------------------------------------------------------------- PrintMsg

std::string hexDump(int count, bool lastBlank)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        char b[8];
        snprintf(b, sizeof(b), "0x%02X ", static_cast<unsigned>((i * 7) & 0xFF));
        s += b;
    }
    if (!lastBlank && !s.empty())
        s.pop_back();
    return s;
}

TEST(CrashPrintMsg, DumpTable)
{
    const char *kSuffix = "[msg length over msg dump buffer!]";
    struct Case {
        int len;
        int shown;
        bool lastBlank;
        bool suffix;
    } cases[] = {
        {0, 0, true, false},      {1, 1, true, false},     {818, 818, true, false},
        {819, 819, false, true},  {1000, 819, false, true}, {65535, 819, false, true},
    };
    std::vector<unsigned char> bytes(65535);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 7) & 0xFF);
    for (const Case &c : cases) {
        for (bool isDebug : {true, false}) {
            SyslogCapture cap;
            EH_ToolKit::PrintMsg(bytes.data(), static_cast<uint16_t>(c.len), isDebug);
            std::vector<std::string> msgs = cap.take();
            ASSERT_EQ(msgs.size(), 1u) << c.len;
            std::string want = hexDump(c.shown, c.lastBlank) + "\nmsg content len is " + std::to_string(c.len) + "." +
                               (c.suffix ? kSuffix : "") + "\n";
            EXPECT_EQ(msgs[0], want) << c.len;
        }
    }
}

TEST(CrashPrintMsg, ThreeBytes)
{
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
    SyslogCapture cap;
    EH_ToolKit::PrintMsg(bytes, 3, true);
    std::vector<std::string> msgs = cap.take();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "0x01 0xAB 0xFF \nmsg content len is 3.\n");
}

// ---------------------------------------------------------------- EH_Exception

TEST(CrashException, DumpAndAccessors)
{
    struct Case {
        const char *msg, *file, *func;
        unsigned line;
        const char *want;
    } cases[] = {
        {"bad value", "parser", "parse", 12, "Exception: bad value (parse(),parser:12)\n"},
        {"", "parser", "parse", 12, "Exception (parse(),parser:12)\n"},
        {"x", "", "", 0, "Exception: x ((),:0)\n"},
    };
    for (const Case &c : cases) {
        EH_Exception e(c.msg, c.file, c.line, c.func, 7);
        std::ostringstream dumped, streamed;
        e.dump(dumped);
        streamed << e;
        EXPECT_EQ(dumped.str(), c.want);
        EXPECT_EQ(streamed.str(), c.want);
        EXPECT_STREQ(e.what(), c.msg);
        EXPECT_EQ(e.GetErrorMsg(), c.msg);
        EXPECT_EQ(e.GetFileName(), c.file);
        EXPECT_EQ(e.GetFunctionName(), c.func);
        EXPECT_EQ(e.GetLineNo(), c.line);
        EXPECT_EQ(e.GetErrorCode(), 7);
    }
}

void raisePlain()
{
    throw EH_EXCEPTION("plain");
}

void raiseWithCode()
{
    int err = -42;
    throw EH_EXCEPTION_ERR("coded");
}

TEST(CrashException, RaisingHelpersRecordThePlace)
{
    try {
        raisePlain();
        FAIL();
    } catch (const std::exception &ex) {
        const EH_Exception *e = dynamic_cast<const EH_Exception *>(&ex);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(ex.what(), "plain");
        EXPECT_EQ(e->GetFunctionName(), "raisePlain");
        EXPECT_EQ(e->GetFileName(), __FILE__);
        EXPECT_GT(e->GetLineNo(), 0u);
        EXPECT_EQ(e->GetErrorCode(), 0);
    }
    try {
        raiseWithCode();
        FAIL();
    } catch (const EH_Exception &e) {
        EXPECT_EQ(e.GetErrorCode(), -42);
        EXPECT_EQ(e.GetFunctionName(), "raiseWithCode");
    }
}
}
