// Central air-conditioning indoor units: presence and state-change messages
// from the hub's unit reports, as tables of reports and the exact messages
// each must send.
#include "sr_handleDeviceInfo.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "EventTrace.h"
#include "LogCapture.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

namespace {

// Drives handleCentralACStatusPush with hub reports for indoor units and compares the messages it
// sends with exact topics and payloads. The fixture holds the two maps the handler works on: units
// leads from a unit id to gateway mac and bus address, and devs from the serial number derived
// from these to the record. A status report first announces presence; then temperatures, on/off,
// mode and fan are compared with the record in that order, and only changes are sent. Because the
// record keeps the new values, the order of steps in a sequence matters.
typedef sr_handleDeviceInfo Dev;

const char kTopic[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
const char kGwMac[] = "00:12:4B:00:AA:BB:CC:DD";
const char kM[] = "00124B00AABBCCDD";
// This is kM followed by bus address 5 as two digits. The handler derives the same text from the
// entry in units, so the two must agree.
const char kSn[] = "00124B00AABBCCDD05";
const char kUnit[] = "U5";

enum Kind { Online, Offline, State };
// For Online and Offline only the kind counts, and the tables fill in 0 and nullptr. For State, ep
// is the expected dev_ep_id: 1 for on/off, 2 for mode, 3 for fan and 6 for the temperatures.
struct Msg {
    Kind kind;
    int ep;
    const char *state;
};
struct Step {
    const char *opcode;
    // Not owned. The text must live until run() returns, which also holds for c_str() of a
    // temporary written inside the call.
    const char *arg;
    std::vector<Msg> sent;
};

const char STATUS[] = "CENTRAL_AC_INDOOR_UNIT_STATUS";
const char SETTING[] = "CENTRAL_AC_INDOOR_UNIT_SETTING";

std::string unitReport(bool online, int room, int setting, bool on, const char *model, const char *fan)
{
    // The model and fan texts are inserted without escaping, so they must not contain quotes or
    // backslashes. Unknown words such as "TURBO" are fine and reach the handler as they are.
    return std::string("{\"online\":") + (online ? "true" : "false") + ",\"roomTemperature\":" +
           std::to_string(room) + ",\"settingTemperature\":" + std::to_string(setting) +
           ",\"on\":" + (on ? "true" : "false") + ",\"runModel\":\"" + model + "\",\"fanSpeed\":\"" + fan + "\"}";
}

class CentralAcTest : public ::testing::Test {
public:
    void SetUp() override
    {
        gw = EH_ToolKit::GetMacNoSpace();
        addUnit("5", kSn);
    }

    // A unit as the inventory leaves it: off, cooling, low fan, 24 degrees.
    Dev::HwCentralAcindoor &addUnit(const std::string &addr, const std::string &sn)
    {
        Dev::HwSubDevPtr d(new Dev::HwSubDev());
        d->dev_model_id = "450401";
        d->dev_type = "450401";
        d->sn = sn;
        // The raw pointer is kept only to fill in and return the record. After reset() the channel
        // map owns it, and the reference handed out is valid until the device or its channel is
        // removed.
        Dev::HwCentralAcindoor *u = new Dev::HwCentralAcindoor();
        u->on = false;
        // These numbers are the stored form of the report's words: mode 1 stands for COLD and fan
        // "1" for LOW. A report with these words, off and 24 degrees thus changes nothing.
        u->mode = 1;
        u->fan = "1";
        u->current = 24;
        u->target = 24;
        d->channelDevs["1"].reset(u);
        devs[sn] = std::move(d);
        // Address "5" gives the entry "U5" with the value "00:12:4B:00:AA:BB:CC:DD_5". The address
        // is not padded here; the handler does that when it forms the serial number.
        units["U" + addr] = std::string(kGwMac) + "_" + addr;
        return *u;
    }
    // Needs the unit to be present: operator[] would otherwise insert an empty pointer, and this
    // line would dereference it.
    Dev::HwCentralAcindoor &unit() { return static_cast<Dev::HwCentralAcindoor &>(*devs[kSn]->channelDevs["1"]); }

    void report(const std::string &opcode, const std::string &argText, const std::string &id = kUnit)
    {
        Json::Value arg;
        ASSERT_TRUE(EH::parseJson(argText, arg)) << argText;
        Dev::GetInstance()->handleCentralACStatusPush(*target, devs, units, kTopic, id, arg, opcode);
    }

    std::pair<std::string, std::string> wire(const Msg &m, const std::string &sn = kSn) const
    {
        // The members appear in alphabetical order and the text ends in a newline, as the compact
        // writer produces them. Presence messages carry neither dev_ep_id nor state.
        const std::string base = kTopic;
        if (m.kind == State)
            return {base + "/devicestatechange", "{\"dev_ep_id\":" + std::to_string(m.ep) + ",\"dev_id\":\"" + sn +
                                                     "\",\"dev_type\":\"450401\",\"gw_id\":\"" + gw +
                                                     "\",\"state\":" + m.state + "}\n"};
        return {base + (m.kind == Online ? "/deviceonline" : "/deviceoffline"),
                "{\"dev_id\":\"" + sn + "\",\"dev_type\":\"450401\",\"gw_id\":\"" + gw + "\"}\n"};
    }

    void run(const char *name, const std::vector<Step> &steps)
    {
        SCOPED_TRACE(name);
        // Each sequence starts with a new unit in its initial state. Within a sequence the record
        // is kept, so a repeated report can show that nothing is sent twice.
        devs.clear();
        units.clear();
        addUnit("5", kSn);
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("report " + std::to_string(i + 1) + ": " + steps[i].opcode + " " + steps[i].arg);
            sink.clear();
            report(steps[i].opcode, steps[i].arg);
            std::vector<std::pair<std::string, std::string>> want;
            for (const Msg &m : steps[i].sent)
                want.push_back(wire(m));
            // Comparing the complete lists checks the order too, and an unexpected extra message
            // fails just like a missing one.
            EXPECT_EQ(want, sink.texts());
        }
    }

    RecordingSink sink;
    // Where the reports send; the recorder unless a test passes another.
    Dev::Sink *target = &sink;
    std::string gw;
    Dev::HwSubDevMap devs;
    std::map<std::string, std::string> units;
};

TEST_F(CentralAcTest, DeviceIdCarriesTwoDigitAddresses)
{
    struct Case { const char *addr, *sn; } cases[] = {{"5", "05"}, {"12", "12"}, {"0", "00"}, {"9", "09"}, {"10", "10"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr);
        const std::string sn = std::string(kM) + c.sn;
        // For address "5" this replaces the unit made by SetUp, as both have the same serial
        // number.
        addUnit(c.addr, sn);
        sink.clear();
        LogCapture log;
        // The report equals the stored values, so presence is the only message and the serial
        // number can be checked on it alone.
        report(STATUS, unitReport(true, 24, 24, false, "COLD", "LOW"), std::string("U") + c.addr);
        ASSERT_EQ(1u, sink.sent.size()) << log.dump();
        EXPECT_EQ(wire({Online, 0, nullptr}, sn), sink.texts()[0]);
        EXPECT_EQ(1, log.count("DEBUG   sn:" + sn + ".\n")) << log.dump();
        EXPECT_EQ(1, log.count("DEBUG   prodId:450401.\n")) << log.dump();
    }
}

TEST_F(CentralAcTest, ReportSequences)
{
    const std::string quiet = unitReport(true, 24, 24, false, "COLD", "LOW");
    const std::string powerOn = unitReport(true, 24, 24, true, "COLD", "LOW");
    const std::string warmerAndSet26 = unitReport(true, 25, 26, false, "COLD", "LOW");
    // Reports offline and a room temperature of 30 on purpose. Sent as a setting report, neither
    // may have an effect; only the set point of 26 counts.
    const std::string set26 = unitReport(false, 30, 26, false, "COLD", "LOW");
    const std::string roomOnly = unitReport(false, 30, 24, false, "COLD", "LOW");
    const std::string hotHigh = unitReport(true, 24, 24, false, "HOT", "HIGH");
    const std::string badModel = unitReport(true, 24, 24, true, "TURBO", "HIGH");
    const std::string badFan = unitReport(true, 24, 24, false, "AUTO", "FAST");

    run("identical status reports: presence twice, state once",
        {{STATUS, powerOn.c_str(), {{Online, 0, nullptr}, {State, 1, "{\"On\":\"1\"}"}}},
         {STATUS, powerOn.c_str(), {{Online, 0, nullptr}}}});
    // No state message may follow, because all values equal the stored ones. The temporary report
    // text lives until the end of this statement, and so through the whole of run().
    run("offline unit", {{STATUS, unitReport(false, 24, 24, false, "COLD", "LOW").c_str(), {{Offline, 0, nullptr}}}});
    run("setting report: no presence, room temperature not compared",
        {{SETTING, roomOnly.c_str(), {}}, {SETTING, quiet.c_str(), {}}});
    // The message carries both temperatures in tenths. Current is "240" from the stored 24 and not
    // "300" from the report, so a setting report does not take over the room temperature.
    run("setting report with a new set point",
        {{SETTING, set26.c_str(), {{State, 6, "{\"Current_Temperature\":\"240\",\"Temperature\":\"260\"}"}}}});
    // Both values change, 24 to 25 and 24 to 26, yet they share one message. The same report again
    // brings only the presence, which shows that both were stored.
    run("room and set point changed: one temperature push",
        {{STATUS, warmerAndSet26.c_str(),
          {{Online, 0, nullptr}, {State, 6, "{\"Current_Temperature\":\"250\",\"Temperature\":\"260\"}"}}},
         {STATUS, warmerAndSet26.c_str(), {{Online, 0, nullptr}}}});
    run("mode and fan in fresh objects",
        {{SETTING, hotHigh.c_str(), {{State, 2, "{\"Pattern\":\"2\"}"}, {State, 3, "{\"Wind_num\":\"3\"}"}}},
         {SETTING, hotHigh.c_str(), {}}});
    // The on/off change comes before the mode and is already sent when "TURBO" ends the report.
    // Fan HIGH would be a change too, but is not reached.
    run("unknown run model ends the report before the fan",
        {{SETTING, badModel.c_str(), {{State, 1, "{\"On\":\"1\"}"}}}});
    // AUTO is known and sent as "5"; then "FAST" stops the report, so no Wind_num follows.
    run("unknown fan speed after a mode change",
        {{SETTING, badFan.c_str(), {{State, 2, "{\"Pattern\":\"5\"}"}}}});
}

TEST_F(CentralAcTest, RecordAndDebugLines)
{
    {
        // Each block has its own capture, so the counts cover one report only. The record carries
        // over: the next block starts with the unit on, HOT and at fan "3".
        LogCapture log;
        report(STATUS, unitReport(true, 25, 26, true, "HOT", "HIGH"));
        EXPECT_TRUE(devs[kSn]->online);
        EXPECT_EQ(1, log.count("DEBUG   update now old target: 24, new target: 26, old current: 24, new current: 25, "
                               "will push Vela"))
            << log.dump();
        EXPECT_EQ(1, log.count("DEBUG   update now old on: 0, new on: 1, will push Vela")) << log.dump();
        EXPECT_EQ(1, log.count("DEBUG   update now old mode: 1, new mode: HOT, will push Vela")) << log.dump();
        EXPECT_EQ(1, log.count("DEBUG   update now old gear: 1, new gear: HIGH, will push Vela")) << log.dump();
        Dev::HwCentralAcindoor &u = unit();
        EXPECT_EQ(25, u.current);
        EXPECT_EQ(26, u.target);
        EXPECT_TRUE(u.on);
        EXPECT_EQ(2, u.mode);
        EXPECT_EQ("3", u.fan);
    }
    {
        LogCapture log;
        // Presence is handled before the model is read, so the device goes offline although "SNOW"
        // is rejected. The fan keeps "3", because LOW comes after the failing member.
        report(STATUS, unitReport(false, 25, 26, true, "SNOW", "LOW"));
        EXPECT_FALSE(devs[kSn]->online);
        EXPECT_EQ(1, log.count("WARNING UNKNOWN style model")) << log.dump();
        EXPECT_EQ("3", unit().fan);
    }
    {
        LogCapture log;
        // HOT equals the stored mode and passes without a change, so this report gets as far as
        // the fan and fails there.
        report(SETTING, unitReport(false, 25, 26, true, "HOT", "SLOW"));
        EXPECT_EQ(1, log.count("WARNING UNKNOWN style speed")) << log.dump();
    }
}

TEST_F(CentralAcTest, WrongMemberTypeEndsTheReportAfterThePresence)
{
    LogCapture log;
    // "on" is a string that jsoncpp will not convert to bool. The temperatures are read earlier
    // and have already been sent, 25 as "250" and 24 as "240".
    report(STATUS, "{\"online\":true,\"roomTemperature\":25,\"settingTemperature\":24,\"on\":\"yes\","
                   "\"runModel\":\"HOT\",\"fanSpeed\":\"HIGH\"}");
    ASSERT_EQ(2u, sink.sent.size());
    EXPECT_EQ(wire({Online, 0, nullptr}), sink.texts()[0]);
    EXPECT_EQ(wire({State, 6, "{\"Current_Temperature\":\"250\",\"Temperature\":\"240\"}"}), sink.texts()[1]);
    EXPECT_EQ(1, log.count("WARNING Value is not convertible to bool..\n")) << log.dump();
    // The mode is still COLD although the report says HOT, since reading stopped at "on".
    EXPECT_EQ(1, unit().mode);
}

TEST_F(CentralAcTest, LookupFailures)
{
    struct Case {
        const char *name;
        std::function<void(CentralAcTest &)> setup;
        const char *id;
        const char *warning; // nullptr: none
    } cases[] = {
        {"unknown unit id", [](CentralAcTest &) {}, "U9", "WARNING indoorunits:U9 not in indoorunitsId2AddrMap.\n"},
        {"unit without device", [](CentralAcTest &t) { t.units["U7"] = std::string(kGwMac) + "_7"; }, "U7",
         "WARNING dev:00124B00AABBCCDD07 not in hwSubDevs.\n"},
        {"device without channel 1", [](CentralAcTest &t) { t.devs[kSn]->channelDevs.clear(); }, kUnit,
         "WARNING centralAddr:1 not found in channelDevs.\n"},
        {"another model", [](CentralAcTest &t) { t.devs[kSn]->dev_model_id = "450400"; }, kUnit, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devs.clear();
        units.clear();
        addUnit("5", kSn);
        c.setup(*this);
        sink.clear();
        LogCapture log;
        report(STATUS, unitReport(true, 30, 30, true, "HOT", "HIGH"), c.id);
        EXPECT_TRUE(sink.sent.empty());
        int warnings = 0;
        for (const std::string &l : log.lines())
            warnings += l.compare(0, 8, "WARNING ") == 0;
        EXPECT_EQ(c.warning ? 1 : 0, warnings) << log.dump();
        if (c.warning) {
            EXPECT_EQ(1, log.count(c.warning)) << log.dump();
        }
    }
}

// What the cloud receives, merged with the log.
class TracingSink : public Dev::Sink
{
public:
    explicit TracingSink(EventTrace &trace) : m_trace(trace) {}
    int sendtoVela(Json::Value payload, std::string topic) override
    {
        m_trace.cloud(topic, EH::toCompact(payload));
        return 0;
    }
    void SendSETUPToCcu(std::string name, std::string, std::string node, std::string room, std::string) override
    {
        m_trace.note("SETUP " + name + " " + node + " " + room);
    }

private:
    EventTrace &m_trace;
};

// Reports of every kind, one after the other on one unit: what each logs and
// sends, in the order it does so.
TEST_F(CentralAcTest, ReportsHaveTheirSideEffectsInOrder)
{
    EventTrace trace;
    TracingSink tracing(trace);
    target = &tracing;
    units["U7"] = std::string(kGwMac) + "_7";
    addUnit("8", std::string(kM) + "08");
    devs[std::string(kM) + "08"]->channelDevs.clear();
    addUnit("9", std::string(kM) + "09");
    devs[std::string(kM) + "09"]->dev_model_id = "450400";

    struct Report {
        const char *id, *opcode;
        std::string arg;
        std::vector<std::string> trace;
    };
    const Report reports[] = {
        {"U4", STATUS, unitReport(true, 24, 24, false, "COLD", "LOW"), {
             "INFO    handleCentralACStatusPush ， nodeId:U4 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"LOW\",\"on\":false,\"online\":true,\"roomTemperature\":24,\"runModel\":\"COLD\",\"settingTemperature\":24}.\n",
             "WARNING indoorunits:U4 not in indoorunitsId2AddrMap.\n",
         }},
        {"U7", STATUS, unitReport(true, 24, 24, false, "COLD", "LOW"), {
             "INFO    handleCentralACStatusPush ， nodeId:U7 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"LOW\",\"on\":false,\"online\":true,\"roomTemperature\":24,\"runModel\":\"COLD\",\"settingTemperature\":24}.\n",
             "DEBUG   sn:00124B00AABBCCDD07.\n",
             "WARNING dev:00124B00AABBCCDD07 not in hwSubDevs.\n",
         }},
        {"U8", STATUS, unitReport(true, 24, 24, false, "COLD", "LOW"), {
             "INFO    handleCentralACStatusPush ， nodeId:U8 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"LOW\",\"on\":false,\"online\":true,\"roomTemperature\":24,\"runModel\":\"COLD\",\"settingTemperature\":24}.\n",
             "DEBUG   sn:00124B00AABBCCDD08.\n",
             "DEBUG   prodId:450401.\n",
             "WARNING centralAddr:1 not found in channelDevs.\n",
         }},
        {"U9", STATUS, unitReport(true, 24, 24, false, "COLD", "LOW"), {
             "INFO    handleCentralACStatusPush ， nodeId:U9 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"LOW\",\"on\":false,\"online\":true,\"roomTemperature\":24,\"runModel\":\"COLD\",\"settingTemperature\":24}.\n",
             "DEBUG   sn:00124B00AABBCCDD09.\n",
             "DEBUG   prodId:450400.\n",
         }},
        {kUnit, STATUS, unitReport(true, 25, 26, true, "HOT", "HIGH"), {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"HIGH\",\"on\":true,\"online\":true,\"roomTemperature\":25,\"runModel\":\"HOT\",\"settingTemperature\":26}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/deviceonline {\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\"}\n",
             "DEBUG   update now old target: 24, new target: 26, old current: 24, new current: 25, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":6,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Current_Temperature\":\"250\",\"Temperature\":\"260\"}}\n",
             "DEBUG   update now old on: 0, new on: 1, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"On\":\"1\"}}\n",
             "DEBUG   update now old mode: 1, new mode: HOT, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":2,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Pattern\":\"2\"}}\n",
             "DEBUG   update now old gear: 1, new gear: HIGH, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Wind_num\":\"3\"}}\n",
         }},
        {kUnit, STATUS, unitReport(true, 25, 26, true, "HOT", "HIGH"), {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"HIGH\",\"on\":true,\"online\":true,\"roomTemperature\":25,\"runModel\":\"HOT\",\"settingTemperature\":26}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/deviceonline {\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\"}\n",
         }},
        {kUnit, SETTING, unitReport(false, 20, 22, false, "AUTO", "MID"), {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_SETTING \n      arg:{\"fanSpeed\":\"MID\",\"on\":false,\"online\":false,\"roomTemperature\":20,\"runModel\":\"AUTO\",\"settingTemperature\":22}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "DEBUG   update now old on: 1, new on: 0, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"On\":\"0\"}}\n",
             "DEBUG   update now old target: 26, new target: 22, old current: 25, new current: 25, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":6,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Current_Temperature\":\"250\",\"Temperature\":\"220\"}}\n",
             "DEBUG   update now old mode: 2, new mode: AUTO, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":2,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Pattern\":\"5\"}}\n",
             "DEBUG   update now old gear: 3, new gear: MID, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Wind_num\":\"2\"}}\n",
         }},
        {kUnit, STATUS, unitReport(false, 21, 23, true, "TURBO", "LOW"), {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"LOW\",\"on\":true,\"online\":false,\"roomTemperature\":21,\"runModel\":\"TURBO\",\"settingTemperature\":23}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/deviceoffline {\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\"}\n",
             "DEBUG   update now old target: 22, new target: 23, old current: 25, new current: 21, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":6,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Current_Temperature\":\"210\",\"Temperature\":\"230\"}}\n",
             "DEBUG   update now old on: 0, new on: 1, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"On\":\"1\"}}\n",
             "WARNING UNKNOWN style model",
         }},
        {kUnit, SETTING, unitReport(false, 21, 25, true, "COLD", "FAST"), {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_SETTING \n      arg:{\"fanSpeed\":\"FAST\",\"on\":true,\"online\":false,\"roomTemperature\":21,\"runModel\":\"COLD\",\"settingTemperature\":25}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "DEBUG   update now old target: 23, new target: 25, old current: 21, new current: 21, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":6,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Current_Temperature\":\"210\",\"Temperature\":\"250\"}}\n",
             "DEBUG   update now old mode: 5, new mode: COLD, will push Vela",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":2,\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Pattern\":\"1\"}}\n",
             "WARNING UNKNOWN style speed",
         }},
        {kUnit, STATUS, "{\"online\":\"yes\",\"roomTemperature\":30}", {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"online\":\"yes\",\"roomTemperature\":30}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "WARNING Value is not convertible to bool..\n",
         }},
        {kUnit, STATUS, "{\"online\":false,\"roomTemperature\":\"hot\"}", {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"online\":false,\"roomTemperature\":\"hot\"}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/deviceoffline {\"dev_id\":\"00124B00AABBCCDD05\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\"}\n",
             "WARNING Value is not convertible to Int..\n",
         }},
        {kUnit, SETTING, "{\"on\":true,\"settingTemperature\":[]}", {
             "INFO    handleCentralACStatusPush ， nodeId:U5 opcode:CENTRAL_AC_INDOOR_UNIT_SETTING \n      arg:{\"on\":true,\"settingTemperature\":[]}.\n",
             "DEBUG   sn:00124B00AABBCCDD05.\n",
             "DEBUG   prodId:450401.\n",
             "WARNING Value is not convertible to Int..\n",
         }},
    };
    for (const Report &r : reports) {
        SCOPED_TRACE(std::string(r.id) + " " + r.opcode + " " + r.arg);
        report(r.opcode, r.arg, r.id);
        const std::vector<std::string> got = trace.take();
        EXPECT_EQ(EventTrace::substituted(r.trace, "<gw>", gw), got) << EventTrace::literals(got);
    }
}

}
