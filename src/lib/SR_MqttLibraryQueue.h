// The publishes one library client holds: handed over, not yet written (or
// failed). The relay hands more over only once the library is down to a
// few, and the completion that brings it there wakes the relay: once a
// batch, never once a publish.
#ifndef SR_MQTTLIBRARYQUEUE_H
#define SR_MQTTLIBRARYQUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sr_mqtt {

class LibraryQueue
{
public:
    // At most this many held counts as low.
    static const int kLow = 50;

    void handedOver() { m_held.fetch_add(1); }
    // A completion, a failure, or a hand-over the library refused.
    void written()
    {
        if (m_held.fetch_sub(1) - 1 <= kLow && m_waiting.load()) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_cond.notify_all();
        }
    }
    bool low() const { return m_held.load() <= kLow; }
    // Whatever the library held failed with the connection it was for.
    void reset()
    {
        m_held = 0;
        wake();
    }
    // Waits up to `slice` for the library to be low, or for stop() to be true.
    template <class Stop> void waitLow(std::chrono::milliseconds slice, Stop stop)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        m_waiting = true;
        m_cond.wait_for(g, slice, [&] { return low() || stop(); });
        m_waiting = false;
    }
    void wake()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_cond.notify_all();
    }

private:
    std::atomic<int> m_held{0};
    std::atomic<bool> m_waiting{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

} // namespace sr_mqtt

#endif
