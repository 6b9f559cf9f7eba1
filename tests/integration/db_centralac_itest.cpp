// Central air-conditioning end to end: the real daemon, the hub simulator
// mirroring its home into a real PostgreSQL database, and a real broker.
// The gateway's mac comes only from the hub database, so these tests also
// cover the daemon with that database down at start-up and reachable later.
#include "cloud_probe.h"

#include "LatePort.h"
#include "PgDatabase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The sample home's air-conditioning gateway (product 3062, node 34,
// gateway id "1") and its indoor units.
const char kAcGwSn[] = "00124B001CA1B213";
struct Unit {
    const char *id;
    const char *suffix; // address 1, 2, 12
};
const Unit kUnits[] = {{"101", "01"}, {"102", "02"}, {"103", "12"}};

std::string unitSn(size_t i)
{
    return std::string(kAcGwSn) + kUnits[i].suffix;
}

// Payloads exactly as the cloud receives them.
std::string joined(const Gateway &gw, const std::string &sn)
{
    return "{\"dev_id\":\"" + sn + "\",\"dev_model_id\":\"450401\",\"dev_type\":\"450401\",\"gw_id\":\"" + gw.gwId() +
           "\"}\n";
}

std::string presence(const Gateway &gw, const std::string &sn)
{
    return "{\"dev_id\":\"" + sn + "\",\"dev_type\":\"450401\",\"gw_id\":\"" + gw.gwId() + "\"}\n";
}

std::string unitList(const Gateway &gw)
{
    std::string list;
    for (size_t i = 0; i < 3; ++i)
        list += std::string(i ? "," : "") + "{\"sn\":\"" + unitSn(i) + "\"}";
    return "{\"dev_ep_id\":3,\"dev_id\":\"" + std::string(kAcGwSn) + "\",\"dev_type\":\"450400\",\"gw_id\":\"" +
           gw.gwId() + "\",\"state\":{\"deviceList\":[" + list + "]}}\n";
}

std::string stateChange(const Gateway &gw, const std::string &sn, int ep, const std::string &state)
{
    return "{\"dev_ep_id\":" + std::to_string(ep) + ",\"dev_id\":\"" + sn + "\",\"dev_type\":\"450401\",\"gw_id\":\"" +
           gw.gwId() + "\",\"state\":" + state + "}\n";
}

bool isUnitRecord(const MqttMessage &m)
{
    return m.payload.find("\"dev_type\":\"450401\"") != std::string::npos;
}

// A daemon whose hub database settings name `dbPort` (the test database's
// own port, or one that is not reachable yet).
class AcGateway
{
public:
    explicit AcGateway(int dbPort = 0)
    {
        GatewayOptions o;
        o.hub.pgConninfo = db.adminConnectionString();
        o.settings["db_host"] = db.host();
        o.settings["db_port"] = dbPort > 0 ? dbPort : db.port();
        o.settings["db_name"] = db.dbname();
        o.settings["db_user"] = PgDatabase::user();
        o.settings["db_password"] = PgDatabase::password();
        gw.reset(new Gateway(o));
    }

    bool start()
    {
        if (!gw->start()) {
            m_error = gw->error();
            return false;
        }
        if (!probe::settle(*gw)) {
            m_error = "start-up synchronisation did not settle";
            return false;
        }
        return true;
    }
    std::string error() const { return m_error + "\n" + log(); }
    std::string log() const { return "--- daemon log ---\n" + gw->daemon->stderrText(); }

    void drain()
    {
        ASSERT_TRUE(probe::hubBarrier(*gw)) << log();
        ASSERT_TRUE(probe::cloudBarrier(*gw)) << log();
    }

    // A synchronisation push from the hub, and everything it caused.
    void syncPush()
    {
        ASSERT_TRUE(gw->hub->syncPush()["ok"].asBool());
        drain();
    }

    // The indoor units reach the cloud at the login synchronisation, or,
    // when the cloud link came up after it, as soon as the link is up; this
    // makes sure a pass ran with it up all the same. Returns every unit
    // registration so far.
    std::vector<MqttMessage> unitsRegistered()
    {
        auto units = [this] {
            std::vector<MqttMessage> out;
            for (const MqttMessage &m : gw->on("/devicejoined"))
                if (isUnitRecord(m))
                    out.push_back(m);
            return out;
        };
        if (units().size() < 3)
            syncPush();
        return units();
    }

    std::vector<std::string> published() const { return probe::lines(*gw, probe::published(*gw)); }

    // Unit report from the hub; returns what the cloud got for it.
    std::vector<std::string> report(const std::string &opcode, const std::string &unitId, const Json::Value &arg)
    {
        gw->cloud->clear();
        EXPECT_TRUE(gw->hub->push(opcode, unitId, arg)["ok"].asBool());
        drain();
        return published();
    }

    PgDatabase db;
    std::unique_ptr<Gateway> gw;

private:
    std::string m_error;
};

Json::Value unitState(bool online, bool on, int room, int setting, const char *model, const char *speed)
{
    Json::Value v(Json::objectValue);
    v["online"] = online;
    v["on"] = on;
    v["roomTemperature"] = room;
    v["settingTemperature"] = setting;
    v["runModel"] = model;
    v["fanSpeed"] = speed;
    return v;
}

TEST(DbCentralAc, SynchronisesRegistersUnitsListsThemAndReannouncesThem)
{
    AcGateway ac;
    ASSERT_TRUE(ac.start()) << ac.error();
    Gateway &gw = *ac.gw;

    // The gateway's mac was read from the hub database.
    EXPECT_EQ(0, gw.daemon->countLog("connection instance is NULL")) << ac.log();
    EXPECT_EQ(0, gw.daemon->countLog("get error result size")) << ac.log();
    EXPECT_EQ(0, gw.daemon->countLog("ccu dev:00:12:4B:00:1C:A1:B2:13 not found")) << ac.log();

    // Each unit registered once, in the order of their macs; no other
    // device is registered by a synchronisation.
    std::vector<MqttMessage> regs = ac.unitsRegistered();
    std::vector<std::string> want = {joined(gw, unitSn(0)), joined(gw, unitSn(1)), joined(gw, unitSn(2))};
    std::vector<std::string> got;
    for (const MqttMessage &m : gw.on("/devicejoined"))
        got.push_back(m.payload);
    EXPECT_EQ(want, got) << ac.log();

    // The unit list follows the registrations.
    std::vector<MqttMessage> all = gw.cloud->messages();
    size_t lastJoin = 0, list = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].topic == gw.T() + "/devicejoined")
            lastJoin = i;
        if (all[i].topic == gw.T() + "/devicestatechange" && all[i].payload == unitList(gw))
            list = i;
    }
    EXPECT_GT(list, lastJoin) << ::testing::PrintToString(probe::lines(gw, all));

    // The next synchronisation push re-announces the known units and lists
    // them again; nothing is registered anew.
    gw.cloud->clear();
    ac.syncPush();
    std::vector<std::string> again = {"/deviceonline " + presence(gw, unitSn(0)),
                                      "/deviceonline " + presence(gw, unitSn(1)),
                                      "/deviceonline " + presence(gw, unitSn(2)), "/devicestatechange " + unitList(gw)};
    EXPECT_EQ(again, ac.published()) << ac.log();
}

TEST(DbCentralAc, IndoorUnitReportsSendOnlineEveryTimeAndStateOnlyOnChange)
{
    AcGateway ac;
    ASSERT_TRUE(ac.start()) << ac.error();
    Gateway &gw = *ac.gw;
    ASSERT_EQ(3u, ac.unitsRegistered().size()) << ac.log();
    // Unit 101 as synchronised: on, 26 (room) / 24 (setting), COLD, LOW.
    const std::string sn = unitSn(0);
    const std::string S = "/devicestatechange ";

    struct Case {
        const char *what;
        const char *opcode;
        Json::Value arg;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"everything changes: temperatures, on, mode, fan, in that order", "CENTRAL_AC_INDOOR_UNIT_STATUS",
         unitState(true, false, 27, 25, "HOT", "HIGH"),
         {"/deviceonline " + presence(gw, sn),
          S + stateChange(gw, sn, 6, "{\"Current_Temperature\":\"270\",\"Temperature\":\"250\"}"),
          S + stateChange(gw, sn, 1, "{\"On\":\"0\"}"), S + stateChange(gw, sn, 2, "{\"Pattern\":\"2\"}"),
          S + stateChange(gw, sn, 3, "{\"Wind_num\":\"3\"}")}},
        {"the same report again: only the online message", "CENTRAL_AC_INDOOR_UNIT_STATUS",
         unitState(true, false, 27, 25, "HOT", "HIGH"), {"/deviceonline " + presence(gw, sn)}},
        {"offline, setting changed alone", "CENTRAL_AC_INDOOR_UNIT_STATUS",
         unitState(false, false, 27, 22, "HOT", "HIGH"),
         {"/deviceoffline " + presence(gw, sn),
          S + stateChange(gw, sn, 6, "{\"Current_Temperature\":\"270\",\"Temperature\":\"220\"}")}},
        {"a setting report: no presence, room temperature not compared", "CENTRAL_AC_INDOOR_UNIT_SETTING",
         unitState(true, true, 30, 22, "HOT", "HIGH"), {S + stateChange(gw, sn, 1, "{\"On\":\"1\"}")}},
        {"unknown run model ends the report before the changed fan speed", "CENTRAL_AC_INDOOR_UNIT_STATUS",
         unitState(true, true, 27, 22, "TURBO", "LOW"), {"/deviceonline " + presence(gw, sn)}},
        {"the fan speed was not stored by the abandoned report", "CENTRAL_AC_INDOOR_UNIT_STATUS",
         unitState(true, true, 27, 22, "HOT", "LOW"),
         {"/deviceonline " + presence(gw, sn), S + stateChange(gw, sn, 3, "{\"Wind_num\":\"1\"}")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, ac.report(c.opcode, "101", c.arg)) << c.what;
    EXPECT_EQ(1, gw.daemon->countLog("UNKNOWN style model"));

    // Address 12: the unit's id has no "0" inserted. Its synchronised state
    // is reported unchanged: only the offline message.
    EXPECT_EQ(std::vector<std::string>{"/deviceoffline " + presence(gw, unitSn(2))},
              ac.report("CENTRAL_AC_INDOOR_UNIT_STATUS", "103", unitState(false, false, 30, 25, "DEHUMIDIFICATION", "HIGH")));
    // A unit id the gateway never heard of.
    EXPECT_TRUE(ac.report("CENTRAL_AC_INDOOR_UNIT_STATUS", "999", unitState(true, true, 20, 20, "COLD", "LOW")).empty());
    EXPECT_TRUE(gw.daemon->countLog("indoorunits:999 not in indoorunitsId2AddrMap.") == 1) << ac.log();
}

TEST(DbCentralAc, CloudRemovalOfAUnitOrTheGatewaySendsNothingToTheHub)
{
    AcGateway ac;
    ASSERT_TRUE(ac.start()) << ac.error();
    Gateway &gw = *ac.gw;
    ASSERT_EQ(3u, ac.unitsRegistered().size()) << ac.log();

    // An indoor unit: forgotten here, nothing to the hub or the cloud.
    gw.cloud->clear();
    int seq = probe::lastSeq(gw);
    size_t logFrom = gw.daemon->stderrSize();
    ASSERT_EQ(0, gw.command(probe::gatewayCommand("_RemoveChild", unitSn(1))));
    ASSERT_TRUE(gw.daemon->waitForLog("删除内机设备:" + unitSn(1) + " .", 10000, logFrom)) << ac.log();
    ac.drain();
    EXPECT_TRUE(ac.published().empty()) << ::testing::PrintToString(ac.published());
    EXPECT_TRUE(probe::requestsAfter(gw, "DEL_DEVICE", seq).empty());
    // Its reports now find no device.
    EXPECT_TRUE(ac.report("CENTRAL_AC_INDOOR_UNIT_STATUS", "102", unitState(true, true, 20, 20, "COLD", "LOW")).empty());
    EXPECT_EQ(1, gw.daemon->countLog("dev:" + unitSn(1) + " not in hwSubDevs.", logFrom)) << ac.log();
    // The hub still lists it, so the next synchronisation registers it anew.
    gw.cloud->clear();
    ac.syncPush();
    EXPECT_EQ((std::vector<std::string>{"/deviceonline " + presence(gw, unitSn(0)),
                                        "/devicejoined " + joined(gw, unitSn(1)),
                                        "/deviceonline " + presence(gw, unitSn(2)),
                                        "/devicestatechange " + unitList(gw)}),
              ac.published());

    // The air-conditioning gateway: forgotten with its catalogue match,
    // nothing to the hub or the cloud.
    gw.cloud->clear();
    seq = probe::lastSeq(gw);
    logFrom = gw.daemon->stderrSize();
    ASSERT_EQ(0, gw.command(probe::gatewayCommand("_RemoveChild", kAcGwSn)));
    ASSERT_TRUE(gw.daemon->waitForLog(std::string("删除设备:") + kAcGwSn + " .", 10000, logFrom)) << ac.log();
    ac.drain();
    EXPECT_TRUE(ac.published().empty()) << ::testing::PrintToString(ac.published());
    EXPECT_TRUE(probe::requestsAfter(gw, "DEL_DEVICE", seq).empty());
    // Without its catalogue match the gateway is not taken back by the next
    // synchronisation and gets no unit list; its units stay known.
    gw.cloud->clear();
    ac.syncPush();
    EXPECT_EQ((std::vector<std::string>{"/deviceonline " + presence(gw, unitSn(0)),
                                        "/deviceonline " + presence(gw, unitSn(1)),
                                        "/deviceonline " + presence(gw, unitSn(2))}),
              ac.published());
    EXPECT_LE(1, gw.daemon->countLog(std::string("dev:") + kAcGwSn + " not in hwSubDevs.", logFrom)) << ac.log();
}

// The daemon opens the hub database at start-up and, when that failed,
// again at the first question: an air-conditioning gateway is found as soon
// as the database is reachable, without a restart.
TEST(DbCentralAcOpen, DatabaseDownAtStartUpThenReachableAtTheNextQuestion)
{
    LatePort late;
    ASSERT_GT(late.port(), 0);
    AcGateway ac(late.port());
    ASSERT_TRUE(ac.start()) << ac.error();
    Gateway &gw = *ac.gw;
    ac.drain();

    // The open at start-up and the open before the question both failed.
    EXPECT_LE(2, gw.daemon->countLog("Connection refused")) << ac.log();
    EXPECT_LE(1, gw.daemon->countLog("EXCEPTION:connection instance is NULL.")) << ac.log();
    EXPECT_LE(1, gw.daemon->countLog("ccu dev: not found  bind info in lcoal cache.delete fron ccu later.")) << ac.log();
    EXPECT_EQ(0, gw.daemon->countLog(PgDatabase::password())) << "the database password was logged";
    // So the gateway has no unit list...
    for (const MqttMessage &m : gw.on("/devicestatechange"))
        EXPECT_EQ(std::string::npos, m.payload.find("\"deviceList\"")) << m.payload;
    // ...but the daemon keeps working for every other device.
    EXPECT_TRUE(gw.daemon->running());
    gw.cloud->clear();
    ASSERT_TRUE(gw.hub->push("SWITCH", "11", Json::Value("OFF"))["ok"].asBool());
    ac.drain();
    std::vector<MqttMessage> sw = gw.on("/devicestatechange");
    ASSERT_EQ(1u, sw.size()) << ac.log();
    EXPECT_NE(std::string::npos, sw[0].payload.find("\"dev_id\":\"00124B001CA1B201\"")) << sw[0].payload;

    // The database comes up on the configured port; the next
    // synchronisation finds the gateway and registers and lists its units.
    ASSERT_TRUE(late.forwardTo(ac.db.port()));
    size_t logFrom = gw.daemon->stderrSize();
    gw.cloud->clear();
    ac.syncPush();
    EXPECT_EQ((std::vector<std::string>{"/devicejoined " + joined(gw, unitSn(0)),
                                        "/devicejoined " + joined(gw, unitSn(1)),
                                        "/devicejoined " + joined(gw, unitSn(2)),
                                        "/devicestatechange " + unitList(gw)}),
              ac.published())
        << ac.log();
    EXPECT_EQ(0, gw.daemon->countLog("EXCEPTION:connection instance is NULL.", logFrom));
    EXPECT_EQ(0, gw.daemon->countLog("ccu dev: not found", logFrom));

    // The server ends the daemon's session (a database restart, say): the
    // next question finds the connection broken, reconnects and is answered.
    ASSERT_LE(1, ac.db.terminateClientSessions());
    logFrom = gw.daemon->stderrSize();
    gw.cloud->clear();
    ac.syncPush();
    EXPECT_EQ((std::vector<std::string>{"/deviceonline " + presence(gw, unitSn(0)),
                                        "/deviceonline " + presence(gw, unitSn(1)),
                                        "/deviceonline " + presence(gw, unitSn(2)),
                                        "/devicestatechange " + unitList(gw)}),
              ac.published())
        << ac.log();
    EXPECT_EQ(0, gw.daemon->countLog("ccu dev: not found", logFrom));
}

// Without the gateway's mac the units' ids cannot be formed: they would be
// the bare bus addresses ("01", "02", "12"), ids of no real device that
// collide between gateways. Such units must not reach the cloud.
TEST(DbCentralAcOpen, UnitsOfAGatewayWithoutAKnownMacAreNotRegistered)
{
    LatePort late; // never comes up
    ASSERT_GT(late.port(), 0);
    AcGateway ac(late.port());
    ASSERT_TRUE(ac.start()) << ac.error();
    Gateway &gw = *ac.gw;
    // One pass surely after the cloud link is up.
    ac.syncPush();

    for (const MqttMessage &m : gw.cloud->messages()) {
        if (m.topic != gw.T() + "/devicejoined" && m.topic != gw.T() + "/deviceonline")
            continue;
        EXPECT_FALSE(isUnitRecord(m)) << m.topic << " " << m.payload;
    }
}

} // namespace
