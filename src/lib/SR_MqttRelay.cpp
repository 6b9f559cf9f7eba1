#include "SR_MqttRelay.h"

#include "SR_MqttClient.h"
#include "SR_MqttLibraryThread.h"

#include <pthread.h>

#include <chrono>

namespace {
// A wait for the library is cut into slices of this length, so that a
// client destroyed under it (its completions never come) holds nothing up.
const std::chrono::milliseconds kRelayWaitSlice(100);
} // namespace

SR_PublishRelay::SR_PublishRelay(Send send, Drop drop) : m_send(std::move(send)), m_drop(std::move(drop)) {}

SR_PublishRelay::~SR_PublishRelay()
{
    std::vector<Item> left;
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        m_stop = true;
        m_cond.notify_all();
        if (m_waitingOn)
            m_waitingOn->libraryQueue().wake();
    }
    if (m_thread.joinable())
        m_thread.join();
    left.swap(m_queue);
    for (const Item &i : left)
        m_drop(i);
}

int SR_PublishRelay::submit(Item item, bool alone)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    if (alone && m_queue.empty() && !m_busy) {
        m_busy = true;
        lk.unlock();
        int rc = m_send(item);
        lk.lock();
        m_busy = false;
        if (!m_queue.empty())
            m_cond.notify_all();
        else
            m_idle.notify_all();
        return rc;
    }
    m_queue.push_back(std::move(item));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    else if (m_waiting)
        m_cond.notify_all();
    return 0;
}

void SR_PublishRelay::drain(int ms)
{
    if (sr_mqtt::inLibraryCallback())
        return;
    std::unique_lock<std::mutex> lk(m_mutex);
    // The thread object is set under the lock, when the first publish is queued.
    if (std::this_thread::get_id() == m_thread.get_id())
        return;
    m_idle.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_queue.empty() && !m_busy; });
}

void SR_PublishRelay::run()
{
    pthread_setname_np(pthread_self(), "sorel-publish");
    std::vector<Item> batch;
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
        while (!m_stop && (m_queue.empty() || m_busy)) {
            m_waiting = true;
            m_cond.wait(lk);
            m_waiting = false;
        }
        if (m_stop)
            return;
        // The first waiting publish decides: it leaves first.
        std::shared_ptr<SR_MqttClient> next = m_queue.front().client;
        if (next && !next->libraryQueue().low()) {
            // The library writes what it holds without us taking turns
            // with it for its lock; queued publishes meanwhile gather.
            m_waitingOn = next.get();
            lk.unlock();
            next->libraryQueue().waitLow(kRelayWaitSlice, [this] { return m_stop.load(); });
            lk.lock();
            m_waitingOn = nullptr;
            continue;
        }
        next.reset();
        batch.swap(m_queue);
        m_busy = true;
        lk.unlock();
        for (const Item &i : batch)
            (void)m_send(i); // a refusal is logged and counted there
        batch.clear();
        lk.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
