#include "SR_MqttDispatcher.h"

#include "EH_Limits.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_MqttSdk.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace sr_mqtt {

namespace {

std::atomic<bool> g_renewQueued{false};

// Large enough for any burst of commands the cloud sends while the handler
// is busy (a subscription wait, a publish under back-pressure), small
// enough that a flood cannot take the memory of the gateway.
std::atomic<int> g_maxQueuedEvents{SR_MQTTSDK::kDefaultMaxQueuedEvents};

class Dispatcher
{
public:
    // Called on the library's threads: never waits.
    void post(CloudEvent ev)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (ev.kind == CloudEvent::Message && m_queue.size() >= static_cast<size_t>(g_maxQueuedEvents.load())) {
                ++m_dropped;
                LOGW("cloud event queue full:%d, drop message topic:%s, dropped:%d.\n",
                     static_cast<int>(m_queue.size()), ev.topic.c_str(), m_dropped);
                return;
            }
            // One message alone always fits (each is under the size bound).
            if (ev.kind == CloudEvent::Message && m_queuedBytes > 0 &&
                m_queuedBytes + ev.payload.size() > EH::kMaxQueuedMessageBytes) {
                ++m_dropped;
                LOGW("cloud event queue holds %lu bytes, drop message topic:%s of %lu bytes, dropped:%d.\n",
                     static_cast<unsigned long>(m_queuedBytes), ev.topic.c_str(),
                     static_cast<unsigned long>(ev.payload.size()), m_dropped);
                return;
            }
            m_queuedBytes += ev.payload.size();
            m_queue.push_back(std::move(ev));
        }
        m_cond.notify_one();
    }

    void run()
    {
        EH_SetThreadName("sorel-cloudev");
        for (;;) {
            CloudEvent ev;
            {
                std::unique_lock<std::mutex> g(m_mutex);
                m_cond.wait(g, [this] { return !m_queue.empty(); });
                ev = std::move(m_queue.front());
                m_queue.pop_front();
                m_queuedBytes -= ev.payload.size();
            }
            const bool trim = ev.kind == CloudEvent::Renew ||
                              (ev.kind == CloudEvent::Message && ev.payload.size() >= EH::kTrimAfterBytes);
            deliver(ev);
            if (trim) {
                // The message's copies (and a renewed client's buffers) are
                // freed by now; the allocator gives their pages back.
                ev = CloudEvent();
                ::malloc_trim(0);
            }
        }
    }

private:
    static void deliver(const CloudEvent &ev)
    {
        // As every event, a renewal waits for a handler to be set.
        if (ev.kind == CloudEvent::Renew && SR_MQTTSDK::GetInstance()->getSdkCallbackHandler()) {
            g_renewQueued = false;
            try {
                SR_MQTTSDK::GetInstance()->renewClient(ev.client);
            } catch (const std::exception &e) {
                LOGE("%s.\n", e.what());
            }
            return;
        }
        // Looked up through the singleton each time, not kept, and called
        // while a change of handler waits.
        SR_MQTTSDK::withHandler([&ev](SR_MQTTSDK::EH_SDKCallbackHandler &h) {
            try {
                switch (ev.kind) {
                case CloudEvent::Connected:
                    h.onCloudConnect();
                    break;
                case CloudEvent::Disconnected:
                    h.onCloudDisConnect();
                    break;
                case CloudEvent::Message:
                    // The text lines show a payload only up to a zero byte;
                    // the length tells how much the handler is given.
                    LOGD("deliver cloud message of %d bytes.\n", static_cast<int>(ev.payload.size()));
                    h.onCloudMsgRecv(ev.payload, ev.topic);
                    break;
                case CloudEvent::Renew:
                    break;
                }
            } catch (const std::exception &e) {
                LOGE("%s.\n", e.what());
            }
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<CloudEvent> m_queue;
    size_t m_queuedBytes = 0;
    int m_dropped = 0;
};

std::mutex g_dispatcherMutex;
Dispatcher *g_dispatcher = nullptr;
pid_t g_dispatcherPid = 0;

} // namespace

// Never stopped: the object is deliberately leaked so that no destructor
// races the thread at exit.
void ensureDispatcher()
{
    std::lock_guard<std::mutex> g(g_dispatcherMutex);
    if (g_dispatcher && g_dispatcherPid == getpid())
        return;
    g_dispatcher = new Dispatcher();
    g_dispatcherPid = getpid();
    Dispatcher *d = g_dispatcher;
    std::thread([d] { d->run(); }).detach();
}

void postEvent(CloudEvent ev)
{
    Dispatcher *d;
    {
        std::lock_guard<std::mutex> g(g_dispatcherMutex);
        d = g_dispatcher;
    }
    if (d)
        d->post(std::move(ev));
}

void setMaxQueuedEvents(int maxQueued)
{
    g_maxQueuedEvents = maxQueued > 0 ? maxQueued : 1;
}

bool markRenewQueued()
{
    return !g_renewQueued.exchange(true);
}

} // namespace sr_mqtt
