// The main edition's device removal steps and its removal events.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_Util.h"
#include "sr_Products.h"

#include <vector>

void MQ_CCU_Adapter::removeOrderedDevice(HwSubDevMap::iterator it)
{
    const std::string devSn = it->first;
    const std::string mac = it->second->mac;
    const std::string model_id = it->second->dev_model_id;
    hwSubDevs.erase(it);
    if (sr_products::isCentralAcIndoorUnit(model_id)) {
        LOGD("删除内机设备:%s .\n", devSn.c_str());
        return;
    }
    hwBindDevMap.erase(mac);
    if (!sr_products::isCentralAcGateway(model_id)) {
        Json::Value arg(Json::objectValue);
        arg["mac"] = mac;
        sendReqToCcu("DEL_DEVICE", "*", EH_ToolKit::JsonToString(arg), "NV_Server");
        send_Deletemsg_to_marlo(devSn, model_id, 0);
    }
}

void MQ_CCU_Adapter::reportHubRemoval(const std::string &sn, const std::string &modelId, const std::string &arg)
{
    if (sr_products::isCentralAcGateway(modelId))
        handleACindoorDevNolinePush(arg);
    send_Deletemsg_to_marlo(sn, modelId, 1);
}

// Reports a removed device to the cloud, one event per cloud id. load is 1 when the hub removed it
// and 0 when the cloud asked.
void MQ_CCU_Adapter::send_Deletemsg_to_marlo(std::string devSn, std::string devProdId, int load)
{
    // Unless load is 1, only the first 15 characters form the base: "123456789012345_1" gives
    // "123456789012345".
    const std::string base = load == 1 ? devSn : devSn.substr(0, 15);
    // A multi-gang switch leaves as its gangs; the air-conditioning gateway
    // leaves no child behind.
    std::vector<std::string> ids = sr_products::cloudIds(devProdId, base);
    // A single id means there are no gangs, so the full devSn is reported in place of the base.
    if (ids.size() == 1)
        ids = sr_products::isCentralAcGateway(devProdId) ? std::vector<std::string>{} : std::vector<std::string>{devSn};
    for (const std::string &id : ids) {
        Json::Value evt(Json::objectValue);
        evt["key"] = "_ChildRemoved";
        evt["val"] = id;
        // The event list travels as JSON text inside a string field, so the array brackets are
        // added by hand.
        std::string evts = "[" + EH_ToolKit::JsonToString(evt) + "]";
        push_to_marlo("", "", "_RemoveChild", "[]", evts);
    }
}

void MQ_CCU_Adapter::push_to_marlo(std::string devID, std::string prodID, std::string sid, std::string attrs_msg,
                                   std::string evts_msg)
{
    Json::Value svc(Json::objectValue);
    svc["sid"] = sid;
    svc["attrs"] = attrs_msg;
    svc["evts"] = evts_msg;
    Json::Value msg(Json::objectValue);
    msg["typ"] = 0;
    msg["tms"] = EH_ToolKit::GetTimestamp();
    msg["data"]["devID"] = devID;
    msg["data"]["prodID"] = prodID;
    msg["data"]["svcs"].append(svc);
    sendtoVela(msg, pushTopic + "/upward");
}

void MQ_CCU_Adapter::onACindoorDelete(std::string)
{
}

void MQ_CCU_Adapter::handleACindoorDevNolinePush(std::string)
{
}
