// The cloud's service requests: the state report of every device, and the
// per-device service entry point (accepted without effect in this edition).
#include "sr_Products.h"

#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "sr_DeviceConversions.h"

#include <exception>

namespace sr_tables {

namespace {

// An unchecked cast: it is valid only after holds() has confirmed the class. onGetDevService makes
// that test before it calls an item function, and any new caller must do the same, since a wrong
// class here is undefined behaviour.
template <class Record>
const Record &as(const Dev::SRChannelDev &r)
{
    return static_cast<const Record &>(r);
}
}

namespace report {

// All channels of a device write into the same field object, so the number in the key keeps them
// apart. Channel "01" that is on adds "switch1" with the value "1".
void switchItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    field["switch" + channelNumber(r.channel)] = sr_conv::flagText(as<Dev::HwSwitch>(r).on);
}

// Numbered like the switch keys, so a device with two curtain channels reports both modes. The
// mode is already the cloud's code, set by buildCurtain.
void curtainItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    field["mode" + channelNumber(r.channel)] = as<Dev::HwCurtain>(r).mode;
}

// The record is not read, and further channels write the same key with the same value.
void scenePanelItems(Json::Value &field, const Dev::SRChannelDev &, const ReportContext &)
{
    field["KeyValue"] = "switch0";
}

void doorContactItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    field["alarm"] = "2";
    field["battery"] = as<Dev::HwSensor>(r).leftbattery;
}

// These keys carry no channel number. If a device holds several sensor records, each call
// overwrites the one before and the last channel is what the cloud sees.
void alarmSensorItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwSensor &s = as<Dev::HwSensor>(r);
    field["alarm"] = s.alarm;
    field["battery"] = s.leftbattery;
}

// Needs a record from buildSoundLightAlarm: the other sensor builders make the same class, so they
// would pass the holds() test, but they do not fill sound and power_style.
void soundLightAlarmItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwSensor &s = as<Dev::HwSensor>(r);
    field["alarm"] = s.alarm;
    field["battery"] = s.leftbattery;
    field["power_style"] = s.power_style;
    field["Sound"] = s.sound;
}

// Brightness is already decimal text in the record; only the on flag needs converting.
void dimmerItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwDimmerLightPanel &d = as<Dev::HwDimmerLightPanel>(r);
    field["On"] = sr_conv::flagText(d.on);
    field["Brightness"] = d.brightness;
}

// Both temperatures are stored in tenths of a degree by the builder and must not be scaled again.
void floorHeatingItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwWaterElectricHeating &h = as<Dev::HwWaterElectricHeating>(r);
    field["On"] = sr_conv::flagText(h.on);
    field["Mode"] = h.mode;
    field["Current_Temperature"] = h.current;
    field["Temperature"] = h.target;
}

// Mode, remaining filter time and switch-off time are ints in the record and are written as text,
// so every value in this report is a JSON string. Fan and temperature are text already.
void freshAirItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwLargoFreshAir &f = as<Dev::HwLargoFreshAir>(r);
    field["On"] = sr_conv::flagText(f.on);
    field["Mode"] = std::to_string(f.mode);
    field["Wind_num"] = f.fan;
    field["Current_Temperature"] = f.current;
    field["LeftTime_FilterElement"] = std::to_string(f.leftTime);
    field["Time_AutoOff"] = std::to_string(f.downtime);
}

void conditionerPanelItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwConditionerPanel &c = as<Dev::HwConditionerPanel>(r);
    field["On"] = sr_conv::flagText(c.on);
    field["Pattern"] = c.mode;
    field["Wind_num"] = c.fan;
    field["Time_AutoOff"] = std::to_string(c.downtime);
    field["Current_Temperature"] = c.current;
    field["Temperature"] = c.target;
}

// Takes its data from the context, not from the record: the serial numbers listed in
// controllerModel under this device's mac.
void centralAcgwItems(Json::Value &field, const Dev::SRChannelDev &, const ReportContext &ctx)
{
    // Created as an array so that a gateway without an entry in the map reports an empty list
    // instead of null.
    Json::Value list(Json::arrayValue);
    auto units = ctx.controllerModel.find(ctx.device.mac);
    if (units != ctx.controllerModel.end()) {
        for (const std::string &sn : units->second) {
            Json::Value unit(Json::objectValue);
            unit["sn"] = sn;
            list.append(unit);
        }
    }
    field["deviceList"] = list;
}

// Mode and temperatures are ints in this record. Multiplying by 10 here brings the whole degrees
// to the unit the other families already store, so 26 becomes "260".
void centralAcindoorItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &)
{
    const Dev::HwCentralAcindoor &u = as<Dev::HwCentralAcindoor>(r);
    field["On"] = sr_conv::flagText(u.on);
    field["Pattern"] = std::to_string(u.mode);
    field["Wind_num"] = u.fan;
    // Whole degrees in the record, tenths towards the cloud (wide: no overflow).
    field["Current_Temperature"] = std::to_string(static_cast<long long>(u.current) * 10);
    field["Temperature"] = std::to_string(static_cast<long long>(u.target) * 10);
}

}
}

int sr_handleDeviceInfo::onGetDevService(Sink &sink, const HwSubDevMap &hwSubDevs,
                                         const std::map<std::string, std::list<std::string>> &controllerModel,
                                         const std::string &pushTopic, const std::string &gw_id)
{
    using namespace sr_tables;
    const std::string topic = pushTopic + "/devices";
    try {
        Json::Value report(Json::objectValue);
        report["gw_id"] = gw_id;
        Json::Value list(Json::arrayValue);
        if (hwSubDevs.empty()) {
            LOGW("not found hw dev in local cache.\n");
        } else {
            for (const auto &entry : hwSubDevs) {
                if (!entry.second)
                    continue;
                const HwSubDev &device = *entry.second;
                Json::Value item(Json::objectValue);
                item["dev_id"] = device.sn;
                item["dev_type"] = device.dev_type;
                item["online"] = device.online;
                const sr_products::Definition *def = sr_products::byModel(device.dev_model_id);
                Json::Value field;   // null for a model without report items
                if (def != nullptr && def->report != nullptr) {
                    field = Json::Value(Json::objectValue);
                    const ReportContext ctx{device, controllerModel};
                    for (const auto &ch : device.channelDevs) {
                        // A record of another class than the product's
                        // has none of the fields the items read: skip it.
                        if (ch.second && holds(*ch.second, def->record()))
                            def->report(field, *ch.second, ctx);
                    }
                }
                item["field"] = field;
                list.append(item);
            }
        }
        report["device_list"] = list;
        sink.sendtoVela(report, topic);
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
        return -1;
    }
    return 0;
}

int sr_handleDeviceInfo::onSetDevService(Sink &, HwSubDevMap &, const std::string &, const std::string &,
                                         const Json::Value &, const Json::Value &)
{
    // Device service requests are accepted but not carried out in this edition.
    return 0;
}

int sr_handleDeviceInfo::onGetDevService(Sink &sink, const HwSubDevMap &hwSubDevs, const std::string &pushTopic,
                                         const std::string &gw_id)
{
    static const std::map<std::string, std::list<std::string>> noControllers;
    return onGetDevService(sink, hwSubDevs, noControllers, pushTopic, gw_id);
}

int sr_handleDeviceInfo::onSetDevService(Sink &, HwSubDevMap &hwSubDevs, const std::string &dev_id,
                                         const std::string &dev_ep_id, const std::string &cmd_type,
                                         const Json::Value &cmd)
{
    // How a control request becomes hub requests is not settled for any
    // device family: the request is checked against the device model and
    // logged, and nothing is sent to the hub.
    auto it = hwSubDevs.find(dev_id);
    if (it == hwSubDevs.end() || !it->second) {
        LOGW("control_device: dev:%s not found in local cache.\n", dev_id.c_str());
        return -1;
    }
    LOGI("control_device: dev:%s ep:%s cmd_type:%s cmd:%s not carried out.\n", dev_id.c_str(), dev_ep_id.c_str(),
         cmd_type.c_str(), EH_ToolKit::JsonToString(cmd).c_str());
    return 0;
}
