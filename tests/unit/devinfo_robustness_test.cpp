// The channel builder, both status translations and the full state report
// under random input,
// seeded and reproducible: records of every family built from random
// statuses (null included), then random and mutated reports of every opcode
// against them. Nothing may crash, a record is whole or absent, every
// message names its device and carries texts only, and a record that went
// through the damage still translates a valid report.
#include "sr_handleDeviceInfo.h"

#include "EH_Json.h"
#include "LogCapture.h"
#include "RecordingSink.h"
#include "RandomInput.h"

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

namespace {

// Feeds random and damaged JSON to the channel builder, to the two status handlers and to the
// state report, and checks what they leave behind. kProducts supplies one valid status per product
// and reports() valid arguments per opcode; randomStatus and robust::mutated spoil them. The
// fixture's report() picks the handler for an opcode, and checkSent() inspects and then empties
// the sink. That emptying has to happen after each step, because later steps demand exactly one
// message. Both tests use fixed seeds, so a failing round can be repeated.
typedef sr_handleDeviceInfo Dev;

const char kGw[] = "A1B2C3D4E5F6";
const char kTopic[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";

Json::Value J(const char *text)
{
    Json::Value v;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. On a parse
    // failure the test is marked failed and goes on with whatever v holds.
    EXPECT_TRUE(EH::parseJson(text, v)) << text;
    return v;
}

// A product: its operate type, cloud model id and a status as the hub lists it.
struct Product {
    const char *operateType;
    const char *model;
    const char *status;
};

// reports() refers to rows 12 to 16 and 18 by index, and the end of the second test uses row 18
// again. Append new products at the end; a row inserted earlier would silently give those opcodes
// the status of another product.
const Product kProducts[] = {
    {"3", "APAK02", "\"ON\""},
    {"3", "APAK03", "\"OFF\""},
    {"510", "400201", "\"OFF\""},
    {"1006", "410100", "\"OPEN\""},
    {"1007", "410200", "\"STOP\""},
    {"11503", "420100", "\"1\""},
    {"507", "430100", R"({"on":true,"bri":80,"softOnValue":20})"},
    {"3497", "440100", R"({"status":"CLOSE","battery":"90"})"},
    {"3007", "440200", R"({"alarm":{"normal":"0"},"battery":"85"})"},
    {"11002", "440300", R"({"alarm":"0","battery":"100","sound":"0","power":"1"})"},
    {"3504", "440400", R"({"alarm":"0","battery":"95"})"},
    {"3004", "440500", R"({"alarm":{"normal":"0"},"battery":"70"})"},
    {"15002", "450100",
     R"({"on":true,"fan_speed":"AUTO","room_temperature":25.5,"setting_temperature":26,"run_model":"COLD",)"
     R"("timing_shutdown":{"time":"00:00","enable":false},"lock_status":{"model_lock":false}})"},
    {"15003", "450101",
     R"({"on":false,"fan_speed":"MID","room_temperature":27,"setting_temperature":24.5,"run_model":"HOT",)"
     R"("timing_shutdown":{"time":"01:30","enable":true},"lock_status":{"model_lock":true}})"},
    {"14002", "450200",
     R"({"on":true,"speed":2,"runModel":"AUTO","cur_temperature":23.5,"time_off":"00:00",)"
     R"("filterScreenAlarmTime":4000,"filterScreenWorkTime":1200,"lock_status":{"switch_lock":false}})"},
    {"12504", "450300",
     R"({"on":true,"run_model":"MANUAL","work_temperature":22,"current_real_temperature":20.5,)"
     R"("lock_status":{"switch_lock":"false"}})"},
    {"12503", "450301",
     R"({"on":false,"run_model":"AUTO","work_temperature":18,"current_real_temperature":17,)"
     R"("lock_status":{"switch_lock":"true"}})"},
    {"12001", "450400", "\"0\""},
    {"-13", "450401",
     R"({"online":true,"on":true,"roomTemperature":26,"settingTemperature":24,"runModel":"COLD","fanSpeed":"LOW"})"},
};

// Each report opcode with arguments of the shape its family sends.
struct Report {
    const char *opcode;
    // Must hold at least one text, since the test picks one at random. Each is complete JSON, so a
    // string needs its own quotes: "\"ON\"" is a string, while "26.5" is a number.
    std::vector<const char *> args;
};

const std::vector<Report> &reports()
{
    // A function-local static is built on the first call, so the table needs no particular order
    // of static initialisation. The reference returned stays valid for the rest of the run.
    static const std::vector<Report> r = {
        {"SWITCH", {"\"ON\"", "\"OFF\"", "\"OPEN\"", "\"CLOSE\"", "\"STOP\""}},
        {"SETUP_NODE", {R"({"name":"hall","room_id":"1"})"}},
        {"SHORTCUT_PANEL_ACTIVE", {"\"1\"", "\"3\""}},
        {"FRESH_AIR_RUN_MODEL", {"\"MANUAL\"", "\"AUTO\""}},
        {"FRESH_AIR_SWITCH", {"\"ON\"", "\"OFF\""}},
        {"FRESH_AIR_SPEED_SET", {"\"LOW\"", "\"HIGH\""}},
        {"FRESH_AIR_SET_FILTER_SCREEN_TIME", {R"({"filterScreenAlarmTime":4000})"}},
        {"FRESH_AIR_CONFIG_ARGS_PUSH", {R"({"lock_status":{"switch_lock":true}})"}},
        {"FRESH_AIR_GET_CONFIG_ARGS", {R"({"lock_status":{"switch_lock":false}})"}},
        {"LARGO_FRESH_AIR_STATUS", {kProducts[14].status,
                                    R"({"on":false,"speed":3,"runModel":"MANUAL","cur_temperature":19,"time_off":"02:15",)"
                                    R"("filterScreenAlarmTime":4000,"filterScreenWorkTime":4100})"}},
        {"FRESH_AIR_SET_LOCK_STATUS", {R"({"switch_lock":true})"}},
        {"SENSOR_BOOL", {"\"0\"", "\"1\""}},
        {"POWER_NOTIFY", {R"({"battery":"80"})"}},
        {"SENSOR_BOOL_STATUS", {R"({"battery":"80"})", R"({"battery":"35"})"}},
        {"SOS_STATUS", {R"({"alarm":"1","battery":"90"})"}},
        {"ZIGBEE_ALERTOR_STATUS", {R"({"alarm":"1","battery":"100","power":"1","sound":"1"})"}},
        {"ADJUST_LUMINANCE", {R"({"bri":50})"}},
        {"GET_DIMMABLE_LIGHT_CONFIG", {R"({"softOnValue":20})"}},
        {"SET_DIMMABLE_LIGHT_CONFIG", {R"({"softOnValue":20})"}},
        {"DIMMABLE_LIGHT_STATUS", {R"({"on":true,"bri":50})", R"({"on":false,"bri":80})"}},
        {"SET_WORK_TEMPERATURE", {"26.5", "18"}},
        {"FAN_COIL_CONFIG_ARGS_PUSH", {R"({"lock_status":{"model_lock":true}})"}},
        {"SET_WORK_MODEL", {"\"MANUAL\"", "\"AUTO\""}},
        {"FLOOR_HEATING_GET_CONFIG_ARGS", {R"({"lock_status":{"switch_lock":"true"}})"}},
        {"FLOOR_HEATING_SET_LOCK_STATUS", {R"({"switch_lock":"true"})"}},
        {"FLOOR_HEATING_DEV_STATUS", {kProducts[15].status, kProducts[16].status}},
        {"FAN_COIL_SET_RUN_MODEL", {"\"COLD\"", "\"WIND\""}},
        {"FAN_COIL_SET_FUN_SPEED", {"\"AUTO\"", "\"MID\""}},
        {"FAN_COIL_SET_LOCK_STATUS", {R"({"model_lock":true})"}},
        {"FAN_COIL_GET_CONFIG_ARGS", {R"({"lock_status":{"model_lock":false}})"}},
        {"FAN_COIL_SET_DELAY_SWITCH_TASK", {R"({"timing_shutdown":{"time":"01:30","enable":1}})"}},
        {"FAN_COIL_SET_TEMPERATURE", {"\"26.5\"", "\"21\""}},
        {"FAN_COIL_STATUS", {kProducts[12].status, kProducts[13].status}},
        {"CENTRAL_AC_INDOOR_UNIT_STATUS", {kProducts[18].status,
                                           R"({"online":false,"on":false,"roomTemperature":30,)"
                                           R"("settingTemperature":25,"runModel":"HOT","fanSpeed":"HIGH"})"}},
        {"CENTRAL_AC_INDOOR_UNIT_SETTING", {kProducts[18].status}},
    };
    return r;
}

class DevinfoRobustness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        info = sr_handleDeviceInfo::GetInstance();
    }

    Json::Value randomStatus(robust::Rng &r, const Product &p)
    {
        // Out of ten draws, two give null, one an empty string, one an arbitrary value, three a
        // damaged copy of the valid status and three the valid status itself. The intact share
        // matters, because otherwise few records would start from ordinary values.
        switch (r.below(10)) {
        case 0:
        case 1: return Json::Value();
        case 2: return Json::Value("");
        case 3: return robust::randomScalarOrShape(r);
        case 4:
        case 5:
        case 6: return robust::mutated(r, J(p.status));
        default: return J(p.status);
        }
    }

    // Everything sent names the device and carries texts only.
    void checkSent(const std::string &sn)
    {
        for (const RecordingSink::Publish &s : sink.sent) {
            SCOPED_TRACE(s.topic + " " + EH::toCompact(s.payload));
            // A failing ASSERT leaves only this function and skips the clear() at its end. Callers
            // in a loop therefore have to ask HasFatalFailure() themselves.
            ASSERT_TRUE(s.payload.isObject());
            EXPECT_EQ(sn, s.payload["dev_id"].asString());
            // find() must return 0, which means that the topic starts with kTopic; the suffix
            // differs by kind of message.
            EXPECT_EQ(0u, s.topic.find(kTopic));
            // Presence messages have no "state" member, so its form is checked only where it
            // exists. Numbers and booleans must already have been turned into strings there.
            if (s.payload.isMember("state")) {
                const Json::Value &state = s.payload["state"];
                ASSERT_TRUE(state.isObject());
                for (const std::string &k : state.getMemberNames())
                    EXPECT_TRUE(state[k].isString()) << k;
            }
        }
        // Emptying the sink keeps messages of one report from being counted with those of the
        // next, or with the single message expected from onGetDevService.
        sink.sent.clear();
    }

    // One report to whichever translation takes it.
    void report(Dev::HwSubDevMap &devs, const std::map<std::string, std::string> &where, const std::string &node,
                const std::string &opcode, const Json::Value &arg)
    {
        if (opcode.compare(0, 11, "CENTRAL_AC_") == 0)
            info->handleCentralACStatusPush(sink, devs, where, kTopic, node, arg, opcode);
        else
            info->handleDeviceStatusChanged(sink, devs, where, node, opcode, arg, kTopic, kGw);
    }

    LogCapture quiet;
    RecordingSink sink;
    sr_handleDeviceInfo *info = nullptr;
};

TEST_F(DevinfoRobustness, RecordsFromRandomStatusesAreWholeOrAbsent)
{
    // The fixed seed makes each run draw the same sequence, and the trace prints it with a
    // failure. Adding or removing a draw shifts all later ones.
    robust::Rng r(0x5eed0201);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    for (const Product &p : kProducts) {
        SCOPED_TRACE(p.operateType);
        // The record class a valid status gives is the one every built record must have.
        Dev::ChannelPtr good = info->buildChannelDevice(p.operateType, "N1", "1", J(p.status), "1", "hall");
        ASSERT_TRUE(good);
        // With 19 products this makes 5700 builds. Each product restarts the channel from scratch,
        // so a bad status cannot influence the next one.
        for (int i = 0; i < 300; ++i) {
            Json::Value status = randomStatus(r, p);
            Dev::ChannelPtr rec = info->buildChannelDevice(p.operateType, "N1", "2", status, "7", "name");
            quiet.clear();
            // Building nothing is an accepted answer to a damaged status. What must not happen is
            // a record of the wrong class or with missing identity, which the checks below rule
            // out.
            if (!rec)
                continue;
            // typeid on the dereferenced pointers compares the dynamic classes, not the common
            // base type that both pointers are declared with.
            EXPECT_TRUE(typeid(*rec) == typeid(*good)) << EH::toCompact(status);
            // Channel "2", room "7" and "name" differ from the arguments used for the reference
            // record, so these checks show that the values come from this call.
            EXPECT_EQ("2", rec->channel);
            EXPECT_EQ("N1", rec->nodeId);
            EXPECT_EQ(p.operateType, rec->operateId);
            EXPECT_EQ("7", rec->devroomid);
            EXPECT_EQ("name", rec->devname);
        }
    }
    // Unknown operate types build nothing.
    for (const char *op : {"", "9999", "-1", "3 ", "\xff"})
        EXPECT_FALSE(info->buildChannelDevice(op, "N1", "1", J("\"ON\""), "1", "x"));
}

TEST_F(DevinfoRobustness, RandomReportsOfEveryOpcodeAgainstRecordsOfEveryFamily)
{
    robust::Rng r(0x5eed0202);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    const size_t nProducts = sizeof(kProducts) / sizeof(kProducts[0]);
    for (int round = 0; round < 400; ++round) {
        const Product &p = kProducts[r.below(nProducts)];
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + " " + p.model);
        const bool unit = std::string(p.operateType) == "-13";
        const std::string gwMac = "00:12:4B:00:1C:AA:" + std::to_string(10 + round % 90);
        const std::string mac = gwMac + ":01";
        const std::string channel = r.percent(80) ? "1" : std::to_string(r.between(2, 3));
        const std::string node = "N" + std::to_string(round);
        // Indoor units are found by "<gateway mac>_<bus address>"; their sn
        // is the gateway's mac and the address (two digits at least), which
        // here equals the other devices' sn.
        std::map<std::string, std::string> where;
        where[node] = unit ? gwMac + "_1" : mac + "_" + channel;
        std::string sn = mac;
        sn.erase(std::remove(sn.begin(), sn.end(), ':'), sn.end());

        Dev::HwSubDevMap devs;
        Dev::HwSubDevPtr dev(new Dev::HwSubDev());
        // Now and then a catalogue that disagrees with the record's class.
        dev->dev_model_id = r.percent(90) ? p.model : kProducts[r.below(nProducts)].model;
        dev->dev_type = dev->dev_model_id;
        dev->sn = sn;
        dev->mac = mac;
        dev->operatetype = p.operateType;
        Dev::ChannelPtr rec = info->buildChannelDevice(p.operateType, node, channel, randomStatus(r, p), "1", "x");
        if (rec)
            dev->channelDevs[r.percent(90) ? channel : "9"] = std::move(rec);
        devs[sn] = std::move(dev);

        for (int k = 0; k < 25; ++k) {
            const Report &rep = r.pick(reports());
            Json::Value arg = J(r.pick(rep.args));
            if (r.percent(60))
                arg = robust::mutated(r, arg);
            const std::string to = r.percent(90) ? node : std::string(r.between(0, 3000), '1');
            report(devs, where, to, rep.opcode, arg);
            quiet.clear();
            checkSent(sn);
            if (HasFatalFailure())
                return;
        }
        // The full state report reads every record, of whatever class.
        ASSERT_EQ(0, info->onGetDevService(sink, devs, {}, kTopic, kGw));
        ASSERT_EQ(1u, sink.sent.size());
        EXPECT_EQ(std::string(kTopic) + "/devices", sink.sent[0].topic);
        EXPECT_EQ(sn, sink.sent[0].payload["device_list"][0]["dev_id"].asString());
        sink.sent.clear();

        auto ch = devs[sn]->channelDevs.find(channel);
        if (ch == devs[sn]->channelDevs.end() || devs[sn]->dev_model_id != p.model || (unit && channel != "1"))
            continue;

        // A record that went through the damage still translates a valid
        // report: switches and indoor units are driven to "on" and back.
        if (std::string(p.operateType) == "3" || std::string(p.operateType) == "510") {
            report(devs, where, node, "SWITCH", J("\"ON\""));
            sink.sent.clear();
            report(devs, where, node, "SWITCH", J("\"OFF\""));
            ASSERT_EQ(1u, sink.sent.size());
            EXPECT_EQ("0", sink.sent[0].payload["state"]["State"].asString());
            checkSent(sn);
        } else if (unit) {
            report(devs, where, node, "CENTRAL_AC_INDOOR_UNIT_SETTING", J(kProducts[18].status));
            sink.sent.clear();
            Json::Value off = J(kProducts[18].status);
            off["on"] = false;
            report(devs, where, node, "CENTRAL_AC_INDOOR_UNIT_SETTING", off);
            ASSERT_EQ(1u, sink.sent.size());
            EXPECT_EQ("0", sink.sent[0].payload["state"]["On"].asString());
            EXPECT_EQ(1, sink.sent[0].payload["dev_ep_id"].asInt());
            checkSent(sn);
        }
        quiet.clear();
    }
}
}
