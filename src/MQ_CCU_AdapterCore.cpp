// The adapter core: construction, the hub request seam, the cloud link's
// events, the one way out of every cloud message and the cloud backlog.
#include "MQ_CCU_AdapterCore.h"

#include "EH_Json.h"
#include "HttpRequest.h"
#include "LSC_Logger.h"

MQ_CCU_AdapterCore::MQ_CCU_AdapterCore(const MQ_CCU_AdapterEdition &e, const MQ_CCU_RequestQueue::Options &queueOptions,
                                       const SR_MqttOptions &cloudOptions)
    : MQ_CCU_RequestQueue(queueOptions),
      edition(e),
      mqttSdk(nullptr),
      SRdiscover(false),
      ccuSyncOK(false),
      handleNewDevices(false),
      ccuStatus("UNINIT"),
      mqttOnline(false),
      SaveRoomEnable(false),
      discoveryEnable(false)
{
    mqttSdk = SR_MQTTSDK::GetInstance();
    mqttSdk->setOptions(cloudOptions);
    mqttSdk->setSdkCallbackHandler(this);
}

MQ_CCU_AdapterCore::~MQ_CCU_AdapterCore()
{
    client.reset();
    if (mqttSdk && mqttSdk->getSdkCallbackHandler() == this)
        mqttSdk->setSdkCallbackHandler(nullptr);
}

int MQ_CCU_AdapterCore::sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                                  const std::string &requester)
{
    if (!client)
        return -1;
    return client->sendRequest(nodeid, opcode, arg, requester);
}

void MQ_CCU_AdapterCore::Http_equest()
{
    HttpRequest::Diagnose();
}

void MQ_CCU_AdapterCore::sendDeviceListQuery()
{
    hubRequest("*", "GET_ZIGBEE_DEVS_HW_INFO", adapter_steps::kDeviceListArg, "NV_Config");
}

void MQ_CCU_AdapterCore::onCloudConnect()
{
    LOGI("mqtt 代理 通信 云上连接 .\n");
    LOGI("onCloudConnect,to sub topic.\n");
    // A binding (alternate edition) may change the topics meanwhile.
    std::string topic, announceTopic;
    {
        ModelLock guard(*this);
        topic = subTopic;
        announceTopic = willTopic;
    }
    adapter_steps::subscribeOrExit(*mqttSdk, topic);
    LOG_AT_LEVEL(edition.subscribedLevel, "sub topic Many success,ready to work.\n");
    adapter_steps::publish(cloudPublisher, *mqttSdk, announceTopic, adapter_steps::announcement(gw_id));
    sendCloudBacklog();
    if (!mqttOnline) {
        sendDeviceListQuery();
        mqttOnline = true;
    }
}

void MQ_CCU_AdapterCore::onCloudDisConnect()
{
    mqttOnline = false;
    cloudReady = false;
    LOG_AT_LEVEL(edition.disconnectedLevel, "云端 断开 连接 .\n");
    LOGW("onCloudDisConnect,reconnect in seconds.\n");
}

int MQ_CCU_AdapterCore::sendtoVela(Json::Value payload, std::string respTopic)
{
    LOG_AT_LEVEL(edition.sendLevel, "send to Vela msg payload:%s respTopic:%s.\n", EH::toStyled(payload).c_str(),
                 respTopic.c_str());
    std::string text = EH::toCompact(payload);
    if (cloudPublisher)
        return cloudPublisher(respTopic, text);
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
        if (m_outbox) {
            // Behind what already waits, or waiting itself: it leaves once
            // the ModelLock is released.
            if (m_outbox->empty()) {
                const int rc = mqttSdk->sendMsg(respTopic, text, 0, false);
                if (rc != SR_MQTTSDK::kWouldWait)
                    return rc;
            }
            m_outbox->emplace_back(std::move(respTopic), std::move(text));
            return 0;
        }
    }
    return mqttSdk->sendMsg(respTopic, text, 0);
}

MQ_CCU_AdapterCore::ModelLock::ModelLock(MQ_CCU_AdapterCore &adapter) : m_adapter(adapter), m_owner(false)
{
    m_adapter.mtx.acquire();
    if (!m_adapter.m_outbox) {
        m_adapter.m_outbox = &m_outbox;
        m_owner = true;
    }
}

MQ_CCU_AdapterCore::ModelLock::~ModelLock()
{
    if (m_owner)
        m_adapter.m_outbox = nullptr;
    m_adapter.mtx.release();
    // The publishes that had to wait, in their order, without the lock.
    for (auto &out : m_outbox)
        m_adapter.mqttSdk->sendMsg(std::move(out.first), std::move(out.second), 0);
}

bool MQ_CCU_AdapterCore::cloudLinkUp()
{
    return adapter_steps::linkUp(cloudReady, cloudConnected, *mqttSdk);
}

bool MQ_CCU_AdapterCore::publishRegistration(const std::string &suffix, const Json::Value &payload)
{
    // The link can come up between two registrations, before the kept ones
    // are sent; what is kept is sent at the next subscription.
    return cloudBacklog.empty() && sendtoVela(payload, pushTopic + suffix) == 0;
}

void MQ_CCU_AdapterCore::registrationFailed(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                                            const Json::Value &payload)
{
    const std::string sn = rec->sn;
    const bool behind = !cloudBacklog.empty();
    LOGE("add dev:%s to hw cloud failed.\n", sn.c_str());
    // Not connected yet (or any more): the cloud gets it once it is.
    if (behind || !cloudLinkUp()) {
        cloudBacklog.keepRegistration(std::move(rec), suffix, payload);
        LOGW("dev:%s kept until the cloud is connected, waiting:%d.\n", sn.c_str(),
             static_cast<int>(cloudBacklog.size()));
    }
}

void MQ_CCU_AdapterCore::sendCloudBacklog()
{
    ModelLock guard(*this);
    cloudReady = true;
    for (MQ_CCU_CloudBacklog::Entry &e : cloudBacklog.takeForSending())
        resendKept(e);
}
