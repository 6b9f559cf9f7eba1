// The clock that the timing rules read: the hub request pacing, the hub
// client's pause between connection attempts and the wait between
// announcements. The real clock by default;
// tests put in one whose time they move themselves, so that the intervals
// are checked without waiting for them.
#ifndef EH_CLOCK_H
#define EH_CLOCK_H

#include "EH_ToolKit.h"

#include <ace/OS_NS_unistd.h>
#include <ace/Time_Value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class EH_Clock
{
public:
    virtual ~EH_Clock() {}
    // Milliseconds since the epoch (the wall clock: it may step).
    virtual uint64_t nowMs() = 0;
    // Waits ms milliseconds.
    virtual void sleepMs(int ms) = 0;
    // Waits ms milliseconds on cv with lock held, ending early once stop()
    // holds; whoever makes stop() true notifies cv under the same lock.
    virtual void waitMs(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, int ms,
                        const std::function<bool()> &stop) = 0;

    static EH_Clock &real();
};

class EH_RealClock : public EH_Clock
{
public:
    uint64_t nowMs() override { return EH_ToolKit::getSystemTimeInMs(); }
    void sleepMs(int ms) override { ACE_OS::sleep(ACE_Time_Value(ms / 1000, (ms % 1000) * 1000)); }
    void waitMs(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, int ms,
                const std::function<bool()> &stop) override
    {
        cv.wait_for(lock, std::chrono::milliseconds(ms), stop);
    }
};

inline EH_Clock &EH_Clock::real()
{
    static EH_RealClock clock;
    return clock;
}

#endif
