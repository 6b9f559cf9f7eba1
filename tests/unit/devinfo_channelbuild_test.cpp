// Channel records built from one channel of the hub's device list: one table
// of cases per family, from the raw status the hub sends to every field of
// the record and every warning written.
#include "sr_DeviceTables.h"

#include "EH_Json.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// Feeds raw status JSON to buildChannelDevice on the shared instance and compares the returned
// record, flattened to one line of text, with the expected line. Most tests are tables handed to
// runCases, which parses the status, opens a log capture, builds the record and then checks both
// the record text and the warnings. The capture has to exist before the build, because the
// warnings are read back from it. A build that cannot read its status yields a null record and two
// warnings, which the tables mark with kFailed. The remaining tests check exact log lines,
// rejected operate types and the fields copied from the arguments.
typedef sr_handleDeviceInfo Dev;

// The state fields of a record, in declaration order, as one line.
std::string describe(const Dev::SRChannelDev *r)
{
    // An abandoned build returns an empty pointer; giving it a text of its own lets runCases
    // compare it like any other result.
    if (r == nullptr)
        return "null";
    // Empty text fields print nothing after the equals sign, so an expectation such as "sound=
    // power_style=" means both are empty, not zero.
    std::ostringstream o;
    // The first cast that succeeds decides the text. If one record class ever derives from another
    // in this chain, the derived one has to be tested first, or it would be described as its base.
    if (auto p = dynamic_cast<const Dev::HwSwitch *>(r))
        o << "HwSwitch on=" << p->on;
    else if (auto p = dynamic_cast<const Dev::HwCurtain *>(r))
        o << "HwCurtain mode=" << p->mode;
    else if (auto p = dynamic_cast<const Dev::HwScenePanel *>(r))
        o << "HwScenePanel num=" << p->num << " leftBattery=" << p->leftBattery;
    else if (auto p = dynamic_cast<const Dev::HwSensor *>(r))
        o << "HwSensor alarm=" << p->alarm << " leftbattery=" << p->leftbattery << " sound=" << p->sound
          << " power_style=" << p->power_style;
    else if (auto p = dynamic_cast<const Dev::HwDimmerLightPanel *>(r))
        o << "HwDimmerLightPanel on=" << p->on << " brightness=" << p->brightness << " time=" << p->time;
    else if (auto p = dynamic_cast<const Dev::HwWaterElectricHeating *>(r))
        o << "HwWaterElectricHeating on=" << p->on << " mode=" << p->mode << " childLock=" << p->childLockSwitch
          << " current=" << p->current << " target=" << p->target;
    else if (auto p = dynamic_cast<const Dev::HwLargoFreshAir *>(r))
        o << "HwLargoFreshAir on=" << p->on << " mode=" << p->mode << " fan=" << p->fan
          << " childLock=" << p->childLockSwitch << " current=" << p->current << " light=" << p->lightSwitch
          << " downtime=" << p->downtime << " totalTime=" << p->totalTime << " leftTime=" << p->leftTime
          << " reset=" << p->reset;
    else if (auto p = dynamic_cast<const Dev::HwConditionerPanel *>(r))
        o << "HwConditionerPanel on=" << p->on << " mode=" << p->mode << " fan=" << p->fan
          << " childLock=" << p->childLockSwitch << " current=" << p->current << " target=" << p->target
          << " downtime=" << p->downtime << " enable=" << p->enable;
    else if (auto p = dynamic_cast<const Dev::HwCentralAcgw *>(r))
        o << "HwCentralAcgw num=" << p->num;
    else if (auto p = dynamic_cast<const Dev::HwCentralAcindoor *>(r))
        o << "HwCentralAcindoor indoormacs=" << p->indoormacs << " on=" << p->on << " mode=" << p->mode
          << " fan=" << p->fan << " current=" << p->current << " target=" << p->target;
    else
        o << "unknown record class";
    // A record class without a branch above ends as "unknown record class", so its case fails with
    // a readable text until a branch is added.
    return o.str();
}

// Marks a build that must be abandoned: its first warning is the exception
// text (checked for form only; the library words it) and then "no device build.".
const char *const kFailed = "FAILED";

// One table row. The text members are borrowed pointers, so text put together at run time must
// stay alive until runCases returns.
struct Case {
    const char *op;
    const char *status;              // JSON text as the hub sends it
    // The whole description must match, spaces and empty fields included.
    const char *expect;              // describe() of the record, or kFailed
    // Expected warnings in the order written, without the "WARNING " prefix but with any line end.
    // The list is not looked at when expect is kFailed.
    std::vector<std::string> warnings;
};

// Runs each row on its own: parse, build, collect warnings, compare. A failed ASSERT leaves this
// function and skips the rows after it, while a failed EXPECT lets the table go on.
void runCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        // Adds operate type and status to each failure message of this row; without it a failure
        // in the shared loop would not tell which row caused it.
        SCOPED_TRACE(std::string(c.op) + " " + c.status);
        Json::Value status;
        // Without a parsed status the build would run on a null value and could match a row by
        // accident, so this check is fatal.
        ASSERT_TRUE(EH::parseJson(c.status, status));
        // A new capture for each row keeps warnings of earlier rows out, and opening it after the
        // parse keeps the parser's own output out.
        LogCapture log;
        // Node, channel, room and name are the same for each row because describe() does not print
        // them; BaseFieldsComeFromTheArguments checks them.
        Dev::ChannelPtr r = Dev::GetInstance()->buildChannelDevice(c.op, "N7", "2", status, "-1", "新dev");
        std::vector<std::string> warnings;
        // Only lines starting with the eight characters "WARNING " are kept, and the prefix is cut
        // off. The debug line that opens a build is dropped here.
        for (const std::string &l : log.lines())
            if (l.compare(0, 8, "WARNING ") == 0)
                warnings.push_back(l.substr(8));
        // The std::string makes this a comparison of contents; two bare pointers would be compared
        // by address.
        if (std::string(c.expect) == kFailed) {
            EXPECT_EQ("null", describe(r.get()));
            // Fatal, because the next checks index both entries.
            ASSERT_EQ(2u, warnings.size()) << log.dump();
            // More than two characters means that some exception text stands before the closing
            // full stop and newline.
            EXPECT_GT(warnings[0].size(), 2u);
            EXPECT_EQ(".\n", warnings[0].substr(warnings[0].size() - 2));
            EXPECT_EQ("no device build.\n", warnings[1]);
            // expect holds the marker, not a description, so the exact comparisons below do not
            // apply.
            continue;
        }
        EXPECT_EQ(c.expect, describe(r.get()));
        // Compares count, order and text at once, so an empty list demands that the build wrote no
        // warning.
        EXPECT_EQ(c.warnings, warnings) << log.dump();
    }
}

// ---- Switch ------------------------------------------------------------------
TEST(BuildChannelDevice, Switch)
{
    // Only the exact text "ON" switches on. Lower case, "OFF", null and the flag true all give 0
    // without a warning, whereas a number or an object abandons the build instead of being
    // converted.
    runCases({
        {"510", "\"ON\"", "HwSwitch on=1", {}},
        {"510", "\"on\"", "HwSwitch on=0", {}},
        {"3", "null", "HwSwitch on=0", {}},
        {"1", "\"OFF\"", "HwSwitch on=0", {}},
        {"3", "true", "HwSwitch on=0", {}},     // a flag reads as the text "true"
        {"3", "1", kFailed, {}},
        {"3", "{\"on\":\"ON\"}", kFailed, {}},
    });
}

// ---- Curtain -----------------------------------------------------------------
TEST(BuildChannelDevice, Curtain)
{
    // Codes are CLOSE 0, OPEN 1 and STOP 2, matched with case. Other text falls back to 0 and is
    // quoted in a warning; null reads as empty text, so nothing stands between the colon and the
    // comma there. An array is no text at all and abandons the build.
    runCases({
        {"1001", "\"OPEN\"", "HwCurtain mode=1", {}},
        {"1006", "\"CLOSE\"", "HwCurtain mode=0", {}},
        {"1007", "\"STOP\"", "HwCurtain mode=2", {}},
        {"1006", "\"half\"", "HwCurtain mode=0", {"not support:half，默认为关.\n"}},
        {"1006", "\"open\"", "HwCurtain mode=0", {"not support:open，默认为关.\n"}},
        {"1006", "null", "HwCurtain mode=0", {"not support:，默认为关.\n"}},
        {"1006", "[1]", kFailed, {}},
    });
}

// ---- Scene panel and central air-conditioning gateway: status unread ------------
TEST(BuildChannelDevice, StatusIgnoredFamilies)
{
    // These statuses have shapes that make other families fail, such as the number 5 or a nested
    // object. Getting the same fixed values from each shows that the status is not read.
    runCases({
        {"11502", "{\"key\":4}", "HwScenePanel num=switch0 leftBattery=", {}},
        {"11503", "5", "HwScenePanel num=switch0 leftBattery=", {}},
        {"12001", "{\"x\":[1,2]}", "HwCentralAcgw num=0", {}},
        {"12001", "null", "HwCentralAcgw num=0", {}},
    });
}

// ---- Sensors ---------------------------------------------------------------------
TEST(BuildChannelDevice, Sensors)
{
    // A null status gives defaults, while an empty object gives empty fields, so the two must not
    // be merged. Types 3004 and 3007 take the alarm from alarm.normal, while 11002 and 3504 take
    // it directly from alarm. Numbers where text is expected abandon the build. The contact 3497
    // reads only status: OPEN or null gives alarm 1, CLOSE gives 0, and the battery stays at 100.
    runCases({
        // water-leak detector, body motion sensor
        {"3004", "null", "HwSensor alarm=0 leftbattery=100 sound= power_style=", {}},
        {"3007", "{\"alarm\":{\"normal\":\"1\"},\"battery\":\"80\"}",
         "HwSensor alarm=1 leftbattery=80 sound= power_style=", {}},
        {"3004", "{}", "HwSensor alarm= leftbattery= sound= power_style=", {}},
        {"3004", "{\"alarm\":\"1\",\"battery\":\"80\"}", kFailed, {}},
        {"3004", "{\"alarm\":{\"normal\":1}}", kFailed, {}},
        {"3007", "{\"alarm\":{\"normal\":\"0\"},\"battery\":90}", kFailed, {}},
        // sound-and-light alarm
        {"11002", "null", "HwSensor alarm=0 leftbattery=100 sound=0 power_style=1", {}},
        {"11002", "{\"alarm\":\"1\",\"battery\":\"50\",\"sound\":\"1\",\"power\":\"0\"}",
         "HwSensor alarm=1 leftbattery=50 sound=1 power_style=0", {}},
        {"11002", "{\"alarm\":\"1\",\"battery\":\"50\",\"sound\":2}", kFailed, {}},
        // SOS button
        {"3504", "null", "HwSensor alarm=0 leftbattery=100 sound= power_style=", {}},
        {"3504", "{\"alarm\":\"1\",\"battery\":\"20\"}", "HwSensor alarm=1 leftbattery=20 sound= power_style=", {}},
        // door/window contact
        {"3497", "null", "HwSensor alarm=1 leftbattery=100 sound= power_style=", {}},
        {"3497", "{\"status\":\"OPEN\"}", "HwSensor alarm=1 leftbattery=100 sound= power_style=", {}},
        {"3497", "{\"status\":\"CLOSE\"}", "HwSensor alarm=0 leftbattery=100 sound= power_style=", {}},
        {"3497", "{\"status\":1}", kFailed, {}},
        {"3497", "\"OPEN\"", kFailed, {}},
    });
}

// ---- Dimmer ------------------------------------------------------------------------
TEST(BuildChannelDevice, Dimmer)
{
    // Brightness is cut to a whole number, not rounded: 40.7 becomes 40. Types are strict both
    // ways, so text for the flag or for the brightness abandons the build. Null means on at 100,
    // not off.
    runCases({
        {"507", "null", "HwDimmerLightPanel on=1 brightness=100 time=", {}},
        {"507", "{\"on\":false,\"bri\":40}", "HwDimmerLightPanel on=0 brightness=40 time=", {}},
        {"507", "{\"on\":true,\"bri\":40.7}", "HwDimmerLightPanel on=1 brightness=40 time=", {}},
        {"507", "{\"on\":\"yes\",\"bri\":40}", kFailed, {}},
        {"507", "{\"on\":true,\"bri\":\"40\"}", kFailed, {}},
    });
}

// ---- Floor heating -------------------------------------------------------------------
TEST(BuildChannelDevice, FloorHeating)
{
    // Temperatures are stored in tenths as text: 21 becomes 210, 25.5 becomes 255 and 25.55 keeps
    // its fraction as 255.5. MANUAL gives mode 0 and AUTO mode 1. A temperature sent as text or a
    // run model sent as a number abandons the build.
    runCases({
        {"12503", "null", "HwWaterElectricHeating on=1 mode=1 childLock=0 current=100 target=100", {}},
        {"12504",
         "{\"on\":true,\"run_model\":\"MANUAL\",\"work_temperature\":25.5,\"current_real_temperature\":21}",
         "HwWaterElectricHeating on=1 mode=0 childLock=0 current=210 target=255", {}},
        {"12503",
         "{\"on\":false,\"run_model\":\"AUTO\",\"work_temperature\":25.55,\"current_real_temperature\":19.4}",
         "HwWaterElectricHeating on=0 mode=1 childLock=0 current=194 target=255.5", {}},
        {"12503", "{\"on\":true,\"run_model\":\"MANUAL\",\"work_temperature\":\"25\"}", kFailed, {}},
        {"12504", "{\"on\":true,\"run_model\":0}", kFailed, {}},
    });
}

// ---- Fresh air ------------------------------------------------------------------------
TEST(BuildChannelDevice, FreshAir)
{
    // Ends in a comma on purpose: each variant below appends its remaining members and the closing
    // brace.
    const std::string base =
        "{\"speed\":2,\"on\":true,\"runModel\":\"MANUAL\",\"cur_temperature\":23.5,"
        "\"filterScreenAlarmTime\":100,";
    // 01:30 is 1 * 60 + 30 = 90 minutes. The filter has worked 150 of 100, and the time left stops
    // at 0 instead of going to -50.
    const std::string a = base + "\"time_off\":\"01:30\",\"filterScreenWorkTime\":150}";
    // The ordinary case: 100 - 30 leaves 70, and 00:00 gives a switch-off time of 0.
    const std::string b = base + "\"time_off\":\"00:00\",\"filterScreenWorkTime\":30}";
    // Minutes are read from the fourth character, which in "7:30" is the final "0", so the result
    // is 7 * 60 + 0 = 420 and not 450. Work time equal to the alarm time leaves exactly 0.
    const std::string c = base + "\"time_off\":\"7:30\",\"filterScreenWorkTime\":100}";
    const std::string noTime = base + "\"filterScreenWorkTime\":100}";
    const std::string speedText = "{\"speed\":\"2\",\"on\":true}";
    // The rows borrow c_str() pointers from the strings above, which are named locals so that they
    // outlive this call; a temporary would leave the pointers dangling. A null status needs no
    // clock text, since it takes the defaults, among them 4000 for both filter times.
    runCases({
        {"14002", "null",
         "HwLargoFreshAir on=1 mode=1 fan=1 childLock=0 current=100 light=0 downtime=0 totalTime=4000 "
         "leftTime=4000 reset=0", {}},
        {"14002", a.c_str(),
         "HwLargoFreshAir on=1 mode=0 fan=2 childLock=0 current=235 light=0 downtime=90 totalTime=100 "
         "leftTime=0 reset=0", {}},
        {"14002", b.c_str(),
         "HwLargoFreshAir on=1 mode=0 fan=2 childLock=0 current=235 light=0 downtime=0 totalTime=100 "
         "leftTime=70 reset=0", {}},
        {"14002", c.c_str(),
         "HwLargoFreshAir on=1 mode=0 fan=2 childLock=0 current=235 light=0 downtime=420 totalTime=100 "
         "leftTime=0 reset=0", {}},
        // A missing switch-off time reads as "", too short for a clock text.
        {"14002", noTime.c_str(), kFailed, {}},
        {"14002", speedText.c_str(), kFailed, {}},
    });
}

TEST(BuildChannelDevice, ShortClockTextIsLoggedWithTheExceptionText)
{
    // The standard library chooses the wording, so the test provokes the same error itself, with
    // the same text and position, instead of writing the message down.
    std::string what;
    try {
        (void)std::string("1:").substr(3);
    } catch (const std::out_of_range &e) {
        // Copied into a string because the pointer from what() is not valid once the exception is
        // gone.
        what = e.what();
    }
    Json::Value status;
    ASSERT_TRUE(EH::parseJson("{\"speed\":1,\"on\":true,\"runModel\":\"AUTO\",\"cur_temperature\":20,"
                              "\"time_off\":\"1:\"}", status));
    LogCapture log;
    EXPECT_FALSE(Dev::GetInstance()->buildChannelDevice("14002", "N", "1", status, "-1", "x"));
    // The debug line, the exception text and the closing warning, nothing else. Fatal because two
    // of them are indexed next.
    ASSERT_EQ(3u, log.lines().size()) << log.dump();
    EXPECT_EQ("WARNING " + what + ".\n", log.lines()[1]);
    EXPECT_EQ("WARNING no device build.\n", log.lines()[2]);
}

TEST(BuildChannelDevice, FilterLifeLeftNeverOverflows)
{
    // The plain difference would be 2147483647 + 2147483648 = 4294967295, which does not fit an
    // int. The record is expected to hold 2147483647, the largest int, and the build to succeed
    // without a warning.
    runCases({
        {"14002",
         "{\"speed\":1,\"on\":true,\"runModel\":\"AUTO\",\"cur_temperature\":20,\"time_off\":\"00:00\","
         "\"filterScreenAlarmTime\":2147483647,\"filterScreenWorkTime\":-2147483648}",
         "HwLargoFreshAir on=1 mode=1 fan=1 childLock=0 current=200 light=0 downtime=0 totalTime=2147483647 "
         "leftTime=2147483647 reset=0", {}},
    });
}

// ---- Fan-coil panel and wired controller ------------------------------------------------
TEST(BuildChannelDevice, ConditionerPanel)
{
    // Temperatures are in tenths and 02:15 becomes 135 minutes. A null status gives enable 1, but
    // a status without timing_shutdown gives enable 0. An empty time counts as 0, while "5" is too
    // short to be a clock text and abandons the build, as does timing_shutdown sent as text. AUTO
    // is a fan speed here but no mode, hence the second warning; the fan is reported before the
    // mode.
    runCases({
        {"15002", "null",
         "HwConditionerPanel on=1 mode=1 fan=0 childLock=0 current=100 target=100 downtime=0 enable=1", {}},
        {"15002",
         "{\"on\":true,\"fan_speed\":\"HIGH\",\"room_temperature\":25.5,\"setting_temperature\":26,"
         "\"run_model\":\"HOT\",\"timing_shutdown\":{\"time\":\"02:15\",\"enable\":true}}",
         "HwConditionerPanel on=1 mode=2 fan=3 childLock=0 current=255 target=260 downtime=135 enable=1", {}},
        {"15003",
         "{\"on\":false,\"fan_speed\":\"AUTO\",\"room_temperature\":18,\"setting_temperature\":17.5,"
         "\"run_model\":\"DEHUMIDIFICATION\",\"timing_shutdown\":{\"time\":\"\",\"enable\":false}}",
         "HwConditionerPanel on=0 mode=4 fan=0 childLock=0 current=180 target=175 downtime=0 enable=0", {}},
        // Unknown enumerations leave the field empty and never fail the build.
        {"15003", "{\"on\":true,\"fan_speed\":\"TURBO\",\"room_temperature\":20,\"setting_temperature\":20,"
                  "\"run_model\":\"AUTO\"}",
         "HwConditionerPanel on=1 mode= fan= childLock=0 current=200 target=200 downtime=0 enable=0",
         {"not support:TURBO.\n", "not support:AUTO.\n"}},
        {"15002", "{\"on\":true,\"fan_speed\":\"LOW\",\"run_model\":\"COLD\",\"timing_shutdown\":{\"time\":\"5\"}}",
         kFailed, {}},
        {"15002", "{\"on\":true,\"fan_speed\":\"LOW\",\"run_model\":\"COLD\",\"timing_shutdown\":\"02:00\"}",
         kFailed, {}},
        {"15002", "{\"on\":true,\"fan_speed\":3}", kFailed, {}},
    });
}

// ---- Central air-conditioning indoor unit ---------------------------------------------------
TEST(BuildChannelDevice, CentralAcIndoorUnit)
{
    // Temperatures are whole degrees here, not tenths, and are cut toward zero: 24.9 gives 24 and
    // -3.7 gives -3. An empty text gives the defaults (on, mode 1, fan 1), unlike null, which
    // gives off, mode 0 and an empty fan. Its two warnings carry no line end. Any other text, such
    // as "idle", abandons the build.
    runCases({
        {"-13", "\"\"", "HwCentralAcindoor indoormacs=0 on=1 mode=1 fan=1 current=100 target=100", {}},
        {"-13",
         "{\"on\":true,\"roomTemperature\":24.9,\"settingTemperature\":26,\"fanSpeed\":\"MID\","
         "\"runModel\":\"AUTO\"}",
         "HwCentralAcindoor indoormacs=0 on=1 mode=5 fan=2 current=24 target=26", {}},
        {"-13",
         "{\"on\":false,\"roomTemperature\":-3.7,\"settingTemperature\":16,\"fanSpeed\":\"HIGH\","
         "\"runModel\":\"AIR_SUPPLY\"}",
         "HwCentralAcindoor indoormacs=0 on=0 mode=3 fan=3 current=-3 target=16", {}},
        // A null status is read member by member: everything absent.
        {"-13", "null", "HwCentralAcindoor indoormacs=0 on=0 mode=0 fan= current=0 target=0",
         {"UNKNOWN style speed", "UNKNOWN style model"}},
        {"-13", "{\"roomTemperature\":\"24\"}", kFailed, {}},
        {"-13", "{\"roomTemperature\":1e12}", kFailed, {}},   // outside the int range
        {"-13", "\"idle\"", kFailed, {}},
    });
}

// ---- Unknown operate type, base fields, first log line ---------------------------------------
TEST(BuildChannelDevice, UnknownOperateTypeBuildsNothing)
{
    // "03" and "3 " show that the operate type is matched as exact text: neither is read as the
    // number 3 nor trimmed, although "3" itself is known.
    for (const char *op : {"999", "", "03", "3 "}) {
        LogCapture log;
        EXPECT_FALSE(Dev::GetInstance()->buildChannelDevice(op, "N", "1", Json::Value("ON"), "-1", "x"));
        // The debug line comes first, so the two warnings sit at 1 and 2.
        ASSERT_EQ(3u, log.lines().size()) << log.dump();
        EXPECT_EQ(std::string("WARNING no device build operateId ") + op + ".\n", log.lines()[1]);
        EXPECT_EQ("WARNING no device build.\n", log.lines()[2]);
    }
}

TEST(BuildChannelDevice, BaseFieldsComeFromTheArguments)
{
    // Declared before the build so that its debug line is caught and can be checked at the end.
    LogCapture log;
    Dev::ChannelPtr r =
        Dev::GetInstance()->buildChannelDevice("3", "4711", "3", Json::Value("ON"), "12", "新dev");
    // Fatal, since the checks below dereference the record.
    ASSERT_TRUE(r);
    EXPECT_EQ("3", r->operateId);
    EXPECT_EQ("4711", r->nodeId);
    EXPECT_EQ("3", r->channel);
    EXPECT_EQ("新dev", r->devname);
    EXPECT_EQ("12", r->devroomid);
    // A build that succeeds writes a single line.
    ASSERT_EQ(1u, log.lines().size());
    // The status is printed as JSON, which is why the text keeps its quotes.
    EXPECT_EQ("DEBUG   buildChannelDevice operateId:3\n  nodeId:4711\n  channel:3\n  status:\"ON\"\n",
              log.lines()[0]);
}
}
