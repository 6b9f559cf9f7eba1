/*
 * Counts publishes between acquire() and release() under one mutex and makes callers wait once the
 * count reaches the bound. A wait that runs out marks the gate stalled, which turns later callers
 * away at once until a completion, a link change or close() clears the mark. The same count
 * switches Nagle's algorithm on for a backlog and off again at zero.
 */
#include "SR_MqttPublishGate.h"

#include "SR_MqttLibraryThread.h"

#include <algorithm>
#include <chrono>

namespace sr_mqtt {

PublishGate::PublishGate(const std::atomic<int> &linkUp, BrokerSocket &socket, int maxInFlight, int waitMs)
    : m_linkUp(linkUp), m_socket(socket), m_max(1), m_waitMs(0)
{
    setLimits(maxInFlight, waitMs);
}

PublishGate::Result PublishGate::acquire(int *inFlight, int *waitedMs, bool mayWait)
{
    std::unique_lock<std::mutex> g(m_mutex);
    *waitedMs = 0;
    // A library thread skips the whole branch, so the count can rise above m_max.
    if (m_inFlight >= m_max && !inLibraryCallback()) {
        if (m_stalled) {
            *inFlight = m_inFlight;
            return TimedOut;
        }
        if (!mayWait) {
            *inFlight = m_inFlight;
            return WouldWait;
        }
        auto start = std::chrono::steady_clock::now();
        ++m_waiters;
        bool ready = m_cond.wait_for(g, std::chrono::milliseconds(m_waitMs),
                                     [this] { return m_inFlight < m_max || !up(); });
        --m_waiters;
        *waitedMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // Tested before `ready`, because a dropped link also satisfies the wait's predicate.
        // *inFlight is not set on this path.
        if (!up())
            return NoConnection;
        if (!ready) {
            m_stalled = true;
            *inFlight = m_inFlight;
            return TimedOut;
        }
    }
    ++m_inFlight;
    *inFlight = m_inFlight;
    // Keeps what setNoDelay returned: while that is false, the next publish tries the switch
    // again.
    if (m_inFlight >= kCoalesceAt && m_canCoalesce && !m_coalescing)
        m_coalescing = m_socket.setNoDelay(false);
    return Taken;
}

void PublishGate::release(bool completed)
{
    bool wake;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // The library fails what it held when the client is destroyed,
        // after close() has already cleared the count.
        if (m_inFlight > 0)
            --m_inFlight;
        if (m_inFlight == 0 && m_coalescing) {
            m_coalescing = false;
            m_socket.setNoDelay(true);
        }
        if (completed)
            m_stalled = false;
        // Waiters resume once a share of the bound is free again, not at
        // every completion: woken once a publish, they would take turns
        // with the library's send thread, one wake-up each.
        wake = m_waiters > 0 && m_inFlight <= m_max - resumeShare();
    }
    // Notified after the lock is released, so the woken waiter does not block on it at once.
    if (wake)
        m_cond.notify_one();
}

void PublishGate::linkChanged(bool noDelaySocket)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stalled = false;
        m_coalescing = false;
        m_canCoalesce = noDelaySocket;
    }
    m_cond.notify_all();
}

void PublishGate::close()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_inFlight = 0;
        m_stalled = false;
        m_coalescing = false;
        m_canCoalesce = false;
    }
    m_cond.notify_all();
}

void PublishGate::setLimits(int maxInFlight, int waitMs)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_max = maxInFlight > 0 ? maxInFlight : 1;
    m_waitMs = waitMs > 0 ? waitMs : 0;
}

int PublishGate::maxInFlight()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_max;
}

int PublishGate::inFlight()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_inFlight;
}

int PublishGate::resumeShare() const
{
    // With a bound of 1000 the share is 125, so waiters wake at 875 or fewer; below 16 it is 1.
    return std::max(1, m_max / 8);
}

} // namespace sr_mqtt
