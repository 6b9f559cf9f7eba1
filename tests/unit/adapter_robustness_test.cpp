// The adapter under hostile hub messages and cloud commands, seeded and
// reproducible: the sample home's real messages, structurally mutated and
// interleaved with valid ones, in the order a hub sends them (login, device
// list, synchronisation, then pushes). Nothing may crash, and afterwards a
// valid state report, a valid join command and a valid removal must still be
// handled exactly as on a fresh adapter.
#include "adapter_fixture.h"
#include "RandomInput.h"
#include "sample_home_messages.h"

#include <cstdio>
#include <set>

using namespace adaptertest;

namespace {

// Feeds one adapter a long random mix of hub messages and cloud commands, many of them mutated,
// and checks at intervals that it still works. randomPush picks each step and hands it to send,
// join, login or cloud; expectStillWorks then takes a new device through login, report, join
// command and removal and compares the resulting traffic with fixed expectations. The adapter is
// kept between steps and checks, so whatever the random input leaves behind is present when the
// next check runs. Each step draws from the same Rng, so one draw added or removed changes the
// rest of the run.
struct Shape {
    const char *opcode;
    std::vector<std::string> nodes; // node ids the report belongs to
    std::vector<const char *> args; // JSON texts of realistic arguments
};

// Node ids grouped by the device family whose opcodes use them. shapes() refers to these groups,
// so that most random reports land on a node of their own family.
const std::vector<std::string> kSwitchNodes = {"11", "12", "13", "14", "15", "16", "17", "18"};
const std::vector<std::string> kCurtainNodes = {"19", "20", "21"};
const std::vector<std::string> kSensorNodes = {"24", "25", "28"};
const std::vector<std::string> kFanCoilNodes = {"29", "30"};
const std::vector<std::string> kFreshAirNodes = {"31"};
const std::vector<std::string> kFloorNodes = {"32", "33"};
const std::vector<std::string> kUnitNodes = {"101", "102", "103", "201", "202"};

// Each status text has a second version with other values, here on true against false and AUTO
// against HIGH, so picking between them produces real state changes and not only repeats.
const char kFanCoilStatus[] =
    R"({"on":true,"fan_speed":"AUTO","room_temperature":25.5,"setting_temperature":26,"run_model":"COLD",)"
    R"("timing_shutdown":{"time":"00:00","enable":false},"lock_status":{"model_lock":false}})";
const char kFanCoilStatus2[] =
    R"({"on":false,"fan_speed":"HIGH","room_temperature":27,"setting_temperature":24.5,"run_model":"HOT",)"
    R"("timing_shutdown":{"time":"01:30","enable":true},"lock_status":{"model_lock":true}})";
const char kFreshAirStatus[] =
    R"({"on":true,"speed":2,"runModel":"AUTO","cur_temperature":23.5,"time_off":"00:00",)"
    R"("filterScreenAlarmTime":4000,"filterScreenWorkTime":1200,"lock_status":{"switch_lock":false}})";
// The filter's work time of 4100 lies above its alarm time of 4000, while the first text has 1200
// below it, so both sides of that limit occur.
const char kFreshAirStatus2[] =
    R"({"on":false,"speed":3,"runModel":"MANUAL","cur_temperature":19,"time_off":"02:15",)"
    R"("filterScreenAlarmTime":4000,"filterScreenWorkTime":4100,"lock_status":{"switch_lock":true}})";
// The lock flag is the string "true" or "false" here, whereas the fan coil and fresh air texts
// carry a JSON boolean.
const char kFloorStatus[] =
    R"({"on":true,"run_model":"MANUAL","work_temperature":22,"current_real_temperature":20.5,)"
    R"("lock_status":{"switch_lock":"false"}})";
const char kFloorStatus2[] =
    R"({"on":false,"run_model":"AUTO","work_temperature":18,"current_real_temperature":17,)"
    R"("lock_status":{"switch_lock":"true"}})";
const char kUnitStatus[] =
    R"({"online":true,"on":true,"roomTemperature":26,"settingTemperature":24,"runModel":"COLD","fanSpeed":"LOW"})";
const char kUnitStatus2[] =
    R"({"online":false,"on":false,"roomTemperature":30,"settingTemperature":25,"runModel":"DEHUMIDIFICATION",)"
    R"("fanSpeed":"HIGH"})";

// Every device-state opcode and the two unit opcodes with arguments of the
// shape their families send.
const std::vector<Shape> &shapes()
{
    // Built on the first call and kept, so references to a Shape stay valid. Each argument is
    // parsed as JSON, so a string needs its own quotes: "\"ON\"" is a string, 26.5 a number. An
    // opcode may have only one entry; further arguments go into its list.
    static const std::vector<Shape> s = {
        {"SWITCH", {"11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "29", "30", "32", "33"},
         {"\"ON\"", "\"OFF\"", "\"OPEN\"", "\"CLOSE\"", "\"STOP\""}},
        {"SETUP_NODE", {"11", "19", "23", "29", "31", "32"},
         {R"({"name":"hall","device_icon":"a_1","device_pos":"1","room_id":"1"})"}},
        {"SHORTCUT_PANEL_ACTIVE", {"22"}, {"\"1\"", "\"2\"", "\"4\""}},
        {"FRESH_AIR_RUN_MODEL", kFreshAirNodes, {"\"MANUAL\"", "\"AUTO\""}},
        {"FRESH_AIR_SWITCH", kFreshAirNodes, {"\"ON\"", "\"OFF\""}},
        {"FRESH_AIR_SPEED_SET", kFreshAirNodes, {"\"LOW\"", "\"MID\"", "\"HIGH\""}},
        {"FRESH_AIR_SET_FILTER_SCREEN_TIME", kFreshAirNodes, {R"({"filterScreenAlarmTime":4000})"}},
        {"FRESH_AIR_CONFIG_ARGS_PUSH", kFreshAirNodes,
         {R"({"lock_status":{"switch_lock":true}})", R"({"lock_status":{"switch_lock":false}})"}},
        {"FRESH_AIR_GET_CONFIG_ARGS", kFreshAirNodes, {R"({"lock_status":{"switch_lock":true}})"}},
        {"LARGO_FRESH_AIR_STATUS", kFreshAirNodes, {kFreshAirStatus, kFreshAirStatus2}},
        {"FRESH_AIR_SET_LOCK_STATUS", kFreshAirNodes, {R"({"switch_lock":true})"}},
        {"SENSOR_BOOL", kSensorNodes, {"\"0\"", "\"1\""}},
        {"POWER_NOTIFY", {"24", "25", "26", "27", "28"}, {R"({"battery":"80"})"}},
        {"SENSOR_BOOL_STATUS", kSensorNodes, {R"({"battery":"80"})", R"({"battery":"35"})"}},
        {"SOS_STATUS", {"27"}, {R"({"alarm":"1","battery":"90"})", R"({"alarm":"0","battery":"85"})"}},
        {"ZIGBEE_ALERTOR_STATUS", {"26"},
         {R"({"alarm":"1","battery":"100","power":"1","sound":"1"})", R"({"alarm":"0","battery":"60","power":"0","sound":"2"})"}},
        {"ADJUST_LUMINANCE", {"23"}, {R"({"bri":50})"}},
        {"GET_DIMMABLE_LIGHT_CONFIG", {"23"}, {R"({"softOnValue":20})", R"({"softOnValue":35})"}},
        {"SET_DIMMABLE_LIGHT_CONFIG", {"23"}, {R"({"softOnValue":20})"}},
        {"DIMMABLE_LIGHT_STATUS", {"23"}, {R"({"on":true,"bri":50})", R"({"on":false,"bri":80})"}},
        {"SET_WORK_TEMPERATURE", kFloorNodes, {"26.5", "18"}},
        {"FAN_COIL_CONFIG_ARGS_PUSH", kFanCoilNodes, {R"({"lock_status":{"model_lock":true}})"}},
        {"SET_WORK_MODEL", kFloorNodes, {"\"MANUAL\"", "\"AUTO\""}},
        {"FLOOR_HEATING_GET_CONFIG_ARGS", kFloorNodes, {R"({"lock_status":{"switch_lock":"true"}})"}},
        {"FLOOR_HEATING_SET_LOCK_STATUS", kFloorNodes, {R"({"switch_lock":"true"})", R"({"switch_lock":"false"})"}},
        {"FLOOR_HEATING_DEV_STATUS", kFloorNodes, {kFloorStatus, kFloorStatus2}},
        {"FAN_COIL_SET_RUN_MODEL", kFanCoilNodes, {"\"COLD\"", "\"HOT\"", "\"WIND\"", "\"DEHUMIDIFICATION\""}},
        {"FAN_COIL_SET_FUN_SPEED", kFanCoilNodes, {"\"AUTO\"", "\"LOW\"", "\"MID\"", "\"HIGH\""}},
        {"FAN_COIL_SET_LOCK_STATUS", kFanCoilNodes, {R"({"model_lock":true})"}},
        {"FAN_COIL_GET_CONFIG_ARGS", kFanCoilNodes, {R"({"lock_status":{"model_lock":false}})"}},
        {"FAN_COIL_SET_DELAY_SWITCH_TASK", kFanCoilNodes,
         {R"({"timing_shutdown":{"time":"01:30","enable":1}})", R"({"timing_shutdown":{"time":"00:00","enable":0}})"}},
        {"FAN_COIL_SET_TEMPERATURE", kFanCoilNodes, {"\"26.5\"", "\"21\""}},
        {"FAN_COIL_STATUS", kFanCoilNodes, {kFanCoilStatus, kFanCoilStatus2}},
        {"CENTRAL_AC_INDOOR_UNIT_STATUS", kUnitNodes, {kUnitStatus, kUnitStatus2}},
        {"CENTRAL_AC_INDOOR_UNIT_SETTING", kUnitNodes, {kUnitStatus, kUnitStatus2}},
    };
    return s;
}

// Written with colons, as in hub messages. Cloud commands use the form without them: the entry
// ending in B2:05 is removed as 00124B001CA1B205.
const std::vector<std::string> kMacs = {
    "00:12:4B:00:1C:A1:B2:01", "00:12:4B:00:1C:A1:B2:02", "00:12:4B:00:1C:A1:B2:03", "00:12:4B:00:1C:A1:B2:05",
    "00:12:4B:00:1C:A1:B2:0B", "00:12:4B:00:1C:A1:B2:0E", "00:12:4B:00:1C:A1:B2:10", "00:12:4B:00:1C:A1:B2:13",
    "00:12:4B:00:1C:A1:B2:81", "00:12:4B:00:1C:A1:B2:84", "00:12:4B:00:1C:A1:B2:8F"};

// Takes the address by value because it edits its copy: 00:15:8D:00:0F:00:00:01 becomes
// 00158D000F000001.
std::string snOf(std::string mac)
{
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    return mac;
}

class AdapterRobustness : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // Room 5 is the room expectStillWorks puts its device in.
        writeRoomFile("5");
        acGwMacs[samplehome::kAcGwNode] = samplehome::kAcGwMac;
        acGwMacs[samplehome::kJoinedAcGwNode] = samplehome::kJoinedAcGwMac;
    }

    // Half of the messages are mutated; the rest are as the hub sends them.
    Json::Value maybeMutated(robust::Rng &r, const char *argText)
    {
        // Mutation works on the parsed value, not on the bytes of the text, so argText itself has
        // to be valid JSON.
        Json::Value v = J(argText);
        return r.percent(50) ? robust::mutated(r, v) : v;
    }

    void send(robust::Rng &r, const std::string &nodeId, const std::string &opcode, const char *argText,
              const std::string &status = "success")
    {
        std::string node = nodeId;
        // About 3 in 100 messages get a broken node id: either a run of at least 1000 sevens, far
        // beyond any integer type, or bytes that are not valid UTF-8.
        if (r.percent(3))
            node = r.percent(50) ? std::string(r.between(1000, 50000), '7') : r.pick(robust::invalidUtf8());
        hubMsgValue(node, opcode, maybeMutated(r, argText), r.percent(5) ? "fail" : status);
        // The capture keeps every record; a long run must not pile them up.
        quietLog.clear();
    }

    void login(robust::Rng &r)
    {
        // The link is reported broken first, so that WORKING counts as a new connection even if
        // the adapter was already connected. The two answers follow without waiting for the
        // adapter to ask, and either may be mutated.
        a->onClientStatusChanged(EH_Client::LINK_BROKEN);
        a->onClientStatusChanged(EH_Client::WORKING);
        send(r, "*", "GET_ZIGBEE_DEVS_HW_INFO", samplehome::kHwInfo);
        send(r, "*", "SYNC_INFO", samplehome::kSyncInfo);
    }

    void join(robust::Rng &r)
    {
        // In the other 40 percent the join messages arrive without a channel message just before
        // them.
        if (r.percent(60))
            send(r, "1", "OPEN_NET_CHANNEL", "\"*\"");
        // kJoins is read in groups of three messages that belong together. With 12 entries, for
        // example, the draw is 0 to 3 and first is 0, 3, 6 or 9, so the loop stays inside the
        // array. The table's length must remain a multiple of three, or its last entries are never
        // sent.
        const size_t first = 3 * r.below(sizeof(samplehome::kJoins) / sizeof(samplehome::kJoins[0]) / 3);
        for (size_t i = first; i < first + 3; ++i)
            send(r, "*", samplehome::kJoins[i].opcode, samplehome::kJoins[i].arg);
    }

    void cloud(robust::Rng &r)
    {
        static const std::vector<std::string> commands = {
            gatewayCmd("Set_Zigbee_Net", "1"),
            gatewayCmd("Set_Zigbee_Net", "0"),
            gatewayCmd("_RemoveChild", "00124B001CA1B205"),
            gatewayCmd("_RemoveChild", "00124B001CA1B28101"),
            R"({"typ":1,"tms":1700000000,"data":{"devID":"00124B001CA1B201","prodID":"APAK02",)"
            R"("svcs":[{"sid":"switch","attrs":{"State":"1"},"cmds":[]}]}})",
        };
        std::string payload = r.pick(commands);
        // Two draws in five change the JSON structure, one damages single bytes, one replaces the
        // text with random bytes and one leaves the command valid. Structural changes aim at the
        // code that reads the fields, byte damage at the parser before it.
        switch (r.below(5)) {
        case 0:
        case 1: payload = EH::toCompact(robust::mutated(r, J(payload))); break;
        case 2: payload = robust::mutateBytes(r, payload); break;
        case 3: payload = r.bytes(r.between(0, 400)); break;
        default: break;
        }
        cloudCmd(payload);
        quietLog.clear();
    }

    void randomPush(robust::Rng &r)
    {
        // One draw decides the step, and the limits are cumulative: a roll of 57 fails the tests
        // for 50 and 55 and is caught by 59, so that branch has 4 chances in 100. Moving one limit
        // also changes the share of the next branch.
        const uint32_t roll = r.below(100);
        if (roll < 50) {
            const Shape &s = r.pick(shapes());
            // One report in five goes to a node from the whole range, which may belong to another
            // family or to no device, so a state can arrive for the wrong kind of device.
            std::string node = r.percent(80) ? r.pick(s.nodes) : std::to_string(r.between(1, 110));
            send(r, node, s.opcode, r.pick(s.args));
        } else if (roll < 55) {
            const std::string mac = r.pick(kMacs);
            const std::string arg = "{\"mac\":\"" + mac + "\",\"product_id\":3022,\"online_status\":" +
                                    (r.percent(50) ? "1" : "2") + ",\"version\":\"1.2.0\"}";
            send(r, "*", "ZIGBEE_DEV_HW_INFO_PUSH", arg.c_str());
        } else if (roll < 59) {
            send(r, "*", "GET_ZIGBEE_DEVS_HW_INFO", samplehome::kHwInfo);
        } else if (roll < 62) {
            send(r, "*", "SYNC_INFO_PUSH", samplehome::kSyncInfo);
        } else if (roll < 64) {
            send(r, "*", "SYNC_INFO", samplehome::kSyncInfo);
        } else if (roll < 70) {
            join(r);
        } else if (roll < 74) {
            // expectStillWorks sends this message as the answer to the adapter's own request; here
            // it can also come unasked.
            send(r, "*", "GET_CCU_INFO", samplehome::kCcuInfo);
        } else if (roll < 78) {
            // The room id comes once as a number and once as a string.
            send(r, "*", "ADD_ROOM", r.percent(50) ? "57" : "\"58\"");
        } else if (roll < 82) {
            // The temporary string lives until the call has returned, so the pointer handed to
            // send stays valid.
            send(r, "*", "DEL_DEV", ("\"" + r.pick(kMacs) + "\"").c_str());
        } else if (roll < 85) {
            send(r, "1", r.percent(50) ? "OPEN_NET_CHANNEL" : "CLOSE_NET_CHANNEL", "\"*\"");
        } else if (roll < 96) {
            cloud(r);
        } else if (roll < 98) {
            login(r);
        } else {
            send(r, "*", "NO_SUCH_OPCODE", samplehome::kCcuInfo);
        }
    }

    // A fresh one-gang switch, unknown to the messages above, goes through a
    // whole login; its report, the join command and its removal by the hub
    // must come out exactly as on a new adapter.
    void expectStillWorks(int round)
    {
        SCOPED_TRACE("check " + std::to_string(round));
        char mac[32];
        // The round number fills the last two bytes, so each check has a device of its own: round
        // 1 gives the address ending in 00:01 and node 9001. Random reports use nodes up to 110 or
        // deliberately broken ids, so they do not address it.
        std::snprintf(mac, sizeof(mac), "00:15:8D:00:0F:00:%02X:%02X", (round >> 8) & 0xff, round & 0xff);
        const std::string sn = snOf(mac);
        const std::string node = std::to_string(9000 + round);
        clearSent();
        a->onClientStatusChanged(EH_Client::LINK_BROKEN);
        a->onClientStatusChanged(EH_Client::WORKING);
        // ASSERT rather than EXPECT, since the answers below make sense only if the adapter has
        // asked for the device list exactly once after reconnecting.
        ASSERT_EQ(1u, hubSentOp("GET_ZIGBEE_DEVS_HW_INFO").size());
        // Goes through hubMsg and not send, so nothing in this check is mutated and no random
        // number is drawn.
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
               std::string("[{\"mac\":\"") + mac + "\",\"product_id\":3022,\"online_status\":1}]", "success");
        // The synchronisation request may follow only once the hardware list has arrived.
        ASSERT_EQ(std::vector<HubReq>({{"*", "SYNC_INFO", "*", "NV_Config"}}), hubSentOp("SYNC_INFO"));
        // Ties the node id to the MAC, which the hardware list alone does not do, and starts the
        // switch as ON, so that the OFF report below is a change.
        hubMsg("*", "SYNC_INFO",
               "{\"device_status\":[{\"nodeid\":" + node + ",\"arg\":\"ON\"}],\"devices\":[{\"operate_type\":\"3\","
               "\"nodeid\":\"" + node + "\",\"mac\":\"" + mac + "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"hall\"}],"
               "\"central_ac_gws\":[],\"central_ac_indoorunits\":[]}",
               "success");
        ASSERT_TRUE(hasDevice(sn));

        clearSent();
        hubMsg(node, "SWITCH", "\"OFF\"", "success");
        std::vector<CloudMsg> changes = publishedOn("/devicestatechange");
        ASSERT_EQ(1u, changes.size());
        Json::Value want;
        want["gw_id"] = kGwId;
        want["dev_id"] = sn;
        want["dev_type"] = "APAK02";
        want["dev_ep_id"] = 1;
        want["state"]["State"] = "0";
        // Compared as parsed JSON, so the order of the members does not matter.
        EXPECT_EQ(want, J(changes[0].payload)) << changes[0].payload;

        clearSent();
        cloudCmd(gatewayCmd("Set_Zigbee_Net", "1"));
        // Compares everything sent, not just one opcode: the join command may ask for the hub's
        // information and do nothing else yet. The channel is opened only when the answer comes
        // in.
        EXPECT_EQ(std::vector<HubReq>({{"*", "GET_CCU_INFO", "*", "NV_Server"}}), hubSent());
        hubMsg("*", "GET_CCU_INFO", samplehome::kCcuInfo, "success");
        // Filtered by opcode because the earlier GET_CCU_INFO request is still in the list.
        EXPECT_EQ(std::vector<HubReq>({{"1", "OPEN_NET_CHANNEL", "*", "NV_Server"}}), hubSentOp("OPEN_NET_CHANNEL"));
        cloudCmd(gatewayCmd("Set_Zigbee_Net", "0"));
        EXPECT_EQ(std::vector<HubReq>({{"1", "CLOSE_NET_CHANNEL", "*", "NV_Server"}}), hubSentOp("CLOSE_NET_CHANNEL"));

        clearSent();
        // This address is not among the removal commands in cloud(), so the report is not taken
        // for the echo of a deletion the cloud asked for, and one event must go up.
        hubMsg("*", "DEL_DEV", std::string("\"") + mac + "\"", "success");
        EXPECT_FALSE(hasDevice(sn));
        std::vector<CloudMsg> removed = publishedOn("/upward");
        ASSERT_EQ(1u, removed.size());
        // Only the sn is looked for, as the event also carries a time stamp that differs from run
        // to run.
        EXPECT_NE(std::string::npos, removed[0].payload.find(sn)) << removed[0].payload;
        clearSent();
        quietLog.clear();
    }
};

// The shapes cover what the dispatch hands to the state translations: each
// device-state opcode it knows, and the two unit opcodes; nothing else.
TEST(AdapterRobustnessShapes, CoverEveryDispatchedStateOpcode)
{
    std::set<std::string> want = hubDeviceStateOpcodes();
    want.insert("CENTRAL_AC_INDOOR_UNIT_STATUS");
    want.insert("CENTRAL_AC_INDOOR_UNIT_SETTING");
    std::set<std::string> got;
    // A set hides duplicates, so the result of insert is what reveals an opcode listed twice. The
    // comparison below fails both for a dispatched opcode without a shape and for a shape that is
    // not dispatched.
    for (const Shape &s : shapes())
        EXPECT_TRUE(got.insert(s.opcode).second) << s.opcode << " twice";
    EXPECT_EQ(want, got);
}

TEST_F(AdapterRobustness, MutatedHubMessagesAndCloudCommandsLeaveTheAdapterWorking)
{
    // The fixed seed repeats the same draws in each run, and the trace adds it to failure
    // messages.
    robust::Rng r(0x5eed0101);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    // Runs before any random input. A failure in round 0 therefore points to the check or the
    // basic handling, not to the mutated messages.
    expectStillWorks(0);
    login(r);
    for (int i = 1; i <= 3000; ++i) {
        randomPush(r);
        // 3000 steps give six checks, rounds 1 to 6, and the last one comes after the final step,
        // so no input goes unchecked.
        if (i % 500 == 0) {
            expectStillWorks(i / 500);
            // A failed ASSERT inside expectStillWorks leaves only that function, so the test has
            // to stop itself here.
            if (HasFatalFailure())
                return;
            // The check's hardware list held only its own device, so the sample home is announced
            // again before the random steps go on.
            login(r);
        }
        clearSent();
    }
}

// A hub that floods the adapter with lists of thousands of entries in every
// list member; the adapter must get through them and still work.
TEST_F(AdapterRobustness, ThousandsOfListEntriesAreHandled)
{
    robust::Rng r(0x5eed0102);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    a->SRdiscover = true;
    auto grow = [&](const char *text, const char *member) {
        Json::Value v = J(text);
        // A null member means that the text itself is the list, as with the hardware list;
        // otherwise the list is the named member of an object.
        Json::Value &list = member ? v[member] : v;
        const Json::Value first = list[0];
        for (int i = 0; i < 3000; ++i) {
            Json::Value e = first;
            // Gives each added entry its own address, from 00:12:4B:00:1000 to 00:12:4B:00:3999,
            // so they do not all name the same device. Entries without a mac are added as exact
            // copies.
            if (e.isObject() && e.isMember("mac"))
                e["mac"] = "00:12:4B:00:" + std::to_string(1000 + i);
            list.append(e);
        }
        return v;
    };
    a->onClientStatusChanged(EH_Client::WORKING);
    hubMsgValue("*", "GET_ZIGBEE_DEVS_HW_INFO", grow(samplehome::kHwInfo, nullptr), "success");
    // Each pass enlarges one list and leaves the others at their normal size.
    for (const char *member : {"device_status", "devices", "central_ac_gws", "central_ac_indoorunits", "rooms"})
        hubMsgValue("*", "SYNC_INFO_PUSH", grow(samplehome::kSyncInfo, member), "success");
    // The index has to point at a join message that contains the named list. On a missing member
    // operator[] would create it, and the test would grow a list of nulls without failing here, so
    // kJoins must not be reordered without adjusting both indexes.
    hubMsgValue("*", "NEW_DEVICES", grow(samplehome::kJoins[10].arg, "new_central_ac_indoorunits"), "success");
    hubMsgValue("*", "NEW_DEVICES", grow(samplehome::kJoins[4].arg, "new_devices"), "success");
    hubMsgValue("*", "NEW_DEVICES_NOTIFY", J("{}"), "success");
    hubMsgValue("*", "GET_CCU_INFO", grow(samplehome::kCcuInfo, "gw_list"), "success");
    quietLog.clear();
    // Round 1 is free to use again, since each test gets its own fixture.
    expectStillWorks(1);
}
}
