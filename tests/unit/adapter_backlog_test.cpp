// Registrations made while the cloud link is not up: kept, then sent in
// their order and once each when the link is up and subscribed; discarded
// when they fail while it is up; dropped when the hub removes the device.
#include "adapter_fixture.h"

#include "EH_ToolKit.h"

using namespace adaptertest;

namespace {

const char kGwMac[] = "AA:BB:CC:DD:EE:FF";
const char kGwSn[] = "AABBCCDDEEFF";
const char kNewGwMac[] = "AA:BB:CC:00:00:01";
const char kNewGwSn[] = "AABBCC000001";
const char kMac[] = "00:15:8D:00:01:02:03:04";
const char kSn[] = "00158D0001020304";

// A one-gang switch (product 3022).
const std::string kSwitchJoined =
    std::string("{\"dev_id\":\"") + kSn + "\",\"dev_model_id\":\"400100\",\"dev_type\":\"APAK02\",\"gw_id\":\"" +
    kGwId + "\"}\n";


const std::string kSyncTwoUnits =
    "{\"central_ac_gws\":[{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\",\"room_id\":\"5\","
    "\"dev_name\":\"AC\"}],\"central_ac_indoorunits\":["
    "{\"id\":\"u7\",\"indooruint_addr\":\"7\",\"central_ac_gw_devid\":\"gw1\",\"room_id\":\"5\","
    "\"indoorunit_state\":\"\",\"indoorunit_name\":\"a\"},"
    "{\"id\":\"u12\",\"indooruint_addr\":\"12\",\"central_ac_gw_devid\":\"gw1\",\"room_id\":\"5\","
    "\"indoorunit_state\":\"\",\"indoorunit_name\":\"b\"}]}";

const std::string kNewSwitch = std::string("{\"new_devices\":[{\"operate_type\":\"3\",\"nodeid\":\"21\",\"mac\":\"") +
                               kMac + "\",\"channel\":\"1\",\"status\":{\"arg\":\"OFF\"}}]}";

// An air-conditioning gateway that joined with one indoor unit (address 3).
const std::string kNewAcGateway =
    std::string("{\"new_central_ac_gws\":[{\"id\":\"gw2\",\"bind_central_ac_gw_node_id\":\"65\"}],"
                "\"new_devices\":[{\"operate_type\":\"12001\",\"nodeid\":\"65\",\"mac\":\"") +
    kNewGwMac +
    "\",\"channel\":\"1\",\"status\":{\"arg\":\"0\"}}],"
    "\"new_central_ac_indoorunits\":[{\"id\":\"u3\",\"indooruint_addr\":\"3\","
    "\"bind_central_ac_gw_node_id\":\"gw2\",\"status\":\"\"}]}";

class Backlog : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        writeRoomFile("57");
        acGwMacs["60"] = kGwMac;
        a->gw_NodeId = "1";
    }

    // The state at start-up: no connection, nothing subscribed.
    void linkDown()
    {
        a->onCloudDisConnect();
        cloudConnected = false;
        publishResult = -1;
    }
    // Connected and subscribed: what onCloudConnect does after the
    // subscription and the announcement.
    void linkUp()
    {
        cloudConnected = true;
        publishResult = 0;
        a->sendCloudBacklog();
    }

    // Login with the air-conditioning gateway listed by the hub.
    void login(const std::string &sync)
    {
        a->onClientStatusChanged(EH_Client::WORKING);
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[{\"mac\":\"" + std::string(kGwMac) + "\",\"product_id\":3062}]",
               "success");
        hubMsg("*", "SYNC_INFO", sync, "success");
    }

    void joinSwitch()
    {
        hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"" + std::string(kMac) + "\",\"productId\":3022}");
        hubMsg("*", "NEW_DEVICES", kNewSwitch);
        hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    }

    // What the link sends once up after the synchronisation of two units
    // and a switch's join, all kept: in the order they were made.
    std::vector<std::string> keptInOrder()
    {
        return {"/devicejoined " + joined("AABBCCDDEEFF07", "450401"),
                "/devicejoined " + joined("AABBCCDDEEFF12", "450401"),
                "/devicestatechange " + unitList(kGwSn, {"AABBCCDDEEFF07", "AABBCCDDEEFF12"}),
                "/devicejoined " + kSwitchJoined};
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const CloudMsg &c : published())
            out.push_back(c.topic.substr(std::string(kTopic).size()) + " " + c.payload);
        return out;
    }
};

TEST_F(Backlog, StartUpRegistrationsWaitForTheLinkThenGoInOrderOnce)
{
    linkDown();
    LogCapture log;
    // The synchronisation finds two new indoor units (which also opens the
    // way for joining devices); the first new-device list brings a switch,
    // and its notice brings it again.
    login(kSyncTwoUnits);
    joinSwitch();
    EXPECT_EQ(1, log.count("ERROR   add dev:AABBCCDDEEFF07 to hw cloud failed.\n")) << log.dump();
    EXPECT_EQ(1, log.count("ERROR   add dev:AABBCCDDEEFF12 to hw cloud failed.\n"));
    EXPECT_EQ(2, log.count(std::string("ERROR   add dev:") + kSn + " to hw cloud failed.\n"));
    EXPECT_FALSE(hasDevice("AABBCCDDEEFF07"));
    EXPECT_FALSE(hasDevice(kSn));
    EXPECT_TRUE(hasDevice(kGwSn)) << "the gateway the hub lists is cached as before";
    EXPECT_TRUE(hubSentOp("CLOSE_NET_CHANNEL").empty());
    EXPECT_EQ(4u, a->backlog().size()) << "two units, the unit list, the switch once";

    clearSent();
    linkUp();
    EXPECT_EQ(keptInOrder(), lines());
    // Completed as a registration that went out at once: cached, placed,
    // the network closed after the switch.
    EXPECT_TRUE(hasDevice("AABBCCDDEEFF07"));
    EXPECT_TRUE(hasDevice("AABBCCDDEEFF12"));
    ASSERT_TRUE(hasDevice(kSn));
    EXPECT_TRUE(a->hwSubDevs[kSn]->online);
    EXPECT_EQ((std::vector<HubReq>{{"1", "CLOSE_NET_CHANNEL", "*", "NV_Server"}}), hubSentOp("CLOSE_NET_CHANNEL"));
    EXPECT_EQ(1u, hubSentOp("SETUP_NODE").size());
    EXPECT_TRUE(a->backlog().empty());

    // Once each: a later subscription (a reconnection) sends nothing again.
    clearSent();
    a->onCloudDisConnect();
    linkUp();
    EXPECT_TRUE(published().empty());
}

TEST_F(Backlog, OnlyAFailureWhileConnectedAndSubscribedIsDiscarded)
{
    login("{}");
    hubMsg("*", "NEW_DEVICES", "{}");
    a->SRdiscover = true;
    struct Case {
        const char *what;
        bool subscribed, connected, kept;
    };
    const Case cases[] = {
        {"connected and subscribed", true, true, false},
        {"connection lost, its event not handled yet", true, false, true},
        {"connected again, not subscribed yet", false, true, true},
        {"never connected", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.subscribed)
            linkUp();
        else
            a->onCloudDisConnect();
        cloudConnected = c.connected;
        publishResult = -1;
        LogCapture log;
        joinSwitch();
        EXPECT_EQ(1, log.count(std::string("ERROR   add dev:") + kSn + " to hw cloud failed.\n")) << log.dump();
        EXPECT_FALSE(hasDevice(kSn));
        EXPECT_EQ(c.kept, a->backlog().registration(kSn) != nullptr);

        clearSent();
        linkUp();
        EXPECT_EQ(c.kept ? std::vector<std::string>{"/devicejoined " + kSwitchJoined} : std::vector<std::string>{},
                  lines());
        EXPECT_EQ(c.kept, hasDevice(kSn));
        a->hwSubDevs.erase(kSn);
        a->SRdiscover = true;
    }
}

// The link can come up between two registrations, before the kept ones
// are sent: a later registration waits behind them instead of overtaking.
TEST_F(Backlog, ALaterRegistrationWaitsBehindTheKeptOnesWhileTheLinkComesUp)
{
    linkDown();
    LogCapture log;
    login(kSyncTwoUnits);
    ASSERT_EQ(3u, a->backlog().size()) << "two units and their list";
    // Connected, not subscribed yet: a publish would go out now.
    cloudConnected = true;
    publishResult = 0;
    clearSent();
    a->SRdiscover = true;
    joinSwitch();
    EXPECT_TRUE(published().empty()) << "nothing overtakes what is kept";
    EXPECT_NE(nullptr, a->backlog().registration(kSn));
    EXPECT_FALSE(hasDevice(kSn));

    linkUp();
    EXPECT_EQ(keptInOrder(), lines());
    EXPECT_TRUE(hasDevice(kSn));
    EXPECT_TRUE(a->backlog().empty());
}

TEST_F(Backlog, AJoinedGatewaysUnitListWaitsBehindItsRegistration)
{
    login("{}");
    hubMsg("*", "NEW_DEVICES", "{}");
    a->SRdiscover = true;
    linkDown();
    LogCapture log;
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"" + std::string(kNewGwMac) + "\",\"productId\":3062}");
    hubMsg("*", "NEW_DEVICES", kNewAcGateway);
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    // As before: the gateway is not cached, so its list is not published.
    EXPECT_EQ(1, log.count(std::string("WARNING dev:") + kNewGwSn + " not in hwSubDevs.\n")) << log.dump();

    clearSent();
    linkUp();
    const std::vector<std::string> want = {"/devicejoined " + joined(kNewGwSn, "450400"),
                                           "/devicejoined " + joined("AABBCC00000103", "450401"),
                                           "/devicestatechange " + unitList(kNewGwSn, {"AABBCC00000103"})};
    EXPECT_EQ(want, lines());
}

TEST_F(Backlog, TheLinkLostWhileSendingKeepsTheRestInOrder)
{
    linkDown();
    login(kSyncTwoUnits);
    ASSERT_EQ(3u, a->backlog().size());
    clearSent();

    // The first message goes, then the connection drops.
    int sent = 0;
    a->setCloudPublisher([&](const std::string &topic, const std::string &payload) {
        if (sent > 0) {
            cloudConnected = false;
            return -1;
        }
        ++sent;
        recordCloud(topic, payload);
        return 0;
    });
    cloudConnected = true;
    a->sendCloudBacklog();
    EXPECT_EQ((std::vector<std::string>{"/devicejoined " + joined("AABBCCDDEEFF07", "450401")}), lines());
    EXPECT_EQ(2u, a->backlog().size());

    clearSent();
    sent = 0;
    a->onCloudDisConnect();
    a->setCloudPublisher([&](const std::string &topic, const std::string &payload) {
        recordCloud(topic, payload);
        return 0;
    });
    linkUp();
    EXPECT_EQ((std::vector<std::string>{"/devicejoined " + joined("AABBCCDDEEFF12", "450401"),
                                        "/devicestatechange " +
                                            unitList(kGwSn, {"AABBCCDDEEFF07", "AABBCCDDEEFF12"})}),
              lines());
}

TEST_F(Backlog, AHubRemovalDropsAWaitingDeviceWithItsUnits)
{
    login("{}");
    hubMsg("*", "NEW_DEVICES", "{}");
    a->SRdiscover = true;
    linkDown();
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"" + std::string(kNewGwMac) + "\",\"productId\":3062}");
    hubMsg("*", "NEW_DEVICES", kNewAcGateway);
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    a->SRdiscover = true;
    joinSwitch();
    ASSERT_EQ(4u, a->backlog().size());

    LogCapture log;
    hubMsg("*", "DEL_DEV", "\"" + std::string(kNewGwMac) + "\"");
    EXPECT_EQ(1, log.count(std::string("INFO    dev:") + kNewGwSn + " removed by the hub, 3 kept messages dropped.\n"))
        << log.dump();
    EXPECT_EQ(1, log.count("WARNING 这个设备已删除，不推送.\n"));

    clearSent();
    linkUp();
    EXPECT_EQ((std::vector<std::string>{"/devicejoined " + kSwitchJoined}), lines());
}

} // namespace
