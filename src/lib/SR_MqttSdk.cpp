// The gateway's MQTT client on Paho MQTT C (asynchronous, with TLS).
//
// Threads. Paho runs its callbacks on its own receive thread while holding
// its lock; there MQTTAsync_waitForCompletion can never complete and
// MQTTAsync_isConnected can deadlock. The handler's onCloudConnect subscribes
// and waits for the subscription, so the callbacks that reach the handler
// (connected, connection lost / disconnected, message arrived) are copied onto
// one queue of ours and delivered by one dispatcher thread, strictly in
// arrival order. S_Working is updated on the library thread before the event
// is queued, so a subTopic made by the handler sees the new state. The
// library's own log lines are written on the library thread as before.
// sendMsg reports the connected state from S_Working for the same reason.
//
// Subscription wait: subTopic waits for the broker's answer (the OPT_SUB
// success/failure callback), not for the request to be written; see
// TokenWaiter. A local discon() clears S_Working, since the library calls
// no callback for a disconnect it was asked for.
//
// The handle. SR_MqttClient owns the library's handle: it creates it,
// registers the client's callbacks with itself as their context, and
// destroys it. The singleton holds one at a time; destroy/reinit/init replace
// it while the hub thread, the dispatcher and the debug port may be
// publishing or subscribing: every use holds clientLock shared, every
// replacement holds it exclusively. Library callbacks never take it, so
// MQTTAsync_destroy cannot wait on a callback that waits on us. A request's
// own callbacks (publish, subscribe, unsubscribe) get the request's kind as
// their context instead: the kind decides which waiter is told.
//
// Publishing under load. The library refuses a publish (-12) once
// maxBufferedMessages publishes wait in its queue, connected or not, and a
// refused state change is never sent again. So sendMsg bounds the publishes
// in flight itself (see PublishGate) and makes a caller that finds the bound
// reached wait for completions instead; the library's buffer is sized well
// above that bound, so it never refuses while connected. The callers (hub
// thread, dispatcher, heartbeat) are never library threads, and the
// completions that end the wait come on the library's threads. A publish
// asked for from inside a library callback does not wait (it could never
// end); none of ours does.
//
// Dispatcher queue: bounded (kDefaultMaxQueuedEvents). When it is full an
// incoming message is dropped and counted in a WARNING; connection events
// are always queued, or the handler's view of the link would be wrong for
// good.
//
// Alternate profile: two command topics in one subscription, a heartbeat
// on the heartbeat topic, and some lines at other levels. The heartbeat is
// one thread per object for the life of the process; it reads the identity
// at each beat, so a client re-created with a new identity beats with it.
#include "SR_MqttSdk.h"

#include "EH_Json.h"
#include "EH_Limits.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <MQTTAsync.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <ace/Reactor.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<int> S_Working{0};

// Set while one of our library callbacks runs on this thread: nothing may
// wait there for the library.
thread_local bool t_inLibraryCallback = false;

struct LibraryCallbackScope {
    LibraryCallbackScope() : outer(t_inLibraryCallback) { t_inLibraryCallback = true; }
    ~LibraryCallbackScope() { t_inLibraryCallback = outer; }
    bool outer;
};

// Handles are logged in the established "0x%0x" form (low 32 bits).
unsigned handleBits(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// ---------------------------------------------------------------------------
// Dispatcher: delivers library events to the handler off the library thread.

struct CloudEvent {
    enum Kind { Connected, Disconnected, Message, Renew } kind;
    std::string payload;
    std::string topic;
    // Renew: the serial number of the client to renew.
    unsigned long client = 0;
};

// A renewal is queued and not yet begun: the over-limit messages that
// follow the first one ask for no more.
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
        // Looked up through the singleton each time, not kept.
        SR_MQTTSDK::EH_SDKCallbackHandler *h = SR_MQTTSDK::GetInstance()->getSdkCallbackHandler();
        if (!h)
            return;
        try {
            switch (ev.kind) {
            case CloudEvent::Connected:
                h->onCloudConnect();
                break;
            case CloudEvent::Disconnected:
                h->onCloudDisConnect();
                break;
            case CloudEvent::Message:
                // The text lines show a payload only up to a zero byte; the
                // length tells how much the handler is given.
                LOGD("deliver cloud message of %d bytes.\n", static_cast<int>(ev.payload.size()));
                h->onCloudMsgRecv(ev.payload, ev.topic);
                break;
            case CloudEvent::Renew:
                g_renewQueued = false;
                SR_MQTTSDK::GetInstance()->renewClient(ev.client);
                break;
            }
        } catch (const std::exception &e) {
            LOGE("%s.\n", e.what());
        }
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

// Started on the first init. Never stopped: it lives as long as the process
// (the object is deliberately leaked so no destructor races the thread at
// exit). A forked child gets a dispatcher of its own.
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

// ---------------------------------------------------------------------------
// Completion of subscribe/unsubscribe requests.
//
// MQTTAsync_waitForCompletion only tracks commands not yet written and
// in-flight publications: a SUBSCRIBE counts as complete as soon as it is on
// the wire, acknowledged or not. So the wait is on the broker's answer, which
// the library reports through onOptSuccess/onOptFail with the token.

class TokenWaiter
{
public:
    void complete(int token, int code)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_abandoned.erase(token))
            return;
        m_done[token] = code;
        m_cond.notify_all();
    }

    // 0 when acknowledged in time, the failure code when refused,
    // MQTTASYNC_FAILURE when the time ran out.
    int wait(int token, int timeoutMs)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        bool done = m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                    [&] { return m_done.count(token) != 0; });
        if (!done) {
            m_abandoned.insert(token);
            return MQTTASYNC_FAILURE;
        }
        int code = m_done[token];
        m_done.erase(token);
        return code;
    }

    // Tokens belong to one client: forget them when it is destroyed.
    void reset()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_done.clear();
        m_abandoned.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, int> m_done;
    std::set<int> m_abandoned;
};

TokenWaiter &tokenWaiter()
{
    static TokenWaiter *w = new TokenWaiter();
    return *w;
}

// ---------------------------------------------------------------------------
// Publishes in flight.
//
// Counted from MQTTAsync_sendMessage's acceptance to the OPT_SEND success or
// failure callback. At QoS 0 the library calls onSuccess once the PUBLISH is
// written to the socket in full, so the count is what waits in the library's
// queue plus the one partly written: exactly what its maxBufferedMessages
// limits. A broker that stops reading fills the socket buffers and the count
// reaches the bound. Publishes still queued when the link drops stay counted
// until the library sends them after the reconnection, or fails them (the
// failure callback) when the client is destroyed.
//
// Bound (kDefaultMaxInFlight): 1000 publishes, a burst of a few hundred
// kilobytes of state changes: far more than the send thread needs to stay
// busy, and small enough that the library's queue stays cheap to walk.
// Wait (kDefaultPublishWaitMs): 2 s, as long as a subscription may take; a
// link that moves nothing for that long is stalled, and the hub thread must
// not stay stuck behind it. Once a wait timed out, a publish that finds the
// bound still reached fails at once, until a publish completes or the link
// changes.

// The library's socket to the broker, for switching Nagle's algorithm while
// a backlog waits (see PublishGate). Kept by descriptor and identity: once
// the library has closed it, the number may name another socket, which is
// then left alone.
class BrokerSocket
{
public:
    void adopt(int fd)
    {
        struct stat st{};
        std::lock_guard<std::mutex> g(m_mutex);
        if (fstat(fd, &st) != 0)
            return;
        m_fd = fd;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    // Returns false when the socket is gone.
    bool setNoDelay(bool on)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        struct stat st{};
        if (m_fd < 0 || fstat(m_fd, &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
            m_fd = -1;
            return false;
        }
        int value = on ? 1 : 0;
        return setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
    }
    void forget()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_fd = -1;
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

BrokerSocket &brokerSocket()
{
    static BrokerSocket *s = new BrokerSocket();
    return *s;
}

// Coalescing in a burst. With TCP_NODELAY every publish leaves as a segment
// of its own, which keeps a lone state change quick but makes the kernel's
// per-segment work on loopback or a LAN the bound of a long burst. Once
// kCoalesceAt publishes wait, Nagle's algorithm is switched on, so the
// waiting ones leave together in full segments; when the last one has been
// written it is switched off again, which also sends what Nagle still
// holds. At a steady pace the queue stays short and nothing changes.
const int kCoalesceAt = 16;

// Publishes the library holds: handed over, not yet written (or failed).
// The relay below hands more over only once the library is down to a few,
// and the completion that brings it there wakes the relay: once a batch,
// never once a publish.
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
    // The client is gone, and with it whatever it held.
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

LibraryQueue &libraryQueue()
{
    static LibraryQueue *q = new LibraryQueue();
    return *q;
}

// A wait for the library is cut into slices of this length, so that a
// client destroyed under it (its completions never come) holds nothing up.
const std::chrono::milliseconds kRelayWaitSlice(100);

class PublishGate
{
public:
    enum Result { Taken, NoConnection, TimedOut };

    Result acquire(int *inFlight, int *waitedMs)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        *waitedMs = 0;
        if (m_inFlight >= m_max && !t_inLibraryCallback) {
            if (m_stalled) {
                *inFlight = m_inFlight;
                return TimedOut;
            }
            auto start = std::chrono::steady_clock::now();
            ++m_waiters;
            bool ready = m_cond.wait_for(g, std::chrono::milliseconds(m_waitMs),
                                         [this] { return m_inFlight < m_max || S_Working != 1; });
            --m_waiters;
            *waitedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
            if (S_Working != 1)
                return NoConnection;
            if (!ready) {
                m_stalled = true;
                *inFlight = m_inFlight;
                return TimedOut;
            }
        }
        ++m_inFlight;
        *inFlight = m_inFlight;
        if (m_inFlight >= kCoalesceAt && m_canCoalesce && !m_coalescing)
            m_coalescing = brokerSocket().setNoDelay(false);
        return Taken;
    }

    // A completion, or (completed false) a publish the library did not take.
    void release(bool completed = true)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // A client destroyed under a publish between acquire and the
            // library's answer may leave one more release than acquires.
            if (m_inFlight > 0)
                --m_inFlight;
            if (m_inFlight == 0 && m_coalescing) {
                m_coalescing = false;
                brokerSocket().setNoDelay(true);
            }
            if (completed)
                m_stalled = false;
            // Waiters resume once a share of the bound is free again, not at
            // every completion: woken once a publish, they would take turns
            // with the library's send thread, one wake-up each.
            wake = m_waiters > 0 && m_inFlight <= m_max - resumeShare();
        }
        if (wake)
            m_cond.notify_one();
    }

    // S_Working changed: waiters look again. A new connection starts with
    // Nagle off (coalescing is allowed only where the setting wants it off).
    void linkChanged(bool noDelaySocket = false)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stalled = false;
            m_coalescing = false;
            m_canCoalesce = noDelaySocket;
        }
        m_cond.notify_all();
    }

    // The client is gone, and with it whatever it had queued.
    void reset()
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

    void setLimits(int maxInFlight, int waitMs)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_max = maxInFlight > 0 ? maxInFlight : 1;
        m_waitMs = waitMs > 0 ? waitMs : 0;
    }

    int maxInFlight()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_max;
    }

    int inFlight()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_inFlight;
    }

private:
    int resumeShare() const { return std::max(1, m_max / 8); }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_inFlight = 0;
    int m_waiters = 0;
    bool m_stalled = false;
    // The broker socket has TCP_NODELAY set by us and may be switched.
    bool m_canCoalesce = false;
    // Nagle is on for the waiting backlog.
    bool m_coalescing = false;
    int m_max = SR_MQTTSDK::kDefaultMaxInFlight;
    int m_waitMs = SR_MQTTSDK::kDefaultPublishWaitMs;
};

PublishGate &publishGate()
{
    static PublishGate *g = new PublishGate();
    return *g;
}

void setWorking(int value, bool noDelaySocket = false)
{
    // A new connection starts with nothing held: whatever the library held
    // before failed with the old one.
    if (value == 1)
        libraryQueue().reset();
    S_Working = value;
    if (value != 1)
        brokerSocket().forget();
    publishGate().linkChanged(value == 1 && noDelaySocket);
}

const int kDefaultHeartbeatSeconds = 30;

int heartbeatSeconds(int setting)
{
    return setting > 0 ? setting : kDefaultHeartbeatSeconds;
}

// ---------------------------------------------------------------------------
// Library callbacks (library threads).

void mqttTraceCallback(enum MQTTASYNC_TRACE_LEVELS, char *)
{
}

int portOf(const std::string &uri)
{
    size_t colon = uri.rfind(':');
    if (colon == std::string::npos || colon + 1 >= uri.size())
        return 0;
    int port = 0;
    for (size_t i = colon + 1; i < uri.size() && std::isdigit(static_cast<unsigned char>(uri[i])); ++i)
        port = port * 10 + (uri[i] - '0');
    return port > 0 && port < 65536 ? port : 0;
}

// The library leaves Nagle's algorithm on for its connection and has no
// option for it: a publish written while an earlier one is unacknowledged
// then waits for the broker's delayed acknowledgement, tens of milliseconds.
// Every TCP socket of the process whose peer is the broker's port gets
// TCP_NODELAY once connected (the option is harmless on any other), unless
// the no-delay setting is false: Nagle's coalescing then carries more of a
// long burst, at the cost of stalls of up to the broker's delayed
// acknowledgement. The first such socket is the one PublishGate switches
// while a backlog waits (another client of the process to the same port,
// such as the debug port's, would only be sent fewer, fuller segments).
// Returns whether the socket was found and has the option now.
bool disableNagleTowardsBroker(int port)
{
    if (port == 0)
        return false;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        int type = 0, proto = 0;
        socklen_t len = sizeof(type);
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        len = sizeof(proto);
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PROTOCOL, &proto, &len) != 0 || proto != IPPROTO_TCP)
            continue;
        sockaddr_storage peer{};
        socklen_t plen = sizeof(peer);
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &plen) != 0)
            continue;
        int peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port);
        if (peerPort != port)
            continue;
        int one = 1;
        if (setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0 && !found) {
            brokerSocket().adopt(static_cast<int>(fd));
            found = true;
        }
    }
    closedir(dir);
    return found;
}

bool contextIs(void *context, const char *name)
{
    return context && std::strcmp(static_cast<const char *>(context), name) == 0;
}

// The context of a two-topic subscribe-many. It reads as OPT_SUB; its own
// address tells the success callback that the granted codes come as a list
// of two, which the success data itself does not say.
const char kSubPair[] = OPT_SUB;
const int kSubPairCount = 2;

// The library calls onFailure only when a one-topic request is refused; for
// several topics a refusal is a 0x80 among the granted codes of onSuccess.
int grantedCode(void *context, const MQTTAsync_successData *response)
{
    if (context != kSubPair || !response || !response->alt.qosList)
        return MQTTASYNC_SUCCESS;
    for (int i = 0; i < kSubPairCount; ++i)
        if (response->alt.qosList[i] == MQTT_BAD_SUBSCRIBE)
            return MQTT_BAD_SUBSCRIBE;
    return MQTTASYNC_SUCCESS;
}

void onOptSuccess(void *context, MQTTAsync_successData *response)
{
    LibraryCallbackScope scope;
    int token = response ? response->token : 0;
    if (contextIs(context, OPT_SEND)) {
        // Counted first: the log line can take long, and a publisher waits.
        libraryQueue().written();
        publishGate().release();
        LOGD("MQTTAsync_sendMessage success,return token:%d,msg length:%d \n", token,
             response ? response->alt.pub.message.payloadlen : 0);
    } else if (contextIs(context, OPT_SUB)) {
        // The waiter is told first: a log line can take long (the system log
        // falls back to a slow console) and must not eat the caller's wait.
        int code = grantedCode(context, response);
        tokenWaiter().complete(token, code);
        if (code == MQTTASYNC_SUCCESS)
            LOGI("MQTTAsync_subscribe success,return token:%d \n", token);
        else
            LOGW("MQTTAsync_subscribe fail,return token:%d \n", token);
    } else if (contextIs(context, OPT_UNSUB)) {
        tokenWaiter().complete(token, MQTTASYNC_SUCCESS);
        LOGI("MQTTAsync_unsubscribe success,return token:%d \n", token);
    }
}

void onOptFail(void *context, MQTTAsync_failureData *response)
{
    LibraryCallbackScope scope;
    int token = response ? response->token : 0;
    if (contextIs(context, OPT_SEND)) {
        libraryQueue().written();
        publishGate().release();
        LOGW("MQTTAsync_sendMessage fail,token:%d,code:%d,msg:%s \n", token, response ? response->code : 0,
             response && response->message ? response->message : "");
    } else if (contextIs(context, OPT_SUB)) {
        tokenWaiter().complete(token, response && response->code != 0 ? response->code : MQTTASYNC_FAILURE);
        LOGW("MQTTAsync_subscribe fail,return token:%d \n", token);
    } else if (contextIs(context, OPT_UNSUB)) {
        tokenWaiter().complete(token, response && response->code != 0 ? response->code : MQTTASYNC_FAILURE);
        LOGW("MQTTAsync_unsubscribe fail,return token:%d \n", token);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Publishes handed to the library from a thread of ours during a burst.
//
// The library holds one lock while it accepts a publish and while its send
// thread writes one to the socket. A thread that translates hub reports and
// hands each one over as it is made takes turns with the send thread for
// that lock, once per publish, and both wait for each other. While an earlier
// publish is still in flight, the next ones are queued here instead; one
// thread of ours hands them over back to back once the library is down to a
// few (LibraryQueue), so the library writes its queue undisturbed and the hub
// thread goes on translating. A publish that finds nothing in flight is
// handed over at once by its caller, as before: at a steady rate nothing
// changes, latency included. Publishes leave in the order they were made.

class SR_PublishRelay
{
public:
    struct Item {
        std::string topic;
        std::string payload;
        int qos;
    };
    // Hands one publish to the library (0, or -1 when it did not take it);
    // drops one that never will be handed over.
    using Send = std::function<int(const Item &)>;
    using Drop = std::function<void(const Item &)>;

    SR_PublishRelay(Send send, Drop drop) : m_send(std::move(send)), m_drop(std::move(drop)) {}
    ~SR_PublishRelay()
    {
        std::vector<Item> left;
        {
            std::unique_lock<std::mutex> lk(m_mutex);
            m_stop = true;
            m_cond.notify_all();
        }
        libraryQueue().wake();
        if (m_thread.joinable())
            m_thread.join();
        left.swap(m_queue);
        for (const Item &i : left)
            m_drop(i);
    }
    SR_PublishRelay(const SR_PublishRelay &) = delete;
    SR_PublishRelay &operator=(const SR_PublishRelay &) = delete;

    // alone: no other publish is in flight. Returns the library's answer when
    // the caller handed it over itself, 0 when it was queued.
    int submit(Item item, bool alone)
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

    // Waits up to ms for everything queued to be handed over (before a
    // disconnect or a destroy). Never waits on a library thread or on the
    // relay's own.
    void drain(int ms)
    {
        if (t_inLibraryCallback)
            return;
        std::unique_lock<std::mutex> lk(m_mutex);
        // The thread object is set under the lock, when the first publish is queued.
        if (std::this_thread::get_id() == m_thread.get_id())
            return;
        m_idle.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_queue.empty() && !m_busy; });
    }

private:
    void run()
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
            if (!libraryQueue().low()) {
                // The library writes what it holds without us taking turns
                // with it for its lock; queued publishes meanwhile gather.
                lk.unlock();
                libraryQueue().waitLow(kRelayWaitSlice, [this] { return m_stop.load(); });
                lk.lock();
                continue;
            }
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

    Send m_send;
    Drop m_drop;
    std::mutex m_mutex;
    std::condition_variable m_cond; // the relay waits for work
    std::condition_variable m_idle; // drain waits for the relay
    std::vector<Item> m_queue;
    bool m_busy = false;    // a hand-over is under way (the relay's or a caller's)
    bool m_waiting = false; // the relay sleeps
    std::atomic<bool> m_stop{false}; // also read by the wait on the library
    std::thread m_thread;
};

// ---------------------------------------------------------------------------
// The owner of one library client.

class SR_MqttClient
{
public:
    // Creates the client; createCode() tells whether the library made one.
    // The client's callbacks are registered only on a client that was made.
    SR_MqttClient(const std::string &uri, const std::string &clientId, MQTTAsync_createOptions &opts, bool noDelay)
        : m_brokerPort(noDelay ? portOf(uri) : 0), m_serial(++s_lastSerial)
    {
        // Before the library's own start of OpenSSL, which would load every
        // error text of both libraries (over half a megabyte resident, never
        // shown: the library's trace is discarded). Once refused here, later
        // requests to load them are ignored; TLS itself is unaffected. (The
        // library's global init would skip its OpenSSL start altogether, but
        // it also turns the library's own locks into error-checking ones,
        // which changes how a connect on a live client ends.)
        static const bool once = [] {
            return OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                                    nullptr) == 1;
        }();
        (void)once;
        m_createCode = MQTTAsync_createWithOptions(&m_handle, uri.c_str(), clientId.c_str(),
                                                   MQTTCLIENT_PERSISTENCE_NONE, nullptr, &opts);
        if (m_createCode != MQTTASYNC_SUCCESS)
            return;
        MQTTAsync_setCallbacks(m_handle, this, onConnectLost, onMessageArrived, onDeliveryComplete);
        MQTTAsync_setConnected(m_handle, this, onConnectBuild);
        MQTTAsync_setDisconnected(m_handle, this, onDisConnected);
    }

    // Once the library's destroy returns, no callback of this client runs
    // or is still to come, so the context dies with the object.
    ~SR_MqttClient()
    {
        if (m_handle)
            MQTTAsync_destroy(&m_handle);
    }

    SR_MqttClient(const SR_MqttClient &) = delete;
    SR_MqttClient &operator=(const SR_MqttClient &) = delete;

    MQTTAsync handle() const { return m_handle; }
    int createCode() const { return m_createCode; }
    // Tells the clients of the process apart (an address may be reused).
    unsigned long serial() const { return m_serial; }

    // The connect request's own callbacks, with this object as context.
    void setConnectCallbacks(MQTTAsync_connectOptions &opts)
    {
        opts.onSuccess = onConnectSuccess;
        opts.onFailure = onConnectFailure;
        opts.context = this;
    }

private:
    static SR_MqttClient *owner(void *context) { return static_cast<SR_MqttClient *>(context); }

    static void onConnectBuild(void *context, char *cause)
    {
        LibraryCallbackScope scope;
        LOGI("onConnectBuild,disconnect cause:%s \n", cause ? cause : "");
        bool noDelay = disableNagleTowardsBroker(owner(context)->m_brokerPort);
        setWorking(1, noDelay);
        postEvent(CloudEvent{CloudEvent::Connected, std::string(), std::string()});
    }

    static void onConnectLost(void *, char *cause)
    {
        LibraryCallbackScope scope;
        LOGW(" 连接丢失 断开原因onConnectLost,disconnect cause:%s \n", cause ? cause : "");
        setWorking(0);
        postEvent(CloudEvent{CloudEvent::Disconnected, std::string(), std::string()});
    }

    static void onDisConnected(void *, MQTTProperties *, enum MQTTReasonCodes)
    {
        LibraryCallbackScope scope;
        LOGW("onDisConnected，断开连接，可能被broker踢出.\n");
        setWorking(0);
        postEvent(CloudEvent{CloudEvent::Disconnected, std::string(), std::string()});
    }

    static void onConnectSuccess(void *, MQTTAsync_successData *response)
    {
        LibraryCallbackScope scope;
        const char *uri = "";
        int version = 0;
        int sessionPresent = 0;
        if (response) {
            uri = response->alt.connect.serverURI ? response->alt.connect.serverURI : "";
            version = response->alt.connect.MQTTVersion;
            sessionPresent = response->alt.connect.sessionPresent;
        }
        LOGI("onConnectSuccess to server:%s,version:%d,sessionPresent:%d \n", uri, version, sessionPresent);
    }

    static void onConnectFailure(void *, MQTTAsync_failureData *response)
    {
        LibraryCallbackScope scope;
        LOGW("onConnectFailure, return: %d\n", response ? response->code : 0);
    }

    static int onMessageArrived(void *context, char *topicName, int, MQTTAsync_message *message)
    {
        LibraryCallbackScope scope;
        const size_t len = message && message->payload && message->payloadlen > 0
                               ? static_cast<size_t>(message->payloadlen)
                               : 0;
        // Checked before anything is copied: a copy, the queued event, the
        // handler's copy and its parse each cost a multiple of the message.
        if (len > EH::kMaxMessageBytes) {
            LOGW("cloud message on topic:%s of %lu bytes is over the limit of %lu bytes, dropped.\n",
                 topicName ? topicName : "", static_cast<unsigned long>(len),
                 static_cast<unsigned long>(EH::kMaxMessageBytes));
            MQTTAsync_freeMessage(&message);
            MQTTAsync_free(topicName);
            // The library keeps the buffer it read the message into, as
            // large as the message, for as long as the client lives; the
            // client is renewed off this thread (see renewClient).
            if (!g_renewQueued.exchange(true))
                postEvent(CloudEvent{CloudEvent::Renew, std::string(), std::string(), owner(context)->serial()});
            return 1;
        }
        std::string payload;
        if (len > 0)
            payload.assign(static_cast<const char *>(message->payload), len);
        std::string topic = topicName ? topicName : "";
        LOGI("MQTT topic:%s,   payload:%s.\n", topic.c_str(), payload.c_str());
        postEvent(CloudEvent{CloudEvent::Message, std::move(payload), std::move(topic)});
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);
        return 1;
    }

    static void onDeliveryComplete(void *, MQTTAsync_token token)
    {
        LibraryCallbackScope scope;
        LOGD("onDeliveryComplete,token:%d \n", token);
    }

    MQTTAsync m_handle = nullptr;
    int m_createCode = MQTTASYNC_FAILURE;
    // The broker's port when no-delay is wanted, else 0.
    const int m_brokerPort;
    const unsigned long m_serial;
    static std::atomic<unsigned long> s_lastSerial;
};

std::atomic<unsigned long> SR_MqttClient::s_lastSerial{0};

// ---------------------------------------------------------------------------

SR_MQTTSDK *SR_MQTTSDK::ms_Instance = nullptr;

namespace {
// How long a disconnect or destroy waits for the relay's queue to be handed
// over: the longest a publish waits for room.
const int kRelayDrainMs = SR_MQTTSDK::kDefaultPublishWaitMs;
} // namespace

SR_MQTTSDK::SR_MQTTSDK()
    : reconTimerId(-1), callbackHandler(nullptr), profile(MAIN_PROFILE),
      relay(new SR_PublishRelay([this](const SR_PublishRelay::Item &i) { return handOver(i.topic, i.payload, i.qos); },
                                [](const SR_PublishRelay::Item &) {
                                    publishGate().release(false);
                                    LOGW("No Connection build to MQ Server.\n");
                                })),
      hbStop(false)
{
}

SR_MQTTSDK::~SR_MQTTSDK()
{
    // The heartbeat uses this object: it must be gone before the object is.
    {
        std::lock_guard<std::mutex> g(hbMutex);
        hbStop = true;
    }
    hbCond.notify_all();
    if (hbThread.joinable())
        hbThread.join();
    if (reconTimerId != -1 && ACE_Reactor::instance())
        ACE_Reactor::instance()->cancel_timer(this);
    // What is queued leaves before the link ends; the rest is dropped.
    relay->drain(kRelayDrainMs);
    relay.reset();
    // The link ends with its owner.
    if (client) {
        setWorking(0);
        std::unique_lock<std::shared_mutex> lock(clientLock);
        destroyClientLocked();
    }
    if (ms_Instance == this)
        ms_Instance = nullptr;
}

SR_MQTTSDK *SR_MQTTSDK::GetInstance()
{
    if (!ms_Instance)
        ms_Instance = new SR_MQTTSDK();
    return ms_Instance;
}

void SR_MQTTSDK::setProfile(Profile p)
{
    profile = p;
}

void SR_MQTTSDK::setSettings(const SR_MqttSettings &settings)
{
    std::lock_guard<std::mutex> g(settingsMutex);
    m_settings = settings;
}

SR_MqttSettings SR_MQTTSDK::settings() const
{
    std::lock_guard<std::mutex> g(settingsMutex);
    return m_settings;
}

void SR_MQTTSDK::setSdkCallbackHandler(EH_SDKCallbackHandler *handler)
{
    callbackHandler = handler;
}

SR_MQTTSDK::EH_SDKCallbackHandler *SR_MQTTSDK::getSdkCallbackHandler()
{
    return callbackHandler;
}

bool SR_MQTTSDK::isWorking() const
{
    return S_Working == 1;
}

void SR_MQTTSDK::setPublishLimits(int maxInFlight, int waitMs)
{
    publishGate().setLimits(maxInFlight, waitMs);
}

int SR_MQTTSDK::publishesInFlight()
{
    return publishGate().inFlight();
}

void SR_MQTTSDK::setEventQueueLimit(int maxQueued)
{
    g_maxQueuedEvents = maxQueued > 0 ? maxQueued : 1;
}

int SR_MQTTSDK::createClientLocked(bool fromInit)
{
    MQTTAsync_createOptions createOpts = MQTTAsync_createOptions_initializer;
    createOpts.sendWhileDisconnected = 0;
    // Twice our own bound: the library never refuses a publish we let
    // through, the few let through around a destroy included.
    createOpts.maxBufferedMessages = 2 * publishGate().maxInFlight() + 16;
    std::unique_ptr<SR_MqttClient> made(new SR_MqttClient(brokerAddr, clientId, createOpts, settings().tcpNoDelay));
    if (fromInit)
        LOGI("MQTTAsync_create new client:0x%0x.\n", handleBits(made->handle()));
    else
        LOGD("MQTTAsync_create new client:0x%0x.\n", handleBits(made->handle()));
    if (made->createCode() != MQTTASYNC_SUCCESS) {
        LOGW("Failed to create mqtt sdk client, return code %d\n", made->createCode());
        return -1;
    }
    client = std::move(made);
    return 0;
}

void SR_MQTTSDK::destroyClientLocked()
{
    if (!client)
        return;
    LOGI("MQTTAsync_destroy  client:0x%0x.\n", handleBits(client->handle()));
    client.reset();
    tokenWaiter().reset();
    publishGate().reset();
    libraryQueue().reset();
}

int SR_MQTTSDK::init(std::string brokerAddr, std::string clientId, std::string username, std::string password,
                     std::string willTopic, std::string heartbeat_Topic, std::string gw_id)
{
    const bool alternate = profile == ALTERNATE_PROFILE;
    if (alternate)
        LOGE("MQTT 初始化.\n");
    else
        LOGD("MQTT 初始化.\n");
    if (!callbackHandler) {
        LOGE("callbackHandler not set.\n");
        return -1;
    }
    ensureDispatcher();
    if (alternate)
        relay->drain(kRelayDrainMs);
    std::unique_lock<std::shared_mutex> lock(clientLock);
    // The alternate program re-initialises with a new identity; a client
    // left over from the old one must not be leaked or stay connected.
    if (alternate && client) {
        setWorking(0);
        destroyClientLocked();
    }
    this->brokerAddr = brokerAddr;
    this->clientId = clientId;
    this->username = username;
    this->password = password;
    this->willTopic = willTopic;
    this->heartbeat_Topic = heartbeat_Topic;
    this->gw_id = gw_id;
    MQTTAsync_setTraceCallback(mqttTraceCallback);
    // The callback discards every entry; at the library's default level each
    // publish would still be formatted into it on the send thread, under the
    // library's lock (timestamps, time zone look-ups), which bounded the
    // publish rate. Only fatal entries are formatted now.
    MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_FATAL);
    return createClientLocked(true);
}

int SR_MQTTSDK::reinit(std::string serverAddr)
{
    LOGE("MQTT 重新 初始化.\n");
    if (!callbackHandler) {
        LOGE("callbackHandler not set.\n");
        return -1;
    }
    std::unique_lock<std::shared_mutex> lock(clientLock);
    if (client) {
        LOGE("MQTTAsync handle not NULL.\n");
        return -1;
    }
    if (!serverAddr.empty())
        brokerAddr = serverAddr;
    return createClientLocked(false);
}

int SR_MQTTSDK::con(int autoRecon, int timeoutInSec)
{
    std::shared_lock<std::shared_mutex> lock(clientLock);
    if (!client)
        return -1;

    // One generator for the process, seeded with the time on first use, so
    // successive connections draw their keep-alive independently.
    static std::once_flag seeded;
    std::call_once(seeded, [] { srand(static_cast<unsigned>(time(nullptr))); });

    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer;
    opts.keepAliveInterval = 60 + rand() % 120;
    opts.cleansession = 1;
    opts.maxInflight = 65535;
    opts.connectTimeout = timeoutInSec;
    opts.retryInterval = 0;
    opts.automaticReconnect = autoRecon;
    opts.minRetryInterval = 1;
    opts.maxRetryInterval = 32;
    opts.username = username.c_str();
    opts.password = password.c_str();
    client->setConnectCallbacks(opts);

    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = willTopic.c_str();
    will.message = "offline";
    will.qos = 0;
    will.retained = 0;
    opts.will = &will;

    const bool alternate = profile == ALTERNATE_PROFILE;
    if (alternate)
        LOGI("MQTTAsync_connectOptions [keepAliveInterval:%d,automaticReconnect:%d,minRetryInterval:%d,"
             "maxRetryInterval:%d,cleansession:%d]\n",
             opts.keepAliveInterval, opts.automaticReconnect, opts.minRetryInterval, opts.maxRetryInterval,
             opts.cleansession);
    else
        LOGD("MQTTAsync_connectOptions [keepAliveInterval:%d,automaticReconnect:%d,minRetryInterval:%d,"
             "maxRetryInterval:%d,cleansession:%d]\n",
             opts.keepAliveInterval, opts.automaticReconnect, opts.minRetryInterval, opts.maxRetryInterval,
             opts.cleansession);

    // The trust store is a setting: the broker's certificate must chain to it.
    std::string trustStore = settings().trustStore;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (brokerAddr.compare(0, 3, "ssl") == 0) {
        LOGI("connect to broker use ssl.\n");
        ssl.trustStore = trustStore.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        opts.ssl = &ssl;
    } else {
        LOGI("connect to broker use tcp.\n");
    }

    LOGI("MQTTAsync_connect for client:0x%0x.\n", handleBits(client->handle()));
    int rc = MQTTAsync_connect(client->handle(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        LOGW("Failed to start connect, return code %d\n", rc);
        return -1;
    }
    lastAutoRecon = autoRecon;
    lastConTimeout = timeoutInSec;
    if (alternate)
        armHeartbeat();
    return 0;
}

int SR_MQTTSDK::subTopic(std::string topic, int qos, int waitTimeout)
{
    if (S_Working != 1) {
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    LOGI("to subtopic:%s \n", topic.c_str());
    std::shared_lock<std::shared_mutex> lock(clientLock);
    if (!client) {
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = onOptSuccess;
    opts.onFailure = onOptFail;
    char *topics[kSubPairCount];
    int qoss[kSubPairCount];
    int count;
    if (profile == ALTERNATE_PROFILE) {
        // State queries and commands come on topics of their own, always at
        // QoS 0.
        topic1 = topic + "/publishstate";
        topic2 = topic + "/commands";
        topics[0] = const_cast<char *>(topic1.c_str());
        topics[1] = const_cast<char *>(topic2.c_str());
        qoss[0] = 0;
        qoss[1] = 0;
        count = kSubPairCount;
        opts.context = const_cast<char *>(kSubPair);
    } else {
        topic1 = topic + "/downward";
        topics[0] = const_cast<char *>(topic1.c_str());
        qoss[0] = qos;
        count = 1;
        opts.context = const_cast<char *>(OPT_SUB);
    }
    for (int i = 0; i < count; ++i)
        LOGI("test:%s %d\n", topics[i], qoss[i]);

    int rc = MQTTAsync_subscribeMany(client->handle(), count, topics, qoss, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        LOGW("Failed to start subscribe Many, return code:%d.\n", rc);
        return -1;
    }
    LOGI("SUCCESS to start subscribe Many, return code:%d.\n", rc);
    // Never called on the library's thread (the handler runs on the
    // dispatcher), so the callback that ends this wait can run.
    return tokenWaiter().wait(opts.token, waitTimeout);
}

int SR_MQTTSDK::unsubTopic(std::string topic, int waitTimeout)
{
    LOGI("删除指定客户端进行的现有订阅 to unsubtopic:%s \n", topic.c_str());
    std::shared_lock<std::shared_mutex> lock(clientLock);
    if (!client) {
        LOGW("Failed to start unubscribe, return code:%d.\n", MQTTASYNC_FAILURE);
        return -1;
    }
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = onOptSuccess;
    opts.onFailure = onOptFail;
    opts.context = const_cast<char *>(OPT_UNSUB);
    int rc = MQTTAsync_unsubscribe(client->handle(), topic.c_str(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        LOGW("Failed to start unubscribe, return code:%d.\n", rc);
        return -1;
    }
    return tokenWaiter().wait(opts.token, waitTimeout);
}

int SR_MQTTSDK::sendMsg(std::string topic, std::string payload, int qos)
{
    int working = S_Working;
    if (working != 1) {
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    // The connected state is our own flag: MQTTAsync_isConnected may
    // deadlock when this runs on a library callback.
    if (profile == ALTERNATE_PROFILE) {
        LOGI("客户机当前连接服务器状态 :%d.\n", working);
        LOGI("mqtt send payload len:%d, QOS:%d.\n", static_cast<int>(payload.size()), qos);
    } else {
        LOGD("客户机当前连接服务器状态 :%d  mqtt send payload len:%d, QOS:%d.\n", working,
             static_cast<int>(payload.size()), qos);
    }
    // Waits, if it must, before taking the client lock, so a destroy is
    // never held up by a waiting publisher.
    int inFlight = 0;
    int waitedMs = 0;
    switch (publishGate().acquire(&inFlight, &waitedMs)) {
    case PublishGate::Taken:
        break;
    case PublishGate::NoConnection:
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    case PublishGate::TimedOut:
        LOGW("sendMessage wait timeout,in flight:%d,waited:%d ms.\n", inFlight, waitedMs);
        return -1;
    }
    return relay->submit({std::move(topic), std::move(payload), qos}, inFlight == 1);
}

int SR_MQTTSDK::handOver(const std::string &topic, const std::string &payload, int qos)
{
    std::shared_lock<std::shared_mutex> lock(clientLock);
    if (!client) {
        publishGate().release(false);
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char *>(payload.data());
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = qos;
    msg.retained = 0;
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = onOptSuccess;
    opts.onFailure = onOptFail;
    opts.context = const_cast<char *>(OPT_SEND);
    libraryQueue().handedOver();
    int rc = MQTTAsync_sendMessage(client->handle(), topic.c_str(), &msg, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        libraryQueue().written();
        publishGate().release(false);
        LOGW("Failed to start sendMessage, return code:%d.\n", rc);
        return -1;
    }
    return 0;
}

int SR_MQTTSDK::discon()
{
    // Publishes made before the disconnect leave before it.
    relay->drain(kRelayDrainMs);
    std::shared_lock<std::shared_mutex> lock(clientLock);
    MQTTAsync handle = client ? client->handle() : nullptr;
    LOGI("client:0x%0x is connected:%d.\n", handleBits(handle), handle ? MQTTAsync_isConnected(handle) : 0);
    if (!handle)
        return -1;
    MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
    opts.timeout = 0;
    opts.onSuccess = nullptr;
    opts.onFailure = nullptr;
    int rc = MQTTAsync_disconnect(handle, &opts);
    LOGI("MQTTAsync_disconnect ret:%d.\n", rc);
    // The library reports no callback for a disconnect we asked for; keep
    // our flag true to the link so nothing is handed over while it is down.
    if (rc == MQTTASYNC_SUCCESS)
        setWorking(0);
    return rc;
}

int SR_MQTTSDK::destroy()
{
    relay->drain(kRelayDrainMs);
    setWorking(0);
    std::unique_lock<std::shared_mutex> lock(clientLock);
    destroyClientLocked();
    return 0;
}

void SR_MQTTSDK::renewClient(unsigned long serial)
{
    relay->drain(kRelayDrainMs);
    const bool wasWorking = S_Working == 1;
    {
        std::unique_lock<std::shared_mutex> lock(clientLock);
        // Left alone when the debug port has replaced or removed it since,
        // or when it was never connected (nothing to connect again).
        if (!client || client->serial() != serial || lastAutoRecon < 0)
            return;
        LOGW("renew mqtt client:0x%0x to free the read buffer of an over-limit message.\n",
             handleBits(client->handle()));
        // The library's destroy ends the session with a DISCONNECT: the
        // broker publishes no will.
        setWorking(0);
        destroyClientLocked();
        if (createClientLocked(false) != 0)
            return;
    }
    // The library calls no callback for a client it destroys: the handler
    // learns of the break here, before the new connection's events.
    if (wasWorking)
        postEvent(CloudEvent{CloudEvent::Disconnected, std::string(), std::string()});
    con(lastAutoRecon, lastConTimeout);
}

void SR_MQTTSDK::recon(int delayInSec)
{
    reconTimerId = ACE_Reactor::instance()->schedule_timer(this, nullptr, ACE_Time_Value(delayInSec));
    if (reconTimerId == -1)
        LOGW("set recon timer failed.\n");
    else
        LOGI("set recon timer:%d in %d seconds delay.\n", static_cast<int>(reconTimerId), delayInSec);
}

int SR_MQTTSDK::handle_timeout(const ACE_Time_Value &, const void *)
{
    reconTimerId = -1;
    destroy();
    if (reinit("") != 0)
        exit(1);
    con(0, 2);
    return 0;
}

// ---------------------------------------------------------------------------
// Heartbeat (alternate profile).

void SR_MQTTSDK::armHeartbeat()
{
    std::lock_guard<std::mutex> g(hbMutex);
    hbNext = std::chrono::steady_clock::now() + std::chrono::seconds(heartbeatSeconds(settings().heartbeatInterval));
    if (!hbThread.joinable())
        hbThread = std::thread([this] { heartbeatLoop(); });
    else
        hbCond.notify_all();
}

void SR_MQTTSDK::heartbeatLoop()
{
    EH_SetThreadName("sorel-heartbeat");
    std::unique_lock<std::mutex> g(hbMutex);
    while (!hbStop) {
        auto now = std::chrono::steady_clock::now();
        if (now < hbNext) {
            // Woken early by a con that moved the beat, or by the destructor.
            hbCond.wait_until(g, hbNext);
            continue;
        }
        hbNext += std::chrono::seconds(heartbeatSeconds(settings().heartbeatInterval));
        if (hbNext <= now)
            hbNext = now + std::chrono::seconds(heartbeatSeconds(settings().heartbeatInterval));
        g.unlock();

        std::string topic;
        std::string id;
        {
            std::shared_lock<std::shared_mutex> lock(clientLock);
            topic = heartbeat_Topic;
            id = gw_id;
        }
        if (profile == ALTERNATE_PROFILE) {
            try {
                EH::Json::Value body(EH::Json::objectValue);
                body["gw_id"] = id;
                std::string payload = EH::toCompact(body);
                // The line end of the payload would end the log line early.
                std::string shown = payload;
                if (!shown.empty() && shown.back() == '\n')
                    shown.pop_back();
                LOGD("heartbeat topic:%s payload:%s\n", topic.c_str(), shown.c_str());
                sendMsg(topic, payload, 0);
            } catch (const std::exception &e) {
                LOGE("%s.\n", e.what());
            }
        }
        g.lock();
    }
}
