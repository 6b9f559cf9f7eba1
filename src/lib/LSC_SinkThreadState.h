// What the log sink knows of the calling thread: whether it is inside the
// sink (and which signals it put off meanwhile), whether it is the sink's
// writer, and whether it writes a crash's lines. Each a thread-local mark.
#ifndef LSC_SINKTHREADSTATE_H
#define LSC_SINKTHREADSTATE_H

class LSC_SinkThreadState
{
public:
    // Marks the thread as inside the sink, from before it takes the lock
    // until after it lets go: a signal handler that logs on that thread must
    // not wait for the lock, and one that parks the thread must not park it
    // holding it. On the way out, the signals put off meanwhile are raised
    // again on this thread, so their handlers run as soon as the lock is
    // free: the crash path parks the other threads in a handler and then
    // logs its last lines itself. This costs no system call per record,
    // where blocking every signal around each record cost two.
    class Inside
    {
    public:
        Inside();
        ~Inside();
        Inside(const Inside &) = delete;
        Inside &operator=(const Inside &) = delete;
    };

    // A signal handler interrupted this thread inside the sink.
    static bool inside();
    // Puts the signal off while the thread is inside; false when it is not
    // (or the number is out of range). Async-signal-safe.
    static bool putOff(int sig);

    // The writer thread, which cannot wait for room it makes itself.
    static void markWriter();
    static bool isWriter();

    // A thread that writes a crash's lines (its stacks, the exit's last
    // lines): those wait for room up to LSC_LogSink::kCrashWaitMs, and while
    // one waits the other threads' records are dropped at once, so that a
    // flood cannot take the room the crash's lines need. Async-signal-safe.
    static void markCrashLines();
    static bool writesCrashLines();
};

#endif
