// Central air-conditioning: gateways, indoor units and each gateway's unit
// list towards the cloud.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_CcuConfig.h"
#include "MQ_CCU_AdapterLists.h"
#include "SR_Util.h"
#include "sr_Products.h"

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace {
using adapter_lists::forEachReadable;
using adapter_lists::listOf;

typedef std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> NewUnits;

// The unit's mac: the gateway's mac and the bus address, with a "0" before
// addresses under 10.
std::string indoorMac(const std::string &gwMac, const std::string &addr)
{
    return EH_ToolKit::StringToInt(addr) >= 10 ? gwMac + addr : gwMac + "0" + addr;
}

// One indoor unit as either list gives it.
struct IndoorUnit {
    std::string id, addr, gwId;
    Json::Value state;
};

// Reads a unit of a new-device list (infocome 0) or of a synchronisation
// (1). A unit of a synchronisation brings its room and name, which stay in
// place for the units after it.
IndoorUnit readIndoorUnit(const Json::Value &unit, int infocome, std::string &devroomid, std::string &devname)
{
    IndoorUnit u;
    u.id = EH::textOf(unit["id"]);
    u.addr = EH::textOf(unit["indooruint_addr"]);
    if (infocome == 0) {
        u.gwId = EH::textOf(unit["bind_central_ac_gw_node_id"]);
        u.state = unit["status"];
    } else {
        u.gwId = EH::textOf(unit["central_ac_gw_devid"]);
        u.state = unit["indoorunit_state"];
        devroomid = EH::textOf(unit["room_id"]);
        devname = EH::textOf(unit["indoorunit_name"]);
    }
    LOGD("centralACGwId:%s,indoorunitAddr:%s,indoorunitnodeId:%s \n", u.gwId.c_str(), u.addr.c_str(), u.id.c_str());
    return u;
}

// The record of a unit the hub has not listed, for registration.
sr_handleDeviceInfo::HwSubDevPtr newIndoorUnit(const IndoorUnit &unit, const std::string &mac, const std::string &sn,
                                               const std::string &devroomid, const std::string &devname)
{
    const sr_products::Definition &indoor = sr_products::centralAcIndoorUnit();
    sr_handleDeviceInfo::HwSubDevPtr rec(new sr_handleDeviceInfo::HwSubDev());
    rec->dev_model_id = indoor.modelId;
    rec->dev_type = indoor.devType;
    rec->mac = mac;
    rec->operatetype = indoor.operateType;
    rec->sn = sn;
    sr_handleDeviceInfo::ChannelPtr ch = sr_handleDeviceInfo::GetInstance()->buildChannelDevice(
        indoor.operateType, unit.id, "1", unit.state, devroomid, devname);
    if (ch)
        rec->channelDevs["1"] = std::move(ch);
    LOGD("\n found JoinDevProductkey for dev:%s,operateid:%s,channel:%s,close zigbee net now. \n", sn.c_str(),
         indoor.operateType, "1");
    return rec;
}

// A gateway's list of the units of the last pass, as the cloud gets it.
struct UnitList {
    std::string gwSn;
    std::string model;
    const std::list<std::string> *units;   // null: none
};

Json::Value unitListMessage(const std::string &gwSelf, const UnitList &list)
{
    Json::Value deviceList(Json::arrayValue);
    if (list.units) {
        for (const std::string &unitSn : *list.units) {
            Json::Value item(Json::objectValue);
            item["sn"] = unitSn;
            deviceList.append(item);
        }
    }
    Json::Value msg(Json::objectValue);
    msg["gw_id"] = gwSelf;
    msg["dev_id"] = list.gwSn;
    msg["dev_type"] = list.model;
    msg["dev_ep_id"] = 3;
    msg["state"]["deviceList"] = deviceList;
    return msg;
}
}

// The steps of a pass over the air-conditioning units that read and write
// the model (a friend of the adapter).
struct CentralAcUnits {
    // The mac of the unit's gateway, or nothing when the gateway cannot be
    // resolved (the unit is skipped, with the reason's warning).
    static std::optional<std::string> gatewayMacOf(const MQ_CCU_Adapter &a, const IndoorUnit &unit)
    {
        auto gw = a.gwId2NodeId.find(unit.gwId);
        if (gw == a.gwId2NodeId.end()) {
            LOGW("centralACGwId:%s not in gwId2NodeId.\n", unit.gwId.c_str());
            return std::nullopt;
        }
        const std::string &nodeId = gw->second;
        if (!a.operate2NodeId.count(nodeId)) {
            LOGW("centralAcGwNodeId:%s not in operate2NodeId.\n", nodeId.c_str());
            return std::nullopt;
        }
        auto chan = a.nodeId2channelMap.find(nodeId);
        if (chan == a.nodeId2channelMap.end()) {
            LOGW("nodeid:%s not in nodeId2channelMap.\n", nodeId.c_str());
            return std::nullopt;
        }
        std::string gwMac = chan->second.substr(0, chan->second.find('_'));
        // Without the gateway's mac (the hub database could not be read) a
        // unit's id would be its bus address alone, an id of no real device:
        // such units wait for a later synchronisation.
        if (gwMac.empty()) {
            LOGW("centralAcGwNodeId:%s has no mac, indoor unit:%s skipped.\n", nodeId.c_str(), unit.id.c_str());
            return std::nullopt;
        }
        return gwMac;
    }

    // A unit of a resolved gateway: its address is kept, and unless its gateway
    // is being removed it is listed under the gateway and either cached (the
    // hub listed it) or set aside for registration (once per mac).
    static void takeIndoorUnit(MQ_CCU_Adapter &a, const IndoorUnit &unit, const std::string &gwMac,
                               const std::string &devroomid, const std::string &devname, NewUnits &toAdd)
    {
        a.indoorunitsId2AddrMap[unit.id] = gwMac + "_" + unit.addr;
        LOGD("indoorunitId:%s .\n", unit.id.c_str());
        const std::string mac = indoorMac(gwMac, unit.addr);
        const std::string sn = MacToSn(mac);
        if (a.ccuDeleteMacs.count(gwMac))
            return;
        a.controllerModel[gwMac].push_back(sn);
        auto bind = a.hwBindDevMap.find(mac);
        if (bind != a.hwBindDevMap.end()) {
            LOGD("centralACGwMac:%s in hwBindDevMap  \n", gwMac.c_str());
            a.handleCcuDeviceToHwSubDev(sr_products::centralAcIndoorUnit().operateType, unit.id, mac, "1", bind->second.sn,
                                        unit.state, devroomid, devname);
        } else if (!toAdd.count(mac)) {
            toAdd[mac] = newIndoorUnit(unit, mac, sn, devroomid, devname);
        }
    }

    // The new units of a pass go to the cloud (known ones are re-announced).
    // The network-open flag is set for them and stays set: no close-network
    // request follows an indoor unit.
    static void registerIndoorUnits(MQ_CCU_Adapter &a, NewUnits toAdd)
    {
        if (!toAdd.empty()) {
            a.discoveryEnable = true;
            a.SRdiscover = true;
            LOGD("                                  discoveryEnable:%d,SRdiscover:%d\n", a.discoveryEnable ? 1 : 0,
                 a.SRdiscover ? 1 : 0);
        }
        a.addCCuDevicesToCloud(std::move(toAdd));
        LOGD("after handle NEW_DEVICES,total hw dev count is:%d \n", static_cast<int>(a.hwSubDevs.size()));
    }

    // The list of the gateway at this hub node, or nothing when it cannot be
    // sent: the gateway has no channel, or no record (cached, or waiting for the
    // cloud link behind its registration).
    static std::optional<UnitList> unitListOf(const MQ_CCU_Adapter &a, const std::string &nodeId)
    {
        auto chan = a.nodeId2channelMap.find(nodeId);
        if (chan == a.nodeId2channelMap.end()) {
            LOGW("gwId:%s not in gwId2NodeId, affect Internal machine push.\n", nodeId.c_str());
            return std::nullopt;
        }
        const std::string gwMac = chan->second.substr(0, chan->second.find('_'));
        UnitList list;
        list.gwSn = MacToSn(gwMac);
        auto dev = a.hwSubDevs.find(list.gwSn);
        if (dev != a.hwSubDevs.end()) {
            list.model = dev->second->dev_model_id;
        } else {
            LOGW("dev:%s not in hwSubDevs.\n", list.gwSn.c_str());
            const sr_handleDeviceInfo::HwSubDev *waiting = a.backlog().registration(list.gwSn);
            if (!waiting)
                return std::nullopt;
            list.model = waiting->dev_model_id;
        }
        auto units = a.controllerModel.find(gwMac);
        list.units = units == a.controllerModel.end() ? nullptr : &units->second;
        return list;
    }

};

// Fills the maps through which handleACindoor resolves a unit's gateway, so it has to run before
// the units of a new gateway are handled. Entries are added or overwritten here, not removed.
void MQ_CCU_Adapter::SYNC_handle_AcGw_Devices(Json::Value CentralAcGwsDevices)
{
    forEachReadable(CentralAcGwsDevices, [&](const Json::Value &gw) {
        std::string gwId = EH::textOf(gw["id"]);
        std::string nodeId = EH::textOf(gw["bind_central_ac_gw_node_id"]);
        gwId2NodeId[gwId] = nodeId;
        NodeId2gwId[nodeId] = gwId;
        LOGD("add ccu system gwId:%s, gwNodeId:%s \n", gwId.c_str(), nodeId.c_str());
        const char *gwOperateType = sr_products::centralAcGateway().operateType;
        // Keyed by node id with the operate type as the value, whatever the map's name suggests;
        // handleACindoor only checks that the key exists.
        operate2NodeId[nodeId] = gwOperateType;
        std::string mac = centralAcGwMacLookup ? centralAcGwMacLookup(nodeId)
                                               : SR_CcuConfig::GetInstance()->getCentralAcGwMac(nodeId);
        // The text is mac, underscore, channel: "A1B2_1". An empty mac leaves "_1", which
        // handleACindoor recognises by the empty part before the underscore.
        nodeId2channelMap[nodeId] = mac + "_1";
        // Only a gateway with a binding is passed on as a device. One without keeps its map
        // entries from above, so its indoor units can still be resolved.
        auto bind = hwBindDevMap.find(mac);
        if (bind != hwBindDevMap.end())
            handleCcuDeviceToHwSubDev(gwOperateType, nodeId, mac, "1", bind->second.sn, Json::Value("0"),
                                      EH::textOf(gw["room_id"]), EH::textOf(gw["dev_name"]));
        else
            LOGW("ccu dev:%s not found  bind info in lcoal cache.delete fron ccu later. \n", mac.c_str());
    });
}

void MQ_CCU_Adapter::handleACindoor(std::string devroomid, std::string devname, int indoorunitsdevCount,
                                    Json::Value centralACdevices, int infocome)
{
    LOGD("开始处理空调内机\n");
    NewUnits toAdd;
    controllerModel.clear();
    const Json::Value &units = listOf(centralACdevices);
    const int count = std::min(indoorunitsdevCount, static_cast<int>(units.size()));
    for (int i = 0; i < count; ++i) {
        // A unit that cannot be read is skipped; the others are processed.
        try {
            const IndoorUnit unit =
                readIndoorUnit(units[static_cast<Json::ArrayIndex>(i)], infocome, devroomid, devname);
            if (const std::optional<std::string> gwMac = CentralAcUnits::gatewayMacOf(*this, unit))
                CentralAcUnits::takeIndoorUnit(*this, unit, *gwMac, devroomid, devname, toAdd);
        } catch (const std::exception &e) {
            LOGW("%s.\n", e.what());
        }
    }
    CentralAcUnits::registerIndoorUnits(*this, std::move(toAdd));

    // Every gateway's list of the units of this pass.
    const std::string gwSelf = EH_ToolKit::GetMacNoSpace();
    for (const auto &entry : gwId2NodeId) {
        if (const std::optional<UnitList> list = CentralAcUnits::unitListOf(*this, entry.second))
            sendWithRegistrations(list->gwSn, "/devicestatechange", unitListMessage(gwSelf, *list));
    }
    ccuDeleteMacs.clear();
}
