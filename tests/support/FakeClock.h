// A clock whose time moves only when the test moves it. Every wait asked of
// it is recorded; a wait ends once the test has advanced the time past it
// (or released the clock), so intervals are checked without sleeping.
#ifndef SOREL_TEST_FAKECLOCK_H
#define SOREL_TEST_FAKECLOCK_H

#include "EH_Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class FakeClock : public EH_Clock
{
public:
    explicit FakeClock(uint64_t startMs = 1700000000000ULL) : now(startMs) {}

    uint64_t nowMs() override
    {
        std::lock_guard<std::mutex> l(m);
        return now;
    }
    void sleepMs(int ms) override
    {
        std::unique_lock<std::mutex> l(m);
        uint64_t end = record(ms);
        cv.wait(l, [&] { return released || now >= end; });
    }
    void waitMs(std::unique_lock<std::mutex> &lock, std::condition_variable &owner, int ms,
                const std::function<bool()> &stop) override
    {
        uint64_t end;
        {
            std::lock_guard<std::mutex> l(m);
            end = record(ms);
        }
        // The caller's condition variable is notified by its own code only:
        // look at this clock's time between short waits on it.
        while (!stop() && !reached(end))
            owner.wait_for(lock, std::chrono::milliseconds(1));
    }

    // Moves the time on (a negative step sets the clock back).
    void advance(int64_t ms)
    {
        std::lock_guard<std::mutex> l(m);
        now = static_cast<uint64_t>(static_cast<int64_t>(now) + ms);
        cv.notify_all();
    }
    // Every wait, present and future, ends at once (for tearing down).
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
    // The lengths of the waits asked for so far, in order.
    std::vector<int> waits()
    {
        std::lock_guard<std::mutex> l(m);
        return asked;
    }
    // Waits (in real time, at most timeoutMs) until n waits were asked for.
    bool waitForWaits(size_t n, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return asked.size() >= n; });
    }

private:
    uint64_t record(int ms)
    {
        asked.push_back(ms);
        cv.notify_all();
        return now + static_cast<uint64_t>(ms);
    }
    bool reached(uint64_t end)
    {
        std::lock_guard<std::mutex> l(m);
        return released || now >= end;
    }

    std::mutex m;
    std::condition_variable cv;
    uint64_t now;
    bool released = false;
    std::vector<int> asked;
};

#endif
