// The alternate edition with a saved binding, the hub reachable at start-up
// and the broker only later: devices that join before the cloud link is up
// are registered once it is, each once and in their order. Real SorelPellin,
// the hub simulator mirroring its home into PostgreSQL, a real mosquitto
// behind a port that refuses connections until the test opens it.
#include "LatePort.h"
#include "PellinGateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kSwitchMac[] = "00:12:4B:00:1C:A1:B2:81"; // one gang, 3022
const char kGangMac[] = "00:12:4B:00:1C:A1:B2:82";   // three gangs, 3024

std::vector<std::string> registrations(const PellinGateway &gw)
{
    std::vector<MqttMessage> out;
    for (const MqttMessage &m : gw.published())
        if (m.topic == gw.P() + "/devicejoined")
            out.push_back(m);
    return gw.lines(out);
}

TEST(DbPellinLateCloud, DevicesJoinedBeforeTheBrokerIsUpAreRegisteredOnceInOrder)
{
    LatePort cloudPort;
    ASSERT_GT(cloudPort.port(), 0);
    PellinOptions o;
    o.bound = true;
    o.clientId = "cid-late-3";
    o.deviceName = "gw-attic";
    // The first new-device list is the test's.
    o.hub.extraArgs = {"--no-initial-new-devices"};
    o.settings["broker_addr"] = "tcp://127.0.0.1:" + std::to_string(cloudPort.port());
    PellinGateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.waitReceived("SYNC_INFO", 1)) << gw.log();

    // The hub's network opens (its install-code flow), two devices join; the
    // first one's new-device list is the login's first, and each comes
    // again with its notice.
    ASSERT_TRUE(gw.hub->push("OPEN_NET_CHANNEL", "1", Json::Value("*"), "success")["ok"].asBool());
    ASSERT_TRUE(gw.hub->join(kSwitchMac, true)["ok"].asBool());
    ASSERT_TRUE(gw.hub->join(kGangMac, true)["ok"].asBool());
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();
    EXPECT_EQ(2, gw.countLines("ERROR   add dev:00124B001CA1B281 to hw cloud failed.")) << gw.log();
    EXPECT_EQ(1, gw.countLines("ERROR   add dev:00124B001CA1B282 to hw cloud failed.")) << gw.log();
    EXPECT_TRUE(gw.published().empty());
    const int seq = gw.lastSeq();

    ASSERT_TRUE(cloudPort.forwardTo(gw.broker->port()));
    ASSERT_EQ(1u, gw.waitOn("/heartbeat", 1, 60000).size()) << gw.log();
    ASSERT_EQ(2u, gw.waitOn("/devicejoined", 2).size()) << gw.log();
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();

    const std::string G = gw.gwId();
    EXPECT_EQ((std::vector<std::string>{
                  "/devicejoined {\"dev_id\":\"00124B001CA1B281\",\"dev_model_id\":\"400100\",\"dev_type\":\"APAK02\","
                  "\"gw_id\":\"" + G + "\"}\n",
                  "/devicejoined {\"dev_id\":\"00124B001CA1B282\",\"dev_model_id\":\"400300\",\"dev_type\":\"APAK04\","
                  "\"gw_id\":\"" + G + "\"}\n"}),
              registrations(gw))
        << gw.log();
    // Registered as at once: the network closed after each.
    EXPECT_EQ(2u, gw.requestsAfter(seq, "CLOSE_NET_CHANNEL").size());

    // Known now, with every gang: the third gang's report reaches the cloud.
    gw.cloud->clear();
    Json::Value nodes = gw.hub->home()["devices"];
    std::string thirdGang;
    for (const Json::Value &d : nodes)
        if (d["mac"].asString() == kGangMac && d["channels"].size() == 3)
            thirdGang = std::to_string(d["channels"][2]["nodeid"].asInt());
    ASSERT_FALSE(thirdGang.empty());
    ASSERT_TRUE(gw.hub->push("SWITCH", thirdGang, Json::Value("ON"))["ok"].asBool());
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();
    EXPECT_EQ((std::vector<std::string>{"/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"00124B001CA1B282\","
                                        "\"dev_type\":\"APAK04\",\"gw_id\":\"" + G + "\",\"state\":{\"State\":\"1\"}}\n"}),
              gw.publishedLines())
        << gw.log();
}

} // namespace
