// The translation rows of every kind of product that reports through
// handleDeviceStatusChanged. Extractors, fields and items are small named
// functions so that each table line reads like the rule it implements.
#include "sr_StatusTables.h"

#include "EH_Json.h"
#include "LSC_Logger.h"
#include "sr_DeviceConversions.h"

#include <climits>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace sr_status {

namespace {

// Turns the opcode and JSON argument of a device report into record updates and state messages, by
// tables instead of code per product. A row joins an opcode to an extractor that derives a value,
// a field that reads and writes that value in the record, a push rule, and the items that render
// the state. Items read the record and not the extracted value, so the value has to be stored
// before they run. Rows are grouped into one Translation per kind of product, and the product
// definitions point to these.
typedef sr_handleDeviceInfo Dev;
typedef Dev::HwSwitch Switch;
typedef Dev::HwCurtain Curtain;
typedef Dev::HwScenePanel Panel;
typedef Dev::HwSensor Sensor;
typedef Dev::HwDimmerLightPanel Dimmer;
typedef Dev::HwWaterElectricHeating Floor;
typedef Dev::HwLargoFreshAir FreshAir;
typedef Dev::HwConditionerPanel FanCoil;

// ---- Fields --------------------------------------------------------------

template <class T>
T as(const Value &v);
// These conversions follow jsoncpp: null becomes false, 0 or an empty string, but asBool and asInt
// refuse a string. An extractor therefore has to yield the kind of value that its field's member
// holds.
template <>
bool as<bool>(const Value &v) { return v.asBool(); }
template <>
int as<int>(const Value &v) { return v.asInt(); }
template <>
std::string as<std::string>(const Value &v) { return v.asString(); }

template <class R, class T, T R::*M>
Value getOne(const Record &r)
{
    // The cast is not checked at run time. R must be the record's real type, so a Sensor field
    // belongs only in rows of a Translation whose record class is Sensor.
    return Value(static_cast<const R &>(r).*M);
}

template <class R, class T, T R::*M>
void setOne(Record &r, const Value &v)
{
    // The member's own type picks the conversion, so changing that type in the struct also changes
    // what the extractors must return.
    static_cast<R &>(r).*M = as<T>(v);
}

template <class R, class T1, T1 R::*M1, class T2, T2 R::*M2>
Value getTwo(const Record &r)
{
    // Two members become one array, M1 first, so that they are compared as one value and a change
    // in either counts. A totalTime of 1000 and a leftTime of 200 read back as [1000, 200].
    Value v(Json::arrayValue);
    v.append(Value(static_cast<const R &>(r).*M1));
    v.append(Value(static_cast<const R &>(r).*M2));
    return v;
}

template <class R, class T1, T1 R::*M1, class T2, T2 R::*M2>
void setTwo(Record &r, const Value &v)
{
    // Positions must match getTwo and the extractor's pair(); swapping them would store each value
    // in the other member without an error when both have the same type.
    static_cast<R &>(r).*M1 = as<T1>(v[0]);
    static_cast<R &>(r).*M2 = as<T2>(v[1]);
}

// decltype takes the member type from the struct, so getter and setter cannot disagree about it,
// and #m supplies the member's name as the field's label.
#define SR_FIELD(R, m) {#m, &getOne<R, decltype(R::m), &R::m>, &setOne<R, decltype(R::m), &R::m>}
#define SR_FIELD2(R, a, b)                                                             \
    {#a "+" #b, &getTwo<R, decltype(R::a), &R::a, decltype(R::b), &R::b>,               \
     &setTwo<R, decltype(R::a), &R::a, decltype(R::b), &R::b>}

// Rows keep the addresses of these objects, so they have to live as long as the tables do.
const Field kSwitchOn = SR_FIELD(Switch, on);
const Field kCurtainMode = SR_FIELD(Curtain, mode);
const Field kPanelNum = SR_FIELD(Panel, num);
const Field kSensorAlarm = SR_FIELD(Sensor, alarm);
const Field kSensorBattery = SR_FIELD(Sensor, leftbattery);
const Field kSensorPower = SR_FIELD(Sensor, power_style);
const Field kSensorSound = SR_FIELD(Sensor, sound);
const Field kDimmerOn = SR_FIELD(Dimmer, on);
const Field kDimmerBrightness = SR_FIELD(Dimmer, brightness);
const Field kDimmerTime = SR_FIELD(Dimmer, time);
const Field kFloorOn = SR_FIELD(Floor, on);
const Field kFloorMode = SR_FIELD(Floor, mode);
const Field kFloorLock = SR_FIELD(Floor, childLockSwitch);
const Field kFloorTarget = SR_FIELD(Floor, target);
// Overlaps kFloorTarget on purpose: a set command brings only the target, while the status report
// brings target and current together. Using this field for the command would need a current value
// that extractor does not supply.
const Field kFloorTargetCurrent = SR_FIELD2(Floor, target, current);
const Field kAirOn = SR_FIELD(FreshAir, on);
// This mode is an int, unlike the text mode of floor heating, so its extractors return a number
// and its items use decimal.
const Field kAirMode = SR_FIELD(FreshAir, mode);
const Field kAirFan = SR_FIELD(FreshAir, fan);
const Field kAirLock = SR_FIELD(FreshAir, childLockSwitch);
const Field kAirCurrent = SR_FIELD(FreshAir, current);
const Field kAirDowntime = SR_FIELD(FreshAir, downtime);
const Field kCoilOn = SR_FIELD(FanCoil, on);
const Field kCoilMode = SR_FIELD(FanCoil, mode);
const Field kCoilFan = SR_FIELD(FanCoil, fan);
const Field kCoilLock = SR_FIELD(FanCoil, childLockSwitch);
const Field kCoilTarget = SR_FIELD(FanCoil, target);
const Field kCoilDowntimeEnable = SR_FIELD2(FanCoil, downtime, enable);
// Current comes first here, the reverse of kFloorTargetCurrent; roomAndSetting pairs its values in
// the same order.
const Field kCoilCurrentTarget = SR_FIELD2(FanCoil, current, target);

// Filter life: the stored left time never goes below 0, while the value it
// is compared with keeps the unraised difference. A filter worked past its
// alarm time therefore never compares equal and is sent on every report.
void setFilterLife(Record &r, const Value &v)
{
    FreshAir &air = static_cast<FreshAir &>(r);
    air.totalTime = v[0].asInt();
    // With an alarm time of 1000 and 1200 worked, v is [1000, -200] and 0 is stored. The getter
    // then returns [1000, 0], which differs from the next [1000, -200]. With 900 worked, both
    // sides are [1000, 100] and compare equal.
    const int left = v[1].asInt();
    air.leftTime = left < 0 ? 0 : left;
}
const Field kAirFilterLife = {"totalTime+leftTime", &getTwo<FreshAir, int, &FreshAir::totalTime, int, &FreshAir::leftTime>,
                              &setFilterLife};

#undef SR_FIELD
#undef SR_FIELD2

// ---- Items ---------------------------------------------------------------

template <class R, std::string R::*M>
std::string text(const Record &r)
{
    // The member is a template argument, so each use is a plain function that fits an Item without
    // any captured state.
    return static_cast<const R &>(r).*M;
}

template <class R, bool R::*M>
std::string flag(const Record &r)
{
    return sr_conv::flagText(static_cast<const R &>(r).*M);
}

template <class R, int R::*M>
std::string decimal(const Record &r)
{
    // For int members; a text member needs text() instead.
    return std::to_string(static_cast<const R &>(r).*M);
}

// ---- Extractors ----------------------------------------------------------

Value pair(const Value &a, const Value &b)
{
    // The order of a and b is the order in which setTwo or setFilterLife unpacks them.
    Value v(Json::arrayValue);
    v.append(a);
    v.append(b);
    return v;
}

// A number given as text ("26.5"). The whole text must be a number: a
// temperature made up from a partial parse would be sent as real.
double numberOfText(const std::string &text)
{
    std::istringstream is(text);
    double d = 0;
    // Trailing blanks are accepted: "26.5" and "26.5 " give 26.5, while "26.5C" and an empty text
    // throw. Reading "26.5" may already reach the end, so the test asks eof() and not whether
    // skipping blanks succeeded.
    if (!(is >> d) || !(is >> std::ws).eof())
        throw std::invalid_argument("not a number: " + text);
    return d;
}

// Needs a JSON number, because asDouble does not parse strings; numbers given as text go through
// numberOfText.
Value tenths(const Value &number) { return Value(sr_conv::tenthsText(number.asDouble())); }

// The match is exact, so a text other than "ON", even "on", counts as off.
Value argIsOn(const Json::Value &arg) { return Value(EH::textOf(arg) == "ON"); }
Value argText(const Json::Value &arg) { return Value(EH::textOf(arg)); }
Value onFlag(const Json::Value &arg) { return Value(arg["on"].asBool()); }

// Curtains: an unknown text is stored as the empty text (and so sent once).
Value curtainOperate(const Json::Value &arg)
{
    std::string mode;
    sr_conv::curtainMode(EH::textOf(arg), mode);
    return Value(mode);
}

// Key "2" is stored and sent as "switch2".
Value keyPressed(const Json::Value &arg) { return Value("switch" + EH::textOf(arg)); }

// This and the next three each pick one member of the same argument, so one report can feed
// several rows.
Value alarmText(const Json::Value &arg) { return Value(EH::textOf(arg["alarm"])); }
Value batteryText(const Json::Value &arg) { return Value(EH::textOf(arg["battery"])); }
Value powerText(const Json::Value &arg) { return Value(EH::textOf(arg["power"])); }
Value soundText(const Json::Value &arg) { return Value(EH::textOf(arg["sound"])); }

Value brightness(const Json::Value &arg) { return Value(std::to_string(arg["bri"].asInt())); }
// Integer division drops the remainder: 25 gives "2" and 9 gives "0".
Value fadeTime(const Json::Value &arg) { return Value(std::to_string(arg["softOnValue"].asInt() / 10)); }

// Returns the number as text because the floor heating record keeps its mode as a string;
// argRunModel is the counterpart for the int mode of fresh air.
Value argRunModelText(const Json::Value &arg) { return Value(std::to_string(sr_conv::runModel(EH::textOf(arg)))); }
Value runModelText(const Json::Value &arg)
{
    return Value(std::to_string(sr_conv::runModel(EH::textOf(arg["run_model"]))));
}
Value switchLockIsTrue(const Json::Value &arg) { return Value(EH::textOf(arg["switch_lock"]) == "true"); }
Value configSwitchLockIsTrue(const Json::Value &arg)
{
    // Indexing a const value by a missing name yields null, and so does indexing null, so an
    // absent lock_status does not add members or stop here.
    return Value(EH::textOf(arg["lock_status"]["switch_lock"]) == "true");
}
Value argTenths(const Json::Value &arg) { return tenths(arg); }
Value workAndRealTemperature(const Json::Value &arg)
{
    // Work temperature goes to target and real temperature to current, the order of
    // kFloorTargetCurrent.
    return pair(tenths(arg["work_temperature"]), tenths(arg["current_real_temperature"]));
}

Value argRunModel(const Json::Value &arg) { return Value(sr_conv::runModel(EH::textOf(arg))); }
// The fresh air status spells this key runModel, while the floor heating and fan coil reports use
// run_model.
Value runModelOf(const Json::Value &arg) { return Value(sr_conv::runModel(EH::textOf(arg["runModel"]))); }
Value argFreshAirFan(const Json::Value &arg)
{
    const std::string t = EH::textOf(arg);
    std::string fan;
    if (!sr_conv::freshAirFan(t, fan)) {
        LOGW("not support:%s.\n", t.c_str());
        // Null, not an empty text, stands for an unsupported speed, which keeps it apart from a
        // value to store.
        return Value();
    }
    return Value(fan);
}
// Reads a JSON boolean, unlike configSwitchLockIsTrue, which compares text for the same key path.
// The two are not interchangeable, since asBool refuses a string.
Value configSwitchLock(const Json::Value &arg) { return Value(arg["lock_status"]["switch_lock"].asBool()); }
Value speedText(const Json::Value &arg) { return Value(std::to_string(arg["speed"].asInt())); }
Value curTemperature(const Json::Value &arg) { return tenths(arg["cur_temperature"]); }
Value timeOffMinutes(const Json::Value &arg) { return Value(sr_conv::clockMinutes(EH::textOf(arg["time_off"]))); }
Value filterLifeUnraised(const Json::Value &arg)
{
    const long long alarm = arg["filterScreenAlarmTime"].asInt();
    // The subtraction is done in long long because it could overflow an int: 2000000000 minus
    // -2000000000 is 4000000000, which the next step limits to INT_MAX.
    const long long left = alarm - arg["filterScreenWorkTime"].asInt();
    // Two ints can differ by more than an int holds; keep the sign.
    const int clamped = left > INT_MAX ? INT_MAX : left < INT_MIN ? INT_MIN : static_cast<int>(left);
    // Narrowing alarm loses nothing, as it came from asInt. The difference stays negative here;
    // setFilterLife raises it to 0 only when storing.
    return pair(Value(static_cast<int>(alarm)), Value(clamped));
}

Value argFanCoilMode(const Json::Value &arg)
{
    const std::string t = EH::textOf(arg);
    std::string mode;
    if (!sr_conv::fanCoilMode(t, mode)) {
        LOGW("not support:%s.\n", t.c_str());
        return Value();
    }
    return Value(mode);
}
Value argFanCoilFan(const Json::Value &arg)
{
    const std::string t = EH::textOf(arg);
    std::string fan;
    if (!sr_conv::fanCoilFan(t, fan)) {
        LOGW("not support:%s.\n", t.c_str());
        return Value();
    }
    return Value(fan);
}
// This command carries its temperature as text, which tenths() could not convert. Text that is not
// a whole number throws out of the extractor.
Value argTextTenths(const Json::Value &arg) { return Value(sr_conv::tenthsText(numberOfText(EH::textOf(arg)))); }
// Fan coils take the lock from model_lock, where fresh air and floor heating read switch_lock.
Value modelLock(const Json::Value &arg) { return Value(arg["lock_status"]["model_lock"].asBool()); }
Value delaySwitchTask(const Json::Value &arg)
{
    // The reference stays valid for the whole function: it points into arg, or to jsoncpp's static
    // null value when the member is missing.
    const Json::Value &task = arg["timing_shutdown"];
    // Here enable is read as a number and turned into a boolean, so that it has the same kind as
    // the value from timingShutdown, which writes the same field.
    return pair(Value(sr_conv::clockMinutes(EH::textOf(task["time"]))), Value(task["enable"].asInt() != 0));
}
Value statusFanCoilMode(const Json::Value &arg)
{
    const std::string t = EH::textOf(arg["run_model"]);
    std::string mode;
    if (!sr_conv::fanCoilMode(t, mode))
        LOGW("not support mode:%s.\n", t.c_str());
    // Unlike argFanCoilMode, this returns a text even after the warning: mode as fanCoilMode left
    // it, having started out empty.
    return Value(mode);
}
Value statusFanCoilFan(const Json::Value &arg)
{
    const std::string t = EH::textOf(arg["fan_speed"]);
    std::string fan;
    if (!sr_conv::fanCoilFan(t, fan))
        LOGW("not support:%s.\n", t.c_str());
    return Value(fan);
}
Value timingShutdown(const Json::Value &arg)
{
    const Json::Value &task = arg["timing_shutdown"];
    return pair(Value(sr_conv::clockMinutes(EH::textOf(task["time"]))), Value(task["enable"].asBool()));
}
Value roomAndSetting(const Json::Value &arg)
{
    // Room temperature first, then the setting, to match kCoilCurrentTarget.
    return pair(tenths(arg["room_temperature"]), tenths(arg["setting_temperature"]));
}

// ---- Sensor debug lines ----------------------------------------------------

void judgeAlarm(const Value &b, const Value &a)
{
    // The old value comes first. asCString accepts only strings, so these debug functions fit only
    // rows whose field is a text member.
    LOGD("judge old alarm: %s, new alarm: %s", b.asCString(), a.asCString());
}
void judgeLevel(const Value &b, const Value &a)
{
    LOGD("judge old level: %s, new level: %s", b.asCString(), a.asCString());
}
void judgePower(const Value &b, const Value &a)
{
    LOGD("judge old power_style: %s, new power_style: %s", b.asCString(), a.asCString());
}
void judgeSound(const Value &b, const Value &a)
{
    LOGD("judge old sound: %s, new sound: %s", b.asCString(), a.asCString());
}

// ---- Tables ----------------------------------------------------------------

const Push Changed = Push::Changed;
const Push Always = Push::Always;
const Push Never = Push::Never;
const Object Shared = Object::Shared;
const Object Fresh = Object::Fresh;
// Stands in the switch and curtain rows in place of a fixed endpoint number.
const int Ch = kChannelEp;
// Fills the seven members after the opcode, for an opcode that is listed but derives, stores and
// pushes nothing. Changing the members of Row means changing this macro too.
#define NOTHING nullptr, nullptr, Never, {}, 0, Shared, nullptr

// Serves the one, two and three gang switches and the modular one alike.
const Row kSwitchRows[] = {
    // opcode   derived value  field       push     state item(s)                            ep  object
    {"SWITCH", argIsOn, &kSwitchOn, Changed, {{"State", flag<Switch, &Switch::on>}}, Ch, Shared, nullptr},
};

const Row kCurtainRows[] = {
    {"SWITCH", curtainOperate, &kCurtainMode, Changed, {{"Operate", text<Curtain, &Curtain::mode>}}, Ch, Shared,
     nullptr},
};

// Always, because a key press is an event and not a state: pressing key 2 twice gives "switch2"
// both times, and comparing would lose the second press.
const Row kScenePanelRows[] = {
    {"SHORTCUT_PANEL_ACTIVE", keyPressed, &kPanelNum, Always, {{"KeyValue", text<Panel, &Panel::num>}}, 1, Shared,
     nullptr},
};

// Shared by the door contact, body motion and water sensors. Alarm and battery arrive under
// different opcodes, so one report feeds one row.
const Row kSensorRows[] = {
    {"SENSOR_BOOL", argText, &kSensorAlarm, Changed, {{"Alarm", text<Sensor, &Sensor::alarm>}}, 1, Shared,
     judgeAlarm},
    {"SENSOR_BOOL_STATUS", batteryText, &kSensorBattery, Changed, {{"battery", text<Sensor, &Sensor::leftbattery>}},
     2, Shared, judgeLevel},
};

// Both rows have the same opcode, so a report has to run through every matching row and not stop
// at the first.
const Row kSosRows[] = {
    {"SOS_STATUS", alarmText, &kSensorAlarm, Changed, {{"Alarm", text<Sensor, &Sensor::alarm>}}, 1, Shared,
     judgeAlarm},
    {"SOS_STATUS", batteryText, &kSensorBattery, Changed, {{"battery", text<Sensor, &Sensor::leftbattery>}}, 2,
     Fresh, judgeLevel},
};

// One report updates four members, each compared by itself and sent on its own endpoint, 1 to 4. A
// battery change alone thus leaves the alarm unsent.
const Row kAlarmRows[] = {
    {"ZIGBEE_ALERTOR_STATUS", alarmText, &kSensorAlarm, Changed, {{"Alarm", text<Sensor, &Sensor::alarm>}}, 1,
     Shared, judgeAlarm},
    {"ZIGBEE_ALERTOR_STATUS", batteryText, &kSensorBattery, Changed,
     {{"battery", text<Sensor, &Sensor::leftbattery>}}, 2, Fresh, judgeLevel},
    {"ZIGBEE_ALERTOR_STATUS", powerText, &kSensorPower, Changed,
     {{"power_style", text<Sensor, &Sensor::power_style>}}, 3, Fresh, judgePower},
    {"ZIGBEE_ALERTOR_STATUS", soundText, &kSensorSound, Changed, {{"Sound", text<Sensor, &Sensor::sound>}}, 4, Fresh,
     judgeSound},
};

// The SET row has neither extractor nor field, so its FadeTime is the one already in the record,
// as last stored by the GET row.
const Row kDimmerRows[] = {
    {"DIMMABLE_LIGHT_STATUS", onFlag, &kDimmerOn, Changed, {{"On", flag<Dimmer, &Dimmer::on>}}, 1, Shared, nullptr},
    {"DIMMABLE_LIGHT_STATUS", brightness, &kDimmerBrightness, Changed,
     {{"Brightness", text<Dimmer, &Dimmer::brightness>}}, 2, Fresh, nullptr},
    {"GET_DIMMABLE_LIGHT_CONFIG", fadeTime, &kDimmerTime, Always, {{"FadeTime", text<Dimmer, &Dimmer::time>}}, 4,
     Shared, nullptr},
    {"SET_DIMMABLE_LIGHT_CONFIG", nullptr, nullptr, Always, {{"FadeTime", text<Dimmer, &Dimmer::time>}}, 4, Shared,
     nullptr},
};

// Both items travel together on endpoint 4, so a set command that changes only the target also
// sends the last stored current temperature.
const Item kFloorTemperature = {"Temperature", text<Floor, &Floor::target>};
const Item kFloorCurrent = {"Current_Temperature", text<Floor, &Floor::current>};

// Rows for single commands and settings push Always, so that each is answered even when the value
// stays the same; the FLOOR_HEATING_DEV_STATUS rows push only what changed.
const Row kFloorHeatingRows[] = {
    {"SWITCH", argIsOn, &kFloorOn, Always, {{"On", flag<Floor, &Floor::on>}}, 1, Shared, nullptr},
    {"SET_WORK_MODEL", argRunModelText, &kFloorMode, Always, {{"Mode", text<Floor, &Floor::mode>}}, 2, Shared,
     nullptr},
    {"FLOOR_HEATING_SET_LOCK_STATUS", switchLockIsTrue, &kFloorLock, Always,
     {{"SwitchChildLock", flag<Floor, &Floor::childLockSwitch>}}, 3, Shared, nullptr},
    {"FLOOR_HEATING_GET_CONFIG_ARGS", configSwitchLockIsTrue, &kFloorLock, Always,
     {{"SwitchChildLock", flag<Floor, &Floor::childLockSwitch>}}, 3, Shared, nullptr},
    {"SET_WORK_TEMPERATURE", argTenths, &kFloorTarget, Always, {kFloorTemperature, kFloorCurrent}, 4, Shared,
     nullptr},
    {"FLOOR_HEATING_DEV_STATUS", onFlag, &kFloorOn, Changed, {{"On", flag<Floor, &Floor::on>}}, 1, Shared, nullptr},
    {"FLOOR_HEATING_DEV_STATUS", runModelText, &kFloorMode, Changed, {{"Mode", text<Floor, &Floor::mode>}}, 2, Fresh,
     nullptr},
    {"FLOOR_HEATING_DEV_STATUS", workAndRealTemperature, &kFloorTargetCurrent, Changed,
     {kFloorTemperature, kFloorCurrent}, 4, Fresh, nullptr},
    {"SETUP_NODE", NOTHING},
};

// Endpoints follow the cloud item and not the row order: temperature is 6, time-off 5, filter life
// 8. The filter row compares the total and the unraised left time but sends the stored one, so
// 1000 minus 1200 goes out as 0.
const Row kFreshAirRows[] = {
    {"FRESH_AIR_SWITCH", argIsOn, &kAirOn, Always, {{"On", flag<FreshAir, &FreshAir::on>}}, 1, Shared, nullptr},
    {"FRESH_AIR_RUN_MODEL", argRunModel, &kAirMode, Always, {{"Mode", decimal<FreshAir, &FreshAir::mode>}}, 2, Fresh,
     nullptr},
    {"FRESH_AIR_SPEED_SET", argFreshAirFan, &kAirFan, Always, {{"Wind_num", text<FreshAir, &FreshAir::fan>}}, 3,
     Fresh, nullptr},
    {"FRESH_AIR_CONFIG_ARGS_PUSH", configSwitchLock, &kAirLock, Always,
     {{"SwitchChildLock", flag<FreshAir, &FreshAir::childLockSwitch>}}, 4, Shared, nullptr},
    {"FRESH_AIR_GET_CONFIG_ARGS", configSwitchLock, &kAirLock, Always,
     {{"SwitchChildLock", flag<FreshAir, &FreshAir::childLockSwitch>}}, 4, Shared, nullptr},
    {"LARGO_FRESH_AIR_STATUS", onFlag, &kAirOn, Changed, {{"On", flag<FreshAir, &FreshAir::on>}}, 1, Shared,
     nullptr},
    {"LARGO_FRESH_AIR_STATUS", runModelOf, &kAirMode, Changed, {{"Mode", decimal<FreshAir, &FreshAir::mode>}}, 2,
     Fresh, nullptr},
    {"LARGO_FRESH_AIR_STATUS", speedText, &kAirFan, Changed, {{"Wind_num", text<FreshAir, &FreshAir::fan>}}, 3,
     Fresh, nullptr},
    {"LARGO_FRESH_AIR_STATUS", curTemperature, &kAirCurrent, Changed,
     {{"Current_Temperature", text<FreshAir, &FreshAir::current>}}, 6, Fresh, nullptr},
    {"LARGO_FRESH_AIR_STATUS", timeOffMinutes, &kAirDowntime, Changed,
     {{"Time_AutoOff", decimal<FreshAir, &FreshAir::downtime>}}, 5, Shared, nullptr},
    {"LARGO_FRESH_AIR_STATUS", filterLifeUnraised, &kAirFilterLife, Changed,
     {{"LeftTime_FilterElement", decimal<FreshAir, &FreshAir::leftTime>}}, 8, Fresh, nullptr},
    {"SETUP_NODE", NOTHING},
    {"FRESH_AIR_SET_FILTER_SCREEN_TIME", NOTHING},
    {"FRESH_AIR_SET_LOCK_STATUS", NOTHING},
};

const Item kCoilTemperature = {"Temperature", text<FanCoil, &FanCoil::target>};
const Item kCoilCurrent = {"Current_Temperature", text<FanCoil, &FanCoil::current>};

// Time_AutoOff sends only downtime, yet its field also holds enable, so a status report in which
// just enable flips still sends the item. The temperature rows show both values, although
// FAN_COIL_SET_TEMPERATURE stores only the target.
const Row kFanCoilRows[] = {
    {"SWITCH", argIsOn, &kCoilOn, Always, {{"On", flag<FanCoil, &FanCoil::on>}}, 1, Shared, nullptr},
    {"FAN_COIL_SET_RUN_MODEL", argFanCoilMode, &kCoilMode, Always, {{"Pattern", text<FanCoil, &FanCoil::mode>}}, 2,
     Shared, nullptr},
    {"FAN_COIL_SET_FUN_SPEED", argFanCoilFan, &kCoilFan, Always, {{"Wind_num", text<FanCoil, &FanCoil::fan>}}, 3,
     Shared, nullptr},
    {"FAN_COIL_SET_TEMPERATURE", argTextTenths, &kCoilTarget, Always, {kCoilTemperature, kCoilCurrent}, 6, Shared,
     nullptr},
    {"FAN_COIL_CONFIG_ARGS_PUSH", modelLock, &kCoilLock, Always,
     {{"SwitchChildLock", flag<FanCoil, &FanCoil::childLockSwitch>}}, 4, Shared, nullptr},
    {"FAN_COIL_GET_CONFIG_ARGS", modelLock, &kCoilLock, Always,
     {{"SwitchChildLock", flag<FanCoil, &FanCoil::childLockSwitch>}}, 4, Shared, nullptr},
    {"FAN_COIL_SET_DELAY_SWITCH_TASK", delaySwitchTask, &kCoilDowntimeEnable, Always,
     {{"Time_AutoOff", decimal<FanCoil, &FanCoil::downtime>}}, 5, Shared, nullptr},
    {"FAN_COIL_STATUS", onFlag, &kCoilOn, Changed, {{"On", flag<FanCoil, &FanCoil::on>}}, 1, Shared, nullptr},
    {"FAN_COIL_STATUS", statusFanCoilMode, &kCoilMode, Changed, {{"Pattern", text<FanCoil, &FanCoil::mode>}}, 2,
     Shared, nullptr},
    {"FAN_COIL_STATUS", statusFanCoilFan, &kCoilFan, Changed, {{"Wind_num", text<FanCoil, &FanCoil::fan>}}, 3,
     Shared, nullptr},
    {"FAN_COIL_STATUS", timingShutdown, &kCoilDowntimeEnable, Changed,
     {{"Time_AutoOff", decimal<FanCoil, &FanCoil::downtime>}}, 5, Shared, nullptr},
    {"FAN_COIL_STATUS", roomAndSetting, &kCoilCurrentTarget, Changed, {kCoilTemperature, kCoilCurrent}, 6, Shared,
     nullptr},
    {"SETUP_NODE", NOTHING},
    {"FAN_COIL_SET_LOCK_STATUS", NOTHING},
};

#undef NOTHING

}

using sr_tables::RecordClass;

// The record class must be the one the rows' fields and items cast to. std::size takes the count
// from the array, so an added row is included without further edits.
const Translation kSwitch = {"switch", RecordClass::Switch, kSwitchRows, std::size(kSwitchRows), false};
const Translation kCurtain = {"curtain", RecordClass::Curtain, kCurtainRows, std::size(kCurtainRows), false};
const Translation kScenePanel = {"scene panel", RecordClass::ScenePanel, kScenePanelRows, std::size(kScenePanelRows),
                                 false};
const Translation kSensor = {"sensor", RecordClass::Sensor, kSensorRows, std::size(kSensorRows), false};
// Has rows of its own but the Sensor record class, since its fields are those of kSensorRows; the
// sound and light alarm does the same.
const Translation kSosButton = {"sos button", RecordClass::Sensor, kSosRows, std::size(kSosRows), false};
const Translation kSoundLightAlarm = {"sound and light alarm", RecordClass::Sensor, kAlarmRows, std::size(kAlarmRows),
                                      false};
const Translation kDimmer = {"dimmer", RecordClass::DimmerLightPanel, kDimmerRows, std::size(kDimmerRows), false};
const Translation kFloorHeating = {"floor heating", RecordClass::WaterElectricHeating, kFloorHeatingRows,
                                   std::size(kFloorHeatingRows), true};
const Translation kFreshAir = {"fresh air", RecordClass::LargoFreshAir, kFreshAirRows, std::size(kFreshAirRows),
                               false};
const Translation kFanCoil = {"fan coil", RecordClass::ConditionerPanel, kFanCoilRows, std::size(kFanCoilRows),
                              false};

namespace {
// A new Translation has to be added here as well, or allTranslations will not list it; product
// definitions point to theirs directly.
const Translation *const kTranslations[] = {&kSwitch,       &kCurtain,  &kScenePanel, &kSensor,
                                            &kSosButton,    &kSoundLightAlarm, &kDimmer, &kFloorHeating,
                                            &kFreshAir,     &kFanCoil};
}

const Translation *const *allTranslations(std::size_t &count)
{
    count = std::size(kTranslations);
    return kTranslations;
}

namespace {
template <class Translations>
std::set<std::string> opcodesOf(const Translations &translations)
{
    std::set<std::string> opcodes;
    for (const Translation *t : translations)
        for (const Row &r : *t)
            opcodes.insert(r.opcode);
    return opcodes;
}
}

std::set<std::string> rowOpcodes(std::initializer_list<const Translation *> translations)
{
    return opcodesOf(translations);
}

std::set<std::string> rowOpcodes()
{
    return opcodesOf(kTranslations);
}
}
