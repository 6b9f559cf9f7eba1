// The alternate edition's device inventory: joining devices by the product
// ids in the hub's database, their registration, and the online messages'
// form. The catalogue match of the hub's devices comes from the hub's
// database at start-up, and a device's product from the database by its mac.
#include "pellin/MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"
#include "SR_Util.h"

namespace pellin {

void MQ_CCU_Adapter::handleNewDevice(Json::Value devices)
{
    LOGD("handleNewDevice:\n   devices:%s\n", EH_ToolKit::JsonToString(devices).c_str());
    newDevicePass(devices);
}

void MQ_CCU_Adapter::joinChannel(const NewChannel &c, JoiningDevices &toAdd)
{
    auto pending = toAdd.find(c.mac);
    if (pending != toAdd.end()) {
        // A further channel of a device accepted earlier in this pass.
        addJoiningChannel(*pending->second, c.operateType, c.nodeid, c.channel, c.sn, c.state);
        return;
    }
    // The hub has the joining device in its database by now.
    const std::string productId = hubDatabase.productId(c.mac);
    if (SRdiscover && sr_handleDeviceInfo::GetInstance()->isValidJoinDeviceType(c.operateType, productId))
        toAdd[c.mac] = joiningRecord(productId, c.operateType, c.nodeid, c.mac, c.channel, c.sn, c.state);
    else
        refuseJoin(c.mac);
}

MQ_CCU_Adapter::SRDevmapinfo MQ_CCU_Adapter::catalogueMatch(const std::string &mac)
{
    Json::Value model = sr_handleDeviceInfo::GetInstance()->Pico_Zu_Wang(hubDatabase.productId(mac));
    SRDevmapinfo match;
    match.dev_model_id = EH::textOf(model["dev_model_id"]);
    match.dev_type = EH::textOf(model["dev_type"]);
    return match;
}

void MQ_CCU_Adapter::placeInRoom(HwSubDevMap::iterator it)
{
    sr_handleDeviceInfo::GetInstance()->addCCuDevicesToRoom(*this, it);
}

void MQ_CCU_Adapter::registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec)
{
    const std::string sn = rec->sn;
    const std::string model = rec->dev_model_id;
    Json::Value payload(Json::objectValue);
    payload["gw_id"] = gw_id;
    payload["dev_id"] = sn;
    // The cloud's names are crossed on purpose: its "dev_type" carries
    // the model id and its "dev_model_id" the device type.
    payload["dev_type"] = rec->dev_model_id;
    payload["dev_model_id"] = rec->dev_type;

    auto it = hwSubDevs.find(sn);
    if (it == hwSubDevs.end())
        it = hwSubDevs.emplace(sn, std::move(rec)).first;
    else
        it->second = std::move(rec);
    LOGI("add to cache devSn :%s.\n", sn.c_str());
    if (discoveryEnable && SRdiscover) {
        LOGI("       添加到房间       discoveryEnable:%d ,  prodId:%d\n", discoveryEnable ? 1 : 0,
             SRdiscover ? 1 : 0);
        sr_handleDeviceInfo::GetInstance()->addCCuDevicesToRoom(*this, it);
    }
    if (!publishRegistration("/devicejoined", payload)) {
        // Not bound or not connected yet (or any more): the cloud gets it
        // once it is.
        sr_handleDeviceInfo::HwSubDevPtr failed = std::move(it->second);
        hwSubDevs.erase(it);
        registrationFailed(std::move(failed), "/devicejoined", payload);
        return;
    }
    cloudBacklog.dropRegistration(sn);
    LOGI("add device:%s,prodId:%s,to Vela cloud success!!!\n", sn.c_str(), model.c_str());
    const std::string node = gwNodeId();
    hubRequest(node, "CLOSE_NET_CHANNEL", "*", "NV_Server");
    discoveryEnable = false;
}

void MQ_CCU_Adapter::resendKept(MQ_CCU_CloudBacklog::Entry &e)
{
    // The identity may have changed since (a binding): the payload is made
    // again for the one in use.
    if (e.record)
        registerWithCloud(std::move(e.record));
}

// The settings travel as JSON text inside the request, not as a nested object, and "device_pos" is
// fixed at "1".
void MQ_CCU_Adapter::SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                    std::string roomid)
{
    Json::Value arg(Json::objectValue);
    arg["name"] = name;
    arg["device_icon"] = DeviceIcon;
    arg["device_pos"] = "1";
    arg["room_id"] = roomid;
    hubRequest(DevDodeId, "SETUP_NODE", EH_ToolKit::JsonToString(arg), "NV_Config");
}

// The fifth argument is unnamed and has no effect; the call equals the one with four.
void MQ_CCU_Adapter::SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                    std::string roomid, std::string)
{
    SendSETUPToCcu(name, DeviceIcon, DevDodeId, roomid);
}

void MQ_CCU_Adapter::publishOnlineState(const HwSubDev &dev, int status)
{
    Json::Value msg(Json::objectValue);
    msg["dev_id"] = dev.sn;
    if (status == 2) {
        sendtoVela(msg, pushTopic + "/deviceoffline");
    } else {
        msg["dev_type"] = dev.dev_type;
        msg["gw_id"] = gw_id;
        sendtoVela(msg, pushTopic + "/deviceonline");
    }
}

} // namespace pellin
