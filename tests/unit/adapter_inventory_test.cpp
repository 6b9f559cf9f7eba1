// Device inventory: the permit-join flow end to end through the seams,
// registration of joined devices, the synchronisation caches and online
// state pushes.
#include "adapter_fixture.h"

#include "SR_Util.h"

using namespace adaptertest;

namespace {

// The same device appears under two keys. The hub side uses the mac with colons
// (Join_productid_Map, hwBindDevMap, nodeId2channelMap), while hwSubDevs and the cloud messages
// use it with the colons removed, so kMac becomes kSn. Looking up the wrong form finds nothing.
const char kMac[] = "00:15:8D:00:01:02:03:04";
const char kSn[] = "00158D0001020304";
const char kMac3[] = "00:15:8D:00:0A:0B:0C:0D";
const char kSn3[] = "00158D000A0B0C0D";

// Builds one element of a hub device list by plain concatenation with no escaping, so the
// arguments must not hold quotes or backslashes. Node id and channel go in as JSON strings, and
// the state is fixed at OFF.
std::string newDevice(const std::string &op, const std::string &node, const std::string &mac, const std::string &ch)
{
    return "{\"operate_type\":\"" + op + "\",\"nodeid\":\"" + node + "\",\"mac\":\"" + mac + "\",\"channel\":\"" +
           ch + "\",\"status\":{\"arg\":\"OFF\"}}";
}
std::string newDevices(const std::string &items)
{
    return "{\"new_devices\":[" + items + "],\"new_central_ac_indoorunits\":[],\"new_central_ac_gws\":[]}";
}
std::string joinNotice(const std::string &mac, int product)
{
    // The product goes out as a JSON number but is held as text in Join_productid_Map, where 3024
    // is found as "3024".
    return "{\"mac\":\"" + mac + "\",\"productId\":" + std::to_string(product) + "}";
}
// The placement request of a light switch gang into room 57 ("灯控" + gang).
HubReq setupLight(const std::string &node, int gang)
{
    return {node, "SETUP_NODE",
            "{\"device_icon\":\"l_0\",\"device_pos\":\"1\",\"name\":\"\\u706f\\u63a7" + std::to_string(gang) +
                "\",\"room_id\":\"57\"}",
            "NV_Config"};
}

// Starts each test from a logged-in adapter with an empty hub, gateway node "1" and a room file
// for 57, the room that setupLight expects. What the start-up itself sent is cleared, so tests can
// compare the complete list of sent messages.
class Inventory : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        writeRoomFile("57");
        // A login with an empty hub; its first new-device list is empty too,
        // so later lists wait for their notice as in the field.
        syncWith("[]", "{}");
        hubMsg("*", "NEW_DEVICES", newDevices(""));
        a->gw_NodeId = "1";
        clearSent();
    }

    // The cloud permits joining and the hub opens its network.
    void openNetwork()
    {
        // The order matters: the cloud command makes the adapter ask for the gateway list, the
        // answer names the type 6 gateway, and the hub's success reply to OPEN_NET_CHANNEL leaves
        // SRdiscover set. Clearing afterwards keeps this traffic out of the caller's comparisons.
        cloudCmd(gatewayCmd("Set_Zigbee_Net", "1"));
        hubMsg("*", "GET_CCU_INFO", "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"1\"}]}",
               "success");
        hubMsg("1", "OPEN_NET_CHANNEL", "\"*\"", "success");
        clearSent();
    }

    bool switchOn(const std::string &sn, const std::string &channel)
    {
        // Both at() calls throw for an unknown device or channel, which fails the test instead of
        // inserting an empty entry. A channel that is not a switch also fails through the EXPECT
        // below, so a returned false cannot quietly pass as "off".
        auto &chans = a->hwSubDevs.at(sn)->channelDevs;
        auto *sw = dynamic_cast<sr_handleDeviceInfo::HwSwitch *>(chans.at(channel).get());
        EXPECT_TRUE(sw != nullptr);
        return sw && sw->on;
    }
};

// ---- Permit-join -----------------------------------------------------------------

TEST_F(Inventory, PermitJoinFlowRegistersPlacesAndCloses)
{
    cloudCmd(gatewayCmd("Set_Zigbee_Net", "1"));
    EXPECT_TRUE(a->discoveryEnable);
    EXPECT_EQ(std::vector<HubReq>({{"*", "GET_CCU_INFO", "*", "NV_Server"}}), hubSent());
    clearSent();

    // The fixture has already set this to "1". Emptying it makes the node id in the next request
    // come from the answer, where the type 3 gateway on node 2 is listed first and must be passed
    // over for the type 6 one on node 1.
    a->gw_NodeId = "";
    hubMsg("*", "GET_CCU_INFO",
           "{\"gw_list\":[{\"gw_type\":\"3\",\"gw_link\":\"1\",\"gw_nodeid\":\"2\"},"
           "{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"1\"}]}",
           "success");
    EXPECT_EQ(std::vector<HubReq>({{"1", "OPEN_NET_CHANNEL", "*", "NV_Server"}}), hubSent());
    clearSent();

    hubMsg("1", "OPEN_NET_CHANNEL", "\"*\"", "success");
    EXPECT_TRUE(a->SRdiscover);

    // The two messages complement each other: the notice ties the mac to a product, the list
    // supplies operate type, node and channel. Neither causes traffic yet, because the list is
    // held until NEW_DEVICES_NOTIFY arrives.
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(kMac, 3022));
    hubMsg("*", "NEW_DEVICES", newDevices(newDevice("3", "21", kMac, "1")));
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(hubSent().empty());

    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    // The cloud's "dev_type" carries the model id and its "dev_model_id" the
    // device type.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), "{\"dev_id\":\"00158D0001020304\",\"dev_model_id\":"
                                                          "\"400100\",\"dev_type\":\"APAK02\",\"gw_id\":\"" +
                                                              std::string(kGwId) + "\"}\n"}}),
              published());
    // The vector also fixes the order: the light is placed first and the network is closed after
    // it.
    EXPECT_EQ(std::vector<HubReq>({setupLight("21", 1), {"1", "CLOSE_NET_CHANNEL", "*", "NV_Server"}}), hubSent());
    // The two flags fall at different times. discoveryEnable is cleared with the registration,
    // while SRdiscover is checked after the hub has answered CLOSE_NET_CHANNEL.
    EXPECT_FALSE(a->discoveryEnable);
    ASSERT_TRUE(hasDevice(kSn));
    EXPECT_TRUE(a->hwSubDevs[kSn]->online);
    EXPECT_EQ("APAK02", a->hwSubDevs[kSn]->dev_model_id);
    EXPECT_EQ("3", a->hwSubDevs[kSn]->operatetype);
    // The map leads from a hub node to mac, underscore and channel, here "21" to
    // "00:15:8D:00:01:02:03:04_1".
    EXPECT_EQ(kMac + std::string("_1"), a->nodeId2channelMap["21"]);

    hubMsg("1", "CLOSE_NET_CHANNEL", "\"*\"", "success");
    EXPECT_FALSE(a->SRdiscover);

    // The stored lists were used up: a second notice registers nothing.
    clearSent();
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(hubSent().empty());
}

TEST_F(Inventory, TwoChannelDeviceIsRegisteredOnceWithBothChannels)
{
    openNetwork();
    const char mac[] = "00:15:8D:00:01:02:03:22";
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(mac, 3023));
    // Two elements share one mac and differ in node and channel. They must merge into one device
    // with two channel records, giving a single /devicejoined but one placement per gang.
    hubMsg("*", "NEW_DEVICES", newDevices(newDevice("3", "31", mac, "1") + "," + newDevice("3", "32", mac, "2")));
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), "{\"dev_id\":\"00158D0001020322\",\"dev_model_id\":"
                                                          "\"400200\",\"dev_type\":\"APAK03\",\"gw_id\":\"" +
                                                              std::string(kGwId) + "\"}\n"}}),
              published());
    ASSERT_TRUE(hasDevice("00158D0001020322"));
    auto &chans = a->hwSubDevs["00158D0001020322"]->channelDevs;
    ASSERT_EQ(2u, chans.size());
    EXPECT_EQ("31", chans["1"]->nodeId);
    EXPECT_EQ("32", chans["2"]->nodeId);
    EXPECT_EQ(std::vector<HubReq>(
                  {setupLight("31", 1), setupLight("32", 2), {"1", "CLOSE_NET_CHANNEL", "*", "NV_Server"}}),
              hubSent());
}

TEST_F(Inventory, JoinsThatAreNotValidAreRefused)
{
    struct Case {
        const char *name;
        bool open;
        int announced;   // product announced by the join notice, 0 for none
        const char *op;
    };
    // Each row breaks one condition for joining: an open network, a join notice for the mac, and
    // an operate type that belongs to the announced product. The first row has a valid notice and
    // operate type, so the closed network alone causes its refusal.
    const Case cases[] = {
        {"network closed", false, 3022, "3"},
        {"no join notice", true, 0, "3"},
        {"operate type does not fit the product", true, 3022, "510"},
        {"unknown operate type", true, 3022, "9999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly instead of through openNetwork(), since the rows share one adapter and the
        // closed case needs both flags down again after whatever ran before.
        a->SRdiscover = c.open;
        a->discoveryEnable = c.open;
        // A notice left from an earlier row would supply the product and spoil the "no join
        // notice" case.
        a->Join_productid_Map.clear();
        if (c.announced)
            hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(kMac, c.announced));
        clearSent();
        LogCapture log;
        // Two channels of one device: the second is skipped once the first
        // was refused.
        hubMsg("*", "NEW_DEVICES", newDevices(newDevice(c.op, "21", kMac, "1") + "," + newDevice(c.op, "22", kMac, "2")));
        hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
        EXPECT_TRUE(published().empty());
        EXPECT_TRUE(hubSent().empty());
        EXPECT_FALSE(hasDevice(kSn));
        // The list names the mac twice, yet one warning is expected. A count of 2 would mean that
        // the second channel was examined again after the refusal.
        EXPECT_EQ(1, log.count("WARNING ccu dev:" + std::string(kMac) + " not valid to add.\n")) << log.dump();
        EXPECT_TRUE(a->ccuDeleteMacs.empty());
        // Nothing was registered: the permission to join stands.
        EXPECT_EQ(c.open, a->discoveryEnable.load());
    }
}

TEST_F(Inventory, FailedRegistrationDiscardsTheDeviceAndLeavesTheNetworkOpen)
{
    openNetwork();
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(kMac, 3022));
    hubMsg("*", "NEW_DEVICES", newDevices(newDevice("3", "21", kMac, "1")));
    // Makes the publish report failure. The message is still recorded by the fixture, which is why
    // one /devicejoined is counted below although the device is dropped.
    publishResult = -1;
    LogCapture log;
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_EQ(1u, publishedOn("/devicejoined").size());
    EXPECT_FALSE(hasDevice(kSn));
    EXPECT_EQ(1, log.count("ERROR   add dev:" + std::string(kSn) + " to hw cloud failed.\n")) << log.dump();
    // Neither a placement nor CLOSE_NET_CHANNEL may go out after a failed registration.
    EXPECT_TRUE(hubSent().empty());
    // Unlike a refused device, which leaves the permission as it was, a failed registration still
    // uses it up.
    EXPECT_FALSE(a->discoveryEnable);
}

TEST_F(Inventory, KnownDeviceInNewDevicesIsCachedAndPlacedNotRegistered)
{
    a->ccuSyncOK = true;
    // This list binds kMac3 to product 3024. That makes the device known, so its new-device
    // entries are accepted below with no join notice and no opened network.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[{\"mac\":\"" + std::string(kMac3) + "\",\"product_id\":3024}]",
           "success");
    clearSent();
    hubMsg("*", "NEW_DEVICES", newDevices(newDevice("3", "41", kMac3, "1") + "," + newDevice("3", "42", kMac3, "2")));
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_TRUE(published().empty());
    ASSERT_TRUE(hasDevice(kSn3));
    EXPECT_EQ(2u, a->hwSubDevs[kSn3]->channelDevs.size());
    // Light switches keep "-1" after placement, so the first gang is placed
    // again when the second is added.
    EXPECT_EQ(std::vector<HubReq>({setupLight("41", 1), setupLight("41", 1), setupLight("42", 2)}), hubSent());
}

// ---- Synchronisation caches ---------------------------------------------------------

TEST_F(Inventory, SyncCachesKnownChannelsWithTheirStateAndKeepsExistingOnes)
{
    a->onClientStatusChanged(EH_Client::WORKING);
    // Two devices are bound here, but the synchronisation below lists channels for kMac3 alone. A
    // binding without channels must not create a device, hence the check that kSn is absent.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
           "[{\"mac\":\"" + std::string(kMac3) + "\",\"product_id\":3024},{\"mac\":\"" + kMac +
               "\",\"product_id\":3022}]",
           "success");
    clearSent();
    LogCapture log;
    // The input mixes four situations: node 41 has its state under a numeric id, node 42 under a
    // string id, node 43 has room "-1" and so still needs placing, and node 51 belongs to a mac
    // that is not bound.
    hubMsg("*", "SYNC_INFO",
           "{\"device_status\":[{\"nodeid\":41,\"arg\":\"ON\"},{\"nodeid\":\"42\",\"arg\":\"ON\"}],"
           "\"devices\":["
           "{\"operate_type\":\"3\",\"nodeid\":\"41\",\"mac\":\"" + std::string(kMac3) +
               "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"a\"},"
               "{\"operate_type\":\"3\",\"nodeid\":\"42\",\"mac\":\"" + kMac3 +
               "\",\"channel\":\"2\",\"room_id\":\"5\",\"name\":\"b\"},"
               "{\"operate_type\":\"3\",\"nodeid\":\"43\",\"mac\":\"" + kMac3 +
               "\",\"channel\":\"3\",\"room_id\":\"-1\",\"name\":\"c\"},"
               "{\"operate_type\":\"3\",\"nodeid\":\"51\",\"mac\":\"00:FF\",\"channel\":\"1\",\"room_id\":\"5\","
               "\"name\":\"d\"}]}",
           "success");
    ASSERT_TRUE(hasDevice(kSn3));
    EXPECT_FALSE(hasDevice("00FF"));
    EXPECT_FALSE(hasDevice(kSn));
    EXPECT_EQ(1, log.count("DEBUG   ccu dev:00:FF not found  bind info in lcoal cache.delete fron ccu later. \n"));
    // In hwSubDevs, dev_model_id holds the model name and dev_type the number. In hwBindDevMap the
    // field dev_model_id holds the number instead, so the two records cannot be compared field by
    // field.
    EXPECT_EQ("APAK04", a->hwSubDevs[kSn3]->dev_model_id);
    EXPECT_EQ("400300", a->hwSubDevs[kSn3]->dev_type);
    EXPECT_EQ(3u, a->hwSubDevs[kSn3]->channelDevs.size());
    EXPECT_TRUE(switchOn(kSn3, "1"));
    // A state whose node id is not an integer is not matched.
    EXPECT_FALSE(switchOn(kSn3, "2"));
    EXPECT_EQ("a", a->hwSubDevs[kSn3]->channelDevs["1"]->devname);
    EXPECT_EQ("5", a->hwSubDevs[kSn3]->channelDevs["1"]->devroomid);
    // The node is mapped even though its device was not cached, so an entry in this map does not
    // prove that hwSubDevs has the device.
    EXPECT_EQ("00:FF_1", a->nodeId2channelMap["51"]);
    // Only the unplaced channel is placed; nothing reaches the cloud.
    EXPECT_EQ(std::vector<HubReq>({setupLight("43", 3)}), hubSent());
    EXPECT_TRUE(published().empty());

    // A second synchronisation leaves existing channel records alone.
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"device_status\":[{\"nodeid\":41,\"arg\":\"OFF\"}],\"devices\":["
           "{\"operate_type\":\"3\",\"nodeid\":\"41\",\"mac\":\"" + std::string(kMac3) +
               "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"renamed\"}]}",
           "success");
    // The push carried OFF and the name "renamed" for this channel; the switch stays on and keeps
    // the name "a".
    EXPECT_TRUE(switchOn(kSn3, "1"));
    EXPECT_EQ("a", a->hwSubDevs[kSn3]->channelDevs["1"]->devname);
}

TEST_F(Inventory, DeviceListReplacesCatalogueEntriesAndNeverRemovesThem)
{
    a->ccuSyncOK = true;
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[{\"mac\":\"" + std::string(kMac) + "\",\"product_id\":3022}]", "success");
    a->ccuSyncOK = true;
    // The second list moves the same mac from product 3022 to 3069, which replaces its entry and
    // gives "400201". The element with product -1 is not entered, so the size remains 1.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
           "[{\"mac\":\"" + std::string(kMac) + "\",\"product_id\":3069},{\"mac\":\"00:01\",\"product_id\":-1}]",
           "success");
    ASSERT_EQ(1u, a->hwBindDevMap.size());
    EXPECT_EQ("400201", a->hwBindDevMap[kMac].dev_model_id);
    a->ccuSyncOK = true;
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[]", "success");
    EXPECT_EQ(1u, a->hwBindDevMap.size());
    // Three lists were received with ccuSyncOK set, and each led to one SYNC_INFO request, the
    // empty list included.
    EXPECT_EQ(3u, hubSentOp("SYNC_INFO").size());
}

// ---- Online state ---------------------------------------------------------------------

TEST_F(Inventory, OnlinePushesOneMessagePerCloudDevice)
{
    struct Case {
        const char *mac;
        int product;
        // Cloud ids expected for the product. Products 3022 and 3069 use the bare serial; 3023 and
        // 3024 add a two-digit channel number, so 3024 yields endings 01, 02 and 03.
        std::vector<std::string> ids;
        const char *prodId;
    };
    const Case cases[] = {
        {"00:15:8D:00:00:00:00:02", 3022, {"00158D0000000002"}, "400100"},
        {"00:15:8D:00:00:00:00:03", 3023, {"00158D000000000301", "00158D000000000302"}, "400200"},
        {"00:15:8D:00:00:00:00:04", 3024, {"00158D000000000401", "00158D000000000402", "00158D000000000403"},
         "400300"},
        {"00:15:8D:00:00:00:00:05", 3069, {"00158D0000000005"}, "400201"},
    };
    for (const Case &c : cases) {
        a->ccuSyncOK = true;
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
               "[{\"mac\":\"" + std::string(c.mac) + "\",\"product_id\":" + std::to_string(c.product) + "}]",
               "success");
        // One channel is synchronised whatever the product, so the number of online messages must
        // follow from the product and not from the cached channels.
        hubMsg("*", "SYNC_INFO",
               "{\"devices\":[{\"operate_type\":\"3\",\"nodeid\":\"9\",\"mac\":\"" + std::string(c.mac) +
                   "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"x\"}]}",
               "success");
        const std::string sn = Replace(c.mac, ":", "");
        ASSERT_TRUE(hasDevice(sn));
        // Status 2 means offline, 1 and 0 both mean online. Going 2, 1, 0 also shows that a
        // message is sent when the device is already online, since 0 repeats the state set by 1.
        for (int status : {2, 1, 0}) {
            clearSent();
            hubMsg("*", "ZIGBEE_DEV_HW_INFO_PUSH",
                   "{\"mac\":\"" + std::string(c.mac) + "\",\"product_id\":" + std::to_string(c.product) +
                       ",\"online_status\":" + std::to_string(status) + "}");
            std::vector<CloudMsg> expected;
            for (const std::string &id : c.ids)
                expected.push_back({T(status == 2 ? "/offline" : "/online"),
                                    "{\"devID\":\"" + id + "\",\"prodID\":\"" + c.prodId + "\"}\n"});
            EXPECT_EQ(expected, published()) << c.mac << " status " << status;
            EXPECT_EQ(status != 2, a->hwSubDevs[sn]->online);
        }
    }
}

TEST_F(Inventory, OnlineListWalksEveryElementAndSkipsUnknownDevices)
{
    a->ccuSyncOK = true;
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[{\"mac\":\"" + std::string(kMac3) + "\",\"product_id\":3024}]",
           "success");
    hubMsg("*", "SYNC_INFO",
           "{\"devices\":[{\"operate_type\":\"3\",\"nodeid\":\"9\",\"mac\":\"" + std::string(kMac3) +
               "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"x\"}]}",
           "success");
    clearSent();
    LogCapture log;
    // The unknown device stands first, so the offline messages for kMac3 prove that skipping it
    // does not end the walk.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
           "[{\"mac\":\"00:77\",\"product_id\":3022,\"online_status\":2},{\"mac\":\"" + std::string(kMac3) +
               "\",\"product_id\":3024,\"online_status\":2}]",
           "success");
    EXPECT_EQ(1, log.count("WARNING not found hw subdev:0077 for update online_status.\n")) << log.dump();
    // Product 3024 counts as three cloud devices, so one list element gives three messages; the
    // last one carries the suffix 03.
    ASSERT_EQ(3u, publishedOn("/offline").size());
    EXPECT_EQ("{\"devID\":\"00158D000A0B0C0D03\",\"prodID\":\"400300\"}\n", publishedOn("/offline")[2].payload);
    clearSent();
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "{\"not\":\"a list\"}", "success");
    EXPECT_TRUE(published().empty());
}

// ---- Unreadable list elements ----------------------------------------------------------

// One element of a hub list that cannot be read costs only itself.
TEST_F(Inventory, UnreadableElementsAreSkippedAndTheRestOfTheListIsHandled)
{
    const char macB[] = "00:15:8D:00:01:02:03:0B";
    // Three kinds of unreadable element: a product given as text, an array where an object
    // belongs, and a mac given as a number.
    const std::string bad[] = {"{\"mac\":\"00:01\",\"product_id\":\"3022\"}", "[1]", "{\"mac\":5,\"product_id\":3022}"};
    for (const std::string &b : bad) {
        SCOPED_TRACE(b);
        // The rounds share one adapter, so bindings and devices from the previous bad element must
        // go; otherwise the counts below could be met by old entries.
        a->hwBindDevMap.clear();
        a->hwSubDevs.clear();
        a->onClientStatusChanged(EH_Client::WORKING);
        clearSent();
        LogCapture log;
        // The bad element sits between two good ones, here and in the lists below. Handling the
        // first shows that the list is not rejected as a whole, handling the last that the walk
        // continues.
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
               "[{\"mac\":\"" + std::string(kMac) + "\",\"product_id\":3022}," + b + ",{\"mac\":\"" + kMac3 +
                   "\",\"product_id\":3024}]",
               "success");
        EXPECT_EQ(2u, a->hwBindDevMap.size());
        EXPECT_EQ(1u, hubSentOp("SYNC_INFO").size());
        hubMsg("*", "SYNC_INFO",
               "{\"devices\":[{\"operate_type\":\"3\",\"nodeid\":\"9\",\"mac\":\"" + std::string(kMac) +
                   "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"x\"}," + b +
                   ",{\"operate_type\":\"3\",\"nodeid\":\"10\",\"mac\":\"" + kMac3 +
                   "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"y\"}]}",
               "success");
        EXPECT_TRUE(hasDevice(kSn));
        EXPECT_TRUE(hasDevice(kSn3));
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
               "[{\"mac\":\"" + std::string(kMac) + "\",\"online_status\":2}," + b + ",{\"mac\":\"" + kMac3 +
                   "\",\"online_status\":2}]",
               "success");
        // One message for kMac with product 3022 plus three for kMac3 with product 3024.
        EXPECT_EQ(4u, publishedOn("/offline").size());
        // This is a lower bound of one warning for the whole round so far, counted by the first
        // eight characters of each line, because the number of warnings is not the same thing as
        // the number of bad elements.
        EXPECT_LE(1, [&] {
            int n = 0;
            for (const std::string &l : log.lines())
                n += l.compare(0, 8, "WARNING ") == 0;
            return n;
        }()) << log.dump();

        // New devices: both joining devices around the bad element register.
        a->hwBindDevMap.clear();
        // kMac was bound and cached above. With both caches emptied it counts as new again and
        // must go through registration instead of the path for known devices.
        a->hwSubDevs.clear();
        a->SRdiscover = true;
        a->handleNewDevices = false;
        hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(kMac, 3022));
        hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(macB, 3022));
        clearSent();
        hubMsg("*", "NEW_DEVICES", newDevices(newDevice("3", "21", kMac, "1") + "," + b + "," +
                                              newDevice("3", "22", macB, "1")));
        hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
        // Both devices sit in one stored list, so the first registration must not shut out the
        // second.
        EXPECT_EQ(2u, publishedOn("/devicejoined").size());
        EXPECT_TRUE(a->ccuDeleteMacs.empty());
        // Ends the round with a broken link, so the next one starts again from the change to
        // WORKING.
        a->onClientStatusChanged(EH_Client::LINK_BROKEN);
    }
}

// ---- Join notices ------------------------------------------------------------------------

TEST_F(Inventory, JoinNoticesAreForgottenPastFiftyOne)
{
    // The macs run from "00:0" to "00:50", all different, so each notice adds an entry of its own.
    for (int i = 0; i < 51; ++i)
        hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice("00:" + std::to_string(i), 3022));
    EXPECT_EQ(51u, a->Join_productid_Map.size());
    // The 52nd notice finds 51 entries, and the whole map is dropped before the new one is stored.
    // The result is size 1, not 52 or a map with just its oldest entry removed.
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(kMac, 3024));
    ASSERT_EQ(1u, a->Join_productid_Map.size());
    EXPECT_EQ("3024", a->Join_productid_Map[kMac]);
    // A later notice for the same mac replaces the product.
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", joinNotice(kMac, 3022));
    EXPECT_EQ("3022", a->Join_productid_Map[kMac]);
    EXPECT_EQ(1u, a->Join_productid_Map.size());
}

}
