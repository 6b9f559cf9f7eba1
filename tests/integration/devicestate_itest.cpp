// Device state end to end: the hub simulator pushes reports for devices of
// the sample home and a subscriber on the real broker sees the exact bytes
// the daemon publishes on T + "/devicestatechange", report by report.
#include "gateway_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

// Feeds a table of hub reports to a running gateway and compares the complete list of payloads
// published after each one. Every Family becomes one parameterised test with its own gateway, and
// its reports run in order against the same daemon, so what a row must produce depends on the rows
// before it. For each row the test builds the expected payloads from the node's device and the
// state texts, clears the watcher, pushes the report, and passes a barrier before comparing.
// Missing, extra and reordered messages therefore all fail.
struct Device {
    const char *sn;
    const char *modelId;
};

// The sample home's channels by node id.
const std::map<std::string, Device> &devicesByNode()
{
    // Built on the first call and returned by reference, so find() and end() taken from separate
    // calls belong to the same map and may be compared. Returning a copy would break that.
    static const std::map<std::string, Device> nodes = {
        {"11", {"00124B001CA1B201", "APAK02"}}, {"13", {"00124B001CA1B202", "APAK03"}},
        {"16", {"00124B001CA1B203", "APAK04"}}, {"18", {"00124B001CA1B204", "400201"}},
        {"19", {"00124B001CA1B205", "410100"}}, {"21", {"00124B001CA1B206", "410200"}},
        {"22", {"00124B001CA1B207", "420100"}}, {"23", {"00124B001CA1B208", "430100"}},
        {"24", {"00124B001CA1B209", "440100"}}, {"25", {"00124B001CA1B20A", "440200"}},
        {"26", {"00124B001CA1B20B", "440300"}}, {"27", {"00124B001CA1B20C", "440400"}},
        {"28", {"00124B001CA1B20D", "440500"}}, {"29", {"00124B001CA1B20E", "450100"}},
        {"30", {"00124B001CA1B20F", "450101"}}, {"31", {"00124B001CA1B210", "450200"}},
        {"32", {"00124B001CA1B211", "450300"}}, {"33", {"00124B001CA1B212", "450301"}},
    };
    return nodes;
}

// One hub report and the messages it must produce, in order: endpoint and
// state object (JSON text). A log text, when given, must follow the report.
struct Report {
    // Key into devicesByNode(). A node missing there, such as "999", is allowed only in a row
    // without pushes, because no message could be built for it.
    const char *node;
    const char *opcode;
    // JSON text, parsed before it is pushed: a string needs its own inner quotes, as in "\"OFF\"",
    // while "30" becomes a number.
    const char *arg;
    // The order counts, and an empty list is a claim of its own: the report must publish nothing
    // on the topic.
    std::vector<std::pair<int, const char *>> pushes;
    // Rows that leave it out get null, which skips the log check.
    const char *log = nullptr;
};

struct Family {
    // Also the suffix of the test's name, so it must be unique among the families and hold only
    // letters, digits or underscores.
    const char *label;
    std::vector<Report> reports;
};

// Builds the payload as the daemon must send it. Json::Value keeps object keys sorted, so the
// order of the assignments does not matter: node 13 with endpoint 2 and {"State":"0"} gives
// dev_ep_id 2, dev_id "00124B001CA1B202", dev_type "APAK03", gw_id, then state.
std::string expectedMessage(const std::string &gwId, const Device &dev, int ep, const char *stateJson)
{
    Json::Value msg(Json::objectValue);
    msg["gw_id"] = gwId;
    msg["dev_id"] = dev.sn;
    msg["dev_type"] = dev.modelId;
    msg["dev_ep_id"] = ep;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a malformed state text is
    // recorded as a failure and the building goes on.
    EXPECT_TRUE(EH::parseJson(stateJson, msg["state"])) << stateJson;
    return Gateway::compact(msg);
}

// Adding, removing or moving a row can change what later rows of its family must produce. In
// FreshAir the second report brings speed 3 and time_off "01:30", expected as "3" and 1 * 60 + 30
// = "90"; the third repeats both, so only its four other changes are listed. Not every opcode
// drops repeats: SET_WORK_MODEL with "AUTO" is expected twice in a row. Temperatures are expected
// in tenths, so 26.5 becomes "265".
const Family kFamilies[] = {
    {"Switch",
     {
         {"11", "SWITCH", "\"OFF\"", {{1, R"({"State":"0"})"}}},
         {"11", "SWITCH", "\"OFF\"", {}},
         {"11", "SWITCH", "\"ON\"", {{1, R"({"State":"1"})"}}},
         // Gangs are endpoints of one cloud device.
         {"13", "SWITCH", "\"OFF\"", {{2, R"({"State":"0"})"}}},
         {"13", "SWITCH", "\"OFF\"", {}},
         {"16", "SWITCH", "\"ON\"", {{3, R"({"State":"1"})"}}},
         {"18", "SWITCH", "\"ON\"", {{2, R"({"State":"1"})"}}},
         // An argument of the wrong type abandons the report.
         {"11", "SWITCH", R"({"state":"OFF"})", {}},
         {"11", "SETUP_NODE", R"({"name":"x"})", {}},
     }},
    {"Curtain",
     {
         {"19", "SWITCH", "\"CLOSE\"", {{1, R"({"Operate":"0"})"}}},
         {"19", "SWITCH", "\"CLOSE\"", {}},
         {"19", "SWITCH", "\"HALF\"", {{1, R"({"Operate":""})"}}},
         {"19", "SWITCH", "\"HALF\"", {}},
         {"21", "SWITCH", "\"OPEN\"", {{2, R"({"Operate":"1"})"}}},
     }},
    {"ScenePanel",
     {
         // Every key press is sent, also a repeated one.
         {"22", "SHORTCUT_PANEL_ACTIVE", "\"3\"", {{1, R"({"KeyValue":"switch3"})"}}},
         {"22", "SHORTCUT_PANEL_ACTIVE", "\"3\"", {{1, R"({"KeyValue":"switch3"})"}}},
     }},
    {"Sensors",
     {
         {"24", "SENSOR_BOOL", "\"1\"", {{1, R"({"Alarm":"1"})"}}},
         {"24", "SENSOR_BOOL", "\"1\"", {}},
         {"24", "SENSOR_BOOL_STATUS", R"({"battery":"80"})", {{2, R"({"battery":"80"})"}}},
         {"24", "SENSOR_BOOL_STATUS", R"({"battery":"80"})", {}},
         {"25", "SENSOR_BOOL", "\"1\"", {{1, R"({"Alarm":"1"})"}}},
         {"25", "SENSOR_BOOL_STATUS", R"({"battery":"85"})", {}},
         {"28", "SENSOR_BOOL_STATUS", R"({"battery":"60"})", {{2, R"({"battery":"60"})"}}},
         {"28", "SENSOR_BOOL", "\"0\"", {}},
         {"28", "POWER_NOTIFY", R"({"battery":"10"})", {}},
     }},
    {"SosButton",
     {
         // Alarm on the shared object, battery on a fresh one.
         {"27", "SOS_STATUS", R"({"alarm":"1","battery":"90"})", {{1, R"({"Alarm":"1"})"}, {2, R"({"battery":"90"})"}}},
         {"27", "SOS_STATUS", R"({"alarm":"1","battery":"90"})", {}},
         {"27", "SOS_STATUS", R"({"alarm":"0","battery":"90"})", {{1, R"({"Alarm":"0"})"}}},
     }},
    {"SoundLightAlarm",
     {
         {"26", "ZIGBEE_ALERTOR_STATUS", R"({"alarm":"1","battery":"100","power":"1","sound":"1"})",
          {{1, R"({"Alarm":"1"})"}, {4, R"({"Sound":"1"})"}}},
         {"26", "ZIGBEE_ALERTOR_STATUS", R"({"alarm":"1","battery":"100","power":"1","sound":"1"})", {}},
         {"26", "ZIGBEE_ALERTOR_STATUS", R"({"alarm":"1","battery":"50","power":"0","sound":"1"})",
          {{2, R"({"battery":"50"})"}, {3, R"({"power_style":"0"})"}}},
     }},
    {"Dimmer",
     {
         {"23", "DIMMABLE_LIGHT_STATUS", R"({"on":false,"bri":50})", {{1, R"({"On":"0"})"}, {2, R"({"Brightness":"50"})"}}},
         {"23", "DIMMABLE_LIGHT_STATUS", R"({"on":false,"bri":50})", {}},
         {"23", "DIMMABLE_LIGHT_STATUS", R"({"on":true,"bri":50})", {{1, R"({"On":"1"})"}}},
         {"23", "GET_DIMMABLE_LIGHT_CONFIG", R"({"softOnValue":25})", {{4, R"({"FadeTime":"2"})"}}},
         // The stored fade time, whatever the argument says.
         {"23", "SET_DIMMABLE_LIGHT_CONFIG", R"({"softOnValue":90})", {{4, R"({"FadeTime":"2"})"}}},
         {"23", "ADJUST_LUMINANCE", "30", {}},
     }},
    {"FloorHeating",
     {
         // 22 and 20.5 are the stored 220 and 205 tenths.
         {"32", "FLOOR_HEATING_DEV_STATUS",
          R"({"on":true,"run_model":"MANUAL","work_temperature":22,"current_real_temperature":20.5})", {}},
         {"32", "FLOOR_HEATING_DEV_STATUS",
          R"({"on":false,"run_model":"AUTO","work_temperature":23,"current_real_temperature":20.5})",
          {{1, R"({"On":"0"})"}, {2, R"({"Mode":"1"})"}, {4, R"({"Current_Temperature":"205","Temperature":"230"})"}}},
         {"32", "SET_WORK_MODEL", "\"MANUAL\"", {{2, R"({"Mode":"0"})"}}},
         {"32", "SET_WORK_MODEL", "\"AUTO\"", {{2, R"({"Mode":"1"})"}}},
         {"32", "SET_WORK_MODEL", "\"AUTO\"", {{2, R"({"Mode":"1"})"}}},
         {"32", "SWITCH", "\"ON\"", {{1, R"({"On":"1"})"}}},
         {"32", "SET_WORK_TEMPERATURE", "25", {{4, R"({"Current_Temperature":"205","Temperature":"250"})"}}},
         {"32", "FLOOR_HEATING_SET_LOCK_STATUS", R"({"switch_lock":"true"})", {{3, R"({"SwitchChildLock":"1"})"}}},
         {"32", "FLOOR_HEATING_GET_CONFIG_ARGS", R"({"lock_status":{"switch_lock":"false"}})",
          {{3, R"({"SwitchChildLock":"0"})"}}},
         {"32", "FAN_COIL_STATUS", R"({"on":true})", {}, "opcode:FAN_COIL_STATUS not handle handleDeviceStatusChanged."},
         {"33", "SWITCH", "\"ON\"", {{1, R"({"On":"1"})"}}},
     }},
    {"FreshAir",
     {
         {"31", "LARGO_FRESH_AIR_STATUS",
          R"({"on":true,"speed":2,"runModel":"AUTO","cur_temperature":23.5,"time_off":"00:00",
              "filterScreenAlarmTime":4000,"filterScreenWorkTime":1200})",
          {}},
         {"31", "LARGO_FRESH_AIR_STATUS",
          R"({"on":true,"speed":3,"runModel":"AUTO","cur_temperature":23.5,"time_off":"01:30",
              "filterScreenAlarmTime":4000,"filterScreenWorkTime":1200})",
          {{3, R"({"Wind_num":"3"})"}, {5, R"({"Time_AutoOff":"90"})"}}},
         {"31", "LARGO_FRESH_AIR_STATUS",
          R"({"on":false,"speed":3,"runModel":"MANUAL","cur_temperature":24,"time_off":"01:30",
              "filterScreenAlarmTime":100,"filterScreenWorkTime":150})",
          {{1, R"({"On":"0"})"}, {2, R"({"Mode":"0"})"}, {6, R"({"Current_Temperature":"240"})"},
           {8, R"({"LeftTime_FilterElement":"0"})"}}},
         // A filter worked past its alarm time is sent with every report.
         {"31", "LARGO_FRESH_AIR_STATUS",
          R"({"on":false,"speed":3,"runModel":"MANUAL","cur_temperature":24,"time_off":"01:30",
              "filterScreenAlarmTime":100,"filterScreenWorkTime":150})",
          {{8, R"({"LeftTime_FilterElement":"0"})"}}},
         {"31", "FRESH_AIR_SWITCH", "\"ON\"", {{1, R"({"On":"1"})"}}},
         {"31", "FRESH_AIR_RUN_MODEL", "\"AUTO\"", {{2, R"({"Mode":"1"})"}}},
         {"31", "FRESH_AIR_SPEED_SET", "\"LOW\"", {{3, R"({"Wind_num":"1"})"}}},
         {"31", "FRESH_AIR_SPEED_SET", "\"TURBO\"", {{3, R"({"Wind_num":"1"})"}}, "not support:TURBO."},
         {"31", "FRESH_AIR_CONFIG_ARGS_PUSH", R"({"lock_status":{"switch_lock":true}})",
          {{4, R"({"SwitchChildLock":"1"})"}}},
         {"31", "FRESH_AIR_GET_CONFIG_ARGS", R"({"lock_status":{"switch_lock":false}})",
          {{4, R"({"SwitchChildLock":"0"})"}}},
         {"31", "FRESH_AIR_SET_LOCK_STATUS", R"({"switch_lock":true})", {}},
         {"31", "FRESH_AIR_SET_FILTER_SCREEN_TIME", "100", {}},
     }},
    {"FanCoil",
     {
         // Every push of the status report uses the shared object, so the
         // temperature push also carries the power item before it.
         {"29", "FAN_COIL_STATUS",
          R"({"on":false,"fan_speed":"AUTO","room_temperature":25.5,"setting_temperature":27,"run_model":"COLD",
              "timing_shutdown":{"time":"00:00","enable":false}})",
          {{1, R"({"On":"0"})"}, {6, R"({"Current_Temperature":"255","On":"0","Temperature":"270"})"}}},
         {"29", "FAN_COIL_STATUS",
          R"({"on":false,"fan_speed":"AUTO","room_temperature":25.5,"setting_temperature":27,"run_model":"COLD",
              "timing_shutdown":{"time":"00:00","enable":false}})",
          {}},
         {"29", "FAN_COIL_STATUS",
          R"({"on":false,"fan_speed":"HIGH","room_temperature":25.5,"setting_temperature":27,"run_model":"HOT",
              "timing_shutdown":{"time":"02:15","enable":true}})",
          {{2, R"({"Pattern":"2"})"},
           {3, R"({"Pattern":"2","Wind_num":"3"})"},
           {5, R"({"Pattern":"2","Time_AutoOff":"135","Wind_num":"3"})"}}},
         {"29", "FAN_COIL_SET_TEMPERATURE", "\"26.5\"", {{6, R"({"Current_Temperature":"255","Temperature":"265"})"}}},
         {"29", "FAN_COIL_SET_RUN_MODEL", "\"AUTO\"", {{2, R"({"Pattern":"2"})"}}, "not support:AUTO."},
         {"29", "FAN_COIL_SET_FUN_SPEED", "\"LOW\"", {{3, R"({"Wind_num":"1"})"}}},
         {"29", "SWITCH", "\"ON\"", {{1, R"({"On":"1"})"}}},
         {"29", "FAN_COIL_CONFIG_ARGS_PUSH", R"({"lock_status":{"model_lock":true}})",
          {{4, R"({"SwitchChildLock":"1"})"}}},
         {"29", "FAN_COIL_SET_DELAY_SWITCH_TASK", R"({"timing_shutdown":{"time":"00:45","enable":1}})",
          {{5, R"({"Time_AutoOff":"45"})"}}},
         {"29", "FAN_COIL_SET_LOCK_STATUS", R"({"model_lock":true})", {}},
         // The wired controller shares the family.
         {"30", "FAN_COIL_STATUS",
          R"({"on":true,"fan_speed":"MID","room_temperature":27,"setting_temperature":24.5,"run_model":"HOT",
              "timing_shutdown":{"time":"01:30","enable":true}})",
          {{1, R"({"On":"1"})"}}},
         {"30", "FAN_COIL_GET_CONFIG_ARGS", R"({"lock_status":{"model_lock":false}})",
          {{4, R"({"SwitchChildLock":"0"})"}}},
     }},
    {"Unroutable",
     {
         {"999", "SWITCH", "\"ON\"", {}, "nodeid:999 not in nodeId2channelMap."},
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Family.
// Without it, a parameter would be printed as raw bytes.
void PrintTo(const Family &f, std::ostream *os) { *os << f.label; }

// Holds no state: the gateway is created in the test body, so nothing a family leaves in its
// daemon reaches the next one.
class DeviceState : public ::testing::TestWithParam<Family>
{
};

TEST_P(DeviceState, EachReportPublishesExactlyItsMessages)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    // Comes before the first row, since a state change published late in start-up would be counted
    // as that row's output.
    ASSERT_TRUE(steps::settle(gw)) << gw.daemon->stderrText();
    const std::string topic = gw.T() + "/devicestatechange";
    for (const Report &r : GetParam().reports) {
        // Lasts for one pass of the loop and names the row in any failure, which the line number
        // alone could not do.
        SCOPED_TRACE(std::string(r.opcode) + " " + r.arg + " to node " + r.node);
        Json::Value arg;
        ASSERT_TRUE(EH::parseJson(r.arg, arg));
        std::vector<std::string> want;
        // May be end() for an unknown node. It is dereferenced only inside the loop below, after
        // the check there, and a row without pushes never enters that loop.
        auto dev = devicesByNode().find(r.node);
        for (const auto &p : r.pushes) {
            ASSERT_NE(devicesByNode().end(), dev);
            want.push_back(expectedMessage(gw.gwId(), dev->second, p.first, p.second));
        }
        // Both the clearing and the log position must precede the push, or the row's own messages
        // could be thrown away and its log text overlooked.
        gw.cloud->clear();
        size_t logFrom = gw.daemon->stderrSize();
        ASSERT_TRUE(gw.hub->push(r.opcode, r.node, arg)["ok"].asBool());
        // The result is ignored because the comparison below reports a shortfall together with the
        // payloads. For a silent row the wanted count is 0, so this wait proves nothing and the
        // barrier has to show that no message came.
        gw.waitOn("/devicestatechange", want.size(), 10000);
        // Whatever the report sends has arrived once the barrier has.
        ASSERT_TRUE(steps::cloudBarrier(gw)) << gw.daemon->stderrText();
        // EXPECT rather than ASSERT: after a wrong list the remaining rows still run, though their
        // results may suffer from the same deviation.
        EXPECT_EQ(want, steps::payloads(gw.on("/devicestatechange")));
        if (r.log) {
            // The timeout is 0 because the barrier has already passed, so the text must be there
            // by now. Searching from logFrom keeps an earlier row's text from counting.
            EXPECT_TRUE(gw.daemon->waitForLog(r.log, 0, logFrom));
        }
    }
    // Catches a daemon that ended after the last row's checks had passed.
    EXPECT_TRUE(gw.daemon->running());
}

// The lambda replaces the default numeric suffix with the label, giving names such as
// Families/DeviceState.EachReportPublishesExactlyItsMessages/Curtain, so one family can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Families, DeviceState, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.label); });

} // namespace
