// The gateway's MQTT client on Paho MQTT C (asynchronous, with TLS).
#ifndef SR_MQTTSDK_H
#define SR_MQTTSDK_H

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <string>

#define OPT_SEND "MQTTAsync_sendMessage"
#define OPT_SUB "MQTTAsync_subscribe"
#define OPT_UNSUB "MQTTAsync_unsubscribe"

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

    static SR_MQTTSDK *GetInstance();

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

    virtual ~SR_MQTTSDK();

private:
    SR_MQTTSDK();
    SR_MQTTSDK(const SR_MQTTSDK &) = delete;
    SR_MQTTSDK &operator=(const SR_MQTTSDK &) = delete;

    // Creates the library client from brokerAddr/clientId and registers the
    // callbacks; caller holds the client lock. 0 or -1.
    int createClientLocked(bool fromInit);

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
    // Not owned. Read by the dispatcher thread, set by the main thread.
    std::atomic<EH_SDKCallbackHandler *> callbackHandler;

    static SR_MQTTSDK *ms_Instance;
};

#endif
