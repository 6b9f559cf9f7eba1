// The gateway's MQTT client on Paho MQTT C (asynchronous, with TLS).
#ifndef SR_MQTTSDK_H
#define SR_MQTTSDK_H

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#define OPT_SEND "MQTTAsync_sendMessage"
#define OPT_SUB "MQTTAsync_subscribe"
#define OPT_UNSUB "MQTTAsync_unsubscribe"

// What the client needs of the deployment's settings; the program fills it
// from its own settings and hands it over before init.
struct SR_MqttSettings
{
    // The broker's certificate must chain to this store (ssl:// brokers).
    std::string trustStore = "/etc/ssl/certs/ca-certificates.crt";
    // Nagle's algorithm off on the connection to the broker.
    bool tcpNoDelay = true;
    // Seconds between two heartbeats (alternate profile); 30 when not positive.
    int heartbeatInterval = 30;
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

    // What the cloud expects of the client: the main edition's, or the
    // alternate edition's (two command topics, a heartbeat, other log levels).
    enum Profile { MAIN_PROFILE, ALTERNATE_PROFILE };

    static SR_MQTTSDK *GetInstance();

    // Chosen by the program before init; MAIN_PROFILE until then.
    void setProfile(Profile p);

    // Takes effect for the next client made (no-delay), connection (trust
    // store) and beat (heartbeat interval).
    void setSettings(const SR_MqttSettings &settings);
    SR_MqttSettings settings() const;

    void setSdkCallbackHandler(EH_SDKCallbackHandler *handler);
    EH_SDKCallbackHandler *getSdkCallbackHandler();

    int init(std::string brokerAddr, std::string clientId, std::string username, std::string password,
             std::string willTopic, std::string heartbeat_Topic, std::string gw_id);
    int con(int autoRecon, int timeoutInSec);
    int subTopic(std::string topic, int qos, int waitTimeout);
    int unsubTopic(std::string topic, int waitTimeout);
    int sendMsg(std::string topic, std::string payload, int qos);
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
    // Publishes accepted and not yet completed.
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
    // Gives one publish that holds a place in flight to the library: 0, or
    // -1 (logged, place released) when there is no client or it refused.
    int handOver(const std::string &topic, const std::string &payload, int qos);

    // One heartbeat thread per object, started by the first con that starts
    // a connection attempt; every such con postpones the next beat by a full
    // interval.
    void armHeartbeat();
    void heartbeatLoop();

    std::string gw_id;
    std::string clientId;
    std::string brokerAddr;
    std::string username;
    std::string password;
    std::string willTopic;
    std::string heartbeat_Topic;
    std::string topic1;
    std::string topic2;
    long reconTimerId;
    // The arguments of the last con that started an attempt (-1: none yet).
    std::atomic<int> lastAutoRecon{-1};
    std::atomic<int> lastConTimeout{0};
    // Not owned. Read by the dispatcher thread, set by the main thread.
    std::atomic<EH_SDKCallbackHandler *> callbackHandler;

    std::atomic<Profile> profile;

    // The library client. destroy/reinit/init replace it while the hub
    // thread, the dispatcher and the debug port may be publishing or
    // subscribing: every use holds clientLock shared, every replacement
    // holds it exclusively.
    std::unique_ptr<SR_MqttClient> client;
    std::shared_mutex clientLock;
    // Publishes queued while others are in flight (see the definition).
    std::unique_ptr<SR_PublishRelay> relay;

    mutable std::mutex settingsMutex;
    SR_MqttSettings m_settings;

    // Guards the heartbeat's schedule; gw_id and heartbeat_Topic are read
    // under clientLock, since init writes them there.
    std::mutex hbMutex;
    std::condition_variable hbCond;
    std::thread hbThread;
    bool hbStop;
    std::chrono::steady_clock::time_point hbNext;

    static SR_MQTTSDK *ms_Instance;
};

#endif
