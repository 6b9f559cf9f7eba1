// The adapter's cloud side: identity and topics, connection events, the one
// path of every cloud message, and the cloud's commands.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_LibrarySettings.h"

namespace {
const char kDeviceIdPrefix[] = "SOREL-CCU:9:";
const char kUserPrefix[] = "Dev&sorelGateway&";
const char kTopicPrefix[] = "v3/dev/sorelGateway/";
const char kClientId[] = "111";
}

// Needs ccuId to be set, and must run before oninitmqttsdk, which reads the client id, user name
// and topics made here. With ccuId "42" the device id ends in ":9:42", and so do the user name and
// the push topic.
void MQ_CCU_Adapter::setCloudIdentity()
{
    const std::string deviceId = kDeviceIdPrefix + ccuId;
    clientId = kClientId;
    username = kUserPrefix + deviceId;
    // Commands arrive on the same topic that pushTopic names.
    pushTopic = subTopic = kTopicPrefix + deviceId;
    willTopic = pushTopic + "/offline";
}

void MQ_CCU_Adapter::oninitmqttsdk()
{
    const std::string heartbeatTopic = pushTopic + "/heartbeat";
    LOGD("pushTopic is: %s  subTopic is: %s  willTopic is: %s\n", pushTopic.c_str(), subTopic.c_str(),
         willTopic.c_str());
    const EH_SettingsData &s = EH_Settings::get();
    // The settings are handed over before init and con.
    mqttSdk->setSettings(MQ_CCU_CloudClientSettings(s));
    int rc = mqttSdk->init(s.cloudBroker, clientId, username, s.cloudPassword, willTopic, heartbeatTopic, gw_id);
    // Cleared so that the first onCloudConnect after this sends the device list query. When init
    // fails, con is not called.
    mqttOnline = false;
    if (rc != 0) {
        LOGE("init mqtt sdk failed.\n");
        return;
    }
    mqttSdk->con(1, 3);
}

void MQ_CCU_Adapter::onCloudMsgRecv(std::string payload, std::string topicName)
{
    LOGI("onCloudMsgRecv is: %s  topicName: %s\n", payload.c_str(), topicName.c_str());
    Json::Value root;
    if (!EH::parseJson(payload, root) || !root.isObject()) {
        LOGW("Message format is wrong.primary msg is: %s\n", payload.c_str());
        return;
    }
    ModelLock guard(*this);
    // A command whose members have other types than expected cannot be read:
    // it is dropped with one line and nothing else happens.
    try {
        const Json::Value &data = root["data"];
        if (!data.isObject())
            throw Json::LogicError("\"data\" is not an object");
        const Json::Value &svcs = data["svcs"];
        if (!svcs.isArray() || svcs.empty() || !svcs[0].isObject())
            throw Json::LogicError("\"svcs\" is not a list of services");
        const Json::Value &svc = svcs[0];
        const Json::Value &devID = data["devID"];
        if (devID.isString() && devID.asString().empty()) {
            const Json::Value &cmds = svc["cmds"];
            if (!cmds.isArray() || cmds.empty() || !cmds[0].isObject())
                throw Json::LogicError("\"cmds\" is not a list of commands");
            const Json::Value &key = cmds[0]["key"];
            const Json::Value &val = cmds[0]["val"];
            if (!key.isString() || !val.isString())
                throw Json::LogicError("\"key\" and \"val\" must be strings");
            const std::string k = key.asString();
            const std::string v = val.asString();
            if (k == "Set_Zigbee_Net") {
                if (v == "1") {
                    discoveryEnable = true;
                    on_Query_GateWay_Infomation();
                } else if (v == "0") {
                    discoveryEnable = false;
                    onDeviceRequestJoin(false);
                }
            } else if (k == "_RemoveChild") {
                onDeviceRequestDelete(v);
            }
            return;
        }
        std::string dev = EH::textOf(devID);
        std::string sid = EH::textOf(svc["sid"]);
        Json::Value attrs = svc["attrs"];
        Json::Value cmds = svc["cmds"];
        sr_handleDeviceInfo::GetInstance()->onSetDevService(*this, hwSubDevs, dev, sid, attrs, cmds);
    } catch (const std::exception &e) {
        LOGW("Command is not match with our protocol(%s). primary msg is:%s\n", e.what(), payload.c_str());
    }
}

void MQ_CCU_Adapter::on_Query_GateWay_Infomation()
{
    hubRequest("*", "GET_CCU_INFO", "*", "NV_Server");
}

void MQ_CCU_Adapter::handlegwNodeId(Json::Value arg)
{
    const Json::Value &list = arg["gw_list"];
    if (list.isArray()) {
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const Json::Value &gw = list[i];
            if (!gw.isObject())
                continue;
            // Both members must be texts: a number 6 does not equal "6". If several entries match,
            // the last one wins; if none does, gw_NodeId keeps its value.
            if (gw["gw_type"] == Json::Value("6") && gw["gw_link"] == Json::Value("1"))
                gw_NodeId = EH::textOf(gw["gw_nodeid"]);
        }
    }
    // Runs after the list so that the request goes to the node id just read. It also runs when
    // there is no list, with the id known so far.
    if (discoveryEnable)
        onDeviceRequestJoin(true);
}

int MQ_CCU_Adapter::onDeviceRequestJoin(bool enableJoinSubdev)
{
    LOGD("onDeviceRequestJoin enableJoinSubdev:%s\n", enableJoinSubdev ? "true" : "false");
    ModelLock guard(*this);
    if (gw_NodeId == "-1") {
        LOGW("未有Z3网关，主机不支持使用.\n");
        return 0;
    }
    hubRequest(gw_NodeId, discoveryEnable ? "OPEN_NET_CHANNEL" : "CLOSE_NET_CHANNEL", "*", "NV_Server");
    return 0;
}
