// What this program tells the parts it shares with the other program, where
// the two differ: the MQTT client's subscriptions and the levels of its
// lines, the wording of the paced queue's line, and the form of the bind
// listener and its announcement (carried, never started by this program).
#include "MQ_CCU_Adapter.h"

#include "SorelVersion.h"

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
