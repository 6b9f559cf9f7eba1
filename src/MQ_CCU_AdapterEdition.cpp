// What this program tells the parts it shares with the other program, where
// the two differ: the adapter core's texts and levels, the MQTT client's
// subscriptions and the levels of its lines, the wording of the paced
// queue's line, and the form of the bind listener and its announcement
// (carried, never started by this program). What this program does
// differently is in the edition hooks its adapter overrides
// (MQ_CCU_Adapter.h).
#include "MQ_CCU_Adapter.h"

#include "SorelVersion.h"

const MQ_CCU_AdapterEdition &MQ_CCU_Adapter::adapterEdition()
{
    static const MQ_CCU_AdapterEdition e = [] {
        MQ_CCU_AdapterEdition e;
        e.roomNameKey = "name";
        e.roomName = "Marlo特定房间不可删";
        e.recordedRoomName = "Marlo特定房间不可删";
        e.roomGoneLine = "Marlo特定的房间被删除，开始重新创建，Pico重新进入才会显示.\n";
        e.sendLevel = LM_DEBUG;
        e.subscribedLevel = LM_DEBUG;
        e.disconnectedLevel = LM_WARNING;
        e.unknownRemovalLevel = LM_WARNING;
        e.discoveryLineLevel = LM_DEBUG;
        e.cloudName = "Vela cloud";
        e.modelLabel = "dev_model_id";
        e.firstChannelInOneInfoLine = true;
        return e;
    }();
    return e;
}

SR_MqttOptions MQ_CCU_Adapter::cloudClientOptions()
{
    SR_MqttOptions o;
    // The cloud's commands come on the topic base followed by "/downward",
    // at the QoS the subscriber asks for.
    o.subscriptions = {{"/downward", -1}};
    // Nothing is ever published on the heartbeat topic.
    o.heartbeat = false;
    o.initLevel = LM_DEBUG;
    o.connectOptionsLevel = LM_DEBUG;
    // The client's own one-line DEBUG trace of each publish.
    o.sendTrace = nullptr;
    return o;
}

MQ_CCU_RequestQueue::Options MQ_CCU_Adapter::requestQueueOptions()
{
    MQ_CCU_RequestQueue::Options o;
    o.requestLineLead = "sendReqToCcu ";
    return o;
}

sr_connect::Options MQ_CCU_Adapter::bindListenerOptions()
{
    sr_connect::Options o;
    o.programVersion = SOREL_MARLO_VERSION;
    o.reuseAddress = true;
    o.backlog = 50;
    // Every announcement looks the address up anew and is logged.
    o.announcement.announceGivenAddress = false;
    o.announcement.logEachSend = true;
    o.announcement.socketInitLevel = LM_DEBUG;
    o.announcement.readyLevel = LM_DEBUG;
    o.announcement.endLevel = LM_DEBUG;
    return o;
}
