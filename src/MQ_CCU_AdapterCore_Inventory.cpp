// Device inventory both programs keep alike: the synchronisation's device
// list, the records of listed and joining devices, the registration pass and
// the online states.
#include "MQ_CCU_AdapterCore.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"
#include "MQ_CCU_ScopeEnd.h"
#include "SR_RoomIdPass.h"
#include "SR_Util.h"

#include <ace/Log_Msg.h>

#include <utility>

using adapter_lists::forEachReadable;

namespace {
// A whole argument is rendered for a debug line only when debug lines are
// written.
bool debugLinesOn()
{
    return ACE_Log_Msg::instance()->log_priority_enabled(LM_DEBUG) != 0;
}
}

void MQ_CCU_AdapterCore::handleSyncInfo(Json::Value arg, std::string opcode)
{
    syncFromHub(arg, opcode, nullptr);
}

void MQ_CCU_AdapterCore::syncFromHub(Json::Value &arg, const std::string &opcode, const std::string *argText)
{
    if (argText)
        LOGD("handleSyncInfo:\n   opcode:%s \n   arg:%s.\n", opcode.c_str(), argText->c_str());
    else if (debugLinesOn())
        LOGD("handleSyncInfo:\n   opcode:%s \n   arg:%s.\n", opcode.c_str(), EH_ToolKit::JsonToString(arg).c_str());
    const std::map<std::string, Json::Value> states = adapter_lists::statesByNode(arg["device_status"]);
    if (opcode == "SYNC_INFO_PUSH")
        Specific_rooms(arg["rooms"]);

    // Every placement of this pass puts devices into the same fixed room.
    SR_RoomIdPass roomPass;
    const Json::Value none;
    forEachReadable(arg["devices"], [&](const Json::Value &entry) {
        adapter_lists::SyncDevice dev = adapter_lists::readSyncDevice(entry);
        nodeId2channelMap[dev.nodeid] = dev.mac + "_" + dev.channel;
        auto st = states.find(dev.nodeid);
        const Json::Value &state = st == states.end() ? none : st->second;
        if (hwBindDevMap.count(dev.mac)) {
            std::string sn = MacToSn(dev.mac);
            handleCcuDeviceToHwSubDev(std::move(dev.operateType), std::move(dev.nodeid), std::move(dev.mac),
                                      std::move(dev.channel), std::move(sn), state, std::move(dev.roomId),
                                      std::move(dev.name));
        } else {
            LOGD("ccu dev:%s not found  bind info in lcoal cache.delete fron ccu later. \n", dev.mac.c_str());
        }
    });
    syncExtras(arg);
}

void MQ_CCU_AdapterCore::handleCcuDeviceToHwSubDev(std::string operateType, std::string nodeid, std::string mac,
                                                   std::string channel, std::string sn, Json::Value status,
                                                   std::string devroomid, std::string devname)
{
    LOGD("handleCcuDeviceToHwSubDev operateType:%s  nodeid:%s  channel:%s  sn:%s. \n", operateType.c_str(),
         nodeid.c_str(), channel.c_str(), sn.c_str());
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    auto it = hwSubDevs.find(sn);
    if (it == hwSubDevs.end()) {
        const SRDevmapinfo match = catalogueMatch(mac);
        sr_handleDeviceInfo::HwSubDevPtr rec(new HwSubDev());
        rec->dev_model_id = match.dev_model_id;
        rec->dev_type = match.dev_type;
        rec->sn = sn;
        rec->mac = mac;
        rec->operatetype = operateType;
        sr_handleDeviceInfo::ChannelPtr ch =
            info->buildChannelDevice(operateType, nodeid, channel, status, devroomid, devname);
        if (ch)
            rec->channelDevs[channel] = std::move(ch);
        it = hwSubDevs.emplace(sn, std::move(rec)).first;
        if (edition.firstChannelInOneInfoLine) {
            LOGI("registerdev success.dev:%s, first add to local cache.channel:%s.\n", sn.c_str(), channel.c_str());
        } else {
            LOGD("registerdev success. \n");
            LOGD("dev:%s, first add to local cache.channel:%s.\n", sn.c_str(), channel.c_str());
        }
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
        placeInRoom(it);
    }
}

void MQ_CCU_AdapterCore::newDevicePass(const Json::Value &devices)
{
    JoiningDevices toAdd;
    // Every placement of this pass puts devices into the same fixed room.
    SR_RoomIdPass roomPass;
    // The refusals of this pass must not outlive it, also when it throws.
    auto end = atScopeEnd([this] { ccuDeleteMacs.clear(); });
    forEachReadable(devices, [&](const Json::Value &dev) {
        NewChannel c;
        c.operateType = EH::textOf(dev["operate_type"]);
        c.nodeid = EH::textOf(dev["nodeid"]);
        c.mac = EH::textOf(dev["mac"]);
        c.channel = EH::textOf(dev["channel"]);
        c.sn = MacToSn(c.mac);
        nodeId2channelMap[c.nodeid] = c.mac + "_" + c.channel;
        noteNewChannel(c);
        c.state = dev["status"]["arg"];

        if (ccuDeleteMacs.count(c.mac))
            return;
        if (hwBindDevMap.count(c.mac)) {
            LOGD("mac:%s in hwBindDevMap  \n", c.mac.c_str());
            handleCcuDeviceToHwSubDev(c.operateType, c.nodeid, c.mac, c.channel, c.sn, c.state, "-1", "新dev");
            return;
        }
        joinChannel(c, toAdd);
    });
    addCCuDevicesToCloud(std::move(toAdd));
    LOGD("after handle NEW_DEVICES,total hw dev count is:%d \n", static_cast<int>(hwSubDevs.size()));
}

void MQ_CCU_AdapterCore::refuseJoin(const std::string &mac)
{
    ccuDeleteMacs.insert(mac);
    LOGW("ccu dev:%s not valid to add.\n", mac.c_str());
}

sr_handleDeviceInfo::HwSubDevPtr MQ_CCU_AdapterCore::joiningRecord(const std::string &productId,
                                                                   const std::string &operateType,
                                                                   const std::string &nodeid, const std::string &mac,
                                                                   const std::string &channel, const std::string &sn,
                                                                   const Json::Value &state)
{
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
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
    LOGD("found JoinDevProductkey for dev:%s,operateid:%s,channel:%s,. \n", sn.c_str(), operateType.c_str(),
         channel.c_str());
    return rec;
}

void MQ_CCU_AdapterCore::addJoiningChannel(HwSubDev &rec, const std::string &operateType, const std::string &nodeid,
                                           const std::string &channel, const std::string &sn,
                                           const Json::Value &state)
{
    LOGD("mac: %s in toAddSubDevs \n", rec.mac.c_str());
    sr_handleDeviceInfo::ChannelPtr ch =
        sr_handleDeviceInfo::GetInstance()->buildChannelDevice(operateType, nodeid, channel, state, "-1", "新dev");
    if (ch) {
        rec.channelDevs[channel] = std::move(ch);
        LOGD("add dev:%s, channel:%s to subdev for add to Vela cloud later.\n", sn.c_str(), channel.c_str());
    }
}

void MQ_CCU_AdapterCore::addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs)
{
    LOGI("prepare to add %d   new devices to %s.\n", static_cast<int>(toAddSubDevs.size()), edition.cloudName);
    if (toAddSubDevs.empty())
        return;
    for (auto &entry : toAddSubDevs) {
        sr_handleDeviceInfo::HwSubDevPtr &rec = entry.second;
        LOGI("prepare to add dev:  %s  ,%s:  %s. \n", rec->sn.c_str(), edition.modelLabel, rec->dev_model_id.c_str());
        rec->online = true;
        registerJoined(std::move(rec));
    }
    discoveryEnable = false;
    LOG_AT_LEVEL(edition.discoveryLineLevel, "discoveryEnable:%d,\n", discoveryEnable ? 1 : 0);
}

void MQ_CCU_AdapterCore::handleGetDevsHardwareInfo(Json::Value arg)
{
    if (!arg.isArray())
        return;
    forEachReadable(arg, [this](const Json::Value &dev) { handleDevOnlinePush(dev); });
}

void MQ_CCU_AdapterCore::handleDevOnlinePush(Json::Value arg)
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
    publishOnlineState(dev, status);
    dev.online = status != 2;
    LOGI("hw subdev:%s product_id:%d update online_status:%d.\n", sn.c_str(), product, status);
}
