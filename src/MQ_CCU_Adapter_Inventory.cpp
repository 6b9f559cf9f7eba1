// Device inventory: the catalogue match of every hub device, the devices the
// gateway represents in the cloud, registration of joined devices and their
// online state.
#include "MQ_CCU_Adapter.h"
#include "MQ_CCU_AdapterInventory.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"
#include "MQ_CCU_ScopeEnd.h"
#include "SR_RoomIdPass.h"
#include "SR_Util.h"
#include "sr_Products.h"

#include <ace/Log_Msg.h>

#include <utility>
#include <vector>

namespace {
using adapter_lists::forEachReadable;
using adapter_lists::listOf;
}

int MQ_CCU_Adapter::loadAllSubDev(Json::Value arg)
{
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    forEachReadable(arg, [&](const Json::Value &dev) {
        std::string mac = EH::textOf(dev["mac"]);
        std::string productId = EH_ToolKit::IntToString(dev["product_id"].asInt());
        Json::Value model = info->Pico_Zu_Wang(productId);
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

bool adapter_inventory::debugLinesOn()
{
    return ACE_Log_Msg::instance()->log_priority_enabled(LM_DEBUG) != 0;
}

void adapter_inventory::handleSyncInfo(MQ_CCU_Adapter &a, Json::Value &arg, const std::string &opcode,
                                       const std::string *argText)
{
    if (argText)
        LOGD("handleSyncInfo:\n   opcode:%s \n   arg:%s.\n", opcode.c_str(), argText->c_str());
    else if (debugLinesOn())
        LOGD("handleSyncInfo:\n   opcode:%s \n   arg:%s.\n", opcode.c_str(), EH_ToolKit::JsonToString(arg).c_str());
    const std::map<std::string, Json::Value> states = adapter_lists::statesByNode(arg["device_status"]);
    if (opcode == "SYNC_INFO_PUSH")
        a.Specific_rooms(arg["rooms"]);

    // Every placement of this pass puts devices into the same fixed room.
    SR_RoomIdPass roomPass;
    const Json::Value none;
    forEachReadable(arg["devices"], [&](const Json::Value &entry) {
        adapter_lists::SyncDevice dev = adapter_lists::readSyncDevice(entry);
        a.nodeId2channelMap[dev.nodeid] = dev.mac + "_" + dev.channel;
        auto st = states.find(dev.nodeid);
        const Json::Value &state = st == states.end() ? none : st->second;
        if (a.hwBindDevMap.count(dev.mac)) {
            std::string sn = MacToSn(dev.mac);
            a.handleCcuDeviceToHwSubDev(std::move(dev.operateType), std::move(dev.nodeid), std::move(dev.mac),
                                        std::move(dev.channel), std::move(sn), state, std::move(dev.roomId),
                                        std::move(dev.name));
        } else {
            LOGD("ccu dev:%s not found  bind info in lcoal cache.delete fron ccu later. \n", dev.mac.c_str());
        }
    });
    a.SYNC_handle_AcGw_Devices(arg["central_ac_gws"]);
    const Json::Value &units = listOf(arg["central_ac_indoorunits"]);
    if (units.size() >= 1)
        a.handleACindoor("1", "内机", static_cast<int>(units.size()), units, 1);
}

void MQ_CCU_Adapter::handleSyncInfo(Json::Value arg, std::string opcode)
{
    adapter_inventory::handleSyncInfo(*this, arg, opcode, nullptr);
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

    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAdd;
    // Every placement of this pass puts devices into the same fixed room.
    SR_RoomIdPass roomPass;
    // The refusals of this pass must not outlive it.
    auto end = atScopeEnd([this] { ccuDeleteMacs.clear(); });
    forEachReadable(devices, [&](const Json::Value &dev) {
        std::string operateType = EH::textOf(dev["operate_type"]);
        std::string nodeid = EH::textOf(dev["nodeid"]);
        std::string mac = EH::textOf(dev["mac"]);
        std::string channel = EH::textOf(dev["channel"]);
        std::string sn = MacToSn(mac);
        nodeId2channelMap[nodeid] = mac + "_" + channel;
        if (operateType == sr_products::centralAcGateway().operateType)
            operate2NodeId[nodeid] = operateType;
        Json::Value state = dev["status"]["arg"];

        if (ccuDeleteMacs.count(mac))
            return;
        if (hwBindDevMap.count(mac)) {
            LOGD("mac:%s in hwBindDevMap  \n", mac.c_str());
            handleCcuDeviceToHwSubDev(operateType, nodeid, mac, channel, sn, state, "-1", "新dev");
            return;
        }
        auto joined = Join_productid_Map.find(mac);
        std::string productId = joined == Join_productid_Map.end() ? "当前未接入设备" : joined->second;
        if (SRdiscover && info->isValidJoinDeviceType(operateType, productId, mac)) {
            auto pending = toAdd.find(mac);
            if (pending != toAdd.end()) {
                LOGD("mac: %s in toAddSubDevs \n", mac.c_str());
                sr_handleDeviceInfo::ChannelPtr ch = info->buildChannelDevice(operateType, nodeid, channel, state, "-1", "新dev");
                if (ch) {
                    pending->second->channelDevs[channel] = std::move(ch);
                    LOGD("add dev:%s, channel:%s to subdev for add to Vela cloud later.\n", sn.c_str(),
                         channel.c_str());
                }
            } else {
                Json::Value model = info->Pico_Zu_Wang(productId);
                sr_handleDeviceInfo::HwSubDevPtr rec(new HwSubDev());
                rec->dev_model_id = EH::textOf(model["dev_model_id"]);
                rec->dev_type = EH::textOf(model["dev_type"]);
                rec->mac = mac;
                rec->operatetype = operateType;
                rec->sn = sn;
                sr_handleDeviceInfo::ChannelPtr ch = info->buildChannelDevice(operateType, nodeid, channel, state, "-1", "新dev");
                if (ch)
                    rec->channelDevs[channel] = std::move(ch);
                toAdd[mac] = std::move(rec);
                LOGD("found JoinDevProductkey for dev:%s,operateid:%s,channel:%s,. \n", sn.c_str(),
                     operateType.c_str(), channel.c_str());
            }
        } else {
            ccuDeleteMacs.insert(mac);
            LOGW("ccu dev:%s not valid to add.\n", mac.c_str());
        }
    });
    addCCuDevicesToCloud(std::move(toAdd));
    LOGD("after handle NEW_DEVICES,total hw dev count is:%d \n", static_cast<int>(hwSubDevs.size()));
    ccuDeleteMacs.clear();
    const Json::Value &units = listOf(centralACdevices);
    if (units.size() >= 1)
        handleACindoor("-1", "新dev", static_cast<int>(units.size()), units, 0);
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
        const SRDevmapinfo &bind = hwBindDevMap[mac];
        sr_handleDeviceInfo::HwSubDevPtr rec(new HwSubDev());
        rec->dev_model_id = bind.dev_model_id;
        rec->dev_type = bind.dev_type;
        rec->sn = sn;
        rec->mac = mac;
        rec->operatetype = operateType;
        sr_handleDeviceInfo::ChannelPtr ch = info->buildChannelDevice(operateType, nodeid, channel, status, devroomid, devname);
        if (ch)
            rec->channelDevs[channel] = std::move(ch);
        it = hwSubDevs.emplace(sn, std::move(rec)).first;
        LOGI("registerdev success.dev:%s, first add to local cache.channel:%s.\n", sn.c_str(), channel.c_str());
    } else if (!it->second->channelDevs.count(channel)) {
        sr_handleDeviceInfo::ChannelPtr ch = info->buildChannelDevice(operateType, nodeid, channel, status, devroomid, devname);
        if (ch)
            it->second->channelDevs[channel] = std::move(ch);
        LOGD("dev:%s has added to local cache.try to handle channel:%s  dev info. \n", sn.c_str(), channel.c_str());
    }
    if (devroomid == "-1") {
        LOGD("添加到房间 discoveryEnable:%d,SRdiscover:%d,  sn:%s\n", discoveryEnable ? 1 : 0, SRdiscover ? 1 : 0,
             sn.c_str());
        info->addCCuDevicesToRoom(*this, it, NodeId2gwId);
    }
}

void MQ_CCU_Adapter::addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs)
{
    LOGI("prepare to add %d   new devices to Vela cloud.\n", static_cast<int>(toAddSubDevs.size()));
    if (toAddSubDevs.empty())
        return;
    for (auto &entry : toAddSubDevs) {
        sr_handleDeviceInfo::HwSubDevPtr &rec = entry.second;
        LOGI("prepare to add dev:  %s  ,dev_model_id:  %s. \n", rec->sn.c_str(), rec->dev_model_id.c_str());
        rec->online = true;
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
    discoveryEnable = false;
    LOGD("discoveryEnable:%d,\n", discoveryEnable ? 1 : 0);
}

bool MQ_CCU_Adapter::cloudLinkUp()
{
    return adapter_steps::linkUp(cloudReady, cloudConnected, *mqttSdk);
}

void MQ_CCU_Adapter::registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                                       const Json::Value &payload)
{
    const std::string sn = rec->sn;
    const std::string model = rec->dev_model_id;
    // Behind what is kept already, as if it had failed: the link can come up
    // between two registrations, before the kept ones are sent, and a later
    // one must not overtake them. What is kept is sent at the next
    // subscription.
    const bool behind = !cloudBacklog.empty();
    if (behind || sendtoVela(payload, pushTopic + suffix) != 0) {
        hwSubDevs.erase(sn);
        LOGE("add dev:%s to hw cloud failed.\n", sn.c_str());
        // Not connected yet (or any more): the cloud gets it once it is.
        if (behind || !cloudLinkUp()) {
            cloudBacklog.keepRegistration(std::move(rec), suffix, payload);
            LOGW("dev:%s kept until the cloud is connected, waiting:%d.\n", sn.c_str(),
                 static_cast<int>(cloudBacklog.size()));
        }
        return;
    }
    cloudBacklog.dropRegistration(sn);
    LOGI("add device:%s,dev_model_id:%s,to Vela cloud success!!!\n", sn.c_str(), model.c_str());
    hwSubDevs[sn] = std::move(rec);
    LOGD("add to cache devSn :%s.\n", sn.c_str());
    LOGD("       添加到房间       discoveryEnable:%d ,  prodId:%d\n", discoveryEnable ? 1 : 0, SRdiscover ? 1 : 0);
    sr_handleDeviceInfo::GetInstance()->addCCuDevicesToRoom(*this, hwSubDevs.find(sn), NodeId2gwId);
    if (!sr_products::isCentralAcIndoorUnit(model)) {
        hubRequest(gw_NodeId, "CLOSE_NET_CHANNEL", "*", "NV_Server");
        discoveryEnable = false;
    }
}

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

void MQ_CCU_Adapter::sendCloudBacklog()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
    cloudReady = true;
    for (MQ_CCU_CloudBacklog::Entry &e : cloudBacklog.takeForSending()) {
        if (e.record)
            registerWithCloud(std::move(e.record), e.suffix, e.payload);
        else
            sendWithRegistrations(e.sn, e.suffix, e.payload);
    }
}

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

int MQ_CCU_Adapter::handle_Dev_Join_Notify(Json::Value arg)
{
    if (Join_productid_Map.size() > 50)
        Join_productid_Map.clear();
    Join_productid_Map[EH::textOf(arg["mac"])] = EH_ToolKit::IntToString(arg["productId"].asInt());
    return 0;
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
    const std::string topic = pushTopic + (status == 2 ? "/offline" : "/online");
    HwSubDev &dev = *it->second;
    // A multi-gang switch is one cloud device per gang; the record's model
    // id (not its device type) names the product.
    for (const std::string &id : sr_products::cloudIds(dev.dev_model_id, dev.sn)) {
        Json::Value msg(Json::objectValue);
        msg["devID"] = id;
        msg["prodID"] = dev.dev_type;
        sendtoVela(msg, topic);
    }
    dev.online = status != 2;
    LOGI("hw subdev:%s product_id:%d update online_status:%d.\n", sn.c_str(), product, status);
}
