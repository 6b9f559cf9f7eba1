// The hub is reachable at start-up and the broker only later: the
// registrations made before the cloud link was up (the indoor units the
// login synchronisation finds, the devices the first new-device lists
// report) reach the cloud once it is, each once and in their order. The real
// daemon, the hub simulator mirroring its home into PostgreSQL (the
// air-conditioning gateway's mac is read from there), a real mosquitto
// behind a port that refuses connections until the test opens it.
#include "cloud_probe.h"

#include "LatePort.h"
#include "PgDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kAcGwSn[] = "00124B001CA1B213";  // the sample home's gateway, id "1"
const char kNewAcGwMac[] = "00:12:4B:00:1C:A1:B2:84"; // joinable, id "2"
const char kNewAcGwSn[] = "00124B001CA1B284";
const char kSwitchMac[] = "00:12:4B:00:1C:A1:B2:81";
const char kSwitchSn[] = "00124B001CA1B281";

std::string joined(const Gateway &gw, const std::string &sn, const std::string &model, const std::string &type)
{
    return "/devicejoined {\"dev_id\":\"" + sn + "\",\"dev_model_id\":\"" + type + "\",\"dev_type\":\"" + model +
           "\",\"gw_id\":\"" + gw.gwId() + "\"}\n";
}
std::string unitJoined(const Gateway &gw, const std::string &sn)
{
    return joined(gw, sn, "450401", "450401");
}
std::string unitList(const Gateway &gw, const std::string &gwSn, const std::vector<std::string> &units)
{
    std::string list;
    for (const std::string &u : units)
        list += (list.empty() ? "" : ",") + std::string("{\"sn\":\"") + u + "\"}";
    return "/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"" + gwSn + "\",\"dev_type\":\"450400\",\"gw_id\":\"" +
           gw.gwId() + "\",\"state\":{\"deviceList\":[" + list + "]}}\n";
}

// Registrations and unit lists, in the order the watcher got them.
std::vector<std::string> registrations(const Gateway &gw)
{
    std::vector<MqttMessage> out;
    for (const MqttMessage &m : probe::published(gw))
        if (m.topic == gw.T() + "/devicejoined" || m.topic == gw.T() + "/deviceonline" ||
            m.topic == gw.T() + "/devicestatechange")
            out.push_back(m);
    return probe::lines(gw, out);
}

TEST(DbLateCloud, RegistrationsMadeBeforeTheBrokerIsUpArriveOnceInOrder)
{
    PgDatabase db;
    LatePort cloudPort;
    ASSERT_GT(cloudPort.port(), 0);
    GatewayOptions o;
    o.hub.pgConninfo = db.adminConnectionString();
    // The first new-device list is the test's.
    o.hub.extraArgs = {"--no-initial-new-devices"};
    o.settings["db_host"] = db.host();
    o.settings["db_port"] = db.port();
    o.settings["db_name"] = db.dbname();
    o.settings["db_user"] = PgDatabase::user();
    o.settings["db_password"] = PgDatabase::password();
    o.settings["cloud_broker"] = "127.0.0.1:" + std::to_string(cloudPort.port());
    o.waitReady = false;
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.hub->waitForLogin(15000)) << gw.daemon->stderrText();
    const std::string log = "--- daemon log ---\n";

    // The login synchronisation registers the three indoor units: the cloud
    // is not there.
    ASSERT_TRUE(gw.daemon->waitForLog("add dev:" + std::string(kAcGwSn) + "12 to hw cloud failed.", 20000))
        << log << gw.daemon->stderrText();
    // A switch and an air-conditioning gateway with two units join; the
    // hub reports each in a new-device list and again with its notice.
    ASSERT_TRUE(gw.hub->join(kSwitchMac, true)["ok"].asBool());
    ASSERT_TRUE(gw.hub->join(kNewAcGwMac, true)["ok"].asBool());
    ASSERT_TRUE(probe::hubBarrier(gw)) << gw.daemon->stderrText();
    EXPECT_EQ(1, gw.daemon->countLog("add dev:" + std::string(kAcGwSn) + "01 to hw cloud failed."));
    EXPECT_EQ(2, gw.daemon->countLog(std::string("add dev:") + kSwitchSn + " to hw cloud failed."));
    EXPECT_LE(1, gw.daemon->countLog("No Connection build to MQ Server."));
    EXPECT_TRUE(gw.cloud->messages().empty());
    EXPECT_TRUE(gw.hub->requests("CLOSE_NET_CHANNEL").empty());

    // The broker is reachable now.
    ASSERT_TRUE(cloudPort.forwardTo(gw.broker->port()));
    ASSERT_EQ(1u, gw.waitAnnouncements(1, 60000).size()) << gw.daemon->stderrText();
    ASSERT_TRUE(probe::settle(gw)) << gw.daemon->stderrText();

    const std::string u1 = std::string(kAcGwSn) + "01", u2 = std::string(kAcGwSn) + "02",
                      u12 = std::string(kAcGwSn) + "12";
    const std::string n3 = std::string(kNewAcGwSn) + "03", n10 = std::string(kNewAcGwSn) + "10";
    const std::vector<std::string> want = {
        unitJoined(gw, u1), unitJoined(gw, u2), unitJoined(gw, u12), unitList(gw, kAcGwSn, {u1, u2, u12}),
        joined(gw, kSwitchSn, "APAK02", "400100"),
        joined(gw, kNewAcGwSn, "450400", "450400"), unitJoined(gw, n3), unitJoined(gw, n10),
        // The pass of the new gateway lists only its own units, the sample
        // gateway's list of that pass is empty, as with the cloud up.
        unitList(gw, kAcGwSn, {}), unitList(gw, kNewAcGwSn, {n3, n10})};
    EXPECT_EQ(want, registrations(gw)) << gw.daemon->stderrText();
    // Registered as at once: the network closed after the switch and after
    // the gateway.
    EXPECT_EQ(2u, gw.hub->requests("CLOSE_NET_CHANNEL").size());

    // They are known now: a unit's report reaches the cloud.
    gw.cloud->clear();
    Json::Value st(Json::objectValue);
    st["online"] = true;
    st["on"] = true;
    st["roomTemperature"] = 25;
    st["settingTemperature"] = 23;
    st["runModel"] = "COLD";
    st["fanSpeed"] = "MID";
    ASSERT_TRUE(gw.hub->push("CENTRAL_AC_INDOOR_UNIT_STATUS", "201", st)["ok"].asBool());
    ASSERT_TRUE(probe::hubBarrier(gw));
    ASSERT_TRUE(probe::cloudBarrier(gw));
    EXPECT_EQ((std::vector<std::string>{"/deviceonline {\"dev_id\":\"" + n3 + "\",\"dev_type\":\"450401\",\"gw_id\":\"" +
                                        gw.gwId() + "\"}\n"}),
              probe::lines(gw, probe::published(gw)))
        << gw.daemon->stderrText();
    EXPECT_EQ(0, gw.daemon->countLog("indoorunits:201 not in indoorunitsId2AddrMap."));
}

} // namespace
