// Central air-conditioning indoor units: the hub's unit reports become
// online/offline messages and state-change messages.
//
// Unlike the table-driven families the comparisons here run in a fixed
// order and an unknown run model or fan speed ends the report, so they are
// written out step by step.
#include "sr_handleDeviceInfo.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_Util.h"
#include "sr_DeviceConversions.h"
#include "sr_Products.h"
#include "sr_StateChange.h"

#include <exception>
#include <map>
#include <string>

namespace {

typedef sr_handleDeviceInfo::HwCentralAcindoor Indoor;

// The unit's device id: the gateway MAC without ':' and the unit's address,
// two digits at least ("5" -> "05").
std::string indoorSn(const std::string &where)
{
    // The text has the form mac_address. The zero depends on the address's value, not its length,
    // so it must come unpadded: "5" gives "05" and "12" stays, but "05" would give "005".
    const std::string::size_type cut = where.find('_');
    const std::string mac = MacToSn(where.substr(0, cut));
    const std::string addr = cut == std::string::npos ? std::string() : where.substr(cut + 1);
    return mac + (EH_ToolKit::StringToInt(addr) <= 9 ? "0" : "") + addr;
}

std::string timesTen(int degrees)
{
    // Widened before multiplying so that no int value can overflow; 26 gives "260" and -5 gives
    // "-50".
    return std::to_string(static_cast<long long>(degrees) * 10);
}

// The unit a report names: its device record and the record of its channel
// "1"; both null when it cannot be found.
struct ReportedUnit {
    sr_handleDeviceInfo::HwSubDev *device = nullptr;
    sr_handleDeviceInfo::SRChannelDev *channel = nullptr;
};

// Finds the unit by the report's node id; one that cannot be found is logged
// with the step that failed.
ReportedUnit findReportedUnit(sr_handleDeviceInfo::HwSubDevMap &hwSubDevs,
                              const std::map<std::string, std::string> &indoorunitsId2AddrMap,
                              const std::string &nodeId)
{
    ReportedUnit found;
    auto where = indoorunitsId2AddrMap.find(nodeId);
    if (where == indoorunitsId2AddrMap.end()) {
        LOGW("indoorunits:%s not in indoorunitsId2AddrMap.\n", nodeId.c_str());
        return found;
    }
    const std::string sn = indoorSn(where->second);
    LOGD("sn:%s.\n", sn.c_str());
    auto dev = hwSubDevs.find(sn);
    if (dev == hwSubDevs.end() || !dev->second) {
        LOGW("dev:%s not in hwSubDevs.\n", sn.c_str());
        return found;
    }
    sr_handleDeviceInfo::HwSubDev &device = *dev->second;
    LOGD("prodId:%s.\n", device.dev_model_id.c_str());
    auto ch = device.channelDevs.find("1");
    if (ch == device.channelDevs.end() || !ch->second) {
        LOGW("centralAddr:%s not found in channelDevs.\n", "1");
        return found;
    }
    found.device = &device;
    found.channel = ch->second.get();
    return found;
}

// Online state, sent with every status report whether it changed or not.
void sendPresence(sr_handleDeviceInfo::Sink &sink, const std::string &pushTopic, const std::string &gwId,
                  sr_handleDeviceInfo::HwSubDev &device, const Json::Value &arg)
{
    Json::Value presence;
    presence["dev_id"] = device.sn;
    presence["dev_type"] = device.dev_type;
    presence["gw_id"] = gwId;
    device.online = arg["online"].asBool();
    sink.sendtoVela(presence, pushTopic + (device.online ? "/deviceonline" : "/deviceoffline"));
}

// One report on one unit. Each step compares one reported value with the
// record and, when it differs, stores it, logs the change and pushes it.
// Every push carries a fresh state object holding only its own items.
struct UnitReport {
    sr_StateChange &message;
    Indoor &unit;
    const Json::Value &arg;

    void push(int ep, const Json::Value &state)
    {
        message.setEndpoint(ep);
        message.push(state);
    }
    void pushTemperatures()
    {
        Json::Value state(Json::objectValue);
        state["Temperature"] = timesTen(unit.target);
        state["Current_Temperature"] = timesTen(unit.current);
        push(6, state);
    }

    // Status reports only: a new room temperature brings the set point with it.
    void roomTemperature()
    {
        const int room = arg["roomTemperature"].asInt();
        if (unit.current == room)
            return;
        const int setting = arg["settingTemperature"].asInt();
        LOGD("update now old target: %d, new target: %d, old current: %d, new current: %d, will push Vela",
             unit.target, setting, unit.current, room);
        unit.current = room;
        unit.target = setting;
        pushTemperatures();
    }

    void power()
    {
        const bool on = arg["on"].asBool();
        if (unit.on == on)
            return;
        LOGD("update now old on: %d, new on: %d, will push Vela", unit.on ? 1 : 0, on ? 1 : 0);
        unit.on = on;
        Json::Value state(Json::objectValue);
        state["On"] = sr_conv::flagText(on);
        push(1, state);
    }

    void setPoint()
    {
        const int setting = arg["settingTemperature"].asInt();
        if (unit.target == setting)
            return;
        LOGD("update now old target: %d, new target: %d, old current: %d, new current: %d, will push Vela",
             unit.target, setting, unit.current, unit.current);
        unit.target = setting;
        pushTemperatures();
    }

    // False for a run model that is not known: the report ends there.
    bool runModel()
    {
        const std::string runModel = EH::textOf(arg["runModel"]);
        int mode = 0;
        if (!sr_conv::acIndoorMode(runModel, mode)) {
            LOGW("UNKNOWN style model");
            return false;
        }
        if (unit.mode == mode)
            return true;
        LOGD("update now old mode: %d, new mode: %s, will push Vela", unit.mode, runModel.c_str());
        unit.mode = mode;
        Json::Value state(Json::objectValue);
        state["Pattern"] = std::to_string(mode);
        push(2, state);
        return true;
    }

    void fanSpeed()
    {
        const std::string fanSpeed = EH::textOf(arg["fanSpeed"]);
        std::string fan;
        if (!sr_conv::acIndoorFan(fanSpeed, fan)) {
            LOGW("UNKNOWN style speed");
            return;
        }
        if (unit.fan == fan)
            return;
        LOGD("update now old gear: %s, new gear: %s, will push Vela", unit.fan.c_str(), fanSpeed.c_str());
        unit.fan = fan;
        Json::Value state(Json::objectValue);
        state["Wind_num"] = fan;
        push(3, state);
    }
};
}

void sr_handleDeviceInfo::handleCentralACStatusPush(Sink &sink, HwSubDevMap &hwSubDevs,
                                                    const std::map<std::string, std::string> &indoorunitsId2AddrMap,
                                                    const std::string &pushTopic, const std::string &nodeId,
                                                    const Json::Value &arg, const std::string &opcode)
{
    LOGI("handleCentralACStatusPush ， nodeId:%s opcode:%s \n      arg:%s.\n", nodeId.c_str(), opcode.c_str(),
         EH_ToolKit::JsonToString(arg).c_str());

    const ReportedUnit found = findReportedUnit(hwSubDevs, indoorunitsId2AddrMap, nodeId);
    if (!found.device)
        return;
    HwSubDev &device = *found.device;
    const std::string gwId = EH_ToolKit::GetMacNoSpace();
    sr_StateChange message(sink, gwId, device, 1, pushTopic);
    if (!sr_products::isCentralAcIndoorUnit(device.dev_model_id))
        return;
    // Only indoor-unit records are read below; anything else under this model
    // would be a record built for another product.
    Indoor *unit = dynamic_cast<Indoor *>(found.channel);
    if (!unit) {
        LOGW("dev:%s channel:%s has no indoor unit record.\n", device.sn.c_str(), "1");
        return;
    }

    UnitReport report{message, *unit, arg};
    try {
        if (opcode == "CENTRAL_AC_INDOOR_UNIT_STATUS") {
            sendPresence(sink, pushTopic, gwId, device, arg);
            report.roomTemperature();
        }
        report.power();
        report.setPoint();
        // An unknown run model ends the report before the fan speed.
        if (report.runModel())
            report.fanSpeed();
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
    }
}
