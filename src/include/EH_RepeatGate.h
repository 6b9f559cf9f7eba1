// Keeps a failure that repeats from flooding the log: the first occurrence
// of a failure is logged at once, identical ones that follow are counted and
// logged once per interval with their count. A different failure, or the end
// of the failure (reset), is logged at once again.
//
// Retries run for as long as a link is down (the hub every 2 s, the broker
// up to every 32 s, without end): one line a minute still shows that it goes
// on and how often, without burying everything else.
#ifndef EH_REPEATGATE_H
#define EH_REPEATGATE_H

#include "EH_Clock.h"

#include <cstdint>
#include <mutex>
#include <string>

class EH_RepeatGate
{
public:
    static const int kDefaultIntervalMs = 60000;

    explicit EH_RepeatGate(int intervalMs = kDefaultIntervalMs) : m_intervalMs(intervalMs) {}

    // The clock the interval is measured on (the real one by default).
    void setClock(EH_Clock *clock)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_clock = clock ? clock : &EH_Clock::real();
    }

    // One occurrence of `what` (its text, as it would be logged). True when
    // it is to be logged now; *times is then how many occurrences the line
    // stands for: 1 for a new failure, else the ones since the last line,
    // this one included, and *seconds (when asked for) the time they took.
    // False: it is counted and held back.
    bool admit(const std::string &what, int *times, int *seconds = nullptr)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const uint64_t now = m_clock->nowMs();
        if (!m_active || what != m_last) {
            m_active = true;
            m_last = what;
            m_loggedAtMs = now;
            m_held = 0;
            *times = 1;
            if (seconds)
                *seconds = 0;
            return true;
        }
        ++m_held;
        // A clock set back counts as an interval gone by.
        if (now < m_loggedAtMs || now - m_loggedAtMs >= static_cast<uint64_t>(m_intervalMs)) {
            *times = m_held;
            if (seconds)
                *seconds = now < m_loggedAtMs ? 0 : static_cast<int>((now - m_loggedAtMs) / 1000);
            m_held = 0;
            m_loggedAtMs = now;
            return true;
        }
        return false;
    }

    // The failure is over (the link came up): the next one is new.
    void reset()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_active = false;
        m_last.clear();
        m_held = 0;
    }

    // What a line that stands for several occurrences says of them.
    static std::string repeated(int times, int seconds)
    {
        if (times <= 1)
            return std::string();
        return " (" + std::to_string(times) + " times in " + std::to_string(seconds) + " s)";
    }

private:
    std::mutex m_mutex;
    EH_Clock *m_clock = &EH_Clock::real();
    const int m_intervalMs;
    bool m_active = false;
    std::string m_last;
    uint64_t m_loggedAtMs = 0;
    int m_held = 0;
};

#endif
