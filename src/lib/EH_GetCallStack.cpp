// Crash diagnostics: stack dumps of the thread that received a fatal or
// terminating signal and of the main thread, on-demand dumps of another
// thread, and a hex dump of a byte message. Everything is written through
// the system-log family, which works before the leveled logger is opened.
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <ace/OS_NS_stdlib.h>
#include <ace/Object_Manager.h>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const int kMaxFrames = 20;

// A target that never runs its handler (it blocks SIGUSR2, or is stuck with
// signals masked) must not keep a crashing process from exiting: the
// requester waits this long for the answer, then gives up.
const int kCrossDumpWaitSeconds = 2;

const int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGALRM, SIGBUS,  SIGFPE,    SIGHUP,  SIGILL,  SIGINT,  SIGIO,
                             SIGPWR,  SIGPROF, SIGQUIT, SIGTERM, SIGTRAP,   SIGSYS,  SIGVTALRM, SIGXCPU, SIGXFSZ};

std::atomic<unsigned long> g_mainThread{0};

// One cross-thread dump at a time: the requester and target are process-wide.
std::atomic_flag g_dumpBusy = ATOMIC_FLAG_INIT;
std::atomic<bool> g_requestActive{false};
std::atomic<unsigned long> g_requester{0};
std::atomic<unsigned long> g_target{0};
void **g_buffer = nullptr;
int g_size = 0;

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
void stackDumpHandler(int, siginfo_t *, void *)
{
    int savedErrno = errno;
    unsigned long self = static_cast<unsigned long>(pthread_self());
    if (g_requestActive.load() && self == g_target.load()) {
        dumpCallingThread(self);
        pthread_kill(static_cast<pthread_t>(g_requester.load()), CALLSTACK_SIG);
    }
    errno = savedErrno;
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

// Waits for the answer signal, which the caller keeps blocked.
bool waitForAnswer()
{
    sigset_t answer;
    sigemptyset(&answer);
    sigaddset(&answer, CALLSTACK_SIG);
    struct timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kCrossDumpWaitSeconds;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec left;
        left.tv_sec = deadline.tv_sec - now.tv_sec;
        left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0)
            return false;
        int sig = sigtimedwait(&answer, nullptr, &left);
        if (sig == CALLSTACK_SIG)
            return true;
        if (sig < 0 && errno != EINTR)
            return false;
    }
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

void CrashSignalHandler(int signum)
{
    EH_ToolKit::PrintBacktrace(signum);
    unsigned long mainThread = g_mainThread.load();
    bool onMain = mainThread == static_cast<unsigned long>(pthread_self());
    if (onMain)
        EH_DEBUG("Main thread call stack as above.\n");
    else
        GetCallstack(mainThread, nullptr, 1);
    // The normal exit path, so that exit hooks run (the logger's last line).
    // ACE finalises its object manager, and so runs the hooks, only when the
    // exit happens on the main thread; elsewhere it is done here first.
    if (!onMain)
        ACE_Object_Manager::instance()->fini();
    ACE_OS::exit(1);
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

    if (g_dumpBusy.test_and_set()) {
        EH_DEBUG("Thread(%u) call stack: another dump is in progress.\n", static_cast<unsigned>(threadId));
        return 0;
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

    g_requester = self;
    g_target = threadId;
    g_buffer = buffer;
    g_size = size;
    g_requestActive = true;

    if (pthread_kill(static_cast<pthread_t>(threadId), CALLSTACK_SIG) == 0) {
        if (!waitForAnswer())
            EH_DEBUG("Thread(%u) call stack: no answer within %d seconds.\n", static_cast<unsigned>(threadId),
                     kCrossDumpWaitSeconds);
    }

    g_requestActive = false;
    g_buffer = nullptr;
    g_size = 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    g_dumpBusy.clear();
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
