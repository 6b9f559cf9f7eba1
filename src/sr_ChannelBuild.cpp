// Channel records built from one channel of the hub's device list.
//
// Each family builder reads the hub's status object with the library's typed
// accessors: a member of the wrong JSON type throws, and the caller abandons
// the whole record rather than keep a half-filled one.
#include "sr_DeviceTables.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "sr_DeviceConversions.h"

#include <climits>
#include <exception>

namespace sr_tables {

namespace {

// The returned pointer owns the record while a builder fills it, so a JSON accessor that throws
// midway destroys the half-filled record instead of leaking it.
template <class Record>
std::unique_ptr<Record> make()
{
    return std::unique_ptr<Record>(new Record());
}

// Only the exact text "ON" switches the record on; any other text, such as "OFF" or "on", reads as
// off. There is no branch for a null status here, unlike in the sensor builders below.
Dev::ChannelPtr buildSwitch(const Json::Value &status)
{
    auto r = make<Dev::HwSwitch>();
    r->on = EH::textOf(status) == "ON";
    // release() gives up ownership in the same expression in which the ChannelPtr takes it, so the
    // record has one owner and is not deleted when r goes out of scope.
    return Dev::ChannelPtr(r.release());
}

Dev::ChannelPtr buildCurtain(const Json::Value &status)
{
    auto r = make<Dev::HwCurtain>();
    const std::string text = EH::textOf(status);
    // curtainMode leaves r->mode alone when it does not know the text, so the fallback has to be
    // assigned here. "STOP" gives "2", while an unlisted text gives "0", the same code as "CLOSE",
    // and the record is still delivered.
    if (!sr_conv::curtainMode(text, r->mode)) {
        r->mode = "0";
        LOGW("not support:%s，默认为关.\n", text.c_str());
    }
    return Dev::ChannelPtr(r.release());
}

// The status is ignored, so its shape cannot make this build fail. The key name is the same
// literal that scenePanelItems reports.
Dev::ChannelPtr buildScenePanel(const Json::Value &)
{
    auto r = make<Dev::HwScenePanel>();
    r->num = "switch0";
    return Dev::ChannelPtr(r.release());
}

// Water-leak detector and body motion sensor.
Dev::ChannelPtr buildAlarmSensor(const Json::Value &status)
{
    auto r = make<Dev::HwSensor>();
    // A null status yields a quiet sensor with a full battery rather than a failed build.
    if (status.isNull()) {
        r->alarm = "0";
        r->leftbattery = "100";
    } else {
        // The alarm text sits one level deeper than in the other sensor builders. A missing
        // "alarm" gives a null value whose "normal" is null again, so nothing throws at the
        // lookups; an "alarm" that is plain text makes the second lookup throw.
        r->alarm = EH::textOf(status["alarm"]["normal"]);
        r->leftbattery = EH::textOf(status["battery"]);
    }
    return Dev::ChannelPtr(r.release());
}

// Uses the same record class as the other sensor builders, but is the one that also fills sound
// and power_style. Here "alarm" is read directly as text, without the nested "normal" member.
Dev::ChannelPtr buildSoundLightAlarm(const Json::Value &status)
{
    auto r = make<Dev::HwSensor>();
    if (status.isNull()) {
        r->alarm = "0";
        r->leftbattery = "100";
        r->sound = "0";
        r->power_style = "1";
    } else {
        r->alarm = EH::textOf(status["alarm"]);
        r->leftbattery = EH::textOf(status["battery"]);
        r->sound = EH::textOf(status["sound"]);
        r->power_style = EH::textOf(status["power"]);
    }
    return Dev::ChannelPtr(r.release());
}

// Differs from buildAlarmSensor only in reading "alarm" directly. The sound and power_style
// members keep whatever the record's constructor gave them, so a report for this family must not
// rely on them.
Dev::ChannelPtr buildSosButton(const Json::Value &status)
{
    auto r = make<Dev::HwSensor>();
    if (status.isNull()) {
        r->alarm = "0";
        r->leftbattery = "100";
    } else {
        r->alarm = EH::textOf(status["alarm"]);
        r->leftbattery = EH::textOf(status["battery"]);
    }
    return Dev::ChannelPtr(r.release());
}

// A null status counts as open, the same "1" that "OPEN" gives; any other status text gives "0".
Dev::ChannelPtr buildDoorContact(const Json::Value &status)
{
    auto r = make<Dev::HwSensor>();
    if (status.isNull())
        r->alarm = "1";
    else
        r->alarm = EH::textOf(status["status"]) == "OPEN" ? "1" : "0";
    // Set on both paths: no battery member is read from the status for this family, so the report
    // shows 100 whatever the hub sends.
    r->leftbattery = "100";
    return Dev::ChannelPtr(r.release());
}

// Null and incomplete statuses differ. A null status gives a lit dimmer at "100", while an object
// lacking both members gives off and "0", because the JSON accessors turn a missing member into
// false and 0.
Dev::ChannelPtr buildDimmer(const Json::Value &status)
{
    auto r = make<Dev::HwDimmerLightPanel>();
    if (status.isNull()) {
        r->on = true;
        r->brightness = "100";
    } else {
        r->on = status["on"].asBool();
        // asInt drops a fraction, so 80.6 becomes "80".
        r->brightness = std::to_string(status["bri"].asInt());
    }
    return Dev::ChannelPtr(r.release());
}

Dev::ChannelPtr buildFloorHeating(const Json::Value &status)
{
    auto r = make<Dev::HwWaterElectricHeating>();
    if (status.isNull()) {
        r->on = true;
        r->mode = "1";
        // Temperatures in this record are text in tenths of a degree, so this default stands for
        // 10.0 degrees.
        r->target = "100";
        r->current = "100";
    } else {
        r->on = status["on"].asBool();
        // "MANUAL" becomes "0" and any other text "1", which is also the default for a null
        // status.
        r->mode = std::to_string(sr_conv::runModel(EH::textOf(status["run_model"])));
        // Converted once, here: 21.5 degrees is stored as "215", and floorHeatingItems passes the
        // text on unchanged.
        r->target = sr_conv::tenthsText(status["work_temperature"].asDouble());
        r->current = sr_conv::tenthsText(status["current_real_temperature"].asDouble());
    }
    return Dev::ChannelPtr(r.release());
}

Dev::ChannelPtr buildFreshAir(const Json::Value &status)
{
    auto r = make<Dev::HwLargoFreshAir>();
    if (status.isNull()) {
        r->fan = "1";
        r->on = true;
        r->mode = 1;
        r->current = "100";
        r->downtime = 0;
        // Total and remaining time are equal, so a unit without a status shows an unused filter.
        r->totalTime = 4000;
        r->leftTime = 4000;
    } else {
        // The hub sends the speed of this family as a number, so it is written out as text
        // directly instead of going through one of the word maps.
        r->fan = std::to_string(status["speed"].asInt());
        r->on = status["on"].asBool();
        r->mode = sr_conv::runModel(EH::textOf(status["runModel"]));
        r->current = sr_conv::tenthsText(status["cur_temperature"].asDouble());
        const std::string timeOff = EH::textOf(status["time_off"]);
        // "01:30" gives 90 minutes. A text shorter than three characters makes clockMinutes throw,
        // and buildChannelDevice then drops the whole record.
        r->downtime = timeOff == "00:00" ? 0 : sr_conv::clockMinutes(timeOff);
        r->totalTime = status["filterScreenAlarmTime"].asInt();
        // Worked longer than the filter's life: nothing left, never negative
        // (computed wide so that extreme hub values cannot overflow).
        long long left = static_cast<long long>(r->totalTime) - status["filterScreenWorkTime"].asInt();
        // With a life of 4000, 1500 worked leaves 2500 and 4200 worked gives -200, stored as 0.
        // The upper limit matters only for a negative work time: INT_MAX minus -1 would not fit an
        // int.
        r->leftTime = left < 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
    return Dev::ChannelPtr(r.release());
}

// Fan-coil panel and air-conditioner wired controller.
Dev::ChannelPtr buildConditionerPanel(const Json::Value &status)
{
    auto r = make<Dev::HwConditionerPanel>();
    if (status.isNull()) {
        r->on = true;
        r->fan = "0";
        r->current = "100";
        r->target = "100";
        r->mode = "1";
        r->downtime = 0;
        r->enable = true;
    } else {
        r->on = status["on"].asBool();
        // An unknown fan or mode text is logged and the build goes on; the map functions do not
        // touch their output then, so the member keeps its initial value.
        const std::string fan = EH::textOf(status["fan_speed"]);
        if (!sr_conv::fanCoilFan(fan, r->fan))
            LOGW("not support:%s.\n", fan.c_str());
        r->current = sr_conv::tenthsText(status["room_temperature"].asDouble());
        r->target = sr_conv::tenthsText(status["setting_temperature"].asDouble());
        const std::string mode = EH::textOf(status["run_model"]);
        if (!sr_conv::fanCoilMode(mode, r->mode))
            LOGW("not support:%s.\n", mode.c_str());
        // Binding a reference avoids copying the object. If the member is missing this is a null
        // value, whose own members read as null too, so enable becomes false without an exception.
        const Json::Value &shutdown = status["timing_shutdown"];
        const std::string time = EH::textOf(shutdown["time"]);
        // The empty text must be caught first, because clockMinutes throws on it and the whole
        // record would be lost. "02:15" gives 135.
        r->downtime = time.empty() ? 0 : sr_conv::clockMinutes(time);
        r->enable = shutdown["enable"].asBool();
    }
    return Dev::ChannelPtr(r.release());
}

// Nothing is taken from the status. The units behind the gateway are looked up by the device's mac
// when centralAcgwItems writes the report.
Dev::ChannelPtr buildCentralAcgw(const Json::Value &)
{
    auto r = make<Dev::HwCentralAcgw>();
    r->num = 0;
    return Dev::ChannelPtr(r.release());
}

// Temperatures are whole degrees held as int here, while the heating, fresh-air and conditioner
// records hold tenths as text. Do not move values between them without converting.
Dev::ChannelPtr buildCentralAcindoor(const Json::Value &status)
{
    auto r = make<Dev::HwCentralAcindoor>();
    // The inventory passes the empty JSON string for a unit it has no state
    // for yet; a null status is read like any other object.
    if (status.isString() && status.asString().empty()) {
        r->on = true;
        r->current = 100;
        r->target = 100;
        r->fan = "1";
        r->mode = 1;
    } else {
        r->on = status["on"].asBool();
        // asInt truncates a real and throws for one outside the int range.
        r->current = status["roomTemperature"].asInt();
        // A setting of 26.9 is kept as 26 and later reported as "260".
        r->target = status["settingTemperature"].asInt();
        if (!sr_conv::acIndoorFan(EH::textOf(status["fanSpeed"]), r->fan))
            LOGW("UNKNOWN style speed");
        if (!sr_conv::acIndoorMode(EH::textOf(status["runModel"]), r->mode))
            LOGW("UNKNOWN style model");
    }
    return Dev::ChannelPtr(r.release());
}

}

namespace channel {
// In each row the RecordClass names the class that the row's builder creates. Keep the two in
// step: holds() tests the real object, so it would reject records described by the wrong class.
const ChannelFamily kSwitch = {{"1", "3", "510"}, RecordClass::Switch, buildSwitch};
const ChannelFamily kCurtain = {{"1001", "1006", "1007"}, RecordClass::Curtain, buildCurtain};
const ChannelFamily kScenePanel = {{"11502", "11503", nullptr}, RecordClass::ScenePanel, buildScenePanel};
// This row and the next three share RecordClass::Sensor, so holds() cannot tell these families
// apart; only the operate type and the builder do.
const ChannelFamily kAlarmSensor = {{"3004", "3007", nullptr}, RecordClass::Sensor, buildAlarmSensor};
const ChannelFamily kSoundLightAlarm = {{"11002", nullptr, nullptr}, RecordClass::Sensor, buildSoundLightAlarm};
const ChannelFamily kSosButton = {{"3504", nullptr, nullptr}, RecordClass::Sensor, buildSosButton};
const ChannelFamily kDoorContact = {{"3497", nullptr, nullptr}, RecordClass::Sensor, buildDoorContact};
const ChannelFamily kDimmer = {{"507", nullptr, nullptr}, RecordClass::DimmerLightPanel, buildDimmer};
const ChannelFamily kFloorHeating = {{"12503", "12504", nullptr}, RecordClass::WaterElectricHeating,
                                     buildFloorHeating};
const ChannelFamily kFreshAir = {{"14002", nullptr, nullptr}, RecordClass::LargoFreshAir, buildFreshAir};
const ChannelFamily kConditionerPanel = {{"15002", "15003", nullptr}, RecordClass::ConditionerPanel,
                                         buildConditionerPanel};
const ChannelFamily kCentralAcgw = {{"12001", nullptr, nullptr}, RecordClass::CentralAcgw, buildCentralAcgw};
// Operate types are compared as text, so the minus sign is just another character.
const ChannelFamily kCentralAcindoor = {{"-13", nullptr, nullptr}, RecordClass::CentralAcindoor,
                                        buildCentralAcindoor};
}

namespace {
// findChannelFamily searches only this array, so a new family has to be added here as well as
// defined above.
const ChannelFamily *const kChannelFamilies[] = {
    &channel::kSwitch,      &channel::kCurtain,          &channel::kScenePanel,   &channel::kAlarmSensor,
    &channel::kSoundLightAlarm, &channel::kSosButton,    &channel::kDoorContact,  &channel::kDimmer,
    &channel::kFloorHeating, &channel::kFreshAir,        &channel::kConditionerPanel, &channel::kCentralAcgw,
    &channel::kCentralAcindoor,
};
}

// The view points into a static array and stays valid for the life of the program.
Table<const ChannelFamily *> channelFamilyTable()
{
    return tableOf(kChannelFamilies);
}

// Exact text match, so "01" does not find "1". The first hit wins, so an operate type must not
// appear in two families. The result points to a static object the caller must not delete, or is
// nullptr for an unknown type.
const ChannelFamily *findChannelFamily(const std::string &operateType)
{
    // Unused slots are skipped before the comparison, since comparing a std::string with a null
    // pointer is undefined.
    for (const ChannelFamily *family : kChannelFamilies)
        for (const char *type : family->operateTypes)
            if (type != nullptr && operateType == type)
                return family;
    return nullptr;
}

// The pointer form of dynamic_cast yields nullptr on a mismatch instead of throwing. An object of
// a class derived from the named one also passes.
bool holds(const Dev::SRChannelDev &record, RecordClass cls)
{
    switch (cls) {
    case RecordClass::Switch: return dynamic_cast<const Dev::HwSwitch *>(&record) != nullptr;
    case RecordClass::Curtain: return dynamic_cast<const Dev::HwCurtain *>(&record) != nullptr;
    case RecordClass::ScenePanel: return dynamic_cast<const Dev::HwScenePanel *>(&record) != nullptr;
    case RecordClass::Sensor: return dynamic_cast<const Dev::HwSensor *>(&record) != nullptr;
    case RecordClass::DimmerLightPanel: return dynamic_cast<const Dev::HwDimmerLightPanel *>(&record) != nullptr;
    case RecordClass::WaterElectricHeating:
        return dynamic_cast<const Dev::HwWaterElectricHeating *>(&record) != nullptr;
    case RecordClass::LargoFreshAir: return dynamic_cast<const Dev::HwLargoFreshAir *>(&record) != nullptr;
    case RecordClass::ConditionerPanel: return dynamic_cast<const Dev::HwConditionerPanel *>(&record) != nullptr;
    case RecordClass::CentralAcgw: return dynamic_cast<const Dev::HwCentralAcgw *>(&record) != nullptr;
    case RecordClass::CentralAcindoor: return dynamic_cast<const Dev::HwCentralAcindoor *>(&record) != nullptr;
    }
    // Reached only for a value outside the enumerators. Without a default label, a compiler can
    // warn when a new class is not handled above.
    return false;
}
}

// Picks the family by operate type, lets its builder read the status, then stamps the identity on
// the result. An unknown type and a failed build both return an empty pointer, so callers must
// test the result before using it.
sr_handleDeviceInfo::ChannelPtr sr_handleDeviceInfo::buildChannelDevice(const std::string &operateId,
                                                                        const std::string &nodeId,
                                                                        const std::string &channel,
                                                                        const Json::Value &status,
                                                                        const std::string &devroomid,
                                                                        const std::string &devname)
{
    ChannelPtr record;
    try {
        // Inside the try block, so an exception while the status is turned into text also ends in
        // an empty result.
        LOGD("buildChannelDevice operateId:%s\n  nodeId:%s\n  channel:%s\n  status:%s\n", operateId.c_str(),
             nodeId.c_str(), channel.c_str(), EH_ToolKit::JsonToString(status).c_str());
        const sr_tables::ChannelFamily *family = sr_tables::findChannelFamily(operateId);
        if (family == nullptr)
            LOGW("no device build operateId %s.\n", operateId.c_str());
        else
            record = family->build(status);
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
        record.reset();
    }
    if (!record) {
        LOGW("no device build.\n");
        return record;
    }
    // Builders see only the status, so the identity is set here for all families. The report later
    // uses channel to number its keys.
    record->devroomid = devroomid;
    record->devname = devname;
    record->channel = channel;
    record->nodeId = nodeId;
    record->operateId = operateId;
    return record;
}
