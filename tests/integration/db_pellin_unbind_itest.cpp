// The cloud unbinding the alternate edition end to end: only an unbinding of
// the very binding in use counts; it is announced, every device the gateway
// holds is deleted in the hub through the paced queue, the saved state goes
// back to unbound and the process ends by itself (this process only). Bound
// again after a restart, the gateway takes the new identity. Real
// SorelPellin, hub simulator on a real PostgreSQL database, real mosquitto,
// the bind client tool; everything on loopback.
#include "BindMessages.h"
#include "WaitFor.h"
#include "PellinGateway.h"

#include "EH_Json.h"
#include "TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char C1[] = "cid-a10f-3";
const char N1[] = "gw-loft";

PellinOptions boundOptions()
{
    PellinOptions o;
    o.bound = true;
    o.clientId = C1;
    o.deviceName = N1;
    o.unbindGraceSeconds = 1;
    return o;
}


std::string unbind(const std::string &deviceName, const std::string &clientId)
{
    Json::Value c(Json::objectValue);
    c["method"] = "unbind_gateway";
    c["device_name"] = deviceName;
    c["client_id"] = clientId;
    std::string t = PellinGateway::compact(c);
    return t.substr(0, t.size() - 1);
}

// Every device of the sample home, by mac in ascending order of sn.
std::vector<std::string> sampleMacs()
{
    std::vector<std::string> macs;
    for (const char *tail : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B", "0C", "0D", "0E", "0F",
                             "10", "11", "12", "13"})
        macs.push_back(std::string("00:12:4B:00:1C:A1:B2:") + tail);
    return macs;
}

// A second, unbound SorelPellin in a root of its own, reading the same hub
// database; its hub link goes nowhere.
class Bystander
{
public:
    explicit Bystander(const PellinGateway &gw)
    {
        root.writeCcuId("0456");
        root.write(PellinGateway::stateFilePath(), EH::toStyled(bindState("0", "", "")));
        Json::Value cfg(Json::objectValue);
        cfg["syslog_to_stderr"] = true;
        cfg["hub_port"] = freeLoopbackPort();
        cfg["broker_addr"] = gw.broker->url();
        cfg["db_host"] = gw.db.host();
        cfg["db_port"] = gw.db.port();
        cfg["db_name"] = gw.db.dbname();
        cfg["db_user"] = PgDatabase::user();
        cfg["db_password"] = PgDatabase::password();
        cfg["announce_address"] = "127.0.0.1";
        cfg["announce_port"] = freeLoopbackPort(true);
        cfg["bind_port"] = freeLoopbackPort();
        cfg["reachability_address"] = "127.0.0.1";
        root.writeConfig(cfg);
        daemon.reset(new Daemon("SorelPellin", root.path()));
        daemon->start();
    }

    TempRoot root;
    std::unique_ptr<Daemon> daemon;
};

} // namespace

TEST(DbPellinUnbind, AnUnbindingOfAnotherBindingChangesNothing)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    struct Case {
        const char *what;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"another device name", unbind("gw-loft-2", C1)},
        {"another client id", unbind(N1, "cid-a10f-4")},
        {"names swapped", unbind(C1, N1)},
        {"empty names", unbind("", "")},
        {"device name of another case", unbind("GW-LOFT", C1)},
    };
    int seq = gw.lastSeq();
    for (const Case &c : cases)
        ASSERT_EQ(0, gw.command(c.command)) << c.what;
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_TRUE(gw.cloud->messagesOn(gw.P() + "/gwstate").empty());
    EXPECT_TRUE(gw.requestsAfter(seq, "DEL_DEVICE").empty());
    EXPECT_EQ(bindState("1", C1, N1), gw.savedState());

    // The command and the identity in use agree, but the saved state names
    // another binding: not this gateway's unbinding either.
    gw.root.write(PellinGateway::stateFilePath(), EH::toStyled(bindState("1", "cid-elsewhere", N1)));
    ASSERT_EQ(0, gw.command(unbind(N1, C1)));
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_TRUE(gw.cloud->messagesOn(gw.P() + "/gwstate").empty());
    EXPECT_TRUE(gw.requestsAfter(seq, "DEL_DEVICE").empty());
    EXPECT_EQ(bindState("1", "cid-elsewhere", N1), gw.savedState());
    EXPECT_TRUE(gw.daemon->running());
}

TEST(DbPellinUnbind, UnbindingDeletesEveryDeviceResetsTheStateAndEndsOnlyThisProcessThenABindingStartsAfresh)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    Bystander other(gw);
    ASSERT_TRUE(other.daemon->waitForLog("init mqtt sdk failed ", 15000)) << other.daemon->stderrText();

    int seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(unbind(N1, C1)));

    // The notice first.
    std::vector<MqttMessage> notice = gw.waitOn("/gwstate", 1);
    ASSERT_EQ(1u, notice.size()) << gw.log();
    EXPECT_EQ(std::string("{\"action\":\"gw_unbind\",\"client_id\":\"") + C1 + "\",\"device_name\":\"" + N1 + "\"}\n",
              notice[0].payload);

    // Then the process ends by itself, with status 0, after deleting every
    // device in the hub, one paced request each, in ascending order of sn.
    ASSERT_EQ(0, gw.daemon->waitExit(60000)) << gw.log();
    // The simulator may still be reading the last of them.
    waitFor([&] { return gw.requestsAfter(seq, "DEL_DEVICE").size() >= sampleMacs().size(); }, scaledMs(10000), 20);
    std::vector<std::string> macs;
    for (const Json::Value &r : gw.requestsAfter(seq, "DEL_DEVICE")) {
        macs.push_back(PellinGateway::argOf(r)["mac"].asString());
        EXPECT_EQ("*", r["nodeid"].asString());
        EXPECT_EQ("NV_Server", r["msg"]["requester"].asString());
    }
    EXPECT_EQ(sampleMacs(), macs);
    std::vector<double> t = gw.hubWriteTimes("DEL_DEVICE");
    ASSERT_EQ(sampleMacs().size(), t.size());
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_GT(t[i] - t[i - 1], 0.1) << "paced hub requests 100 ms apart or more: " << i;
    EXPECT_EQ(bindState("0", "", ""), gw.savedState());
    // Another gateway's process on the same host is not touched.
    EXPECT_TRUE(other.daemon->running()) << other.daemon->stderrText();

    // Started again, the gateway is unbound and stays off the cloud.
    ASSERT_TRUE(gw.restart()) << gw.error();
    gw.useIdentity("", "");
    ASSERT_TRUE(gw.settle()) << gw.error();
    EXPECT_EQ(1, gw.countLines("WARNING init mqtt sdk failed ")) << gw.log();
    EXPECT_EQ(1u, gw.gatewayConnectLines().size()) << gw.broker->logText();

    // Another client binds it: connected as that client, under its name.
    const std::string C2 = "cid-b2-77", N2 = "gw-loft-new";
    ToolRun bind = gw.bind(C2, N2);
    ASSERT_EQ(0, bind.status) << bind.err << gw.log();
    Json::Value reply;
    ASSERT_TRUE(EH::parseJson(bind.out, reply)) << bind.out;
    EXPECT_EQ("0", reply["result"].asString());
    EXPECT_EQ(bindState("1", C2, N2), gw.savedState());
    gw.useIdentity(C2, N2);
    ASSERT_TRUE(gw.waitForBrokerConnect(C2)) << gw.broker->logText();
    EXPECT_NE(std::string::npos, gw.brokerConnectLine(C2).find(std::string("u'") + PellinGateway::kCloudUser + "'"));
    std::vector<MqttMessage> hello = gw.cloud->waitFor(
        [&](const MqttMessage &m) {
            return m.topic == gw.P() + "/heartbeat" && !m.payload.empty() && m.payload.back() != '\n';
        },
        1, scaledMs(10000));
    ASSERT_EQ(1u, hello.size()) << gw.log();
    EXPECT_EQ("{\"gw_id\":\"" + gw.gwId() + "\"}", hello[0].payload);

    // The hub holds no devices any more: an empty report.
    ASSERT_EQ(0, gw.publish("/publishstate", "{}"));
    std::vector<MqttMessage> report = gw.waitOn("/devices", 1);
    ASSERT_EQ(1u, report.size()) << gw.log();
    EXPECT_EQ("{\"device_list\":[],\"gw_id\":\"" + gw.gwId() + "\"}\n", report[0].payload);

    // Commands come on the new name's topic only.
    seq = gw.lastSeq();
    ASSERT_EQ(0, gw.cloud->publish(PellinGateway::subTopic(N1) + "/commands", R"({"method":"enable_join_gw"})"));
    ASSERT_TRUE(gw.commandBarrier(false)) << gw.log();
    EXPECT_TRUE(gw.requestsAfter(seq, "OPEN_NET_CHANNEL").empty());
    for (const MqttMessage &m : gw.cloud->messages())
        EXPECT_NE(0u, m.topic.find(PellinGateway::pushTopic(N1) + "/")) << m.topic;
    EXPECT_TRUE(other.daemon->running());
}
