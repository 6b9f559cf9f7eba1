// What this program tells the parts it shares with the other program, where
// the two differ: the adapter core's texts and levels, the MQTT client's
// subscriptions, heartbeat and the levels of its lines, the wording of the
// paced queue's line, and the form of the bind listener and its
// announcement. What this program does differently is in the edition hooks
// its adapter overrides (pellin/MQ_CCU_Adapter.h).
#include "pellin/MQ_CCU_Adapter.h"

#include "SorelVersion.h"

#include "LSC_Logger.h"

namespace pellin {

const MQ_CCU_AdapterEdition &MQ_CCU_Adapter::adapterEdition()
{
    static const MQ_CCU_AdapterEdition e = [] {
        MQ_CCU_AdapterEdition e;
        // The room is created under one name and recorded under another.
        e.roomNameKey = "roomname";
        e.roomName = "Vela特定房间不可删";
        e.recordedRoomName = "Rodudo特定房间不可删";
        e.roomGoneLine = "特定的房间被删除，开始重新创建，Pico重新进入才会显示.\n";
        e.sendLevel = LM_INFO;
        e.subscribedLevel = LM_INFO;
        e.disconnectedLevel = LM_INFO;
        e.unknownRemovalLevel = LM_DEBUG;
        e.discoveryLineLevel = LM_INFO;
        e.cloudName = "hw cloud";
        e.modelLabel = "prodId";
        e.firstChannelInOneInfoLine = false;
        return e;
    }();
    return e;
}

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
