// What this program tells the parts it shares with the other program, where
// the two differ: the MQTT client's subscriptions, heartbeat and the levels
// of its lines, the wording of the paced queue's line, and the form of the
// bind listener and its announcement.
#include "MQ_CCU_Adapter.h"

#include "SorelVersion.h"

#include "LSC_Logger.h"

namespace pellin {

SR_MqttOptions MQ_CCU_Adapter::cloudClientOptions()
{
    SR_MqttOptions o;
    // State queries and commands come on topics of their own, always at
    // QoS 0, in one subscription.
    o.subscriptions = {{"/publishstate", 0}, {"/commands", 0}};
    // {"gw_id": ...} on the heartbeat topic every heartbeat interval.
    o.heartbeat = true;
    o.initLevel = LM_ERROR;
    o.connectOptionsLevel = LM_INFO;
    // Each publish is traced in two INFO lines.
    o.sendTrace = [](int connected, int payloadLength, int qos) {
        LOGI("客户机当前连接服务器状态 :%d.\n", connected);
        LOGI("mqtt send payload len:%d, QOS:%d.\n", payloadLength, qos);
    };
    return o;
}

MQ_CCU_RequestQueue::Options MQ_CCU_Adapter::requestQueueOptions()
{
    MQ_CCU_RequestQueue::Options o;
    o.requestLineLead = "sendReqToCcu :  ";
    return o;
}

sr_connect::Options MQ_CCU_Adapter::bindListenerOptions()
{
    sr_connect::Options o;
    o.programVersion = SOREL_PELLIN_VERSION;
    o.reuseAddress = false;
    o.backlog = 10;
    // The announcement carries the address found when the listener started,
    // and only its failures are logged.
    o.announcement.announceGivenAddress = true;
    o.announcement.logEachSend = false;
    o.announcement.socketInitLevel = LM_INFO;
    o.announcement.readyLevel = LM_WARNING;
    o.announcement.endLevel = LM_INFO;
    return o;
}

} // namespace pellin
