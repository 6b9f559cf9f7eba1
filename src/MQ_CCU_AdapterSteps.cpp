/*
 * Carries out the start and cloud link steps on objects the caller passes in, keeping no state of
 * its own. The worker and the two ids come first; once the link is up, the command topic is
 * subscribed, and publications then share one way out. An empty seam falls through to the MQTT
 * client.
 */
#include "MQ_CCU_AdapterSteps.h"

#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_RequestQueue.h"
#include "SR_MqttSdk.h"

#include <ace/OS_NS_unistd.h>

#include <json/json.h>

#include <unistd.h>

namespace adapter_steps {

const char kDeviceListArg[] = "{\"conditions\":[{\"condition_type\":\"dev_list\",\"condition_arg\":[]}]}";

bool startWorkerAndIdentity(MQ_CCU_RequestQueue &adapter, const std::function<std::string()> &hubId,
                            std::string &ccuId, std::string &gwId)
{
    // A failed worker start is logged and the steps go on: the result returned rests on the hub id
    // alone.
    if (adapter.startWorker() == -1)
        LOGW("Init SR_IotHandler failed.\n");
    ccuId = hubId();
    // Filled before the hub id is checked, so gwId is set even when false is returned.
    gwId = EH_ToolKit::GetMacNoSpace();
    if (ccuId.empty()) {
        LOGE("cannot find ccuid,is a sorel ccu machine ???");
        adapter.stopWorker();
        return false;
    }
    LOGI("start mqtt for ccu:%s \n", ccuId.c_str());
    return true;
}

void subscribeOrExit(SR_MQTTSDK &sdk, const std::string &topic)
{
    if (sdk.subTopic(topic, 0, 2000) == 0)
        return;
    LOGW("sub topic:%s failed,exit now.\n", topic.c_str());
    ACE_OS::sleep(1);
    // Other threads (the reactor among them) are still running: running the
    // exit-time clean-ups from this thread would tear them down underneath,
    // so the process ends here at once.
    ::_exit(1);
}

std::string announcement(const std::string &gwId)
{
    Json::Value hello(Json::objectValue);
    hello["gw_id"] = gwId;
    return EH_ToolKit::JsonToString(hello);
}

int publish(const CloudPublisher &seam, SR_MQTTSDK &sdk, const std::string &topic, const std::string &text)
{
    if (seam)
        return seam(topic, text);
    return sdk.sendMsg(topic, text, 0);
}

bool linkUp(bool subscribed, const std::function<bool()> &connectedSeam, const SR_MQTTSDK &sdk)
{
    // subscribed is tested first, so neither the seam nor the client is asked while it is false.
    return subscribed && (connectedSeam ? connectedSeam() : sdk.isWorking());
}

}
