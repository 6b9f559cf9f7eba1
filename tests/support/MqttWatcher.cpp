#include "MqttWatcher.h"
#include "TestTime.h"

#include <MQTTClient.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

namespace {
std::string uniqueClientId()
{
    static std::atomic<int> counter{0};
    return "watcher-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}
} // namespace

struct MqttWatcherAccess {
    static int onMessage(void *ctx, char *topic, int topicLen, MQTTClient_message *m)
    {
        MqttMessage rec;
        rec.topic = topicLen > 0 ? std::string(topic, static_cast<size_t>(topicLen)) : std::string(topic);
        if (m->payload && m->payloadlen > 0)
            rec.payload.assign(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
        rec.retained = m->retained != 0;
        static_cast<MqttWatcher *>(ctx)->record(std::move(rec));
        MQTTClient_freeMessage(&m);
        MQTTClient_free(topic);
        return 1;
    }
    static void onLost(void *, char *) {}
};

MqttWatcher::MqttWatcher(const std::string &url, const std::string &filter) : MqttWatcher(url, filter, Options()) {}

MqttWatcher::MqttWatcher(const std::string &url, const std::string &filter, const Options &options)
{
    MQTTClient client = nullptr;
    std::string id = options.clientId.empty() ? uniqueClientId() : options.clientId;
    if (MQTTClient_create(&client, url.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTCLIENT_SUCCESS)
        return;
    m_client = client;
    MQTTClient_setCallbacks(client, this, MqttWatcherAccess::onLost, MqttWatcherAccess::onMessage, nullptr);

    MQTTClient_connectOptions co = MQTTClient_connectOptions_initializer;
    co.keepAliveInterval = 30;
    co.cleansession = 1;
    co.connectTimeout = 5;
    if (!options.username.empty()) {
        co.username = options.username.c_str();
        co.password = options.password.c_str();
    }
    MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
    if (url.compare(0, 3, "ssl") == 0) {
        ssl.trustStore = options.trustStore.empty() ? nullptr : options.trustStore.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        co.ssl = &ssl;
    }
    m_connectCode = MQTTClient_connect(client, &co);
    if (m_connectCode != MQTTCLIENT_SUCCESS)
        return;
    if (!filter.empty() && MQTTClient_subscribe(client, filter.c_str(), options.qos) != MQTTCLIENT_SUCCESS)
        return;
    m_ok = true;
}

MqttWatcher::~MqttWatcher()
{
    MQTTClient client = m_client;
    if (!client)
        return;
    if (MQTTClient_isConnected(client))
        MQTTClient_disconnect(client, 200);
    MQTTClient_destroy(&client);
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
        std::vector<MqttMessage> out;
        for (const auto &m : m_messages)
            if (match(m))
                out.push_back(m);
        if (out.size() >= count)
            return out;
        if (m_cond.wait_until(g, deadline) == std::cv_status::timeout) {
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
    std::lock_guard<std::mutex> g(m_mutex);
    m_messages.clear();
}

int MqttWatcher::publish(const std::string &topic, const std::string &payload, int qos, bool retained)
{
    if (!m_client)
        return -1;
    MQTTClient_message msg = MQTTClient_message_initializer;
    msg.payload = const_cast<char *>(payload.data());
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = qos;
    msg.retained = retained ? 1 : 0;
    MQTTClient_deliveryToken token = 0;
    int rc = MQTTClient_publishMessage(m_client, topic.c_str(), &msg, &token);
    if (rc != MQTTCLIENT_SUCCESS)
        return rc;
    return MQTTClient_waitForCompletion(m_client, token, 5000);
}
