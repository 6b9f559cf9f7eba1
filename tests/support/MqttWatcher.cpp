/*
 * Turns the asynchronous Paho client into blocking calls and a searchable record of received
 * messages. Each connect, subscribe, publish or disconnect gets an Op as its callback context; the
 * library's thread fills it in through complete(), while the caller sleeps in waitOp(). Incoming
 * messages take a similar path through record() to waitFor(). One mutex and one condition variable
 * serve both paths.
 */
#include "MqttWatcher.h"
#include "TestTime.h"

#include <MQTTAsync.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

// The code starts at -1, so an operation nobody has completed does not read as a success, which is
// 0.
struct MqttWatcher::Op {
    MqttWatcher *owner;
    bool done = false;
    int code = -1;
    explicit Op(MqttWatcher *w) : owner(w) {}
};

namespace {
std::string uniqueClientId()
{
    // A broker drops a connected client when another one connects with the same id. The process id
    // separates test processes and the counter separates watchers within one: process 4711 gets
    // watcher-4711-1, then watcher-4711-2.
    static std::atomic<int> counter{0};
    return "watcher-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}
} // namespace

// The library's callbacks. They run on its thread holding its lock, so they
// only record and signal; every waiting happens on the caller's thread.
struct MqttWatcherAccess {
    static int onMessage(void *ctx, char *topic, int topicLen, MQTTAsync_message *m)
    {
        MqttMessage rec;
        // The library passes length 0 for a plain NUL-terminated topic, and a real length only
        // when the topic itself contains NUL bytes.
        rec.topic = topicLen > 0 ? std::string(topic, static_cast<size_t>(topicLen)) : std::string(topic);
        if (m->payload && m->payloadlen > 0)
            rec.payload.assign(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
        rec.retained = m->retained != 0;
        rec.at = std::chrono::steady_clock::now();
        static_cast<MqttWatcher *>(ctx)->record(std::move(rec));
        // Returning 1 tells the library that the message was taken, which makes freeing both the
        // message and the topic this callback's duty. Everything needed has been copied into rec
        // by now.
        MQTTAsync_freeMessage(&m);
        MQTTAsync_free(topic);
        return 1;
    }
    static void onSuccess(void *ctx, MQTTAsync_successData *)
    {
        auto *op = static_cast<MqttWatcher::Op *>(ctx);
        op->owner->complete(op, 0);
    }
    static void onSubscribed(void *ctx, MQTTAsync_successData *data)
    {
        // A refusal may come as granted QoS 0x80.
        auto *op = static_cast<MqttWatcher::Op *>(ctx);
        op->owner->complete(op, data && data->alt.qos == MQTT_BAD_SUBSCRIBE ? MQTT_BAD_SUBSCRIBE : 0);
    }
    static void onFailure(void *ctx, MQTTAsync_failureData *data)
    {
        // For a refused connection the code is the broker's return code.
        auto *op = static_cast<MqttWatcher::Op *>(ctx);
        // A failure reported with code 0 or without data becomes MQTTASYNC_FAILURE, since
        // waitOp()'s callers would take 0 for success.
        op->owner->complete(op, data && data->code != 0 ? data->code : MQTTASYNC_FAILURE);
    }
};

MqttWatcher::MqttWatcher(const std::string &url, const std::string &filter) : MqttWatcher(url, filter, Options()) {}

MqttWatcher::MqttWatcher(const std::string &url, const std::string &filter, const Options &options)
{
    MQTTAsync client = nullptr;
    std::string id = options.clientId.empty() ? uniqueClientId() : options.clientId;
    if (MQTTAsync_create(&client, url.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTASYNC_SUCCESS)
        return;
    // Stored before anything else can fail, so that the destructor releases the client after each
    // of the early returns below; those leave m_ok unset.
    m_client = client;
    if (MQTTAsync_setCallbacks(client, this, nullptr, MqttWatcherAccess::onMessage, nullptr) != MQTTASYNC_SUCCESS)
        return;

    Op *op = newOp();
    MQTTAsync_connectOptions co = MQTTAsync_connectOptions_initializer;
    co.keepAliveInterval = 30;
    co.cleansession = 1;
    co.connectTimeout = 5;
    co.onSuccess = MqttWatcherAccess::onSuccess;
    co.onFailure = MqttWatcherAccess::onFailure;
    co.context = op;
    if (!options.username.empty()) {
        co.username = options.username.c_str();
        co.password = options.password.c_str();
    }
    // Declared outside the branch because co.ssl points to it and must still be valid when
    // MQTTAsync_connect is called.
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (url.compare(0, 3, "ssl") == 0) {
        ssl.trustStore = options.trustStore.empty() ? nullptr : options.trustStore.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        co.ssl = &ssl;
    }
    // Success here means only that the request was accepted; the broker's answer comes through the
    // callbacks and replaces this code. That wait is 3 * 5 * 1000 = 15000 ms before scaling.
    m_connectCode = MQTTAsync_connect(client, &co);
    if (m_connectCode != MQTTASYNC_SUCCESS)
        return;
    // The library gives up after connectTimeout; the wait only guards that.
    m_connectCode = waitOp(op, 3 * co.connectTimeout * 1000);
    if (m_connectCode != MQTTASYNC_SUCCESS)
        return;

    if (!filter.empty()) {
        op = newOp();
        MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
        ro.onSuccess = MqttWatcherAccess::onSubscribed;
        ro.onFailure = MqttWatcherAccess::onFailure;
        ro.context = op;
        // A refused subscription that arrives as granted QoS 0x80 comes out of waitOp() as 128, so
        // it ends here like any other failure.
        if (MQTTAsync_subscribe(client, filter.c_str(), options.qos, &ro) != MQTTASYNC_SUCCESS ||
            waitOp(op, 5000) != MQTTASYNC_SUCCESS)
            return;
    }
    m_ok = true;
}

MqttWatcher::~MqttWatcher()
{
    MQTTAsync client = m_client;
    if (!client)
        return;
    // With no connection there is nothing to close in an orderly way, so the client is destroyed
    // without waiting.
    if (!MQTTAsync_isConnected(client)) {
        MQTTAsync_destroy(&client);
        return;
    }
    Op *op = newOp();
    MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer;
    d.timeout = 200;
    d.onSuccess = MqttWatcherAccess::onSuccess;
    d.onFailure = MqttWatcherAccess::onFailure;
    d.context = op;
    if (MQTTAsync_disconnect(client, &d) == MQTTASYNC_SUCCESS)
        waitOp(op, 2000);
    // No callback runs once this returns, so m_ops may go with the object.
    MQTTAsync_destroy(&client);
}

MqttWatcher::Op *MqttWatcher::newOp()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Only completed entries are dropped. One whose wait timed out stays, because the library
    // still holds its address and may call back late; for the same reason entries must not move in
    // memory.
    m_ops.remove_if([](const Op &o) { return o.done; });
    m_ops.emplace_back(this);
    return &m_ops.back();
}

void MqttWatcher::complete(Op *op, int code)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        op->code = code;
        op->done = true;
    }
    // Operation waiters and message waiters share this condition variable, so waking just one
    // thread could pick the wrong one.
    m_cond.notify_all();
}

int MqttWatcher::waitOp(Op *op, int timeoutMs)
{
    std::unique_lock<std::mutex> g(m_mutex);
    // The predicate is needed because arriving messages signal the same condition variable. A
    // time-out gives -1 and leaves the Op pending.
    if (!m_cond.wait_for(g, std::chrono::milliseconds(scaledMs(timeoutMs)), [op] { return op->done; }))
        return -1;
    return op->code;
}

void MqttWatcher::record(MqttMessage m)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_messages.push_back(std::move(m));
    }
    m_cond.notify_all();
}

std::vector<MqttMessage> MqttWatcher::messages() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_messages;
}

std::vector<MqttMessage> MqttWatcher::messagesOn(const std::string &topic) const
{
    std::vector<MqttMessage> out;
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto &m : m_messages)
        if (m.topic == topic)
            out.push_back(m);
    return out;
}

std::vector<MqttMessage> MqttWatcher::waitFor(const std::function<bool(const MqttMessage &)> &match, size_t count,
                                              int timeoutMs) const
{
    // Fixed once, so messages that do not match cannot prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
        std::vector<MqttMessage> out;
        // Each round scans the whole record, including messages from before the call, with the
        // mutex held; match must therefore not call back into this watcher. With count 2 and three
        // matches recorded, all three are returned at once.
        for (const auto &m : m_messages)
            if (match(m))
                out.push_back(m);
        if (out.size() >= count)
            return out;
        if (m_cond.wait_until(g, deadline) == std::cv_status::timeout) {
            // A message may have been recorded between the time-out and getting the mutex back, so
            // the record is scanned once more. The result can be shorter than count; callers check
            // its size.
            out.clear();
            for (const auto &m : m_messages)
                if (match(m))
                    out.push_back(m);
            return out;
        }
    }
}

std::vector<MqttMessage> MqttWatcher::waitFor(const std::string &topic, size_t count, int timeoutMs) const
{
    return waitFor([&topic](const MqttMessage &m) { return m.topic == topic; }, count, timeoutMs);
}

void MqttWatcher::clear()
{
    // Later waits count only what arrives from here on.
    std::lock_guard<std::mutex> g(m_mutex);
    m_messages.clear();
}

int MqttWatcher::publish(const std::string &topic, const std::string &payload, int qos, bool retained)
{
    if (!m_client)
        return -1;
    Op *op = newOp();
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char *>(payload.data());
    // The length is passed explicitly, so a payload may contain NUL bytes.
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = qos;
    msg.retained = retained ? 1 : 0;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.onSuccess = MqttWatcherAccess::onSuccess;
    ro.onFailure = MqttWatcherAccess::onFailure;
    ro.context = op;
    int rc = MQTTAsync_sendMessage(m_client, topic.c_str(), &msg, &ro);
    if (rc != MQTTASYNC_SUCCESS) {
        complete(op, rc); // never called back: let newOp() drop it
        return rc;
    }
    // QoS 0: written to the socket; 1 and 2: acknowledged by the broker.
    return waitOp(op, 5000);
}
