// An MQTT client on the test's side of the broker: subscribes to a filter,
// records every message (topic, exact payload bytes, retained flag) and can
// publish. Built on Paho's asynchronous client, the one the daemon uses: a
// process that loads both of Paho's libraries mixes their internals.
//
//   MqttWatcher w(broker.url(), "v3/dev/#");
//   ASSERT_TRUE(w.connected());
//   auto msgs = w.waitFor("v3/dev/x/offline", 1, 5000);
//   w.publish("v3/dev/x/downward", "{...}");
#ifndef SOREL_TEST_MQTTWATCHER_H
#define SOREL_TEST_MQTTWATCHER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    // When the watcher received it (intervals between messages).
    std::chrono::steady_clock::time_point at;
};

class MqttWatcher
{
public:
    struct Options {
        std::string username; // empty: anonymous
        std::string password;
        std::string trustStore; // CA file, for ssl:// addresses
        std::string clientId;   // empty: a unique one
        int qos = 0;
    };

    // Connects and subscribes; connected() tells whether both worked.
    MqttWatcher(const std::string &url, const std::string &filter);
    MqttWatcher(const std::string &url, const std::string &filter, const Options &options);
    ~MqttWatcher();
    MqttWatcher(const MqttWatcher &) = delete;
    MqttWatcher &operator=(const MqttWatcher &) = delete;

    bool connected() const { return m_ok; }
    // The connect return code (0 accepted, 5 not authorised, ...).
    int connectCode() const { return m_connectCode; }

    // Every message so far, in arrival order.
    std::vector<MqttMessage> messages() const;
    // Messages on exactly this topic.
    std::vector<MqttMessage> messagesOn(const std::string &topic) const;
    // Waits until at least `count` recorded messages match; returns the
    // matching ones (fewer on time-out).
    std::vector<MqttMessage> waitFor(const std::function<bool(const MqttMessage &)> &match, size_t count,
                                     int timeoutMs) const;
    std::vector<MqttMessage> waitFor(const std::string &topic, size_t count, int timeoutMs) const;
    void clear();

    // Publishes and waits for the hand-over; 0 on success.
    int publish(const std::string &topic, const std::string &payload, int qos = 0, bool retained = false);

private:
    friend struct MqttWatcherAccess;
    // One request to the library (connect, subscribe, publish, disconnect)
    // whose completion callback the calling thread waits for.
    struct Op;
    void record(MqttMessage m);
    Op *newOp();
    void complete(Op *op, int code);
    // The request's result code, or -1 if it did not complete in time.
    int waitOp(Op *op, int timeoutMs);

    void *m_client = nullptr;
    bool m_ok = false;
    int m_connectCode = -1;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<MqttMessage> m_messages;
    // A request stays here until it completed, or until the client is gone:
    // a callback that comes after its waiter gave up still finds its Op.
    std::list<Op> m_ops;
};

#endif
