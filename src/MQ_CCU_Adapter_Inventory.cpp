// The main edition's device inventory: the catalogue match of every hub
// device from the hub's list, joining devices by the product ids the hub
// announces, their registration, and the online messages' form.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"
#include "MQ_CCU_ScopeEnd.h"
#include "SR_RoomIdPass.h"
#include "SR_Util.h"
#include "sr_Products.h"

#include <utility>
#include <vector>

namespace {
using adapter_lists::forEachReadable;
using adapter_lists::listOf;
}

// Adds to hwBindDevMap, keyed by mac, every listed device the product catalogue knows. A mac
// already there is overwritten, and macs absent from the list stay. onRecvMsg runs this before it
// requests SYNC_INFO, because the synchronisation only takes in devices whose mac is in this map.
int MQ_CCU_Adapter::loadAllSubDev(Json::Value arg)
{
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    forEachReadable(arg, [&](const Json::Value &dev) {
        std::string mac = EH::textOf(dev["mac"]);
        std::string productId = EH_ToolKit::IntToString(dev["product_id"].asInt());
        Json::Value model = info->Pico_Zu_Wang(productId);
        // A model id of "-1" is handled as no catalogue match. The return ends only this entry, so
        // the rest of the list is still read, but the device stays out of hwBindDevMap and a later
        // synchronisation passes over it.
        if (model["dev_model_id"] == Json::Value("-1"))
            return;
        SRDevmapinfo rec;
        rec.sn = MacToSn(mac);
        rec.dev_model_id = EH::textOf(model["dev_model_id"]);
        rec.dev_type = EH::textOf(model["dev_type"]);
        rec.mac = mac;
        LOGD("all_devs_info mac:%s productid:%s  dev_model_id:%s.\n", mac.c_str(), productId.c_str(),
             rec.dev_model_id.c_str());
        hwBindDevMap[mac] = rec;
    });
    LOGI("load all sub dev,now dev count:%d.\n", static_cast<int>(hwBindDevMap.size()));
    return 0;
}

void MQ_CCU_Adapter::handleNewDevice(Json::Value devices, Json::Value centralACdevices,
                                     Json::Value newCentralAcGwsDevices)
{
    LOGD("handleNewDevice:\n   devices:%s\n   centralACdevices:%s\n   newCentralAcGwsDevices:%s\n",
         EH_ToolKit::JsonToString(devices).c_str(), EH_ToolKit::JsonToString(centralACdevices).c_str(),
         EH_ToolKit::JsonToString(newCentralAcGwsDevices).c_str());
    forEachReadable(newCentralAcGwsDevices, [&](const Json::Value &gw) {
        std::string id = EH::textOf(gw["id"]);
        std::string node = EH::textOf(gw["bind_central_ac_gw_node_id"]);
        gwId2NodeId[id] = node;
        NodeId2gwId[node] = id;
        LOGD("add ccu system gwId:%s, gwNodeId:%s \n", id.c_str(), node.c_str());
    });

    // Every placement of this pass, the units' too, puts devices into the
    // same fixed room.
    SR_RoomIdPass roomPass;
    newDevicePass(devices);
    const Json::Value &units = listOf(centralACdevices);
    if (units.size() >= 1)
        handleACindoor("-1", "新dev", static_cast<int>(units.size()), units, 0);
}

void MQ_CCU_Adapter::noteNewChannel(const NewChannel &c)
{
    if (c.operateType == sr_products::centralAcGateway().operateType)
        operate2NodeId[c.nodeid] = c.operateType;
}

void MQ_CCU_Adapter::joinChannel(const NewChannel &c, JoiningDevices &toAdd)
{
    auto joined = Join_productid_Map.find(c.mac);
    const std::string productId = joined == Join_productid_Map.end() ? "当前未接入设备" : joined->second;
    if (!SRdiscover || !sr_handleDeviceInfo::GetInstance()->isValidJoinDeviceType(c.operateType, productId, c.mac)) {
        refuseJoin(c.mac);
        return;
    }
    auto pending = toAdd.find(c.mac);
    if (pending != toAdd.end())
        addJoiningChannel(*pending->second, c.operateType, c.nodeid, c.channel, c.sn, c.state);
    else
        toAdd[c.mac] = joiningRecord(productId, c.operateType, c.nodeid, c.mac, c.channel, c.sn, c.state);
}

void MQ_CCU_Adapter::registerJoined(sr_handleDeviceInfo::HwSubDevPtr rec)
{
    const std::string sn = rec->sn;
    const std::string model = rec->dev_model_id;
    Json::Value payload(Json::objectValue);
    std::string suffix;
    payload["gw_id"] = gw_id;
    payload["dev_id"] = sn;
    payload["dev_type"] = rec->dev_model_id;
    const bool airConditioning = sr_products::isCentralAcIndoorUnit(model) || sr_products::isCentralAcGateway(model);
    if (hwSubDevs.count(sn) && airConditioning) {
        suffix = "/deviceonline";
    } else {
        suffix = "/devicejoined";
        // The cloud's names are crossed on purpose: its "dev_type" carries
        // the model id and its "dev_model_id" the device type.
        payload["dev_model_id"] = rec->dev_type;
    }
    registerWithCloud(std::move(rec), suffix, payload);
}

void MQ_CCU_Adapter::registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                                       const Json::Value &payload)
{
    const std::string sn = rec->sn;
    const std::string model = rec->dev_model_id;
    if (!publishRegistration(suffix, payload)) {
        hwSubDevs.erase(sn);
        registrationFailed(std::move(rec), suffix, payload);
        return;
    }
    cloudBacklog.dropRegistration(sn);
    LOGI("add device:%s,dev_model_id:%s,to Vela cloud success!!!\n", sn.c_str(), model.c_str());
    hwSubDevs[sn] = std::move(rec);
    LOGD("add to cache devSn :%s.\n", sn.c_str());
    LOGD("       添加到房间       discoveryEnable:%d ,  prodId:%d\n", discoveryEnable ? 1 : 0, SRdiscover ? 1 : 0);
    placeInRoom(hwSubDevs.find(sn));
    if (!sr_products::isCentralAcIndoorUnit(model)) {
        hubRequest(gw_NodeId, "CLOSE_NET_CHANNEL", "*", "NV_Server");
        discoveryEnable = false;
    }
}

// Follows the keep-or-send rule of registerWithCloud for a message that carries no device record.
// A send that fails while the link is up is dropped.
void MQ_CCU_Adapter::sendWithRegistrations(const std::string &sn, const std::string &suffix,
                                           const Json::Value &payload)
{
    // Behind anything still kept, so the cloud knows the device before the
    // message about it and gets the messages in their order.
    const bool behind = !cloudBacklog.empty();
    if (behind || sendtoVela(payload, pushTopic + suffix) != 0) {
        if (behind || !cloudLinkUp()) {
            cloudBacklog.keepMessage(sn, suffix, payload);
            LOGW("message of dev:%s kept until the cloud is connected, waiting:%d.\n", sn.c_str(),
                 static_cast<int>(cloudBacklog.size()));
        }
    }
}

void MQ_CCU_Adapter::resendKept(MQ_CCU_CloudBacklog::Entry &e)
{
    if (e.record)
        registerWithCloud(std::move(e.record), e.suffix, e.payload);
    else
        sendWithRegistrations(e.sn, e.suffix, e.payload);
}

void MQ_CCU_Adapter::placeInRoom(HwSubDevMap::iterator it)
{
    sr_handleDeviceInfo::GetInstance()->addCCuDevicesToRoom(*this, it, NodeId2gwId);
}

void MQ_CCU_Adapter::syncExtras(Json::Value &arg)
{
    SYNC_handle_AcGw_Devices(arg["central_ac_gws"]);
    const Json::Value &units = listOf(arg["central_ac_indoorunits"]);
    if (units.size() >= 1)
        handleACindoor("1", "内机", static_cast<int>(units.size()), units, 1);
}

// The opcode decides which fields are sent: SETUP_NODE carries name, icon, position and room, the
// two air-conditioning opcodes only name and room. Any other opcode goes out with an empty text.
void MQ_CCU_Adapter::SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                    std::string roomid, std::string opcode)
{
    Json::Value arg(Json::objectValue);
    std::string text;
    if (opcode == "SETUP_NODE") {
        arg["name"] = name;
        arg["device_icon"] = DeviceIcon;
        arg["device_pos"] = "1";
        arg["room_id"] = roomid;
        text = EH_ToolKit::JsonToString(arg);
    } else if (opcode == "SET_CENTRAL_AC_INDOOR_UNIT" || opcode == "SET_CENTRAL_AC_GW") {
        arg["name"] = name;
        arg["room_id"] = roomid;
        text = EH_ToolKit::JsonToString(arg);
    }
    hubRequest(DevDodeId, opcode, text, "NV_Config");
}

// Remembers the product id of a joining device by its mac, for handleNewDevice to look up when the
// hub lists the device.
int MQ_CCU_Adapter::handle_Dev_Join_Notify(Json::Value arg)
{
    // Bounds the map. The size is tested before inserting, so it can reach 51 entries; the next
    // notice then clears all of them and leaves one.
    if (Join_productid_Map.size() > 50)
        Join_productid_Map.clear();
    Join_productid_Map[EH::textOf(arg["mac"])] = EH_ToolKit::IntToString(arg["productId"].asInt());
    return 0;
}

void MQ_CCU_Adapter::publishOnlineState(const HwSubDev &dev, int status)
{
    const std::string topic = pushTopic + (status == 2 ? "/offline" : "/online");
    // A multi-gang switch is one cloud device per gang; the record's model
    // id (not its device type) names the product.
    for (const std::string &id : sr_products::cloudIds(dev.dev_model_id, dev.sn)) {
        Json::Value msg(Json::objectValue);
        msg["devID"] = id;
        msg["prodID"] = dev.dev_type;
        sendtoVela(msg, topic);
    }
}
