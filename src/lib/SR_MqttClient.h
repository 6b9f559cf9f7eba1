// The owner of one library client handle and of everything that belongs to
// that one connection: our view of whether it is up, its socket to the
// broker, its publishes in flight and held by the library, and the answers
// to its subscriptions. A new client starts with all of it fresh; nothing
// of an old client's state has to be reset by hand.
//
// The library's callbacks get the object (or one of its request contexts)
// as their context. The library calls the last of them from inside
// MQTTAsync_destroy at the latest (it fails what was still queued there),
// so the handle is destroyed by close() while every member still lives.
#ifndef SR_MQTTCLIENT_H
#define SR_MQTTCLIENT_H

#include "SR_MqttBrokerSocket.h"
#include "SR_MqttLibraryQueue.h"
#include "EH_RepeatGate.h"
#include "SR_MqttPublishGate.h"
#include "SR_MqttReasons.h"
#include "SR_MqttSdk.h"
#include "SR_MqttTokenWaiter.h"

#include <MQTTAsync.h>

#include <atomic>
#include <mutex>
#include <string>

class SR_MqttClient
{
public:
    // Creates the client; createCode() tells whether the library made one.
    // The client's callbacks are registered only on a client that was made.
    // noDelay: switch Nagle's algorithm off on the connection.
    SR_MqttClient(const std::string &uri, const std::string &clientId, MQTTAsync_createOptions &opts, bool noDelay,
                  int maxInFlight, int publishWaitMs);
    ~SR_MqttClient();
    SR_MqttClient(const SR_MqttClient &) = delete;
    SR_MqttClient &operator=(const SR_MqttClient &) = delete;

    // Destroys the handle (no callback of it runs or is still to come
    // afterwards) and fails what it held. The object may outlive it.
    void close();

    // Null once closed. Use it only while the owner's client lock is held.
    MQTTAsync handle() const { return m_handle; }
    int createCode() const { return m_createCode; }
    // Tells the clients of the process apart (an address may be reused).
    unsigned long serial() const { return m_serial; }

    // Our own view of the link: 1 from the connected callback until it is
    // lost, a disconnect is asked for, or the client closes. A new
    // connection starts with nothing held by the library.
    bool working() const { return m_working.load() == 1; }
    void setWorking(int value, bool noDelaySocket = false);

    sr_mqtt::PublishGate &gate() { return m_gate; }
    sr_mqtt::LibraryQueue &libraryQueue() { return m_libraryQueue; }
    sr_mqtt::TokenWaiter &tokens() { return m_tokens; }
    // What OpenSSL reported during this client's handshakes (the context of
    // the TLS options' error callback), and the repeat rule of the lines
    // that tell why a connection attempt failed.
    sr_mqtt::TlsErrors &tlsErrors() { return m_tlsErrors; }
    EH_RepeatGate &connectFailures() { return m_connectFailures; }
    const std::string &uri() const { return m_uri; }
    // Whether the TLS connection shows a client certificate (set by con).
    void setShowsCertificate(bool shows) { m_showsCertificate = shows; }

    // The sockets open now are none of this client's next connection
    // (called before each connection attempt).
    void noteSocketsBeforeConnect();

    // The connect request's own callbacks, with this object as context.
    void setConnectCallbacks(MQTTAsync_connectOptions &opts);
    // A request's callbacks and context: a publish, a subscription to
    // `topics` topics in one request, or an unsubscription.
    void setPublishCallbacks(MQTTAsync_responseOptions &opts);
    void setSubscribeCallbacks(MQTTAsync_responseOptions &opts, int topics);
    void setUnsubscribeCallbacks(MQTTAsync_responseOptions &opts);

private:
    struct Request {
        enum Kind { Publish, Subscribe, Unsubscribe } kind;
        int topics;
        SR_MqttClient *owner;
    };

    static SR_MqttClient *owner(void *context) { return static_cast<SR_MqttClient *>(context); }
    void findBrokerSocket(bool *noDelaySocket);
    // What OpenSSL said since the attempt began, one text (may be empty),
    // for a failure with the library's `code`.
    std::string takeTlsReason(int code);

    static void onConnectBuild(void *context, char *cause);
    static void onConnectLost(void *context, char *cause);
    static void onDisConnected(void *context, MQTTProperties *, enum MQTTReasonCodes);
    static void onConnectSuccess(void *context, MQTTAsync_successData *response);
    static void onConnectFailure(void *context, MQTTAsync_failureData *response);
    static int onMessageArrived(void *context, char *topicName, int topicLen, MQTTAsync_message *message);
    static void onDeliveryComplete(void *context, MQTTAsync_token token);
    static void onRequestSuccess(void *context, MQTTAsync_successData *response);
    static void onRequestFailure(void *context, MQTTAsync_failureData *response);

    MQTTAsync m_handle = nullptr;
    int m_createCode = MQTTASYNC_FAILURE;
    const unsigned long m_serial;
    const std::string m_uri;
    const sr_mqtt::BrokerAddress m_broker;
    const bool m_noDelay;

    std::atomic<int> m_working{0};
    sr_mqtt::BrokerSocket m_socket;
    sr_mqtt::LibraryQueue m_libraryQueue;
    sr_mqtt::PublishGate m_gate;
    sr_mqtt::TokenWaiter m_tokens;
    sr_mqtt::TlsErrors m_tlsErrors;
    EH_RepeatGate m_connectFailures;
    const bool m_tls;
    std::atomic<bool> m_showsCertificate{false};
    // Written by con's thread, read on the library's.
    std::mutex m_socketsMutex;
    sr_mqtt::SocketSet m_socketsBefore;

    Request m_publish;
    Request m_unsubscribe;
    Request m_subscribe[SR_MqttOptions::kMaxSubscriptions];

    static std::atomic<unsigned long> s_lastSerial;
};

#endif
