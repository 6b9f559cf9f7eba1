// The device state report published for the cloud, checked as the exact
// compact text of the payload.
#include "sr_DeviceTables.h"

#include "EH_Json.h"
#include "LogCapture.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Checks the message that onGetDevService publishes for a map of devices, by comparing its text
// with expected JSON. addDevice fills the map with channel records made by the real
// buildChannelDevice, and fieldOf publishes a one-device map and cuts out that device's "field".
// The handler is a process-wide singleton, so the fixture attaches its RecordingSink before each
// test and detaches it afterwards. The table test covers one model per row; the later tests cover
// several channels, the controller lookup, report order and the service request.
typedef sr_handleDeviceInfo Dev;

struct Chan {
    const char *key;
    const char *status;   // JSON text of the hub's status for this channel
};

// Adds a device whose channels are built the way the adapter builds them.
void addDevice(Dev::HwSubDevMap &map, const std::string &sn, const std::string &model, const std::string &type,
               const std::string &op, std::initializer_list<Chan> channels, bool online = true)
{
    // The ASSERTs below leave only this helper, not the calling test. If a status does not parse
    // or no record is built, the device never reaches the map and the caller's comparison fails as
    // well.
    Dev::HwSubDevPtr d(new Dev::HwSubDev());
    d->dev_model_id = model;
    d->dev_type = type;
    d->operatetype = op;
    d->sn = sn;
    // Only the first two characters are split off, so "AABBCC" gives "AA:BBCC". The central AC
    // test looks its units up by exactly this text. The serial number needs at least two
    // characters, because substr(2) throws on a shorter one.
    d->mac = sn.substr(0, 2) + ":" + sn.substr(2);
    d->online = online;
    LogCapture quiet;   // the builder's own lines are checked elsewhere
    for (const Chan &c : channels) {
        Json::Value status;
        ASSERT_TRUE(EH::parseJson(c.status, status)) << c.status;
        Dev::ChannelPtr ch = Dev::GetInstance()->buildChannelDevice(op, "N" + sn, c.key, status, "-1", "新dev");
        ASSERT_TRUE(ch) << model << " " << c.status;
        d->channelDevs[c.key] = std::move(ch);
    }
    map[sn] = std::move(d);
}

class StateReport : public ::testing::Test
{
protected:
    // The "field" of the single device in the map, as compact text.
    std::string fieldOf(const Dev::HwSubDevMap &map,
                        const std::map<std::string, std::list<std::string>> &controllers = {})
    {
        m_sink.clear();
        EXPECT_EQ(0, Dev::GetInstance()->onGetDevService(m_sink, map, controllers, "T", "GW"));
        if (m_sink.sent.size() != 1)
            return "nothing published";
        Json::Value v;
        EXPECT_TRUE(EH::parseJson(m_sink.texts()[0].second, v));
        return EH::toCompact(v["device_list"][0]["field"]);
    }

    RecordingSink m_sink;
};

TEST_F(StateReport, EmptyDeviceMapPublishesAnEmptyListAndWarns)
{
    LogCapture log;
    Dev::HwSubDevMap map;
    Dev::GetInstance()->onGetDevService(m_sink, map, {}, "v3/dev/x", "0011AABB");
    ASSERT_EQ(1u, m_sink.sent.size());
    EXPECT_EQ("v3/dev/x/devices", m_sink.sent[0].topic);
    EXPECT_EQ("{\"device_list\":[],\"gw_id\":\"0011AABB\"}\n", m_sink.texts()[0].second);
    EXPECT_EQ((std::vector<std::string>{"WARNING not found hw dev in local cache.\n"}), log.lines());
}

TEST_F(StateReport, FieldItemsPerModel)
{
    // Expected from this status: 23.5 degrees is reported in tenths as "235", the filter's
    // remaining time is 100 - 40 = "60", and "01:30" becomes 1 * 60 + 30 = "90" minutes.
    const std::string freshAir =
        "{\"speed\":2,\"on\":true,\"runModel\":\"MANUAL\",\"cur_temperature\":23.5,\"time_off\":\"01:30\","
        "\"filterScreenAlarmTime\":100,\"filterScreenWorkTime\":40}";
    // Here 26 degrees becomes "260", "02:15" becomes 2 * 60 + 15 = "135", HIGH is reported as "3"
    // and HOT as "2".
    const std::string fanCoil =
        "{\"on\":true,\"fan_speed\":\"HIGH\",\"room_temperature\":25.5,\"setting_temperature\":26,"
        "\"run_model\":\"HOT\",\"timing_shutdown\":{\"time\":\"02:15\",\"enable\":true}}";
    // Rows with a null status pin the values a record has when the hub gave none, for example
    // alarm "0" and battery "100" for 440400. The c_str() pointers stay valid because both strings
    // live until the test ends.
    struct Case { const char *model, *op, *status, *field; } cases[] = {
        {"APAK02", "3", "\"ON\"", "{\"switch1\":\"1\"}"},
        {"400201", "510", "\"OFF\"", "{\"switch1\":\"0\"}"},
        {"410100", "1006", "\"STOP\"", "{\"mode1\":\"2\"}"},
        {"420100", "11503", "null", "{\"KeyValue\":\"switch0\"}"},
        // The door contact's alarm item is a fixed text in the report.
        {"440100", "3497", "{\"status\":\"OPEN\"}", "{\"alarm\":\"2\",\"battery\":\"100\"}"},
        {"440200", "3007", "{\"alarm\":{\"normal\":\"1\"},\"battery\":\"77\"}",
         "{\"alarm\":\"1\",\"battery\":\"77\"}"},
        {"440400", "3504", "null", "{\"alarm\":\"0\",\"battery\":\"100\"}"},
        {"440500", "3004", "null", "{\"alarm\":\"0\",\"battery\":\"100\"}"},
        {"440300", "11002", "{\"alarm\":\"1\",\"battery\":\"50\",\"sound\":\"1\",\"power\":\"0\"}",
         "{\"Sound\":\"1\",\"alarm\":\"1\",\"battery\":\"50\",\"power_style\":\"0\"}"},
        {"430100", "507", "{\"on\":false,\"bri\":40}", "{\"Brightness\":\"40\",\"On\":\"0\"}"},
        {"450300", "12504",
         "{\"on\":true,\"run_model\":\"MANUAL\",\"work_temperature\":25.5,\"current_real_temperature\":21}",
         "{\"Current_Temperature\":\"210\",\"Mode\":\"0\",\"On\":\"1\",\"Temperature\":\"255\"}"},
        {"450301", "12503", "null",
         "{\"Current_Temperature\":\"100\",\"Mode\":\"1\",\"On\":\"1\",\"Temperature\":\"100\"}"},
        {"450200", "14002", freshAir.c_str(),
         "{\"Current_Temperature\":\"235\",\"LeftTime_FilterElement\":\"60\",\"Mode\":\"0\",\"On\":\"1\","
         "\"Time_AutoOff\":\"90\",\"Wind_num\":\"2\"}"},
        {"450100", "15002", fanCoil.c_str(),
         "{\"Current_Temperature\":\"255\",\"On\":\"1\",\"Pattern\":\"2\",\"Temperature\":\"260\","
         "\"Time_AutoOff\":\"135\",\"Wind_num\":\"3\"}"},
        {"450101", "15003", "null",
         "{\"Current_Temperature\":\"100\",\"On\":\"1\",\"Pattern\":\"1\",\"Temperature\":\"100\","
         "\"Time_AutoOff\":\"0\",\"Wind_num\":\"0\"}"},
        {"450401", "-13",
         "{\"on\":true,\"roomTemperature\":25,\"settingTemperature\":26,\"fanSpeed\":\"LOW\",\"runModel\":\"HOT\"}",
         "{\"Current_Temperature\":\"250\",\"On\":\"1\",\"Pattern\":\"2\",\"Temperature\":\"260\","
         "\"Wind_num\":\"1\"}"},
        {"450400", "12001", "null", "{\"deviceList\":[]}"},
        // A model without report items is listed with a null field.
        {"999999", "3", "\"ON\"", "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Dev::HwSubDevMap map;
        // The model doubles as the device type here, since fieldOf looks only at the field and the
        // type is not part of it.
        addDevice(map, "AABBCC", c.model, c.model, c.op, {{"1", c.status}});
        EXPECT_EQ(std::string(c.field) + "\n", fieldOf(map));
    }
}

TEST_F(StateReport, ThreeGangSwitchReportsEveryGang)
{
    Dev::HwSubDevMap map;
    // Each channel key becomes the number in the item name, so channel "2" with OFF yields
    // "switch2":"0".
    addDevice(map, "AABBCC", "APAK04", "400300", "3", {{"1", "\"ON\""}, {"2", "\"OFF\""}, {"3", "\"ON\""}});
    EXPECT_EQ("{\"switch1\":\"1\",\"switch2\":\"0\",\"switch3\":\"1\"}\n", fieldOf(map));
}

TEST_F(StateReport, SingleChannelItemsOfTheLastChannelWin)
{
    Dev::HwSubDevMap map;
    // Both channels write the same two keys. Channel "1" sets battery 10, then channel "2"
    // overwrites it with 90, and its alarm 0 replaces the 1.
    addDevice(map, "AABBCC", "440200", "440200", "3007",
              {{"1", "{\"alarm\":{\"normal\":\"1\"},\"battery\":\"10\"}"},
               {"2", "{\"alarm\":{\"normal\":\"0\"},\"battery\":\"90\"}"}});
    EXPECT_EQ("{\"alarm\":\"0\",\"battery\":\"90\"}\n", fieldOf(map));
}

TEST_F(StateReport, CentralAcGatewayListsItsIndoorUnitsByMac)
{
    Dev::HwSubDevMap map;
    addDevice(map, "AABBCC", "450400", "450400", "12001", {{"1", "null"}});
    // The controllers are keyed by the device's mac, "AA:BBCC", so the entry under the serial
    // number "AABBCC" must be ignored. The units keep the order of the given list, u2 before u1.
    EXPECT_EQ("{\"deviceList\":[{\"sn\":\"u2\"},{\"sn\":\"u1\"}]}\n",
              fieldOf(map, {{"AA:BBCC", {"u2", "u1"}}, {"AABBCC", {"wrong key"}}}));
    // The key must match the mac as text. "AA:BB:CC" has the same digits but one more colon, so
    // the gateway is listed without units.
    EXPECT_EQ("{\"deviceList\":[]}\n", fieldOf(map, {{"AA:BB:CC", {"u9"}}}));
}

TEST_F(StateReport, RecordOfAnotherClassAddsNoItems)
{
    Dev::HwSubDevMap map;
    // The model asks for switch items, but operate type 1006 builds a different record class. The
    // result is an empty object, not the null that an unknown model gives.
    addDevice(map, "AABBCC", "APAK02", "400100", "1006", {{"1", "\"OPEN\""}});
    EXPECT_EQ("{}\n", fieldOf(map));
}

TEST_F(StateReport, WholeReportInMapOrderWithTypeAndOnline)
{
    Dev::HwSubDevMap map;
    addDevice(map, "BB0002", "440500", "440500", "3004", {{"1", "null"}}, false);
    addDevice(map, "AA0001", "APAK03", "400200", "3", {{"1", "\"ON\""}, {"2", "\"OFF\""}}, true);
    addDevice(map, "CC0003", "450401", "450401", "-13", {{"1", "\"\""}}, true);
    LogCapture log;
    Dev::GetInstance()->onGetDevService(m_sink, map, {}, "v3/dev/sorelGateway/SOREL-CCU:9:42", "GWID");
    ASSERT_EQ(1u, m_sink.sent.size());
    EXPECT_EQ("v3/dev/sorelGateway/SOREL-CCU:9:42/devices", m_sink.sent[0].topic);
    EXPECT_EQ("{\"device_list\":["
              "{\"dev_id\":\"AA0001\",\"dev_type\":\"400200\",\"field\":{\"switch1\":\"1\",\"switch2\":\"0\"},"
              "\"online\":true},"
              "{\"dev_id\":\"BB0002\",\"dev_type\":\"440500\",\"field\":{\"alarm\":\"0\",\"battery\":\"100\"},"
              "\"online\":false},"
              "{\"dev_id\":\"CC0003\",\"dev_type\":\"450401\",\"field\":{\"Current_Temperature\":\"1000\","
              "\"On\":\"1\",\"Pattern\":\"1\",\"Temperature\":\"1000\",\"Wind_num\":\"1\"},\"online\":true}"
              "],\"gw_id\":\"GWID\"}\n",
              m_sink.texts()[0].second);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(StateReport, ServiceRequestIsAcceptedWithoutEffect)
{
    Dev::HwSubDevMap map;
    addDevice(map, "AABBCC", "APAK02", "400100", "3", {{"1", "\"ON\""}});
    Json::Value attrs;
    attrs["switch1"] = "0";
    EXPECT_EQ(0, Dev::GetInstance()->onSetDevService(m_sink, map, "AABBCC", "switch", attrs, Json::Value()));
    EXPECT_TRUE(m_sink.sent.empty());
    EXPECT_TRUE(m_sink.setups.empty());
    EXPECT_TRUE(static_cast<Dev::HwSwitch &>(*map["AABBCC"]->channelDevs["1"]).on);
}
}
