// Hub state reports to cloud state-change messages, family by family.
//
// Each case is a device with a known record and a sequence of reports; each
// report lists the exact messages it must send (compared as the compact JSON
// text the adapter would publish, plus the topic). An empty list means the
// report must send nothing.
#include "sr_Products.h"
#include "sr_handleDeviceInfo.h"

#include "EH_Json.h"
#include "LogCapture.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>

namespace {

typedef sr_handleDeviceInfo Dev;

// This gateway id and the topic go into each call of the handler. The id must come back as gw_id,
// and the topic must come back with "/devicestatechange" added.
const char kGw[] = "A1B2C3D4E5F6";
const char kTopic[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
// The address and the serial number are the same device in two spellings: kSn is kMac without its
// colons. The node map holds the first form and the device map is keyed by the second, so changing
// one means changing the other.
const char kMac[] = "00:12:4B:00:1C:AA:BB:01";
const char kSn[] = "00124B001CAABB01";
const char kNode[] = "N77";

// One expected message: endpoint and the state object as compact text.
struct Msg {
    // Sent as dev_ep_id. For switches it equals the channel. Other families use fixed numbers per
    // kind of value, such as 2 for a sensor's battery.
    int ep;
    const char *state;
};

// One report and what it must cause. The two pointers are borrowed, so a std::string behind arg
// has to outlive the run. Steps of one case build on each other, because the record is kept
// between them.
struct Step {
    const char *opcode;
    const char *arg; // JSON text
    // Order counts as well as content, since the whole list is compared in one go.
    std::vector<Msg> sent;
};

// One device with one channel record, driven through its steps in order.
struct Case {
    const char *name;
    const char *model;
    const char *channel;
    // A factory and not a record, so that several cases can name the same starting state and each
    // still gets its own copy to change.
    std::function<Dev::ChannelPtr()> record;
    std::vector<Step> steps;
    // May be nullptr, which makes an empty function that run() skips. It is needed where messages
    // alone cannot show what was stored, for example after a report that sends nothing.
    std::function<void(const Dev::SRChannelDev &)> check; // final record state
};

// Builds a record factory for class R. Fields that fill leaves alone keep the values R's
// constructor gives them, so an empty fill means a default record.
template <class R>
std::function<Dev::ChannelPtr()> rec(std::function<void(R &)> fill)
{
    // fill is captured by copy, because the factory is called long after rec() has returned.
    return [fill]() {
        std::unique_ptr<R> r(new R());
        fill(*r);
        // Hands the finished record over as the base pointer type that the device's channel map
        // stores.
        return Dev::ChannelPtr(r.release());
    };
}

// Lets a check be written against the concrete record class although the case only knows the base
// class.
template <class R>
std::function<void(const Dev::SRChannelDev &)> expect(std::function<void(const R &)> f)
{
    return [f](const Dev::SRChannelDev &r) {
        // The pointer form of the cast gives null for a record of another class. The assertion
        // then leaves this lambda, so f never receives a null record.
        const R *p = dynamic_cast<const R *>(&r);
        ASSERT_NE(nullptr, p);
        f(*p);
    };
}

// Gives the full text of one message. wire("APAK03", 2, "{\"State\":\"1\"}") yields
// {"dev_ep_id":2,"dev_id":"00124B001CAABB01","dev_type":"APAK03","gw_id":"A1B2C3D4E5F6","state":{"State":"1"}}
// and a newline. dev_type carries the model, and state is inserted as it stands, so its keys must
// already be in the order expected on the wire.
std::string wire(const char *model, int ep, const char *state)
{
    // Written out by hand so that key order, quoting and the line end are
    // checked, not re-derived from the same writer.
    return std::string("{\"dev_ep_id\":") + std::to_string(ep) + ",\"dev_id\":\"" + kSn + "\",\"dev_type\":\"" +
           model + "\",\"gw_id\":\"" + kGw + "\",\"state\":" + state + "}\n";
}

// Holds what a report works on: the device map, the node map and the sink that collects the
// messages. GoogleTest makes a new fixture for each TEST_F, but a test that loops over cases has
// to reset these members itself.
class StatusTest : public ::testing::Test {
public:
    void SetUp() override
    {
        sink.publishResult = -1; // a failed publish must not change what is stored or sent next
    }

    // Registers one device with one channel and points kNode at it. The keys are fixed, so a
    // second call replaces the first device instead of adding another.
    Dev::HwSubDev &addDevice(const std::string &model, const std::string &channel, Dev::ChannelPtr record)
    {
        Dev::HwSubDevPtr d(new Dev::HwSubDev());
        d->dev_model_id = model;
        d->dev_type = "type-" + model; // must never appear in a state change
        d->sn = kSn;
        d->mac = kMac;
        d->channelDevs[channel] = std::move(record);
        // Taken before the move, as d is empty afterwards. The device itself stays where it is on
        // the heap, so the reference holds until the entry is replaced or devs is cleared.
        Dev::HwSubDev &ref = *d;
        devs[kSn] = std::move(d);
        // The node map value is the address, an underscore and the channel, for example
        // "00:12:4B:00:1C:AA:BB:01_2". The handler has to split it to find both the device and the
        // record.
        nodes[kNode] = std::string(kMac) + "_" + channel;
        return ref;
    }

    // Feeds one report to the handler as the hub would, with the argument parsed from JSON text. A
    // plain string therefore needs its own quotes: "\"ON\"" is the text ON.
    void report(const std::string &opcode, const std::string &argText, const std::string &node = kNode)
    {
        Json::Value arg;
        // Bad JSON in a case fails here and returns before the handler is called. Without this, a
        // typing error could pass as a report that correctly sends nothing.
        ASSERT_TRUE(EH::parseJson(argText, arg)) << argText;
        // The handler is a single shared instance, while devices and nodes are passed in. That is
        // what lets each case start from its own maps.
        Dev::GetInstance()->handleDeviceStatusChanged(sink, devs, nodes, node, opcode, arg, kTopic, kGw);
    }

    // Plays one case: new maps and a new record, then each report in turn, comparing the messages
    // after every step, and last the check of the record.
    void run(const Case &c)
    {
        SCOPED_TRACE(c.name);
        devs.clear();
        nodes.clear();
        addDevice(c.model, c.channel, c.record());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE("report " + std::to_string(i + 1) + ": " + s.opcode + " " + s.arg);
            // Cleared per report, so a message counts for the step that caused it. The record is
            // deliberately left alone, because the next step must see what this one stored.
            sink.clear();
            report(s.opcode, s.arg);
            // Pairs of topic and text, in the form the sink returns them.
            std::vector<std::pair<std::string, std::string>> want;
            for (const Msg &m : s.sent)
                want.emplace_back(std::string(kTopic) + "/devicestatechange", wire(c.model, m.ep, m.state));
            // Compares number, order, topic and text together; an empty sent list thus demands an
            // empty sink. It does not stop the case on a mismatch, so later steps still run and
            // may fail as a consequence of the first one.
            EXPECT_EQ(want, sink.texts());
        }
        // The channel entry exists because addDevice() stored it under this same name.
        if (c.check)
            c.check(*devs[kSn]->channelDevs[c.channel]);
    }

    void runAll(const std::vector<Case> &cases)
    {
        for (const Case &c : cases)
            run(c);
    }

    // Records every publish in order, and returns publishResult to the handler.
    RecordingSink sink;
    // Keyed by serial number without colons.
    Dev::HwSubDevMap devs;
    // Keyed by node id; the value is "address_channel".
    std::map<std::string, std::string> nodes;
};

// ---- Lookup and envelope ----------------------------------------------------------

TEST_F(StatusTest, LogsTheReportAndTheDeviceLine)
{
    addDevice("APAK03", "2", rec<Dev::HwSwitch>([](Dev::HwSwitch &) {})());
    LogCapture log;
    report("SWITCH", "\"ON\"");
    const std::vector<std::string> lines = log.lines();
    // Exactly two lines: a switch report that is translated and published must not log anything
    // beyond these.
    ASSERT_EQ(2u, lines.size()) << log.dump();
    // The argument appears as compact JSON, quotes included. The wide comma and the spaces are
    // part of the expected text and must be kept byte for byte.
    EXPECT_EQ("INFO    handleDeviceStatusChanged ， nodeId:N77 opcode:SWITCH \n      arg:\"ON\".\n", lines[0]);
    EXPECT_EQ(std::string("DEBUG   设备信息 dev_model_id:APAK03 sn:") + kSn + " channel:2 \n", lines[1]);
}

// The caller's text of the argument, when it has one, is logged as it is (the
// argument is not rendered again); the report is translated from the argument.
TEST_F(StatusTest, LogsTheCallersTextOfTheArgument)
{
    addDevice("APAK03", "2", rec<Dev::HwSwitch>([](Dev::HwSwitch &) {})());
    // Built directly, since report() has no way to pass the caller's own text along.
    const Json::Value arg("ON");
    const std::string given = "\"as the caller wrote it\"";
    LogCapture log;
    // The given text differs from the argument on purpose. The log line can then only have come
    // from the text, and the message below only from the argument.
    Dev::GetInstance()->handleDeviceStatusChanged(sink, devs, nodes, kNode, "SWITCH", arg, kTopic, kGw, &given);
    ASSERT_FALSE(log.lines().empty()) << log.dump();
    EXPECT_EQ("INFO    handleDeviceStatusChanged ， nodeId:N77 opcode:SWITCH \n      arg:" + given + ".\n",
              log.lines()[0]);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {std::string(kTopic) + "/devicestatechange", wire("APAK03", 2, "{\"State\":\"1\"}")}}),
              sink.texts());
}

// Takes away one link of the lookup at a time: node, device, channel record, model family, record
// class. Each must end without a message and with the switch untouched.
TEST_F(StatusTest, UnknownNodeDeviceChannelOrModelSendNothing)
{
    // Hides the file-level Case inside this test.
    struct Case {
        const char *name;
        std::function<void(StatusTest &)> setup;
        const char *node;
        const char *warning; // nullptr: no warning at all
    } cases[] = {
        {"node not mapped", [](StatusTest &) {}, "N99", "WARNING nodeid:N99 not in nodeId2channelMap.\n"},
        {"device not in map",
         [](StatusTest &t) { t.nodes["N5"] = "00:12:4B:00:1C:AA:BB:02_1"; }, "N5",
         "WARNING dev:00124B001CAABB02 not in hwSubDevs.\n"},
        {"channel without record", [](StatusTest &t) { t.nodes["N6"] = std::string(kMac) + "_3"; }, "N6", nullptr},
        {"model of no family",
         [](StatusTest &t) { t.devs[kSn]->dev_model_id = "450400"; }, kNode,
         "WARNING dev_model_id:450400 not handle handleDeviceStatusChanged.\n"},
        {"record of another class",
         [](StatusTest &t) { t.devs[kSn]->channelDevs["2"].reset(new Dev::HwCurtain()); }, kNode,
         "WARNING dev:00124B001CAABB01 channel:2 has no switch record.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devs.clear();
        nodes.clear();
        sink.clear();
        // Every case starts from the same working device, on which this report would send a
        // message. The one thing setup changes is therefore the reason for the silence.
        addDevice("APAK03", "2", rec<Dev::HwSwitch>([](Dev::HwSwitch &) {})());
        c.setup(*this);
        LogCapture log;
        report("SWITCH", "\"ON\"", c.node);
        EXPECT_TRUE(sink.sent.empty());
        // Counts lines by their first eight characters, so a second warning of any wording is
        // noticed and not just the expected one.
        int warnings = 0;
        for (const std::string &l : log.lines())
            warnings += l.compare(0, 8, "WARNING ") == 0;
        EXPECT_EQ(c.warning ? 1 : 0, warnings) << log.dump();
        if (c.warning) {
            EXPECT_EQ(1, log.count(c.warning)) << log.dump();
        }
        // Null in the case that swaps the switch for a curtain; there is no switch state to look
        // at then.
        const Dev::HwSwitch *sw = dynamic_cast<const Dev::HwSwitch *>(devs[kSn]->channelDevs["2"].get());
        if (sw) {
            EXPECT_FALSE(sw->on);
        }
    }
}

// ---- Switches, curtains, scene panels ----------------------------------------------

TEST_F(StatusTest, SwitchCurtainScenePanel)
{
    // Shared start for the switch cases. Only the exact text ON means on: after "ON" has been
    // stored, "on" switches the record off and sends "0", and the "OFF" that follows is no change
    // and sends nothing.
    auto off = rec<Dev::HwSwitch>([](Dev::HwSwitch &r) { r.on = false; });
    // Starts as open, "1". CLOSE maps to "0" and STOP to "2". An unknown text such as HALF maps to
    // the empty text, which is stored and sent once like any other value, so a second HALF is
    // silent.
    auto open = rec<Dev::HwCurtain>([](Dev::HwCurtain &r) { r.mode = "1"; });
    // Switches and curtains send only on a change, whereas the scene panel sends each press, even
    // with the same key. Its value is "switch" plus the argument's text: "3" gives switch3 and the
    // boolean true gives switchtrue. The number 3 is not taken as text, so it sends nothing and
    // the record stays at switchtrue.
    runAll({
        {"two-gang switch, channel 2", "APAK03", "2", off,
         {{"SWITCH", "\"ON\"", {{2, "{\"State\":\"1\"}"}}},
          {"SWITCH", "\"ON\"", {}},
          {"SWITCH", "\"on\"", {{2, "{\"State\":\"0\"}"}}},
          {"SWITCH", "\"OFF\"", {}},
          {"SWITCH", "null", {}},
          {"SENSOR_BOOL", "\"1\"", {}},
          {"SETUP_NODE", "{}", {}}},
         nullptr},
        {"modular switch keeps the channel as endpoint", "400201", "1", off,
         {{"SWITCH", "\"ON\"", {{1, "{\"State\":\"1\"}"}}}}, nullptr},
        {"switch argument of the wrong type", "APAK02", "1", off, {{"SWITCH", "5", {}}, {"SWITCH", "{}", {}}},
         expect<Dev::HwSwitch>([](const Dev::HwSwitch &r) { EXPECT_FALSE(r.on); })},
        {"curtain", "410200", "1", open,
         {{"SWITCH", "\"OPEN\"", {}},
          {"SWITCH", "\"CLOSE\"", {{1, "{\"Operate\":\"0\"}"}}},
          {"SWITCH", "\"STOP\"", {{1, "{\"Operate\":\"2\"}"}}},
          {"SWITCH", "\"HALF\"", {{1, "{\"Operate\":\"\"}"}}},
          {"SWITCH", "\"HALF\"", {}},
          {"SWITCH", "\"OPEN\"", {{1, "{\"Operate\":\"1\"}"}}}},
         nullptr},
        {"curtain already holding the empty text", "410100", "1",
         rec<Dev::HwCurtain>([](Dev::HwCurtain &r) { r.mode = ""; }), {{"SWITCH", "\"open\"", {}}},
         expect<Dev::HwCurtain>([](const Dev::HwCurtain &r) { EXPECT_EQ("", r.mode); })},
        {"scene panel sends every key press", "420100", "1",
         rec<Dev::HwScenePanel>([](Dev::HwScenePanel &r) { r.num = "switch0"; }),
         {{"SHORTCUT_PANEL_ACTIVE", "\"3\"", {{1, "{\"KeyValue\":\"switch3\"}"}}},
          {"SHORTCUT_PANEL_ACTIVE", "\"3\"", {{1, "{\"KeyValue\":\"switch3\"}"}}},
          {"SHORTCUT_PANEL_ACTIVE", "true", {{1, "{\"KeyValue\":\"switchtrue\"}"}}},
          {"SHORTCUT_PANEL_ACTIVE", "3", {}}},
         expect<Dev::HwScenePanel>([](const Dev::HwScenePanel &r) { EXPECT_EQ("switchtrue", r.num); })},
    });
}

TEST_F(StatusTest, FailedPublishIsNotRepeated)
{
    // The sink reports failure on every publish; the record still moves on.
    addDevice("APAK02", "1", rec<Dev::HwSwitch>([](Dev::HwSwitch &) {})());
    // The default record is off, so the first report is a change and the second is not. The sink
    // is not cleared in between, which makes the count below the total of both.
    report("SWITCH", "\"ON\"");
    report("SWITCH", "\"ON\"");
    EXPECT_EQ(1u, sink.sent.size());
}

// ---- Sensors, SOS button, sound-and-light alarm, dimmer -------------------------------

TEST_F(StatusTest, SensorsAlarmsDimmer)
{
    // Start for the sensor family. All values are texts, so "80" and "100" are compared as text
    // and not as numbers.
    auto quiet = rec<Dev::HwSensor>([](Dev::HwSensor &r) {
        r.alarm = "0";
        r.leftbattery = "100";
        r.sound = "0";
        r.power_style = "1";
    });
    // Sensor values go out on fixed endpoints: 1 alarm, 2 battery, 3 power_style, 4 sound. An item
    // equal to the record is skipped while its neighbours are still sent. An absent battery
    // becomes the empty text, which differs from "100" and is therefore a change; a battery given
    // as a number ends the report instead.
    runAll({
        {"door contact", "440100", "1", quiet,
         {{"SENSOR_BOOL", "\"1\"", {{1, "{\"Alarm\":\"1\"}"}}},
          {"SENSOR_BOOL", "\"1\"", {}},
          {"SENSOR_BOOL_STATUS", "{\"battery\":\"80\"}", {{2, "{\"battery\":\"80\"}"}}},
          {"SENSOR_BOOL_STATUS", "{\"battery\":\"80\"}", {}},
          {"SENSOR_BOOL_STATUS", "{\"battery\":80}", {}},
          {"POWER_NOTIFY", "{}", {}}},
         nullptr},
        {"water sensor, absent battery reads as the empty text", "440500", "1", quiet,
         {{"SENSOR_BOOL_STATUS", "{}", {{2, "{\"battery\":\"\"}"}}}}, nullptr},
        {"SOS button: battery goes in a fresh object", "440400", "1", quiet,
         {{"SOS_STATUS", "{\"alarm\":\"1\",\"battery\":\"90\"}", {{1, "{\"Alarm\":\"1\"}"}, {2, "{\"battery\":\"90\"}"}}},
          {"SOS_STATUS", "{\"alarm\":\"1\",\"battery\":\"90\"}", {}},
          {"SOS_STATUS", "{\"alarm\":\"1\",\"battery\":\"85\"}", {{2, "{\"battery\":\"85\"}"}}}},
         nullptr},
        {"alarm: alarm and sound changed", "440300", "1", quiet,
         {{"ZIGBEE_ALERTOR_STATUS", "{\"alarm\":\"1\",\"battery\":\"100\",\"power\":\"1\",\"sound\":\"1\"}",
           {{1, "{\"Alarm\":\"1\"}"}, {4, "{\"Sound\":\"1\"}"}}},
          {"ZIGBEE_ALERTOR_STATUS", "{\"alarm\":\"1\",\"battery\":\"50\",\"power\":\"0\",\"sound\":\"1\"}",
           {{2, "{\"battery\":\"50\"}"}, {3, "{\"power_style\":\"0\"}"}}}},
         nullptr},
        {"alarm: a member of the wrong type part-way", "440300", "1", quiet,
         {{"ZIGBEE_ALERTOR_STATUS", "{\"alarm\":\"1\",\"battery\":7,\"power\":\"0\",\"sound\":\"1\"}",
           {{1, "{\"Alarm\":\"1\"}"}}}},
         expect<Dev::HwSensor>([](const Dev::HwSensor &r) {
             // Items are stored one by one and not rolled back. The alarm came before the numeric
             // battery and is kept; battery, power and sound keep their starting values.
             EXPECT_EQ("1", r.alarm);
             EXPECT_EQ("100", r.leftbattery);
             EXPECT_EQ("1", r.power_style);
             EXPECT_EQ("0", r.sound);
         })},
        {"SOS argument that is no object", "440400", "1", quiet, {{"SOS_STATUS", "\"1\"", {}}}, nullptr},
        {"dimmer", "430100", "1",
         rec<Dev::HwDimmerLightPanel>([](Dev::HwDimmerLightPanel &r) {
             // Brightness and fade time are texts in this record. The status compares on and
             // brightness with it, while the two config opcodes send the fade time on each report,
             // changed or not. SET takes nothing from its argument and sends the stored time; GET
             // stores a new one first, with a softOnValue of 25 becoming "2".
             r.on = false;
             r.brightness = "100";
             r.time = "1";
         }),
         {{"DIMMABLE_LIGHT_STATUS", "{\"on\":true,\"bri\":50}", {{1, "{\"On\":\"1\"}"}, {2, "{\"Brightness\":\"50\"}"}}},
          {"DIMMABLE_LIGHT_STATUS", "{\"on\":true,\"bri\":50}", {}},
          {"SET_DIMMABLE_LIGHT_CONFIG", "\"ignored\"", {{4, "{\"FadeTime\":\"1\"}"}}},
          {"GET_DIMMABLE_LIGHT_CONFIG", "{\"softOnValue\":25}", {{4, "{\"FadeTime\":\"2\"}"}}},
          {"GET_DIMMABLE_LIGHT_CONFIG", "{\"softOnValue\":25}", {{4, "{\"FadeTime\":\"2\"}"}}},
          {"SET_DIMMABLE_LIGHT_CONFIG", "{}", {{4, "{\"FadeTime\":\"2\"}"}}},
          {"ADJUST_LUMINANCE", "{\"bri\":3}", {}},
          {"DIMMABLE_LIGHT_STATUS", "{\"on\":\"yes\",\"bri\":10}", {}}},
         expect<Dev::HwDimmerLightPanel>([](const Dev::HwDimmerLightPanel &r) {
             // The last status has a text where a boolean belongs. It ends at that item, so its
             // bri of 10 never reaches the record and brightness stays "50".
             EXPECT_TRUE(r.on);
             EXPECT_EQ("50", r.brightness);
             EXPECT_EQ("2", r.time);
         })},
    });
}

// The lines must show the old value next to the new one, which is possible only while the record
// still holds the old one.
TEST_F(StatusTest, SensorJudgeLinesComeBeforeTheStore)
{
    addDevice("440300", "1", rec<Dev::HwSensor>([](Dev::HwSensor &r) {
                  r.alarm = "0";
                  r.leftbattery = "100";
                  r.sound = "0";
                  r.power_style = "1";
              })());
    LogCapture log;
    report("ZIGBEE_ALERTOR_STATUS", "{\"alarm\":\"1\",\"battery\":\"60\",\"power\":\"1\",\"sound\":\"2\"}");
    EXPECT_EQ(1, log.count("DEBUG   judge old alarm: 0, new alarm: 1")) << log.dump();
    EXPECT_EQ(1, log.count("DEBUG   judge old level: 100, new level: 60")) << log.dump();
    EXPECT_EQ(1, log.count("DEBUG   judge old sound: 0, new sound: 2")) << log.dump();
    // Power is "1" in both record and report, so no line is expected for it: only items that
    // differ are logged.
    EXPECT_EQ(0, log.count("DEBUG   judge old power_style: 1, new power_style: 1")) << log.dump();
}

// An array cannot be read as text. The report must end in a warning and not in an exception that
// reaches the caller. The wording belongs to the JSON library, so a library change can break this
// test without any change in the handler.
TEST_F(StatusTest, WrongTypeIsLoggedWithTheLibraryText)
{
    addDevice("APAK02", "1", rec<Dev::HwSwitch>([](Dev::HwSwitch &) {})());
    LogCapture log;
    report("SWITCH", "[1]");
    EXPECT_EQ(1, log.count("WARNING Type is not convertible to string.\n")) << log.dump();
}

// ---- Floor heating ---------------------------------------------------------------------

TEST_F(StatusTest, FloorHeating)
{
    // Temperatures are stored as text in tenths: 20.5 becomes "205" and 22 becomes "220". Mode "1"
    // stands for AUTO and "0" for MANUAL.
    auto stored = rec<Dev::HwWaterElectricHeating>([](Dev::HwWaterElectricHeating &r) {
        r.on = false;
        r.mode = "1";
        r.current = "205";
        r.target = "220";
    });
    // Agrees with the stored record item by item once converted: false, AUTO to "1", 22 to "220",
    // 20.5 to "205". A message here would mean that a conversion no longer matches the stored
    // form.
    const char *same = "{\"on\":false,\"run_model\":\"AUTO\",\"work_temperature\":22,\"current_real_temperature\":20.5}";
    // A status sends only what changed, a command sends every time. Endpoint 4 carries both
    // temperatures whichever of them changed: after 23 and 20.5, a report with 21 sends "210"
    // together with the unchanged "230". The lock accepts the boolean true or the text "true" as
    // locked, and "no" reads as unlocked.
    runAll({
        {"status equal to the record", "450300", "1", stored, {{"FLOOR_HEATING_DEV_STATUS", same, {}}}, nullptr},
        {"status: every item changed", "450301", "1", stored,
         {{"FLOOR_HEATING_DEV_STATUS",
           "{\"on\":true,\"run_model\":\"MANUAL\",\"work_temperature\":23,\"current_real_temperature\":20.5}",
           {{1, "{\"On\":\"1\"}"},
            {2, "{\"Mode\":\"0\"}"},
            {4, "{\"Current_Temperature\":\"205\",\"Temperature\":\"230\"}"}}},
          {"FLOOR_HEATING_DEV_STATUS",
           "{\"on\":true,\"run_model\":\"MANUAL\",\"work_temperature\":23,\"current_real_temperature\":21}",
           {{4, "{\"Current_Temperature\":\"210\",\"Temperature\":\"230\"}"}}}},
         expect<Dev::HwWaterElectricHeating>([](const Dev::HwWaterElectricHeating &r) {
             // Both come from the second report: the target repeated from the first, the current
             // temperature newly stored.
             EXPECT_EQ("230", r.target);
             EXPECT_EQ("210", r.current);
         })},
        {"commands always send", "450300", "1", stored,
         {{"SWITCH", "\"ON\"", {{1, "{\"On\":\"1\"}"}}},
          {"SWITCH", "\"ON\"", {{1, "{\"On\":\"1\"}"}}},
          {"SET_WORK_MODEL", "\"MANUAL\"", {{2, "{\"Mode\":\"0\"}"}}},
          {"SET_WORK_MODEL", "\"AUTO\"", {{2, "{\"Mode\":\"1\"}"}}},
          {"SET_WORK_MODEL", "\"AUTO\"", {{2, "{\"Mode\":\"1\"}"}}},
          {"FLOOR_HEATING_SET_LOCK_STATUS", "{\"switch_lock\":true}", {{3, "{\"SwitchChildLock\":\"1\"}"}}},
          {"FLOOR_HEATING_SET_LOCK_STATUS", "{\"switch_lock\":\"no\"}", {{3, "{\"SwitchChildLock\":\"0\"}"}}},
          {"FLOOR_HEATING_GET_CONFIG_ARGS", "{\"lock_status\":{\"switch_lock\":\"true\"}}",
           {{3, "{\"SwitchChildLock\":\"1\"}"}}},
          {"SET_WORK_TEMPERATURE", "26.5", {{4, "{\"Current_Temperature\":\"205\",\"Temperature\":\"265\"}"}}},
          {"SET_WORK_TEMPERATURE", "\"27\"", {}},
          {"SETUP_NODE", "{}", {}}},
         expect<Dev::HwWaterElectricHeating>([](const Dev::HwWaterElectricHeating &r) {
             // The end state after all the commands. The final set temperature was the text "27",
             // which is not accepted as a number, so the target stays at the 265 that came from
             // 26.5.
             EXPECT_TRUE(r.on);
             EXPECT_EQ("1", r.mode);
             EXPECT_TRUE(r.childLockSwitch);
             EXPECT_EQ("265", r.target);
         })},
        {"status with a temperature of the wrong type", "450300", "1", stored,
         {{"FLOOR_HEATING_DEV_STATUS",
           "{\"on\":true,\"run_model\":\"MANUAL\",\"work_temperature\":\"23\",\"current_real_temperature\":20.5}",
           {{1, "{\"On\":\"1\"}"}, {2, "{\"Mode\":\"0\"}"}}}},
         expect<Dev::HwWaterElectricHeating>([](const Dev::HwWaterElectricHeating &r) {
             // The mode was stored before the faulty temperature was reached; the target was not.
             EXPECT_EQ("0", r.mode);
             EXPECT_EQ("220", r.target);
         })},
    });
}

// For floor heating an opcode without a row gives a warning, while SETUP_NODE is known to it and
// stays silent. The fan coil, fresh air and switch families say nothing about opcodes they do not
// handle.
TEST_F(StatusTest, FloorHeatingAloneReportsUnhandledOpcodes)
{
    struct Case { const char *model; const char *opcode; int warnings; } cases[] = {
        {"450300", "FAN_COIL_STATUS", 1}, {"450301", "SENSOR_BOOL", 1}, {"450300", "SETUP_NODE", 0},
        {"450100", "FLOOR_HEATING_DEV_STATUS", 0}, {"450200", "SWITCH", 0}, {"APAK02", "SOS_STATUS", 0},
    };
    // Only devs is cleared; addDevice() overwrites the single node entry this test uses.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.opcode);
        devs.clear();
        Dev::ChannelPtr r;
        // The record class has to fit the model. With a wrong one the handler would stop at the
        // missing record and never come to judge the opcode.
        if (std::string(c.model) == "450300" || std::string(c.model) == "450301")
            r.reset(new Dev::HwWaterElectricHeating());
        else if (std::string(c.model) == "450100")
            r.reset(new Dev::HwConditionerPanel());
        else if (std::string(c.model) == "450200")
            r.reset(new Dev::HwLargoFreshAir());
        else
            r.reset(new Dev::HwSwitch());
        addDevice(c.model, "1", std::move(r));
        LogCapture log;
        sink.clear();
        report(c.opcode, "{}");
        EXPECT_TRUE(sink.sent.empty());
        EXPECT_EQ(c.warnings,
                  log.count(std::string("WARNING opcode:") + c.opcode + " not handle handleDeviceStatusChanged.\n"))
            << log.dump();
    }
}

// ---- Fresh air ---------------------------------------------------------------------------

std::string freshAirStatus(bool on, const char *timeOff, int alarm, int work)
{
    // Builds a status whose mode, speed and temperature always equal the record the test below
    // starts from (AUTO, 1, 20). Only the power, the switch-off time and the two filter times can
    // then cause a message.
    return std::string("{\"on\":") + (on ? "true" : "false") +
           ",\"runModel\":\"AUTO\",\"speed\":1,\"cur_temperature\":20,\"time_off\":\"" + timeOff +
           "\",\"filterScreenAlarmTime\":" + std::to_string(alarm) +
           ",\"filterScreenWorkTime\":" + std::to_string(work) + "}";
}

TEST_F(StatusTest, FreshAir)
{
    // Mode is a number here and the fan speed a text. leftTime is the alarm time minus the worked
    // time, so 4000 and 0 in the report match the stored 4000.
    auto stored = rec<Dev::HwLargoFreshAir>([](Dev::HwLargoFreshAir &r) {
        r.on = true;
        r.mode = 1;
        r.fan = "1";
        r.current = "200";
        r.downtime = 0;
        r.totalTime = 4000;
        r.leftTime = 4000;
    });
    // These strings are named locals because the steps keep only their c_str() pointers. A
    // temporary would be gone before runAll() reads it.
    const std::string same = freshAirStatus(true, "00:00", 4000, 0);
    // 01:30 is counted in minutes: 1 * 60 + 30 = 90.
    const std::string offAt130 = freshAirStatus(false, "01:30", 4000, 0);
    // Worked 150 of 100, so the time left is held at 0 and does not go negative.
    const std::string worn = freshAirStatus(true, "00:00", 100, 150);
    // Worked 40 of 100, which leaves 60.
    const std::string used = freshAirStatus(true, "00:00", 100, 40);
    // Uses the worn filter times as well, so the record check can show that nothing after the bad
    // time text was handled.
    const std::string shortTime = freshAirStatus(false, "5", 100, 150);
    // Written out in full since the helper fixes mode, speed and temperature. Time and filter
    // equal the record, so endpoints 5 and 8 must stay silent.
    const std::string changedAll =
        "{\"on\":false,\"runModel\":\"MANUAL\",\"speed\":3,\"cur_temperature\":21.5,\"time_off\":\"00:00\","
        "\"filterScreenAlarmTime\":4000,\"filterScreenWorkTime\":0}";
    // The switch-off row writes into the object the power row has already filled, so endpoint 5
    // also carries On; the other rows show their own item alone. Among the commands, an unknown
    // speed keeps the stored one: TURBO after HIGH sends "3" again. The lock needs a real boolean
    // here, so the text "true" sends nothing.
    runAll({
        {"status equal to the record", "450200", "1", stored, {{"LARGO_FRESH_AIR_STATUS", same.c_str(), {}}},
         nullptr},
        {"status: on, mode, fan and temperature changed", "450200", "1", stored,
         {{"LARGO_FRESH_AIR_STATUS", changedAll.c_str(),
           {{1, "{\"On\":\"0\"}"},
            {2, "{\"Mode\":\"0\"}"},
            {3, "{\"Wind_num\":\"3\"}"},
            {6, "{\"Current_Temperature\":\"215\"}"}}}},
         nullptr},
        {"switch-off time shares the object with the power item", "450200", "1", stored,
         {{"LARGO_FRESH_AIR_STATUS", offAt130.c_str(),
           {{1, "{\"On\":\"0\"}"}, {5, "{\"On\":\"0\",\"Time_AutoOff\":\"90\"}"}}},
          {"LARGO_FRESH_AIR_STATUS", offAt130.c_str(), {}}},
         nullptr},
        {"filter worked past its alarm time is sent on every report", "450200", "1", stored,
         {{"LARGO_FRESH_AIR_STATUS", worn.c_str(), {{8, "{\"LeftTime_FilterElement\":\"0\"}"}}},
          {"LARGO_FRESH_AIR_STATUS", worn.c_str(), {{8, "{\"LeftTime_FilterElement\":\"0\"}"}}}},
         expect<Dev::HwLargoFreshAir>([](const Dev::HwLargoFreshAir &r) {
             // The new alarm time is stored along with the time left, which is 0 and not 100 -
             // 150.
             EXPECT_EQ(100, r.totalTime);
             EXPECT_EQ(0, r.leftTime);
         })},
        {"filter within its life is sent once", "450200", "1", stored,
         {{"LARGO_FRESH_AIR_STATUS", used.c_str(), {{8, "{\"LeftTime_FilterElement\":\"60\"}"}}},
          {"LARGO_FRESH_AIR_STATUS", used.c_str(), {}}},
         nullptr},
        {"time text shorter than three characters ends the report", "450200", "1", stored,
         {{"LARGO_FRESH_AIR_STATUS", shortTime.c_str(), {{1, "{\"On\":\"0\"}"}}}},
         expect<Dev::HwLargoFreshAir>([](const Dev::HwLargoFreshAir &r) {
             // Power comes before the time text and is kept. The switch-off time and both filter
             // values are untouched.
             EXPECT_FALSE(r.on);
             EXPECT_EQ(0, r.downtime);
             EXPECT_EQ(4000, r.totalTime);
             EXPECT_EQ(4000, r.leftTime);
         })},
        {"commands", "450200", "1", stored,
         {{"FRESH_AIR_SWITCH", "\"OFF\"", {{1, "{\"On\":\"0\"}"}}},
          {"FRESH_AIR_RUN_MODEL", "\"MANUAL\"", {{2, "{\"Mode\":\"0\"}"}}},
          {"FRESH_AIR_RUN_MODEL", "\"MANUAL\"", {{2, "{\"Mode\":\"0\"}"}}},
          {"FRESH_AIR_SPEED_SET", "\"HIGH\"", {{3, "{\"Wind_num\":\"3\"}"}}},
          {"FRESH_AIR_SPEED_SET", "\"TURBO\"", {{3, "{\"Wind_num\":\"3\"}"}}},
          {"FRESH_AIR_CONFIG_ARGS_PUSH", "{\"lock_status\":{\"switch_lock\":true}}",
           {{4, "{\"SwitchChildLock\":\"1\"}"}}},
          {"FRESH_AIR_GET_CONFIG_ARGS", "{\"lock_status\":{\"switch_lock\":false}}",
           {{4, "{\"SwitchChildLock\":\"0\"}"}}},
          {"FRESH_AIR_GET_CONFIG_ARGS", "{\"lock_status\":{\"switch_lock\":\"true\"}}", {}},
          {"FRESH_AIR_SET_LOCK_STATUS", "{}", {}},
          {"FRESH_AIR_SET_FILTER_SCREEN_TIME", "{}", {}},
          {"SETUP_NODE", "{}", {}}},
         expect<Dev::HwLargoFreshAir>([](const Dev::HwLargoFreshAir &r) {
             // MANUAL is stored as the number 0, and the fan still holds the 3 from HIGH. The lock
             // is open because the later text "true" did not count.
             EXPECT_EQ(0, r.mode);
             EXPECT_EQ("3", r.fan);
             EXPECT_FALSE(r.childLockSwitch);
         })},
    });
}

// An unknown word is milder than a wrong JSON type: it leaves a warning, and the row it belongs to
// is still sent.
TEST_F(StatusTest, UnknownTextsAreWarnedNotFatal)
{
    struct Case { const char *model; const char *opcode; const char *arg; const char *warning; } cases[] = {
        {"450200", "FRESH_AIR_SPEED_SET", "\"TURBO\"", "WARNING not support:TURBO.\n"},
        {"450100", "FAN_COIL_SET_RUN_MODEL", "\"AUTO\"", "WARNING not support:AUTO.\n"},
        {"450100", "FAN_COIL_SET_FUN_SPEED", "\"FAST\"", "WARNING not support:FAST.\n"},
        {"450100", "FAN_COIL_STATUS",
         "{\"on\":false,\"run_model\":\"AUTO\",\"fan_speed\":\"AUTO\",\"timing_shutdown\":{\"time\":\"00:00\","
         "\"enable\":false},\"room_temperature\":25,\"setting_temperature\":26}",
         "WARNING not support mode:AUTO.\n"},
        {"450100", "FAN_COIL_STATUS",
         "{\"on\":false,\"run_model\":\"COLD\",\"fan_speed\":\"TURBO\",\"timing_shutdown\":{\"time\":\"00:00\","
         "\"enable\":false},\"room_temperature\":25,\"setting_temperature\":26}",
         "WARNING not support:TURBO.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.opcode) + " " + c.arg);
        devs.clear();
        Dev::ChannelPtr r;
        if (std::string(c.model) == "450200") {
            r.reset(new Dev::HwLargoFreshAir());
        } else {
            // Matches the status reports below except for the unknown text.
            Dev::HwConditionerPanel *p = new Dev::HwConditionerPanel();
            // COLD is "1", AUTO speed is "0", and 25 and 26 degrees are "250" and "260". Power,
            // switch-off time and its enable flag are left to the constructor and must agree with
            // false and 00:00, or a second message would break the count below.
            p->mode = "1";
            p->fan = "0";
            p->current = "250";
            p->target = "260";
            r.reset(p);
        }
        addDevice(c.model, "1", std::move(r));
        LogCapture log;
        sink.clear();
        report(c.opcode, c.arg);
        EXPECT_EQ(1, log.count(c.warning)) << log.dump();
        // The report went on: exactly the row with the unknown text sent.
        EXPECT_EQ(1u, sink.sent.size());
    }
}

// ---- Fan coil and wired controller ---------------------------------------------------------

std::string fanCoilStatus(bool on, const char *mode, const char *fan, const char *time, const char *enable,
                          const char *room, const char *setting)
{
    // enable, room and setting are inserted without quotes, so callers pass them as JSON values,
    // for example "24.5". mode, fan and time are placed inside quotes.
    return std::string("{\"on\":") + (on ? "true" : "false") + ",\"run_model\":\"" + mode + "\",\"fan_speed\":\"" +
           fan + "\",\"timing_shutdown\":{\"time\":\"" + time + "\",\"enable\":" + enable +
           "},\"room_temperature\":" + room + ",\"setting_temperature\":" + setting + "}";
}

TEST_F(StatusTest, FanCoil)
{
    // Start for the fan coil cases. Mode and fan are both texts here, unlike the fresh air record
    // with its numeric mode.
    auto stored = rec<Dev::HwConditionerPanel>([](Dev::HwConditionerPanel &r) {
        r.on = false;
        r.mode = "1";
        r.fan = "0";
        r.current = "250";
        r.target = "260";
        r.downtime = 0;
        r.enable = false;
    });
    const std::string same = fanCoilStatus(false, "COLD", "AUTO", "00:00", "false", "25", "26");
    // Two changes, power and target. Endpoint 6 therefore shows On next to the temperatures, but
    // no Pattern or Wind_num, since those rows were not sent.
    const std::string onAndWarmer = fanCoilStatus(true, "COLD", "AUTO", "00:00", "false", "25", "27");
    // Each item differs from the record: HOT is "2", HIGH is "3", 01:30 is 90 minutes, 24.5 is
    // "245" and 27 is "270".
    const std::string everything = fanCoilStatus(true, "HOT", "HIGH", "01:30", "true", "24.5", "27");
    // The minutes stay 0 and only the flag differs, so the message carries Time_AutoOff "0"
    // although that number did not change.
    const std::string enableOnly = fanCoilStatus(false, "COLD", "AUTO", "00:00", "true", "25", "26");
    // The unknown speed turns into the empty text, which differs from the stored "0" the first
    // time and equals it the second time.
    const std::string turbo = fanCoilStatus(false, "COLD", "TURBO", "00:00", "false", "25", "26");
    // Has a new power state before the bad time text and a new target after it, to show which of
    // the two gets stored.
    const std::string shortTime = fanCoilStatus(true, "COLD", "AUTO", "5", "false", "25", "28");
    const std::string emptyTime = fanCoilStatus(false, "COLD", "AUTO", "", "false", "25", "26");
    // Within one status the rows share an object, so each message repeats the items sent before
    // it, with keys in alphabetical order; the next report starts with an empty object. The set
    // temperature must be a text that is a number throughout: "26.5" is stored as 265, while the
    // number 26.5 and "26.5abc" send nothing. An unknown run model keeps the stored one, so AUTO
    // sends Pattern "1".
    runAll({
        {"status equal to the record", "450100", "1", stored, {{"FAN_COIL_STATUS", same.c_str(), {}}}, nullptr},
        {"shared object accumulates within one report", "450100", "1", stored,
         {{"FAN_COIL_STATUS", onAndWarmer.c_str(),
           {{1, "{\"On\":\"1\"}"}, {6, "{\"Current_Temperature\":\"250\",\"On\":\"1\",\"Temperature\":\"270\"}"}}},
          {"FAN_COIL_STATUS", onAndWarmer.c_str(), {}}},
         nullptr},
        {"every status item changed", "450101", "1", stored,
         {{"FAN_COIL_STATUS", everything.c_str(),
           {{1, "{\"On\":\"1\"}"},
            {2, "{\"On\":\"1\",\"Pattern\":\"2\"}"},
            {3, "{\"On\":\"1\",\"Pattern\":\"2\",\"Wind_num\":\"3\"}"},
            {5, "{\"On\":\"1\",\"Pattern\":\"2\",\"Time_AutoOff\":\"90\",\"Wind_num\":\"3\"}"},
            {6, "{\"Current_Temperature\":\"245\",\"On\":\"1\",\"Pattern\":\"2\",\"Temperature\":\"270\","
                "\"Time_AutoOff\":\"90\",\"Wind_num\":\"3\"}"}}}},
         nullptr},
        {"switch-off enable alone counts as a change", "450100", "1", stored,
         {{"FAN_COIL_STATUS", enableOnly.c_str(), {{5, "{\"Time_AutoOff\":\"0\"}"}}}},
         expect<Dev::HwConditionerPanel>([](const Dev::HwConditionerPanel &r) { EXPECT_TRUE(r.enable); })},
        {"unknown fan speed is stored as the empty text once", "450100", "1", stored,
         {{"FAN_COIL_STATUS", turbo.c_str(), {{3, "{\"Wind_num\":\"\"}"}}},
          {"FAN_COIL_STATUS", turbo.c_str(), {}}},
         nullptr},
        {"short time text skips the temperature row", "450100", "1", stored,
         {{"FAN_COIL_STATUS", shortTime.c_str(), {{1, "{\"On\":\"1\"}"}}}},
         expect<Dev::HwConditionerPanel>([](const Dev::HwConditionerPanel &r) {
             // Power was stored before the time text ended the report. The target of 28 would have
             // given "280".
             EXPECT_TRUE(r.on);
             EXPECT_EQ("260", r.target);
             EXPECT_EQ(0, r.downtime);
         })},
        {"empty time text is too short as well", "450100", "1", stored, {{"FAN_COIL_STATUS", emptyTime.c_str(), {}}},
         nullptr},
        {"commands", "450100", "1", stored,
         {{"SWITCH", "\"ON\"", {{1, "{\"On\":\"1\"}"}}},
          {"SWITCH", "\"ON\"", {{1, "{\"On\":\"1\"}"}}},
          {"FAN_COIL_SET_RUN_MODEL", "\"AUTO\"", {{2, "{\"Pattern\":\"1\"}"}}},
          {"FAN_COIL_SET_RUN_MODEL", "\"DEHUMIDIFICATION\"", {{2, "{\"Pattern\":\"4\"}"}}},
          {"FAN_COIL_SET_FUN_SPEED", "\"MID\"", {{3, "{\"Wind_num\":\"2\"}"}}},
          {"FAN_COIL_SET_TEMPERATURE", "\"26.5\"",
           {{6, "{\"Current_Temperature\":\"250\",\"Temperature\":\"265\"}"}}},
          {"FAN_COIL_SET_TEMPERATURE", "26.5", {}},
          {"FAN_COIL_SET_TEMPERATURE", "\"26.5abc\"", {}},
          {"FAN_COIL_CONFIG_ARGS_PUSH", "{\"lock_status\":{\"model_lock\":true}}",
           {{4, "{\"SwitchChildLock\":\"1\"}"}}},
          {"FAN_COIL_GET_CONFIG_ARGS", "{\"lock_status\":{\"model_lock\":false,\"switch_lock\":true}}",
           {{4, "{\"SwitchChildLock\":\"0\"}"}}},
          {"FAN_COIL_SET_DELAY_SWITCH_TASK", "{\"timing_shutdown\":{\"time\":\"01:30\",\"enable\":1}}",
           {{5, "{\"Time_AutoOff\":\"90\"}"}}},
          {"FAN_COIL_SET_DELAY_SWITCH_TASK", "{\"timing_shutdown\":{\"time\":\"7:30\",\"enable\":0}}",
           {{5, "{\"Time_AutoOff\":\"420\"}"}}},
          {"FAN_COIL_SET_DELAY_SWITCH_TASK", "{\"timing_shutdown\":{\"time\":\"1\",\"enable\":1}}", {}},
          {"FAN_COIL_SET_LOCK_STATUS", "{}", {}},
          {"SETUP_NODE", "{}", {}}},
         expect<Dev::HwConditionerPanel>([](const Dev::HwConditionerPanel &r) {
             // The end state after all the commands, including those that were refused.
             EXPECT_TRUE(r.on);
             EXPECT_EQ("4", r.mode);
             EXPECT_EQ("2", r.fan);
             EXPECT_EQ("265", r.target);
             // Follows model_lock and not switch_lock: the last config had the first false and the
             // second true.
             EXPECT_FALSE(r.childLockSwitch);
             // The final task, with the time "1", is refused as a whole. Neither its time nor its
             // enable of 1 replaces what the task before it stored.
             EXPECT_EQ(420, r.downtime);
             EXPECT_FALSE(r.enable);
         })},
    });
}

// ---- The tables themselves --------------------------------------------------------------------

TEST(StatusTables, RowsAreWellFormed)
{
    std::size_t n = 0;
    // Returns an array of pointers and writes its length into n.
    const sr_status::Translation *const *translations = sr_status::allTranslations(n);
    ASSERT_GT(n, 0u);
    // Every translation serves some product, and a product's reports go
    // through the translation its definition names.
    std::set<const sr_status::Translation *> used;
    // Several products may name the same translation; the set keeps each once. A product with a
    // null status has no translation and is left out.
    for (const sr_products::Definition &def : sr_products::definitions())
        if (def.status != nullptr)
            used.insert(def.status);
    for (std::size_t i = 0; i < n; ++i) {
        const sr_status::Translation &f = *translations[i];
        SCOPED_TRACE(f.name);
        // Compared by address, so a product must refer to the listed table itself and not to a
        // copy.
        EXPECT_EQ(1u, used.count(&f)) << "no product uses it";
        // Made anew for each translation, as different families may use the same opcode and
        // endpoint.
        std::set<std::pair<std::string, int>> pushes;
        for (const sr_status::Row &r : f) {
            ASSERT_NE(nullptr, r.opcode);
            SCOPED_TRACE(r.opcode);
            // A row that never sends holds nothing but its opcode. A value to derive, a field to
            // store or an item on it would have no effect, so the table must not contain one.
            if (r.push == sr_status::Push::Never) {
                EXPECT_EQ(nullptr, r.derive);
                EXPECT_EQ(nullptr, r.field);
                EXPECT_EQ(nullptr, r.items[0].key);
                continue;
            }
            // One opcode may have many rows, but each needs its own endpoint. The second of two
            // equal pairs makes insert() report false.
            EXPECT_TRUE(pushes.insert({r.opcode, r.ep}).second) << "opcode and endpoint twice";
            ASSERT_NE(nullptr, r.items[0].key);
            // The item list has a fixed size, and unused places have a null key. Each place in use
            // needs a text source as well.
            for (const sr_status::Item &item : r.items) {
                if (item.key) {
                    EXPECT_NE(nullptr, item.text);
                }
            }
            // A changed row compares a derived value with a stored one.
            if (r.push == sr_status::Push::Changed) {
                EXPECT_NE(nullptr, r.derive);
                EXPECT_NE(nullptr, r.field);
            }
            // The two go together: a derived value needs a place to be stored, and a field needs
            // something to store in it. A row may also have neither.
            EXPECT_EQ(r.derive == nullptr, r.field == nullptr);
            // kChannelEp marks a row that takes its endpoint from the device's channel, as the
            // switches do. Any other endpoint is a literal number and must be positive.
            if (r.ep != sr_status::kChannelEp) {
                EXPECT_GT(r.ep, 0);
            }
        }
    }
    // Each listed translation was found in used above. Equal sizes therefore also rule out the
    // reverse, a product naming a translation that is absent from the list.
    EXPECT_EQ(used.size(), n);
    // The model is a defined product without a translation, so byModel() has to find it; it is the
    // status that is null, not the definition.
    EXPECT_EQ(nullptr, sr_products::byModel("450401")->status);
    EXPECT_EQ(nullptr, sr_products::byModel(""));
}
}
