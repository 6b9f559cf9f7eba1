/*
 * Keeps per-thread marks shared by signal handlers and the sink's code. Inside counts nested
 * entries; while the count is above zero, putOff stores signals as bits, and the outermost
 * destructor raises them again on the same thread.
 */
#include "LSC_SinkThreadState.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

namespace {
thread_local volatile int t_inSink = 0;
// Signals put off while the thread was inside, one bit per signal number.
thread_local volatile uint64_t t_putOff = 0;
thread_local bool t_isWriter = false;
thread_local volatile bool t_crashLines = false;
} // namespace

LSC_SinkThreadState::Inside::Inside()
{
    t_inSink = t_inSink + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

LSC_SinkThreadState::Inside::~Inside()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_inSink = t_inSink - 1;
    // The count must reach zero before the bits are read: a signal arriving in between then finds
    // the thread outside, and putOff returns false instead of setting a bit that this exit would
    // miss.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (t_inSink != 0 || t_putOff == 0)
        return;
    // No handler puts a signal off from here on: the thread is outside.
    const uint64_t sigs = t_putOff;
    t_putOff = 0;
    for (int sig = 1; sig <= 64; ++sig)
        if (sigs & (uint64_t{1} << (sig - 1)))
            pthread_kill(pthread_self(), sig);
}

bool LSC_SinkThreadState::inside()
{
    return t_inSink != 0;
}

bool LSC_SinkThreadState::putOff(int sig)
{
    if (t_inSink == 0 || sig < 1 || sig > 64)
        return false;
    // Signal 1 is bit 0, so signal 15 sets bit 14; a signal put off twice is raised once.
    t_putOff = t_putOff | (uint64_t{1} << (sig - 1));
    return true;
}

void LSC_SinkThreadState::markWriter()
{
    t_isWriter = true;
}

bool LSC_SinkThreadState::isWriter()
{
    return t_isWriter;
}

void LSC_SinkThreadState::markCrashLines()
{
    t_crashLines = true;
}

bool LSC_SinkThreadState::writesCrashLines()
{
    return t_crashLines;
}
