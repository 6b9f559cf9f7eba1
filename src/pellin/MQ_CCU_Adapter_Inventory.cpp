// The alternate edition's device inventory: the devices the gateway
// represents in the cloud, registration of joined devices and their online
// state. The catalogue match of the hub's devices comes from the hub's
// database at start-up, and a joining device's product id from the database
// by its mac.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"
#include "MQ_CCU_ScopeEnd.h"
#include "SR_Util.h"

namespace {
using adapter_lists::forEachReadable;
}

namespace pellin {

void MQ_CCU_Adapter::handleSyncInfo(Json::Value arg, std::string opcode)
{
    LOGD("handleSyncInfo:\n   opcode:%s \n   arg:%s.\n", opcode.c_str(), EH_ToolKit::JsonToString(arg).c_str());
    const std::map<std::string, Json::Value> states = adapter_lists::statesByNode(arg["device_status"]);
    if (opcode == "SYNC_INFO_PUSH")
        Specific_rooms(arg["rooms"]);

    forEachReadable(arg["devices"], [&](const Json::Value &entry) {
        const adapter_lists::SyncDevice dev = adapter_lists::readSyncDevice(entry);
        nodeId2channelMap[dev.nodeid] = dev.mac + "_" + dev.channel;
        auto st = states.find(dev.nodeid);
        Json::Value state = st == states.end() ? Json::Value() : st->second;
        if (hwBindDevMap.count(dev.mac))
            handleCcuDeviceToHwSubDev(dev.operateType, dev.nodeid, dev.mac, dev.channel, MacToSn(dev.mac), state,
                                      dev.roomId, dev.name);
        else
            LOGD("ccu dev:%s not found  bind info in lcoal cache.delete fron ccu later. \n", dev.mac.c_str());
    });
}

void MQ_CCU_Adapter::handleNewDevice(Json::Value devices)
{
    LOGD("handleNewDevice:\n   devices:%s\n", EH_ToolKit::JsonToString(devices).c_str());
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAdd;
    // The refusals of this pass must not outlive it, also when it throws.
    auto end = atScopeEnd([this] { ccuDeleteMacs.clear(); });
    forEachReadable(devices, [&](const Json::Value &dev) {
        std::string operateType = EH::textOf(dev["operate_type"]);
        std::string nodeid = EH::textOf(dev["nodeid"]);
        std::string mac = EH::textOf(dev["mac"]);
        std::string channel = EH::textOf(dev["channel"]);
        std::string sn = MacToSn(mac);
        nodeId2channelMap[nodeid] = mac + "_" + channel;
        Json::Value state = dev["status"]["arg"];

        if (ccuDeleteMacs.count(mac))
            return;
        if (hwBindDevMap.count(mac)) {
            LOGD("mac:%s in hwBindDevMap  \n", mac.c_str());
            handleCcuDeviceToHwSubDev(operateType, nodeid, mac, channel, sn, state, "-1", "新dev");
            return;
        }
        auto pending = toAdd.find(mac);
        if (pending != toAdd.end()) {
            // A further channel of a device accepted earlier in this pass.
            LOGD("mac: %s in toAddSubDevs \n", mac.c_str());
            sr_handleDeviceInfo::ChannelPtr ch =
                info->buildChannelDevice(operateType, nodeid, channel, state, "-1", "新dev");
            if (ch) {
                pending->second->channelDevs[channel] = std::move(ch);
                LOGD("add dev:%s, channel:%s to subdev for add to Vela cloud later.\n", sn.c_str(),
                     channel.c_str());
            }
            return;
        }
        // The hub has the joining device in its database by now.
        const std::string productId = hubDatabase.productId(mac);
        if (SRdiscover && info->isValidJoinDeviceType(operateType, productId)) {
            Json::Value model = info->Pico_Zu_Wang(productId);
            sr_handleDeviceInfo::HwSubDevPtr rec(new HwSubDev());
            rec->dev_model_id = EH::textOf(model["dev_model_id"]);
            rec->dev_type = EH::textOf(model["dev_type"]);
            rec->mac = mac;
            rec->operatetype = operateType;
            rec->sn = sn;
            sr_handleDeviceInfo::ChannelPtr ch =
                info->buildChannelDevice(operateType, nodeid, channel, state, "-1", "新dev");
            if (ch)
                rec->channelDevs[channel] = std::move(ch);
            toAdd[mac] = std::move(rec);
            LOGD("found JoinDevProductkey for dev:%s,operateid:%s,channel:%s,. \n", sn.c_str(), operateType.c_str(),
                 channel.c_str());
        } else {
            ccuDeleteMacs.insert(mac);
            LOGW("ccu dev:%s not valid to add.\n", mac.c_str());
        }
    });
    addCCuDevicesToCloud(std::move(toAdd));
    LOGD("after handle NEW_DEVICES,total hw dev count is:%d \n", static_cast<int>(hwSubDevs.size()));
}

void MQ_CCU_Adapter::handleCcuDeviceToHwSubDev(std::string operateType, std::string nodeid, std::string mac,
                                               std::string channel, std::string sn, Json::Value status,
                                               std::string devroomid, std::string devname)
{
    LOGD("handleCcuDeviceToHwSubDev operateType:%s  nodeid:%s  channel:%s  sn:%s. \n", operateType.c_str(),
         nodeid.c_str(), channel.c_str(), sn.c_str());
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    auto it = hwSubDevs.find(sn);
    if (it == hwSubDevs.end()) {
        Json::Value model = info->Pico_Zu_Wang(hubDatabase.productId(mac));
        sr_handleDeviceInfo::HwSubDevPtr rec(new HwSubDev());
        rec->dev_model_id = EH::textOf(model["dev_model_id"]);
        rec->dev_type = EH::textOf(model["dev_type"]);
        rec->sn = sn;
        rec->mac = mac;
        rec->operatetype = operateType;
        sr_handleDeviceInfo::ChannelPtr ch =
            info->buildChannelDevice(operateType, nodeid, channel, status, devroomid, devname);
        if (ch)
            rec->channelDevs[channel] = std::move(ch);
        it = hwSubDevs.emplace(sn, std::move(rec)).first;
        LOGD("registerdev success. \n");
        LOGD("dev:%s, first add to local cache.channel:%s.\n", sn.c_str(), channel.c_str());
    } else if (!it->second->channelDevs.count(channel)) {
        sr_handleDeviceInfo::ChannelPtr ch =
            info->buildChannelDevice(operateType, nodeid, channel, status, devroomid, devname);
        if (ch)
            it->second->channelDevs[channel] = std::move(ch);
        LOGD("dev:%s has added to local cache.try to handle channel:%s  dev info. \n", sn.c_str(), channel.c_str());
    }
    if (devroomid == "-1") {
        LOGD("添加到房间 discoveryEnable:%d,SRdiscover:%d,  sn:%s\n", discoveryEnable ? 1 : 0, SRdiscover ? 1 : 0,
             sn.c_str());
        info->addCCuDevicesToRoom(*this, it);
    }
}

void MQ_CCU_Adapter::addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs)
{
    LOGI("prepare to add %d   new devices to hw cloud.\n", static_cast<int>(toAddSubDevs.size()));
    if (toAddSubDevs.empty())
        return;
    for (auto &entry : toAddSubDevs) {
        sr_handleDeviceInfo::HwSubDevPtr &rec = entry.second;
        LOGI("prepare to add dev:  %s  ,prodId:  %s. \n", rec->sn.c_str(), rec->dev_model_id.c_str());
        rec->online = true;
        registerWithCloud(std::move(rec));
    }
    discoveryEnable = false;
    LOGI("discoveryEnable:%d,\n", discoveryEnable ? 1 : 0);
}

bool MQ_CCU_Adapter::cloudLinkUp()
{
    return adapter_steps::linkUp(cloudReady, cloudConnected, *mqttSdk);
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
    // Behind what is kept already, as if it had failed: a later
    // registration must not overtake the kept ones, which are sent at the
    // next subscription.
    const bool behind = !cloudBacklog.empty();
    if (behind || sendtoVela(payload, pushTopic + "/devicejoined") != 0) {
        // Not bound or not connected yet (or any more): the cloud gets it
        // once it is.
        if (behind || !cloudLinkUp())
            cloudBacklog.keepRegistration(std::move(it->second), "/devicejoined", payload);
        hwSubDevs.erase(it);
        LOGE("add dev:%s to hw cloud failed.\n", sn.c_str());
        if (cloudBacklog.registration(sn))
            LOGW("dev:%s kept until the cloud is connected, waiting:%d.\n", sn.c_str(),
                 static_cast<int>(cloudBacklog.size()));
        return;
    }
    cloudBacklog.dropRegistration(sn);
    LOGI("add device:%s,prodId:%s,to Vela cloud success!!!\n", sn.c_str(), model.c_str());
    const std::string node = gwNodeId();
    hubRequest(node, "CLOSE_NET_CHANNEL", "*", "NV_Server");
    discoveryEnable = false;
}

void MQ_CCU_Adapter::sendCloudBacklog()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
    cloudReady = true;
    // The identity may have changed since (a binding): the payload is made
    // again for the one in use.
    for (MQ_CCU_CloudBacklog::Entry &e : cloudBacklog.takeForSending())
        if (e.record)
            registerWithCloud(std::move(e.record));
}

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

void MQ_CCU_Adapter::SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                    std::string roomid, std::string)
{
    SendSETUPToCcu(name, DeviceIcon, DevDodeId, roomid);
}

void MQ_CCU_Adapter::handleGetDevsHardwareInfo(Json::Value arg)
{
    if (!arg.isArray())
        return;
    forEachReadable(arg, [this](const Json::Value &dev) { handleDevOnlinePush(dev); });
}

void MQ_CCU_Adapter::handleDevOnlinePush(Json::Value arg)
{
    std::string sn = MacToSn(EH::textOf(arg["mac"]));
    auto it = hwSubDevs.find(sn);
    if (it == hwSubDevs.end()) {
        LOGW("not found hw subdev:%s for update online_status.\n", sn.c_str());
        return;
    }
    int status = arg["online_status"].asInt();
    int product = arg["product_id"].asInt();
    HwSubDev &dev = *it->second;
    Json::Value msg(Json::objectValue);
    msg["dev_id"] = sn;
    if (status == 2) {
        sendtoVela(msg, pushTopic + "/deviceoffline");
    } else {
        msg["dev_type"] = dev.dev_type;
        msg["gw_id"] = gw_id;
        sendtoVela(msg, pushTopic + "/deviceonline");
    }
    dev.online = status != 2;
    LOGI("hw subdev:%s product_id:%d update online_status:%d.\n", sn.c_str(), product, status);
}

} // namespace pellin
