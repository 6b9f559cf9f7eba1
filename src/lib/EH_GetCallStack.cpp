// Crash diagnostics: stack dumps of the thread that received a fatal or
// terminating signal and of the main thread, on-demand dumps of another
// thread, and a hex dump of a byte message. Everything is written through
// the system-log family, which works before the leveled logger is opened.
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <ace/OS_NS_stdlib.h>
#include <ace/Object_Manager.h>

#include <dirent.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const int kMaxFrames = 20;

// A target that never runs its handler (it blocks SIGUSR2, or is stuck with
// signals masked) must not keep a crashing process from exiting: the
// requester waits this long for the target to start its dump, then gives
// up. Once the target has started, the dump itself may take longer (each
// record is a system-log write), up to kCrossDumpMaxSeconds.
const int kCrossDumpWaitSeconds = 2;
const int kCrossDumpMaxSeconds = 30;

const int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGALRM, SIGBUS,  SIGFPE,    SIGHUP,  SIGILL,  SIGINT,  SIGIO,
                             SIGPWR,  SIGPROF, SIGQUIT, SIGTERM, SIGTRAP,   SIGSYS,  SIGVTALRM, SIGXCPU, SIGXFSZ};

std::atomic<unsigned long> g_mainThread{0};
std::atomic<void (*)()> g_stopNotice{nullptr};

// One cross-thread dump at a time: the requester and target are process-wide.
std::atomic_flag g_dumpBusy = ATOMIC_FLAG_INIT;
std::atomic<bool> g_requestActive{false};
std::atomic<bool> g_targetStarted{false};
std::atomic<unsigned long> g_requester{0};
std::atomic<unsigned long> g_target{0};
void **g_buffer = nullptr;
int g_size = 0;

// Set when a crash on another thread asks the main thread for its stack.
// The main thread then ends the process itself, right after answering: ACE
// runs its exit hooks only for an exit on the main thread, and the main
// thread's event loop could otherwise race the crashing thread to an exit
// of its own.
std::atomic<bool> g_targetExits{false};

// The exit after a crash tears down ACE's singletons (the log facility
// among them) and the program's statics while the other threads would go
// on logging and calling into them, which can corrupt the heap on the way
// out. Before exiting, the other threads are therefore parked in the
// SIGUSR2 handler. A parked thread that happened to hold a lock the exit
// needs would stall it, so a watchdog ends the process with status 1 after
// kExitWatchdogSeconds regardless.
const int kParkWaitMs = 500;
// Generous: on a loaded gateway the exit-time clean-ups alone can take seconds.
const unsigned kExitWatchdogSeconds = 20;
std::atomic<bool> g_parkAll{false};
std::atomic<int> g_parked{0};
std::atomic<long> g_requesterTid{0};

void logFrames(void *const *frames, int count)
{
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return;
    for (int i = 0; i < count; ++i)
        EH_DEBUG("%d %s.\n", i, symbols[i]);
    std::free(symbols);
}

void dumpCallingThread(unsigned long handle)
{
    EH_DEBUG("Thread(%u) call stack:\n", static_cast<unsigned>(handle));
    void *frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    logFrames(frames, count);
}

// SIGUSR2: on the target, dump and answer; anywhere else (the answer
// reaching the requester late, or a stray signal) do nothing.
void crashExit();
void installStackDumpHandler();
double secondsSince(const struct timespec &start);

void stackDumpHandler(int sig, siginfo_t *, void *)
{
    // Parked or dumping inside the log sink, this thread would hold its lock.
    if (LSC_LogSink::putOffSignal(sig))
        return;
    int savedErrno = errno;
    if (g_parkAll.load()) {
        // All signals are blocked in this handler: sleep until the end.
        ++g_parked;
        for (;;)
            pause();
    }
    unsigned long self = static_cast<unsigned long>(pthread_self());
    if (g_requestActive.load() && self == g_target.load()) {
        g_targetStarted = true;
        // Asked by a crash: this thread's stack and the exit are its lines.
        if (g_targetExits.load())
            LSC_LogSink::writesCrashLines();
        dumpCallingThread(self);
        bool exitHere = g_targetExits.load();
        pthread_kill(static_cast<pthread_t>(g_requester.load()), CALLSTACK_SIG);
        if (exitHere)
            crashExit();
    }
    errno = savedErrno;
}

void watchdogExpired(int)
{
    LSC_Logger::flush(500);
    _exit(1);
}

// Parks every other thread (but the crashed requester, which already
// sleeps), waiting a little for them to arrive.
void parkOtherThreads()
{
    installStackDumpHandler();
    g_parkAll = true;
    const pid_t pid = getpid();
    const long self = static_cast<long>(syscall(SYS_gettid));
    const long requester = g_requesterTid.load();
    // The log writer blocks every signal and must stay free to write.
    LSC_LogSink *sink = LSC_Logger::sink();
    const long writer = sink ? sink->writerTid() : 0;
    int sent = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir) {
        while (struct dirent *e = readdir(dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            long tid = std::atol(e->d_name);
            if (tid == self || tid == requester || tid == writer)
                continue;
            if (syscall(SYS_tgkill, pid, tid, CALLSTACK_SIG) == 0)
                ++sent;
        }
        closedir(dir);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const struct timespec tick = {0, 5 * 1000 * 1000};
    while (g_parked.load() < sent && secondsSince(start) * 1000 < kParkWaitMs)
        nanosleep(&tick, nullptr);
}

// The end of every crash: status 1 through the normal exit path, so that
// exit hooks run (the logger's last line).
void crashExit()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = watchdogExpired;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(kExitWatchdogSeconds);

    // The stacks are out before anything else can stall the exit.
    // The flush of the stacks, a crash line's wait for room and the flush
    // after the exit line take LSC_LogSink::kCrashWaitMs at most each.
    LSC_Logger::flush(LSC_LogSink::kCrashWaitMs);
    LSC_Logger::setExitFlushMs(LSC_LogSink::kCrashWaitMs);
    parkOtherThreads();
    // ACE finalises its object manager (and so runs the hooks) only for an
    // exit on the main thread; from any other thread it is done here first.
    if (static_cast<unsigned long>(pthread_self()) != g_mainThread.load())
        ACE_Object_Manager::instance()->fini();
    ACE_OS::exit(1);
}

void installStackDumpHandler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = stackDumpHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(CALLSTACK_SIG, &sa, nullptr);
}

double secondsSince(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Waits for the answer signal, which the caller keeps blocked.
bool waitForAnswer()
{
    sigset_t answer;
    sigemptyset(&answer);
    sigaddset(&answer, CALLSTACK_SIG);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const struct timespec slice = {0, 100 * 1000 * 1000};
    for (;;) {
        int sig = sigtimedwait(&answer, nullptr, &slice);
        if (sig == CALLSTACK_SIG)
            return true;
        if (sig < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        double waited = secondsSince(start);
        if (waited >= kCrossDumpMaxSeconds)
            return false;
        if (waited >= kCrossDumpWaitSeconds && !g_targetStarted.load())
            return false;
    }
}

// The cross-thread part of GetCallstack; true when the target answered.
bool requestDump(unsigned long threadId, void **buffer, int size)
{
    if (g_dumpBusy.test_and_set()) {
        EH_DEBUG("Thread(%u) call stack: another dump is in progress.\n", static_cast<unsigned>(threadId));
        return false;
    }

    installStackDumpHandler();

    // Block everything while the request is out, so that the answer stays
    // pending for sigtimedwait and cannot slip in before the wait starts.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);

    // A late answer to an earlier request that timed out may still be pending.
    sigset_t answer;
    sigemptyset(&answer);
    sigaddset(&answer, CALLSTACK_SIG);
    struct timespec zero = {0, 0};
    while (sigtimedwait(&answer, nullptr, &zero) == CALLSTACK_SIG) {
    }

    g_requester = static_cast<unsigned long>(pthread_self());
    g_requesterTid = static_cast<long>(syscall(SYS_gettid));
    g_target = threadId;
    g_buffer = buffer;
    g_size = size;
    g_targetStarted = false;
    g_requestActive = true;

    bool answered = false;
    if (pthread_kill(static_cast<pthread_t>(threadId), CALLSTACK_SIG) == 0) {
        answered = waitForAnswer();
        if (!answered)
            EH_DEBUG("Thread(%u) call stack: no answer within %d seconds.\n", static_cast<unsigned>(threadId),
                     g_targetStarted.load() ? kCrossDumpMaxSeconds : kCrossDumpWaitSeconds);
    }

    g_requestActive = false;
    g_buffer = nullptr;
    g_size = 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    g_dumpBusy.clear();
    return answered;
}
}

void EH_ToolKit::SetCoredumpMsgDump()
{
    g_mainThread = static_cast<unsigned long>(pthread_self());
    // The first backtrace loads the unwinder; do it now rather than inside
    // a handler that may have interrupted the allocator.
    void *frames[kMaxFrames];
    backtrace(frames, kMaxFrames);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = CrashSignalHandler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCrashSignals)
        sigaction(sig, &sa, nullptr);
}

namespace {
// Signals raised for a fault of the thread itself (abort() included): the
// handler must run now, as the instruction would fault again.
bool isFault(int signum)
{
    return signum == SIGSEGV || signum == SIGBUS || signum == SIGILL || signum == SIGFPE || signum == SIGTRAP ||
           signum == SIGSYS || signum == SIGABRT;
}

// Signals sent from outside to end the process: a stop, not a crash.
bool isStopRequest(int signum)
{
    return signum == SIGTERM || signum == SIGINT || signum == SIGHUP || signum == SIGQUIT;
}
} // namespace

void EH_ToolKit::SetStopNotice(void (*notice)())
{
    g_stopNotice.store(notice);
}

void CrashSignalHandler(int signum)
{
    // A stop or other outside signal that finds this thread inside the log
    // sink waits until the thread leaves it: the handler logs and parks the
    // other threads, and the records already queued are written first.
    if (!isFault(signum) && LSC_LogSink::putOffSignal(signum))
        return;
    // The service manager learns of the stop before the dump's lines.
    if (isStopRequest(signum))
        if (void (*notice)() = g_stopNotice.load())
            notice();
    LSC_LogSink::writesCrashLines();
    EH_ToolKit::PrintBacktrace(signum);
    unsigned long mainThread = g_mainThread.load();
    if (mainThread == static_cast<unsigned long>(pthread_self())) {
        EH_DEBUG("Main thread call stack as above.\n");
        crashExit();
    }
    // The main thread dumps its stack and then ends the process itself; this
    // thread only waits for that.
    g_targetExits = true;
    if (requestDump(mainThread, nullptr, 1)) {
        for (;;)
            pause();
    }
    // No answer from the main thread: end the process from here.
    g_targetExits = false;
    crashExit();
}

void EH_ToolKit::PrintBacktrace(int signum)
{
    // A second signal of the same kind during the dump ends the process.
    signal(signum, SIG_DFL);

    void *frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);

    std::string name;
    if (signum == SIGSEGV)
        name = "SIGSEGV";
    else if (signum == SIGABRT)
        name = "SIGABRT";
    else
        name = IntToString(signum);

    EH_DEBUG("Process received %s! Stack trace:\n", name.c_str());
    logFrames(frames, count);
}

int GetCallstack(unsigned long threadId, void **buffer, int size)
{
    unsigned long self = static_cast<unsigned long>(pthread_self());
    if (threadId == 0 || threadId == self) {
        dumpCallingThread(threadId);
        return 0;
    }
    requestDump(threadId, buffer, size);
    // The stack goes to the log; no addresses are copied.
    return 0;
}

void EH_ToolKit::PrintMsg(const unsigned char *msg, uint16_t msg_len, bool isDebug)
{
    char *text = new char[MAX_LOG];
    text[0] = '\0';
    char *pos = text;
    int left = MAX_LOG - 1;
    const char *suffix = "";
    for (unsigned int i = 0; i < msg_len; ++i) {
        int n = snprintf(pos, static_cast<size_t>(left), "0x%02X ", msg[i]);
        if (n >= left) {
            // Truncated: what fit stays, without its blank.
            suffix = "[msg length over msg dump buffer!]";
            break;
        }
        pos += n;
        left -= n;
    }
    if (isDebug)
        EH_DEBUG("%s\nmsg content len is %d.%s\n", text, static_cast<int>(msg_len), suffix);
    else
        EH_ERROR("%s\nmsg content len is %d.%s\n", text, static_cast<int>(msg_len), suffix);
    delete[] text;
}
