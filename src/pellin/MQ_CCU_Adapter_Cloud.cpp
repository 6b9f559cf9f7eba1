// The alternate edition's cloud side: the bound identity and its topics,
// connection events, the one path of every cloud message, and the methods
// of the command topic.
#include "pellin/MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_LibrarySettings.h"
#include "MQ_CCU_Config.h"
#include "SR_Util.h"

#include <vector>

namespace {
const char kPushPrefix[] = "jTprOS236440/out/";
const char kSubPrefix[] = "jTprOS236440/in/";
}

namespace pellin {

void MQ_CCU_Adapter::oninitmqttsdk(Json::Value state)
{
    // A saved state whose names the bind listener would refuse (written by
    // hand or by an older build) must not make the gateway subscribe elsewhere.
    if (!state.isObject() || state["result"] != Json::Value("1") ||
        !sr_connect::usableBindName(state["client_id"]) || !sr_connect::usableBindName(state["device_name"])) {
        LOGW("init mqtt sdk failed \n");
        // Unbound is the normal wait for a binding; a binding that is there
        // but cannot be used keeps the gateway offline at every start, so
        // say where and why (the name itself may be huge or not text).
        if (state.isObject() && state["result"] == Json::Value("1")) {
            const std::string &path = EH_Settings::get().connectStateFile;
            for (const char *field : {"client_id", "device_name"}) {
                const std::string why = sr_connect::bindNameProblem(state[field]);
                if (!why.empty())
                    LOGW("saved binding in %s is unusable: \"%s\" %s.\n", path.c_str(), field, why.c_str());
            }
        }
        return;
    }
    // Two bindings at once (two bind connections) must not interleave the
    // client's re-creation; the model lock is not held for it, so the hub
    // side never waits on the MQTT client.
    ACE_Guard<ACE_Thread_Mutex> init(mqttInitLock);
    std::string topic;
    {
        ModelLock guard(*this);
        clientId = state["client_id"].asString();
        username = state["device_name"].asString();
        pushTopic = kPushPrefix + username;
        subTopic = kSubPrefix + username;
        willTopic = pushTopic + "/heartbeat";
        topic = willTopic;
        LOGW("pushTopic is: %s  subTopic is: %s  willTopic is: %s\n", pushTopic.c_str(), subTopic.c_str(),
             willTopic.c_str());
    }
    // A later binding brings a new identity: the client made for the old
    // one goes, and a new one is made; the hub side is not touched.
    if (mqttInitialised)
        mqttSdk->destroy();
    mqttOnline = false;
    cloudReady = false;
    const EH_SettingsData &s = EH_Settings::get();
    mqttSdk->setSettings(MQ_CCU_CloudClientSettings(s));
    const std::string broker = MQ_CCU_Config::GetInstance()->getBrokerAddr();
    // Without a configured broker there is nowhere to connect to (the MQTT
    // library would take an empty address as a default host).
    int rc = -1;
    if (!broker.empty()) {
        rc = mqttSdk->init(broker, state["client_id"].asString(), s.altCloudUsername, s.altCloudPassword, topic,
                           topic, gw_id);
        mqttInitialised = true;
    }
    if (rc != 0) {
        LOGE("init mqtt sdk failed.\n");
        if (broker.empty())
            LOGW("no broker to connect to: \"broker_addr\" of %s is missing or empty.\n",
                 EH_Settings::get().configFile.c_str());
        return;
    }
    mqttSdk->con(1, 3);
}

void MQ_CCU_Adapter::onConnectStatusChanged(std::string text)
{
    LOGI(" TCP连接成功，启动连接Vela。on Connect Status Changed \n");
    Json::Value state;
    if (!EH::parseJson(text, state) || !state.isObject()) {
        LOGW("Message format is wrong. msg is: %s\n", text.c_str());
        return;
    }
    oninitmqttsdk(state);
}

void MQ_CCU_Adapter::onCloudMsgRecv(std::string payload, std::string topicName)
{
    std::vector<std::string> pieces;
    Split(topicName, "/", pieces);
    const std::string action = pieces.size() >= 4 ? pieces[3] : std::string();
    if (action == "publishstate") {
        LOGI("onCloudMsgRecv is:{}  topicName: %s\n", topicName.c_str());
        ModelLock guard(*this);
        sr_handleDeviceInfo::GetInstance()->onGetDevService(*this, hwSubDevs, pushTopic, gw_id);
        return;
    }
    if (action == "commands") {
        LOGI("onCloudMsgRecv is: %s  topicName: %s\n", payload.c_str(), topicName.c_str());
        Json::Value root;
        if (!EH::parseJson(payload, root) || !root.isObject()) {
            LOGW("Message format is wrong.primary msg is: %s\n", payload.c_str());
            return;
        }
        // A command whose members have other types than expected cannot be
        // read: it is dropped with one line and nothing else happens.
        try {
            onCommand(root);
        } catch (const std::exception &e) {
            LOGW("Command is not match with our protocol(%s). primary msg is:%s\n", e.what(), payload.c_str());
        }
        return;
    }
    // A topic too short to have an action piece is shown whole.
    LOGW("recv unknown Topic:%s.\n", pieces.size() >= 4 ? action.c_str() : topicName.c_str());
}

void MQ_CCU_Adapter::onCommand(const Json::Value &command)
{
    const Json::Value &methodValue = command["method"];
    if (!methodValue.isString())
        throw Json::LogicError("\"method\" is not a string");
    const std::string method = methodValue.asString();
    if (method == "enable_join_gw") {
        onDeviceRequestJoin(true);
    } else if (method == "disable_join_gw") {
        onDeviceRequestJoin(false);
    } else if (method == "delete_device") {
        const Json::Value &dev = command["dev_id"];
        if (!dev.isString())
            throw Json::LogicError("\"dev_id\" is not a string");
        onDeviceRequestDelete(dev.asString());
    } else if (method == "unbind_gateway") {
        const Json::Value &name = command["device_name"];
        const Json::Value &id = command["client_id"];
        if (!name.isString() || !id.isString())
            throw Json::LogicError("\"device_name\" and \"client_id\" must be strings");
        on_unbind_gateway(name.asString(), id.asString());
    } else if (method == "control_device") {
        const Json::Value &dev = command["dev_id"];
        const Json::Value &ep = command["dev_ep_id"];
        const Json::Value &type = command["cmd_type"];
        if (!dev.isString())
            throw Json::LogicError("\"dev_id\" is not a string");
        if (!ep.isInt() || !type.isInt())
            throw Json::LogicError("\"dev_ep_id\" and \"cmd_type\" must be integers");
        ModelLock guard(*this);
        sr_handleDeviceInfo::GetInstance()->onSetDevService(*this, hwSubDevs, dev.asString(),
                                                            EH_ToolKit::IntToString(ep.asInt()),
                                                            EH_ToolKit::IntToString(type.asInt()), command["cmd"]);
    } else {
        LOGW("recv unknown payload:%s.\n", method.c_str());
    }
}

std::string MQ_CCU_Adapter::gwNodeId()
{
    std::string id = hubDatabase.gwNodeId();
    LOGI("ccu get gwId:%s.\n", id.c_str());
    return id;
}

int MQ_CCU_Adapter::onDeviceRequestJoin(bool flag)
{
    LOGD("onDeviceRequestJoin enableJoinSubdev:%s\n", flag ? "true" : "false");
    discoveryEnable = flag;
    const std::string node = gwNodeId();
    if (node == "-1") {
        LOGW("未有Z3网关，主机不支持使用.\n");
        return 0;
    }
    hubRequest(node, flag ? "OPEN_NET_CHANNEL" : "CLOSE_NET_CHANNEL", "*", "NV_Server");
    return 0;
}

} // namespace pellin
