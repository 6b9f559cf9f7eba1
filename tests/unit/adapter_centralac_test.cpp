// Central air-conditioning inventory: gateways, indoor-unit addresses and
// ids, registration and re-announcement of indoor units, and the unit list
// each gateway publishes.
#include "adapter_fixture.h"

#include "EH_ToolKit.h"
#include "EventTrace.h"

using namespace adaptertest;

namespace {

// Feeds an adapter hub messages about central air-conditioning gateways and their indoor units,
// then checks its lookup maps, its device cache and the ordered messages it sends to the cloud and
// the hub. A unit reaches its gateway through a chain: gateway id to node id, node id to operate
// type, node id to a channel text such as "AA:BB:CC:DD:EE:FF_1", which holds the mac. Several
// tests break that chain at one link and check that only the affected unit is lost. The fixture
// has the hub list one gateway first, and the last test calls the unit pass directly to compare
// its whole trace.
const char kGwMac[] = "AA:BB:CC:DD:EE:FF";
// The same mac without its colons, which is how serials are written. A unit's serial appends its
// address as two digits: address "7" gives AABBCCDDEEFF07 and "12" gives AABBCCDDEEFF12.
const char kGwSn[] = "AABBCCDDEEFF";

// One unit in the form that SYNC_INFO and SYNC_INFO_PUSH carry: the gateway's id stands under
// central_ac_gw_devid, and the unit brings its own room and name. The arguments are pasted in
// without escaping, so they must hold no quotes or backslashes. The key indooruint_addr is spelled
// the same in both list forms and has to stay that way for the address to be found.
std::string unitSync(const std::string &id, const std::string &addr, const std::string &gw,
                     const std::string &room = "5")
{
    return "{\"id\":\"" + id + "\",\"indooruint_addr\":\"" + addr + "\",\"central_ac_gw_devid\":\"" + gw +
           "\",\"room_id\":\"" + room + "\",\"indoorunit_state\":\"\",\"indoorunit_name\":\"unit " + id + "\"}";
}
// One unit in the NEW_DEVICES form. Here bind_central_ac_gw_node_id holds the gateway's id, such
// as "gw1", while the same key in a gateway record holds the node id, such as "60". There is no
// room member, so a unit made this way depends on the adapter to choose its room.
std::string unitNew(const std::string &id, const std::string &addr, const std::string &gw)
{
    return "{\"id\":\"" + id + "\",\"indooruint_addr\":\"" + addr + "\",\"bind_central_ac_gw_node_id\":\"" + gw +
           "\",\"status\":\"\"}";
}
// Ties gateway id "gw1" to node id "60" and adds the given units. The argument is the inside of
// the array: unit objects joined by commas, without brackets. An empty string gives an empty
// array, which teaches the adapter the gateway alone.
std::string syncWithUnits(const std::string &units)
{
    return "{\"central_ac_gws\":[{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\",\"room_id\":\"5\","
           "\"dev_name\":\"AC\"}],\"central_ac_indoorunits\":[" + units + "]}";
}

class CentralAc : public AdapterTest
{
protected:
    // Leaves the adapter logged in, with the gateway in the hub's hardware list but not yet tied
    // to a gateway id; the tests that need that tie send a sync or a new-device list themselves.
    void SetUp() override
    {
        AdapterTest::SetUp();
        // Room "57" is where units and gateways that bring no room are placed in the tests below.
        writeRoomFile("57");
        // Maps a node id to the mac the adapter finds for it. A node id without an entry here
        // stands for a gateway whose mac cannot be found, as node "80" does in a later test.
        acGwMacs["60"] = kGwMac;
        // The hub lists the air-conditioning gateway ("3062").
        a->onClientStatusChanged(EH_Client::WORKING);
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[{\"mac\":\"" + std::string(kGwMac) + "\",\"product_id\":3062}]",
               "success");
        // Drops what the login and the hardware list caused, so that each test compares only the
        // messages it provokes itself.
        clearSent();
    }
};

// Follows one sync from the message to the maps, the cache and the cloud. Both units are new,
// while the gateway is already in the hub's list, so only the units are announced as joined.
TEST_F(CentralAc, SyncLearnsTheGatewayRegistersNewUnitsAndPublishesTheList)
{
    LogCapture log;
    hubMsg("*", "SYNC_INFO", syncWithUnits(unitSync("u7", "7", "gw1") + "," + unitSync("u12", "12", "gw1")),
           "success");
    // The two id maps must mirror each other, and the operate type and channel are stored under
    // the node id "60", not under "gw1". Later passes resolve units through these entries even
    // when their message lists no gateways.
    EXPECT_EQ("60", a->gwId2NodeId["gw1"]);
    EXPECT_EQ("gw1", a->NodeId2gwId["60"]);
    EXPECT_EQ("12001", a->operate2NodeId["60"]);
    EXPECT_EQ(kGwMac + std::string("_1"), a->nodeId2channelMap["60"]);
    ASSERT_TRUE(hasDevice(kGwSn));
    EXPECT_EQ("450400", a->hwSubDevs[kGwSn]->dev_model_id);
    EXPECT_EQ("5", a->hwSubDevs[kGwSn]->channelDevs.at("1")->devroomid);
    // This map keeps the address as it was sent, after an underscore ("_7"), unlike the serial and
    // the unit's mac, where it is padded to two digits and appended directly ("07").
    EXPECT_EQ(kGwMac + std::string("_7"), a->indoorunitsId2AddrMap["u7"]);
    EXPECT_EQ(kGwMac + std::string("_12"), a->indoorunitsId2AddrMap["u12"]);
    ASSERT_TRUE(hasDevice("AABBCCDDEEFF07"));
    ASSERT_TRUE(hasDevice("AABBCCDDEEFF12"));
    EXPECT_EQ("AA:BB:CC:DD:EE:FF07", a->hwSubDevs["AABBCCDDEEFF07"]->mac);
    EXPECT_EQ("-13", a->hwSubDevs["AABBCCDDEEFF07"]->operatetype);
    EXPECT_EQ("unit u7", a->hwSubDevs["AABBCCDDEEFF07"]->channelDevs.at("1")->devname);
    // The list is stored under the gateway's mac and holds unit serials in the order of the
    // message. It is what the state message below publishes.
    EXPECT_EQ(std::list<std::string>({"AABBCCDDEEFF07", "AABBCCDDEEFF12"}), a->controllerModel[kGwMac]);

    // Both joined messages come before the list, so the cloud has been told of each unit before a
    // list names it.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCCDDEEFF07", "450401")},
                                     {T("/devicejoined"), joined("AABBCCDDEEFF12", "450401")},
                                     {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF07", "AABBCCDDEEFF12"})}}),
              published());
    // Units bring their rooms, and no close-network request follows an
    // indoor unit; the network-open flag stays set until the hub closes.
    EXPECT_TRUE(hubSent().empty());
    EXPECT_FALSE(a->discoveryEnable);
    EXPECT_TRUE(a->SRdiscover);
    // The gateway has to be cached before its list is built. If that order were turned round, this
    // warning would appear and the list would be missing.
    EXPECT_EQ(0, log.count("WARNING dev:AABBCCDDEEFF not in hwSubDevs.\n"));
}

TEST_F(CentralAc, LaterPassReplacesTheListAndReannouncesKnownUnits)
{
    // Units A and B form the starting list. B is left out of the next message, so it shows whether
    // a pass replaces the list or adds to it.
    hubMsg("*", "SYNC_INFO", syncWithUnits(unitSync("uA", "1", "gw1") + "," + unitSync("uB", "2", "gw1")), "success");
    clearSent();
    // The known unit A comes again, with the new unit C.
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"central_ac_gws\":[],\"central_ac_indoorunits\":[" +
               unitSync("uC", "3", "gw1") + "," + unitSync("uA", "1", "gw1") + "]}",
           "success");
    // A is announced as online before C is announced as joined, although C comes first in the
    // message: known units are dealt with during the walk, new ones are collected and announced
    // after it. The list keeps the order of the message, 03 then 01, and no longer names 02.
    EXPECT_EQ(std::vector<CloudMsg>(
                  {{T("/deviceonline"), "{\"dev_id\":\"AABBCCDDEEFF01\",\"dev_type\":\"450401\",\"gw_id\":\"" +
                                            std::string(kGwId) + "\"}\n"},
                   {T("/devicejoined"), joined("AABBCCDDEEFF03", "450401")},
                   {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF03", "AABBCCDDEEFF01"})}}),
              published());

    clearSent();
    // This message has no central_ac_gws member at all, and the gateway is still resolved from the
    // first sync. The list shrinks to C alone.
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"central_ac_indoorunits\":[" + unitSync("uC", "3", "gw1") + "]}", "success");
    // at(0) throws when nothing was published, so a missing message fails the test instead of
    // reading past the end.
    EXPECT_EQ(unitList(kGwSn, {"AABBCCDDEEFF03"}), publishedOn("/devicestatechange").at(0).payload);
}

// Each of the first three units fails at a different link of the chain: u1 has an unknown gateway
// id, u2 a node without an operate type, u3 a node without a channel. u4 comes last and must still
// be registered, which shows that a failure skips one unit and does not end the pass.
TEST_F(CentralAc, UnitsWhoseGatewayCannotBeResolvedAreSkipped)
{
    hubMsg("*", "SYNC_INFO", syncWithUnits(""), "success");
    // A gateway known by id only (from a new-device list) and one known by id
    // and operate type but without its channel.
    a->gwId2NodeId["gw2"] = "61";
    a->gwId2NodeId["gw3"] = "62";
    a->operate2NodeId["62"] = "12001";
    clearSent();
    LogCapture log;
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"central_ac_indoorunits\":[" + unitSync("u1", "1", "nogw") + "," +
               unitSync("u2", "2", "gw2") + "," + unitSync("u3", "3", "gw3") + "," + unitSync("u4", "4", "gw1") + "]}",
           "success");
    EXPECT_EQ(1, log.count("WARNING centralACGwId:nogw not in gwId2NodeId.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING centralAcGwNodeId:61 not in operate2NodeId.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING nodeid:62 not in nodeId2channelMap.\n")) << log.dump();
    EXPECT_EQ(0u, a->indoorunitsId2AddrMap.count("u1"));
    EXPECT_EQ(0u, a->indoorunitsId2AddrMap.count("u3"));
    EXPECT_TRUE(hasDevice("AABBCCDDEEFF04"));
    EXPECT_EQ(2u, a->hwSubDevs.size());   // the gateway and u4
    // The published lists: gw1 with u4; gw2 and gw3 have no channel, so
    // their lists cannot be sent.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCCDDEEFF04", "450401")},
                                     {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF04"})}}),
              published());
    // These warnings carry the node ids 61 and 62, not the gateway ids "gw2" and "gw3", so search
    // the log by node id.
    EXPECT_EQ(1, log.count("WARNING gwId:61 not in gwId2NodeId, affect Internal machine push.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING gwId:62 not in gwId2NodeId, affect Internal machine push.\n")) << log.dump();
}

TEST_F(CentralAc, GatewayWithoutUnitsPublishesAnEmptyListAndUnknownGatewaysNone)
{
    const char gw2Mac[] = "11:22:33:44:55:66";
    acGwMacs["70"] = gw2Mac;
    // The hardware list is sent again with both gateways, because the one from the fixture held
    // only the first.
    a->ccuSyncOK = true;
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
           "[{\"mac\":\"" + std::string(kGwMac) + "\",\"product_id\":3062},{\"mac\":\"" + gw2Mac +
               "\",\"product_id\":3062}]",
           "success");
    LogCapture log;
    hubMsg("*", "SYNC_INFO",
           "{\"central_ac_gws\":[{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\",\"room_id\":\"5\",\"dev_name\":"
           "\"A\"},{\"id\":\"gw2\",\"bind_central_ac_gw_node_id\":\"70\",\"room_id\":\"5\",\"dev_name\":\"B\"},"
           "{\"id\":\"gw3\",\"bind_central_ac_gw_node_id\":\"80\",\"room_id\":\"5\",\"dev_name\":\"C\"}],"
           "\"central_ac_indoorunits\":[" + unitSync("u1", "1", "gw1") + "]}",
           "success");
    // gw3's mac is not known: not cached, so no list for it.
    EXPECT_EQ(1, log.count("WARNING ccu dev: not found  bind info in lcoal cache.delete fron ccu later. \n"))
        << log.dump();
    // gw3 has an id and a node id but no mac, so its serial comes out empty and the warning names
    // no device.
    EXPECT_EQ(1, log.count("WARNING dev: not in hwSubDevs.\n")) << log.dump();
    // gw2 has no units and still gets a message, with an empty deviceList. Having no units is thus
    // told apart from being unknown, which sends nothing.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF01"})},
                                     {T("/devicestatechange"), unitList("112233445566", {})}}),
              publishedOn("/devicestatechange"));
}

// The same registration through NEW_DEVICES, where the gateway record, its device record and the
// unit arrive in one message. Neither the gateway nor the unit brings a room, so both must be
// placed by a request to the hub.
TEST_F(CentralAc, NewDevicesRegisterGatewayAndUnitsAndPlaceThem)
{
    // The first list after the login was used up by an empty one.
    hubMsg("*", "SYNC_INFO", "{}", "success");
    hubMsg("*", "NEW_DEVICES", "{}");
    // The node that network requests are addressed to. No close request is expected in this test;
    // the joining-gateway test below shows one going to this node.
    a->gw_NodeId = "1";
    clearSent();
    hubMsg("*", "NEW_DEVICES",
           "{\"new_central_ac_gws\":[{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\"}],"
           "\"new_devices\":[{\"operate_type\":\"12001\",\"nodeid\":\"60\",\"mac\":\"" + std::string(kGwMac) +
               "\",\"channel\":\"1\",\"status\":{\"arg\":\"0\"}}],"
               "\"new_central_ac_indoorunits\":[" + unitNew("u7", "7", "gw1") + "]}");
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_EQ("12001", a->operate2NodeId["60"]);
    EXPECT_EQ("gw1", a->NodeId2gwId["60"]);
    ASSERT_TRUE(hasDevice(kGwSn));
    ASSERT_TRUE(hasDevice("AABBCCDDEEFF07"));
    // The gateway was listed by the hub already: cached and placed under its
    // gateway id; the unit is registered and placed under its unit id.
    EXPECT_EQ(std::vector<HubReq>(
                  {{"gw1", "SET_CENTRAL_AC_GW", "{\"name\":\"\\u4e2d\\u592e\\u7a7a\\u8c03\\u7f51\\u5173\",\"room_id\":\"57\"}",
                    "NV_Config"},
                   {"u7", "SET_CENTRAL_AC_INDOOR_UNIT",
                    "{\"name\":\"\\u4e2d\\u592e\\u7a7a\\u8c03\\u5185\\u673a\",\"room_id\":\"57\"}", "NV_Config"}}),
              hubSent());
    // Only the unit is announced as joined. The gateway was in the hub's hardware list, so it
    // enters the cache without a joined message.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCCDDEEFF07", "450401")},
                                     {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF07"})}}),
              published());
    // The room chosen for the unit is also written back to the cached device, not just sent to the
    // hub.
    EXPECT_EQ("57", a->hwSubDevs["AABBCCDDEEFF07"]->channelDevs.at("1")->devroomid);
}

// This gateway's mac is absent from the hub's hardware list, so unlike the one in the test above
// it counts as new: it is announced to the cloud, placed, and followed by a request to close the
// network.
TEST_F(CentralAc, JoiningGatewayIsRegisteredAndClosesTheNetwork)
{
    const char mac[] = "AA:BB:CC:00:00:01";
    hubMsg("*", "SYNC_INFO", "{}", "success");
    hubMsg("*", "NEW_DEVICES", "{}");
    a->gw_NodeId = "1";
    // Both flags are set by hand to stand for an open network. Only discoveryEnable is checked to
    // be cleared at the end.
    a->SRdiscover = true;
    a->discoveryEnable = true;
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"" + std::string(mac) + "\",\"productId\":3062}");
    clearSent();
    hubMsg("*", "NEW_DEVICES",
           "{\"new_devices\":[{\"operate_type\":\"12001\",\"nodeid\":\"65\",\"mac\":\"" + std::string(mac) +
               "\",\"channel\":\"1\",\"status\":{\"arg\":\"0\"}}]}");
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCC000001", "450400")}}), published());
    // Placed with an empty node id (its gateway id is not known yet), then
    // the network is closed.
    ASSERT_EQ(2u, hubSent().size());
    // The size was asserted first, so both indexes are valid. Placing must come before closing,
    // and the close request goes to node "1", the value of gw_NodeId set above.
    EXPECT_EQ("SET_CENTRAL_AC_GW", hubSent()[0].opcode);
    EXPECT_EQ("", hubSent()[0].nodeid);
    EXPECT_EQ((HubReq{"1", "CLOSE_NET_CHANNEL", "*", "NV_Server"}), hubSent()[1]);
    EXPECT_FALSE(a->discoveryEnable);
}

// Mixes a known and a new unit in the NEW_DEVICES form. No NEW_DEVICES_NOTIFY follows, so the
// units have to be handled on the list message itself.
TEST_F(CentralAc, KnownRecordThenNewDeviceGoOnlineThenJoined)
{
    hubMsg("*", "SYNC_INFO", syncWithUnits(unitSync("uA", "1", "gw1")), "success");
    clearSent();
    // The new-device pass brings the known unit A and a new unit D.
    hubMsg("*", "NEW_DEVICES",
           "{\"new_central_ac_indoorunits\":[" + unitNew("uA", "1", "gw1") + "," + unitNew("uD", "4", "gw1") + "]}");
    std::vector<CloudMsg> sent = published();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(T("/deviceonline"), sent[0].topic);
    EXPECT_EQ((CloudMsg{T("/devicejoined"), joined("AABBCCDDEEFF04", "450401")}), sent[1]);
    EXPECT_EQ(unitList(kGwSn, {"AABBCCDDEEFF01", "AABBCCDDEEFF04"}), sent[2].payload);
}


// The bad records are a gateway whose id is a number, a unit that is an array, and a unit with a
// numeric address and no gateway. They stand among good ones, so u2, which follows them, shows
// that the walk goes on.
TEST_F(CentralAc, UnreadableUnitOrGatewayCostsOnlyItself)
{
    LogCapture log;
    hubMsg("*", "SYNC_INFO",
           "{\"central_ac_gws\":[{\"id\":7},{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\",\"room_id\":\"5\","
           "\"dev_name\":\"AC\"}],\"central_ac_indoorunits\":[" +
               unitSync("u1", "1", "gw1") + ",[1],{\"id\":\"u9\",\"indooruint_addr\":9}," + unitSync("u2", "2", "gw1") +
               "]}",
           "success");
    EXPECT_TRUE(hasDevice(kGwSn));
    EXPECT_TRUE(hasDevice("AABBCCDDEEFF01"));
    EXPECT_TRUE(hasDevice("AABBCCDDEEFF02"));
    EXPECT_EQ(unitList(kGwSn, {"AABBCCDDEEFF01", "AABBCCDDEEFF02"}), publishedOn("/devicestatechange").at(0).payload);
}


// One pass over units of every kind, in both list forms: what it logs and
// publishes, in the order it does so.
TEST_F(CentralAc, IndoorUnitPassHasItsSideEffectsInOrder)
{
    hubMsg("*", "SYNC_INFO", syncWithUnits(""), "success");
    // Gateways that cannot take units: known by id only; without a channel;
    // without a mac (the database could not be read); one being removed.
    a->gwId2NodeId["gw2"] = "61";
    a->gwId2NodeId["gw3"] = "62";
    a->operate2NodeId["62"] = "12001";
    a->gwId2NodeId["gw4"] = "63";
    a->operate2NodeId["63"] = "12001";
    // The text before the underscore is the mac, so "_1" is a channel entry that exists but yields
    // an empty mac. This takes the unit past the channel lookup and stops it at the mac check.
    a->nodeId2channelMap["63"] = "_1";
    a->gwId2NodeId["gw5"] = "64";
    a->operate2NodeId["64"] = "12001";
    // This entry is complete, so the chain resolves. What stops n5 is the mac's presence in
    // ccuDeleteMacs, and the trace shows no registration or joined message for it.
    a->nodeId2channelMap["64"] = "11:22:33:44:55:66_1";
    a->ccuDeleteMacs.insert("11:22:33:44:55:66");
    // A unit the hub listed already.
    MQ_CCU_Adapter::SRDevmapinfo known;
    known.mac = "AA:BB:CC:DD:EE:FF01";
    known.sn = "AABBCCDDEEFF01";
    known.dev_model_id = "450401";
    known.dev_type = "450401";
    // The key is the unit's mac, the gateway's mac followed by the two-digit address. With this
    // entry u1 is registered and placed during the walk and never announced as joined, while u12,
    // which has none, is collected and announced after it.
    a->hwBindDevMap[known.mac] = known;

    EventTrace trace;
    // Both senders write into the same trace as the log lines, which is what makes the order
    // between hub, cloud and log comparable. They hold trace by reference, so it must outlive
    // every call made through them. Returning 0 lets the pass go on to its success lines.
    a->setHubSender([&](const std::string &n, const std::string &o, const std::string &arg, const std::string &r) {
        trace.hub(n, o, arg, r);
        return 0;
    });
    a->setCloudPublisher([&](const std::string &topic, const std::string &payload) {
        trace.cloud(topic, payload);
        return 0;
    });
    // The state messages carry this machine's own address, which differs from one machine to
    // another. The expected traces write it as "<gw>" and it is filled in before comparing; the
    // joined messages carry a fixed gateway id instead.
    const std::string gwSelf = EH_ToolKit::GetMacNoSpace();
    struct Pass {
        const char *list;
        int count, infocome;
        std::vector<std::string> trace;
    };
    // Ten entries, but the pass is told 9, so "late" at index 9 must leave no line in the trace.
    // u12 and u12b share address 12: they make one device and one joined message, yet its serial
    // appears twice in the published list. The device count after the pass is 3: the gateway, 01
    // and 12.
    const std::string newForm = "[" + unitNew("u1", "1", "gw1") + "," + unitNew("u12", "12", "gw1") + "," +
                                unitNew("u12b", "12", "gw1") + "," + unitNew("n1", "1", "nogw") + "," +
                                unitNew("n2", "2", "gw2") + "," + unitNew("n3", "3", "gw3") + "," +
                                unitNew("n4", "4", "gw4") + "," + unitNew("n5", "5", "gw5") + ",[1]," +
                                unitNew("late", "8", "gw1") + "]";
    // u3 brings room "9", so it keeps that room and no placing request goes to the hub. u1 was
    // cached by the first pass and is not announced as joined again. The count rises to 4, because
    // 12 stays cached although the new list no longer names it.
    const std::string syncForm = "[" + unitSync("u3", "3", "gw1", "9") + "," + unitSync("u1", "1", "gw1") + "]";
    // The entries point into newForm and syncForm, so both strings must stay alive and unchanged
    // until the loop has ended. infocome is 0 for the new-device form and 1 for the sync form, and
    // has to match the list it goes with.
    const Pass passes[] = {
        {newForm.c_str(), 9, 0, {
             "DEBUG   开始处理空调内机\n",
             "DEBUG   centralACGwId:gw1,indoorunitAddr:1,indoorunitnodeId:u1 \n",
             "DEBUG   indoorunitId:u1 .\n",
             "DEBUG   centralACGwMac:AA:BB:CC:DD:EE:FF in hwBindDevMap  \n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:-13  nodeid:u1  channel:1  sn:AABBCCDDEEFF01. \n",
             "DEBUG   buildChannelDevice operateId:-13\n  nodeId:u1\n  channel:1\n  status:\"\"\n",
             "INFO    registerdev success.dev:AABBCCDDEEFF01, first add to local cache.channel:1.\n",
             "DEBUG   添加到房间 discoveryEnable:0,SRdiscover:0,  sn:AABBCCDDEEFF01\n",
             "DEBUG    addCCuDevicesToRoom 开始，自动添加到房间\n",
             "DEBUG   空调内机devroomid:-1\n",
             "HUB u1 SET_CENTRAL_AC_INDOOR_UNIT {\"name\":\"\\u4e2d\\u592e\\u7a7a\\u8c03\\u5185\\u673a\",\"room_id\":\"57\"} NV_Config",
             "DEBUG   中央空调内机设备nodeID:u1 自动添加到房间roomid:57 \n",
             "DEBUG   centralACGwId:gw1,indoorunitAddr:12,indoorunitnodeId:u12 \n",
             "DEBUG   indoorunitId:u12 .\n",
             "DEBUG   buildChannelDevice operateId:-13\n  nodeId:u12\n  channel:1\n  status:\"\"\n",
             "DEBUG   \n found JoinDevProductkey for dev:AABBCCDDEEFF12,operateid:-13,channel:1,close zigbee net now. \n",
             "DEBUG   centralACGwId:gw1,indoorunitAddr:12,indoorunitnodeId:u12b \n",
             "DEBUG   indoorunitId:u12b .\n",
             "DEBUG   centralACGwId:nogw,indoorunitAddr:1,indoorunitnodeId:n1 \n",
             "WARNING centralACGwId:nogw not in gwId2NodeId.\n",
             "DEBUG   centralACGwId:gw2,indoorunitAddr:2,indoorunitnodeId:n2 \n",
             "WARNING centralAcGwNodeId:61 not in operate2NodeId.\n",
             "DEBUG   centralACGwId:gw3,indoorunitAddr:3,indoorunitnodeId:n3 \n",
             "WARNING nodeid:62 not in nodeId2channelMap.\n",
             "DEBUG   centralACGwId:gw4,indoorunitAddr:4,indoorunitnodeId:n4 \n",
             "WARNING centralAcGwNodeId:63 has no mac, indoor unit:n4 skipped.\n",
             "DEBUG   centralACGwId:gw5,indoorunitAddr:5,indoorunitnodeId:n5 \n",
             "DEBUG   indoorunitId:n5 .\n",
             "WARNING in Json::Value::find(begin, end): requires objectValue or nullValue.\n",
             "DEBUG                                     discoveryEnable:1,SRdiscover:1\n",
             "INFO    prepare to add 1   new devices to Vela cloud.\n",
             "INFO    prepare to add dev:  AABBCCDDEEFF12  ,dev_model_id:  450401. \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_id\" : \"AABBCCDDEEFF12\",\n   \"dev_model_id\" : \"450401\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"A1B2C3D4E5F6\"\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicejoined.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicejoined {\"dev_id\":\"AABBCCDDEEFF12\",\"dev_model_id\":\"450401\",\"dev_type\":\"450401\",\"gw_id\":\"A1B2C3D4E5F6\"}\n",
             "INFO    add device:AABBCCDDEEFF12,dev_model_id:450401,to Vela cloud success!!!\n",
             "DEBUG   add to cache devSn :AABBCCDDEEFF12.\n",
             "DEBUG          添加到房间       discoveryEnable:1 ,  prodId:1\n",
             "DEBUG    addCCuDevicesToRoom 开始，自动添加到房间\n",
             "DEBUG   空调内机devroomid:-1\n",
             "HUB u12 SET_CENTRAL_AC_INDOOR_UNIT {\"name\":\"\\u4e2d\\u592e\\u7a7a\\u8c03\\u5185\\u673a\",\"room_id\":\"57\"} NV_Config",
             "DEBUG   中央空调内机设备nodeID:u12 自动添加到房间roomid:57 \n",
             "DEBUG   discoveryEnable:0,\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:3 \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 3,\n   \"dev_id\" : \"AABBCCDDEEFF\",\n   \"dev_type\" : \"450400\",\n   \"gw_id\" : \"<gw>\",\n   \"state\" : {\n      \"deviceList\" : [\n         {\n            \"sn\" : \"AABBCCDDEEFF01\"\n         },\n         {\n            \"sn\" : \"AABBCCDDEEFF12\"\n         },\n         {\n            \"sn\" : \"AABBCCDDEEFF12\"\n         }\n      ]\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"AABBCCDDEEFF\",\"dev_type\":\"450400\",\"gw_id\":\"<gw>\",\"state\":{\"deviceList\":[{\"sn\":\"AABBCCDDEEFF01\"},{\"sn\":\"AABBCCDDEEFF12\"},{\"sn\":\"AABBCCDDEEFF12\"}]}}\n",
             "WARNING gwId:61 not in gwId2NodeId, affect Internal machine push.\n",
             "WARNING gwId:62 not in gwId2NodeId, affect Internal machine push.\n",
             "WARNING dev: not in hwSubDevs.\n",
             "WARNING dev:112233445566 not in hwSubDevs.\n",
         }},
        {syncForm.c_str(), 2, 1, {
             "DEBUG   开始处理空调内机\n",
             "DEBUG   centralACGwId:gw1,indoorunitAddr:3,indoorunitnodeId:u3 \n",
             "DEBUG   indoorunitId:u3 .\n",
             "DEBUG   buildChannelDevice operateId:-13\n  nodeId:u3\n  channel:1\n  status:\"\"\n",
             "DEBUG   \n found JoinDevProductkey for dev:AABBCCDDEEFF03,operateid:-13,channel:1,close zigbee net now. \n",
             "DEBUG   centralACGwId:gw1,indoorunitAddr:1,indoorunitnodeId:u1 \n",
             "DEBUG   indoorunitId:u1 .\n",
             "DEBUG   centralACGwMac:AA:BB:CC:DD:EE:FF in hwBindDevMap  \n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:-13  nodeid:u1  channel:1  sn:AABBCCDDEEFF01. \n",
             "DEBUG                                     discoveryEnable:1,SRdiscover:1\n",
             "INFO    prepare to add 1   new devices to Vela cloud.\n",
             "INFO    prepare to add dev:  AABBCCDDEEFF03  ,dev_model_id:  450401. \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_id\" : \"AABBCCDDEEFF03\",\n   \"dev_model_id\" : \"450401\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"A1B2C3D4E5F6\"\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicejoined.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicejoined {\"dev_id\":\"AABBCCDDEEFF03\",\"dev_model_id\":\"450401\",\"dev_type\":\"450401\",\"gw_id\":\"A1B2C3D4E5F6\"}\n",
             "INFO    add device:AABBCCDDEEFF03,dev_model_id:450401,to Vela cloud success!!!\n",
             "DEBUG   add to cache devSn :AABBCCDDEEFF03.\n",
             "DEBUG          添加到房间       discoveryEnable:1 ,  prodId:1\n",
             "DEBUG    addCCuDevicesToRoom 开始，自动添加到房间\n",
             "DEBUG   空调内机devroomid:9\n",
             "DEBUG   discoveryEnable:0,\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:4 \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 3,\n   \"dev_id\" : \"AABBCCDDEEFF\",\n   \"dev_type\" : \"450400\",\n   \"gw_id\" : \"<gw>\",\n   \"state\" : {\n      \"deviceList\" : [\n         {\n            \"sn\" : \"AABBCCDDEEFF03\"\n         },\n         {\n            \"sn\" : \"AABBCCDDEEFF01\"\n         }\n      ]\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"AABBCCDDEEFF\",\"dev_type\":\"450400\",\"gw_id\":\"<gw>\",\"state\":{\"deviceList\":[{\"sn\":\"AABBCCDDEEFF03\"},{\"sn\":\"AABBCCDDEEFF01\"}]}}\n",
             "WARNING gwId:61 not in gwId2NodeId, affect Internal machine push.\n",
             "WARNING gwId:62 not in gwId2NodeId, affect Internal machine push.\n",
             "WARNING dev: not in hwSubDevs.\n",
             "WARNING dev:112233445566 not in hwSubDevs.\n",
         }},
    };
    // The passes share one adapter and must run in this order, since the second trace relies on
    // what the first one cached. Each is compared line by line, so a changed log text or a swapped
    // step fails the test just as a missing message does.
    for (const Pass &p : passes) {
        SCOPED_TRACE(p.list);
        a->handleACindoor("-1", "新dev", p.count, J(p.list), p.infocome);
        const std::vector<std::string> got = EventTrace::masked(trace.take());
        EXPECT_EQ(EventTrace::substituted(p.trace, "<gw>", gwSelf), got) << EventTrace::literals(got);
    }
}

}
