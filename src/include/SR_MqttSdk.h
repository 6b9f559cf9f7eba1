// The gateway's MQTT client on Paho MQTT C (asynchronous, with TLS).
#ifndef SR_MQTTSDK_H
#define SR_MQTTSDK_H

#include "EH_Clock.h"

#include <ace/Event_Handler.h>
#include <ace/Log_Priority.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

// What the client needs of the deployment's settings; the program fills it
// from its own settings and hands it over before init.
struct SR_MqttSettings
{
    // The broker's certificate must chain to this store (ssl:// brokers).
    std::string trustStore = "/etc/ssl/certs/ca-certificates.crt";
    // The gateway's certificate and key (PEM files) for a broker that asks
    // for one, and the key's passphrase (a secret: never logged). Empty: the
    // gateway shows no certificate.
    std::string clientCert;
    std::string clientKey;
    std::string clientKeyPassword;
    // Nagle's algorithm off on the connection to the broker.
    bool tcpNoDelay = true;
    // Seconds between two heartbeats (when the options ask for them); 30
    // when not positive.
    int heartbeatInterval = 30;
};

// The TLS files of the settings that cannot be used, one text each naming
// the file and why (unreadable, no certificate in it, a key that does not
// open with the passphrase or does not belong to the certificate, a
// certificate outside its validity). Empty when all is well. The
// passphrase never appears in a text. con logs them before a TLS attempt.
std::vector<std::string> SR_MqttTlsFileProblems(const SR_MqttSettings &settings);

// What the program tells the client about its cloud beyond the broker and
// the identity given to init: the topics it subscribes to, whether it beats,
// and the level of the lines whose level is the program's to choose. Given
// with setOptions before init. The defaults subscribe to the topic given to
// subTopic itself, never beat, and log those lines at DEBUG.
struct SR_MqttOptions
{
    struct Subscription {
        // Appended to the topic given to subTopic.
        std::string suffix;
        // 0 to 2; anything else: the QoS given to subTopic.
        int qos = -1;
    };
    static const int kMaxSubscriptions = 8;
    // Subscribed together in one request, in this order (the first
    // kMaxSubscriptions of them).
    std::vector<Subscription> subscriptions;

    // Every con that starts a connection attempt (re)arms a beat: every
    // heartbeat interval, {"gw_id": <gw_id of init>} on the heartbeat topic.
    bool heartbeat = false;

    // "MQTT 初始化." (init) and "MQTTAsync_connectOptions [...]" (con).
    ACE_Log_Priority initLevel = LM_DEBUG;
    ACE_Log_Priority connectOptionsLevel = LM_DEBUG;
    // Writes what sendMsg logs before it hands a publish over: our view of
    // the connection (1), the payload's length and the QoS. Empty: one
    // DEBUG line. Called on the publishing thread.
    std::function<void(int connected, int payloadLength, int qos)> sendTrace;
};

// Owns one library client handle (defined with the client).
class SR_MqttClient;
// Hands publishes to the library from a thread of its own during a burst.
class SR_PublishRelay;

class SR_MQTTSDK : public ACE_Event_Handler
{
public:
    class EH_SDKCallbackHandler
    {
    public:
        virtual void onCloudConnect() = 0;
        virtual void onCloudDisConnect() = 0;
        virtual void onCloudMsgRecv(std::string payload, std::string topicName) = 0;
    };

    // Creates the object on first use; safe from any thread. An object that
    // is deleted is made anew by the next call.
    static SR_MQTTSDK *GetInstance();

    // Take effect for the next init (levels), subTopic (subscriptions), con
    // (heartbeat) and publish (send trace).
    void setOptions(const SR_MqttOptions &options);
    SR_MqttOptions options() const;

    // Takes effect for the next client made (no-delay), connection (trust
    // store) and beat (heartbeat interval).
    void setSettings(const SR_MqttSettings &settings);
    SR_MqttSettings settings() const;

    // The clock on which a repeated connection failure is logged once a
    // minute (the real one by default; tests move a fake one).
    void setClock(EH_Clock *clock);

    void setSdkCallbackHandler(EH_SDKCallbackHandler *handler);
    EH_SDKCallbackHandler *getSdkCallbackHandler();

    int init(std::string brokerAddr, std::string clientId, std::string username, std::string password,
             std::string willTopic, std::string heartbeat_Topic, std::string gw_id);
    int con(int autoRecon, int timeoutInSec);
    int subTopic(std::string topic, int qos, int waitTimeout);
    int unsubTopic(std::string topic, int waitTimeout);
    // 0 once handed to the library, -1 on failure (logged). With mayWait
    // false, a publish that would have to wait for a place in flight is not
    // made and nothing is logged: kWouldWait.
    static constexpr int kWouldWait = 1;
    int sendMsg(std::string topic, std::string payload, int qos, bool mayWait = true);
    int reinit(std::string serverAddr);
    int discon();
    int destroy();
    void recon(int delayInSec);
    virtual int handle_timeout(const ACE_Time_Value &current_time, const void *act = 0);

    // Our own view of the connection (set from the connected callback).
    bool isWorking() const;

    // Incoming messages over EH::kMaxMessageBytes are dropped unread. The
    // library keeps the buffer it read such a message into for as long as
    // its client lives, so that client (numbered `serial`) is destroyed,
    // made again and connected as the last con did. Runs on the dispatcher
    // thread; does nothing once that client is no longer the one in use.
    void renewClient(unsigned long serial);

    // Back-pressure on publishing: at most maxInFlight publishes between
    // the library's acceptance and their completion callback; a publish that
    // finds them all taken waits up to waitMs for one to complete. The
    // defaults suit the daemon; tests make them small. Set them before init:
    // the library's own buffer is sized from the bound when a client is made.
    static const int kDefaultMaxInFlight = 1000;
    static const int kDefaultPublishWaitMs = 2000;
    static void setPublishLimits(int maxInFlight, int waitMs);
    // Publishes accepted and not yet completed on the client in use.
    static int publishesInFlight();
    // Incoming messages and connection events waiting for the dispatcher
    // thread; past maxQueued, messages are dropped (connection events never).
    static const int kDefaultMaxQueuedEvents = 10000;
    static void setEventQueueLimit(int maxQueued);

    virtual ~SR_MQTTSDK();

private:
    SR_MQTTSDK();
    SR_MQTTSDK(const SR_MQTTSDK &) = delete;
    SR_MQTTSDK &operator=(const SR_MQTTSDK &) = delete;

    // Creates the library client from brokerAddr/clientId and registers the
    // callbacks; caller holds the client lock. 0 or -1.
    int createClientLocked(bool fromInit);
    // Destroys the library client, if any; caller holds the client lock.
    void destroyClientLocked();
    // The client in use (null when there is none), without the client lock.
    std::shared_ptr<SR_MqttClient> currentClient() const;
    // Gives one publish that holds a place in flight on `to` to the library:
    // 0, or -1 (logged, place released) when `to` is no longer the client
    // in use or the library refused.
    int handOver(const std::shared_ptr<SR_MqttClient> &to, const std::string &topic, const std::string &payload,
                 int qos);

    // When the options ask for a heartbeat: one thread per object, started
    // by the first con that starts a connection attempt; every such con
    // postpones the next beat by a full interval.
    void armHeartbeat();
    void heartbeatLoop();

    std::string gw_id;
    std::string clientId;
    std::string brokerAddr;
    std::string username;
    std::string password;
    std::string willTopic;
    std::string heartbeat_Topic;
    long reconTimerId;
    // The arguments of the last con that started an attempt (-1: none yet).
    std::atomic<int> lastAutoRecon{-1};
    std::atomic<int> lastConTimeout{0};
    // Not owned. Read by the dispatcher thread, set by the main thread.
    std::atomic<EH_SDKCallbackHandler *> callbackHandler;

public:
    // Held while an event is delivered to the handler, by a change of
    // handler and by the object's end: once setSdkCallbackHandler returns,
    // the old handler is not called any more and may go. Process-wide (it
    // outlives every object); recursive, as a handler may change it.
    static std::recursive_mutex &deliveryMutex();
    // Calls f with the handler of the object in use, if one is set, under
    // deliveryMutex (the event thread's way to the handler).
    template <class F>
    static void withHandler(F f)
    {
        std::lock_guard<std::recursive_mutex> g(deliveryMutex());
        if (EH_SDKCallbackHandler *h = GetInstance()->callbackHandler.load())
            f(*h);
    }

    // The library client. destroy/reinit/init replace it while the hub
    // thread, the dispatcher and the debug port may be publishing or
    // subscribing: every use of its handle holds clientLock shared, every
    // replacement holds it exclusively. The pointer itself is read and
    // written atomically, so that a look at the link never waits for a
    // replacement; a publish keeps the client it was accepted by.
    std::shared_ptr<SR_MqttClient> client;
    std::shared_mutex clientLock;
    // Publishes queued while others are in flight (SR_MqttRelay.h).
    std::unique_ptr<SR_PublishRelay> relay;

    std::atomic<EH_Clock *> m_clock{&EH_Clock::real()};

    mutable std::mutex settingsMutex;
    SR_MqttSettings m_settings;
    SR_MqttOptions m_options;

    // Guards the heartbeat's schedule; gw_id and heartbeat_Topic are read
    // under clientLock, since init writes them there.
    std::mutex hbMutex;
    std::condition_variable hbCond;
    std::thread hbThread;
    bool hbStop;
    std::chrono::steady_clock::time_point hbNext;

    static std::atomic<SR_MQTTSDK *> ms_Instance;
};

#endif
