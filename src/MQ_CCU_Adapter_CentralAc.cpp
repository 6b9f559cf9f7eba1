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

namespace {
using adapter_lists::forEachReadable;
using adapter_lists::listOf;

// The unit's mac: the gateway's mac and the bus address, with a "0" before
// addresses under 10.
std::string indoorMac(const std::string &gwMac, const std::string &addr)
{
    // With gateway mac "A1B2", address "7" gives "A1B207" and "12" gives "A1B212".
    return EH_ToolKit::StringToInt(addr) >= 10 ? gwMac + addr : gwMac + "0" + addr;
}
}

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

// Works in three stages: resolve each unit to its gateway and sort it into bound or new, hand the
// new ones over for registration, then send each known gateway its unit list. infocome tells the
// two message forms apart: with 0 the room and name come from the parameters, otherwise each unit
// brings its own and overwrites them.
void MQ_CCU_Adapter::handleACindoor(std::string devroomid, std::string devname, int indoorunitsdevCount,
                                    Json::Value centralACdevices, int infocome)
{
    LOGD("开始处理空调内机\n");
    std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAdd;
    // Starts the lists afresh, so the ones sent at the end hold just the units of this call.
    controllerModel.clear();
    const Json::Value &units = listOf(centralACdevices);
    // The smaller of the announced count and the real list size bounds the loop: 5 announced with
    // 3 present handles 3. A zero or negative count handles none.
    int count = indoorunitsdevCount < static_cast<int>(units.size()) ? indoorunitsdevCount : static_cast<int>(units.size());
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    const sr_products::Definition &indoor = sr_products::centralAcIndoorUnit();
    for (int i = 0; i < count; ++i) {
        // A unit that cannot be read is skipped; the others are processed.
        try {
            const Json::Value &unit = units[static_cast<Json::ArrayIndex>(i)];
            std::string unitId = EH::textOf(unit["id"]);
            std::string addr = EH::textOf(unit["indooruint_addr"]);
            std::string gwId;
            Json::Value state;
            if (infocome == 0) {
                gwId = EH::textOf(unit["bind_central_ac_gw_node_id"]);
                state = unit["status"];
            } else {
                gwId = EH::textOf(unit["central_ac_gw_devid"]);
                state = unit["indoorunit_state"];
                devroomid = EH::textOf(unit["room_id"]);
                devname = EH::textOf(unit["indoorunit_name"]);
            }
            LOGD("centralACGwId:%s,indoorunitAddr:%s,indoorunitnodeId:%s \n", gwId.c_str(), addr.c_str(), unitId.c_str());
            // The gateway id leads to a node id, and the node id to the "mac_channel" text. A gap
            // in any of the three maps skips the unit before it reaches controllerModel, so it is
            // missing from the gateway's list too.
            auto gw = gwId2NodeId.find(gwId);
            if (gw == gwId2NodeId.end()) {
                LOGW("centralACGwId:%s not in gwId2NodeId.\n", gwId.c_str());
                continue;
            }
            const std::string nodeId = gw->second;
            if (!operate2NodeId.count(nodeId)) {
                LOGW("centralAcGwNodeId:%s not in operate2NodeId.\n", nodeId.c_str());
                continue;
            }
            auto chan = nodeId2channelMap.find(nodeId);
            if (chan == nodeId2channelMap.end()) {
                LOGW("nodeid:%s not in nodeId2channelMap.\n", nodeId.c_str());
                continue;
            }
            // "A1B2_1" gives "A1B2", and "_1" gives an empty text.
            const std::string gwMac = chan->second.substr(0, chan->second.find('_'));
            // Without the gateway's mac (the hub database could not be
            // read) a unit's id would be its bus address alone, an id of no
            // real device: such units wait for a later synchronisation.
            if (gwMac.empty()) {
                LOGW("centralAcGwNodeId:%s has no mac, indoor unit:%s skipped.\n", nodeId.c_str(), unitId.c_str());
                continue;
            }
            // Keeps the address as received: "A1B2_7" here, while the mac built below is padded to
            // "A1B207". It is stored before the ccuDeleteMacs test, so units of those gateways are
            // entered as well.
            indoorunitsId2AddrMap[unitId] = gwMac + "_" + addr;
            LOGD("indoorunitId:%s .\n", unitId.c_str());
            const std::string mac = indoorMac(gwMac, addr);
            const std::string sn = MacToSn(mac);
            // The set is compared with the gateway's mac, so one entry holds back all units behind
            // that gateway: they are neither listed nor registered in this call.
            if (ccuDeleteMacs.count(gwMac))
                continue;
            // Done before the binding is looked up, so the gateway's list names bound and new
            // units alike.
            controllerModel[gwMac].push_back(sn);
            auto bind = hwBindDevMap.find(mac);
            if (bind != hwBindDevMap.end()) {
                LOGD("centralACGwMac:%s in hwBindDevMap  \n", gwMac.c_str());
                handleCcuDeviceToHwSubDev(indoor.operateType, unitId, mac, "1", bind->second.sn, state, devroomid,
                                          devname);
            } else if (!toAdd.count(mac)) {
                // Reached once for each unbound mac; a repeated unit keeps the first record.
                sr_handleDeviceInfo::HwSubDevPtr rec(new HwSubDev());
                rec->dev_model_id = indoor.modelId;
                rec->dev_type = indoor.devType;
                rec->mac = mac;
                rec->operatetype = indoor.operateType;
                rec->sn = sn;
                sr_handleDeviceInfo::ChannelPtr ch =
                    info->buildChannelDevice(indoor.operateType, unitId, "1", state, devroomid, devname);
                // Without a channel the record still goes into toAdd, only with no entry under
                // "1".
                if (ch)
                    rec->channelDevs["1"] = std::move(ch);
                toAdd[mac] = std::move(rec);
                LOGD("\n found JoinDevProductkey for dev:%s,operateid:%s,channel:%s,close zigbee net now. \n", sn.c_str(),
                     indoor.operateType, "1");
            }
        } catch (const std::exception &e) {
            LOGW("%s.\n", e.what());
        }
    }

    // While discoveryEnable is true, handlegwNodeId goes on to onDeviceRequestJoin, which then
    // asks the hub for OPEN_NET_CHANNEL.
    if (!toAdd.empty()) {
        discoveryEnable = true;
        SRdiscover = true;
        LOGD("                                  discoveryEnable:%d,SRdiscover:%d\n", discoveryEnable ? 1 : 0,
             SRdiscover ? 1 : 0);
    }
    // Called with an empty map too. It stands before the list loop so that new units are handed
    // over before a list names them; toAdd has been moved from and must not be read after this.
    addCCuDevicesToCloud(std::move(toAdd));
    LOGD("after handle NEW_DEVICES,total hw dev count is:%d \n", static_cast<int>(hwSubDevs.size()));

    const std::string gwSelf = EH_ToolKit::GetMacNoSpace();
    // Walks the known gateways rather than controllerModel, so a gateway without units in this
    // call is sent an empty deviceList.
    for (const auto &entry : gwId2NodeId) {
        auto chan = nodeId2channelMap.find(entry.second);
        if (chan == nodeId2channelMap.end()) {
            LOGW("gwId:%s not in gwId2NodeId, affect Internal machine push.\n", entry.second.c_str());
            continue;
        }
        const std::string gwMac = chan->second.substr(0, chan->second.find('_'));
        const std::string gwSn = MacToSn(gwMac);
        auto dev = hwSubDevs.find(gwSn);
        // A gateway whose registration waits for the cloud link gets its
        // list behind the registration.
        const HwSubDev *waiting = nullptr;
        if (dev == hwSubDevs.end()) {
            LOGW("dev:%s not in hwSubDevs.\n", gwSn.c_str());
            // Null means the gateway is neither registered nor waiting, and no list is sent for
            // it.
            waiting = cloudBacklog.registration(gwSn);
            if (!waiting)
                continue;
        }
        Json::Value list(Json::arrayValue);
        auto units = controllerModel.find(gwMac);
        if (units != controllerModel.end()) {
            for (const std::string &unitSn : units->second) {
                Json::Value item(Json::objectValue);
                item["sn"] = unitSn;
                list.append(item);
            }
        }
        Json::Value msg(Json::objectValue);
        msg["gw_id"] = gwSelf;
        msg["dev_id"] = gwSn;
        // waiting is set exactly when dev is the end iterator, so this choice keeps dev from being
        // dereferenced there.
        msg["dev_type"] = waiting ? waiting->dev_model_id : dev->second->dev_model_id;
        msg["dev_ep_id"] = 3;
        msg["state"]["deviceList"] = list;
        sendWithRegistrations(gwSn, "/devicestatechange", msg);
    }
    // The marks last for one call: they are cleared only after the units were filtered and the
    // lists sent.
    ccuDeleteMacs.clear();
}
