// Central air-conditioning inventory: gateways, indoor-unit addresses and
// ids, registration and re-announcement of indoor units, and the unit list
// each gateway publishes.
#include "adapter_fixture.h"

#include "EH_ToolKit.h"

using namespace adaptertest;

namespace {

// The same address in two spellings: the hub's with colons, and the serial number without them,
// which is the key of hwSubDevs. An indoor unit adds its address in two digits to both, so address
// "7" gives the serial AABBCCDDEEFF07 and the mac AA:BB:CC:DD:EE:FF07.
const char kGwMac[] = "AA:BB:CC:DD:EE:FF";
const char kGwSn[] = "AABBCCDDEEFF";

// Builds an indoor-unit record as the sync lists carry it. Here gw is the gateway's own id, such
// as "gw1", not its node id. The arguments are pasted into the JSON unescaped, so they must not
// contain quotes or backslashes.
std::string unitSync(const std::string &id, const std::string &addr, const std::string &gw,
                     const std::string &room = "5")
{
    return "{\"id\":\"" + id + "\",\"indooruint_addr\":\"" + addr + "\",\"central_ac_gw_devid\":\"" + gw +
           "\",\"room_id\":\"" + room + "\",\"indoorunit_state\":\"\",\"indoorunit_name\":\"unit " + id + "\"}";
}
// Builds the same unit for a new-device list. The gateway id now sits under
// bind_central_ac_gw_node_id, a key that holds the node id ("60") in gateway records. There is no
// name or room, so a unit built here can only get its room from the adapter.
std::string unitNew(const std::string &id, const std::string &addr, const std::string &gw)
{
    return "{\"id\":\"" + id + "\",\"indooruint_addr\":\"" + addr + "\",\"bind_central_ac_gw_node_id\":\"" + gw +
           "\",\"status\":\"\"}";
}
// Wraps unit records in a sync with one gateway, gw1 on node 60. The argument is the inside of the
// array, with records joined by commas; an empty string gives a sync with a gateway and no units.
std::string syncWithUnits(const std::string &units)
{
    return "{\"central_ac_gws\":[{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\",\"room_id\":\"5\","
           "\"dev_name\":\"AC\"}],\"central_ac_indoorunits\":[" + units + "]}";
}

// Starts each test with one gateway that the hub has already listed and whose node 60 resolves to
// a mac. Tests then send sync or new-device messages and compare everything published to the cloud
// and sent to the hub, in order. Resolving a unit takes three steps: gateway id to node id, node
// id to operate type, and node id to channel.
class CentralAc : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        writeRoomFile("57");
        // Maps node id to mac. A gateway whose node has no entry here has no known mac, which the
        // test with node 80 relies on.
        acGwMacs["60"] = kGwMac;
        // The hub lists the air-conditioning gateway ("3062").
        a->onClientStatusChanged(EH_Client::WORKING);
        // Being in this list decides how the gateway is treated later: a listed one is cached
        // without a devicejoined message, while one that joins afterwards is announced.
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", "[{\"mac\":\"" + std::string(kGwMac) + "\",\"product_id\":3062}]",
               "success");
        // Drops the traffic of the setup, because the tests compare complete lists of messages.
        clearSent();
    }
};

TEST_F(CentralAc, SyncLearnsTheGatewayRegistersNewUnitsAndPublishesTheList)
{
    LogCapture log;
    hubMsg("*", "SYNC_INFO", syncWithUnits(unitSync("u7", "7", "gw1") + "," + unitSync("u12", "12", "gw1")),
           "success");
    // These four entries are what a unit needs to find its gateway: gw1 leads to node 60, and node
    // 60 to operate type 12001 and channel 1 of the mac. The reverse map leads from the node back
    // to gw1.
    EXPECT_EQ("60", a->gwId2NodeId["gw1"]);
    EXPECT_EQ("gw1", a->NodeId2gwId["60"]);
    EXPECT_EQ("12001", a->operate2NodeId["60"]);
    EXPECT_EQ(kGwMac + std::string("_1"), a->nodeId2channelMap["60"]);
    ASSERT_TRUE(hasDevice(kGwSn));
    EXPECT_EQ("450400", a->hwSubDevs[kGwSn]->dev_model_id);
    EXPECT_EQ("5", a->hwSubDevs[kGwSn]->channelDevs.at("1")->devroomid);
    // The address map joins mac and address with an underscore and does not pad, so "7" gives "_7"
    // here but "07" in the serial number below.
    EXPECT_EQ(kGwMac + std::string("_7"), a->indoorunitsId2AddrMap["u7"]);
    EXPECT_EQ(kGwMac + std::string("_12"), a->indoorunitsId2AddrMap["u12"]);
    ASSERT_TRUE(hasDevice("AABBCCDDEEFF07"));
    ASSERT_TRUE(hasDevice("AABBCCDDEEFF12"));
    EXPECT_EQ("AA:BB:CC:DD:EE:FF07", a->hwSubDevs["AABBCCDDEEFF07"]->mac);
    EXPECT_EQ("-13", a->hwSubDevs["AABBCCDDEEFF07"]->operatetype);
    EXPECT_EQ("unit u7", a->hwSubDevs["AABBCCDDEEFF07"]->channelDevs.at("1")->devname);
    // The list keeps the order in which the message named the units.
    EXPECT_EQ(std::list<std::string>({"AABBCCDDEEFF07", "AABBCCDDEEFF12"}), a->controllerModel[kGwMac]);

    // Compares content and order: each unit is announced first, and the list follows once, after
    // the last of them. The gateway itself has no devicejoined because the hub had listed it.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCCDDEEFF07", "450401")},
                                     {T("/devicejoined"), joined("AABBCCDDEEFF12", "450401")},
                                     {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF07", "AABBCCDDEEFF12"})}}),
              published());
    // Units bring their rooms, and no close-network request follows an
    // indoor unit; the network-open flag stays set until the hub closes.
    EXPECT_TRUE(hubSent().empty());
    EXPECT_FALSE(a->discoveryEnable);
    EXPECT_TRUE(a->SRdiscover);
    EXPECT_EQ(0, log.count("WARNING dev:AABBCCDDEEFF not in hwSubDevs.\n"));
}

// A gateway's list holds just the units of the latest pass. Earlier units are not merged in, even
// though they stay known and are reported online, not joined, when they return.
TEST_F(CentralAc, LaterPassReplacesTheListAndReannouncesKnownUnits)
{
    hubMsg("*", "SYNC_INFO", syncWithUnits(unitSync("uA", "1", "gw1") + "," + unitSync("uB", "2", "gw1")), "success");
    clearSent();
    // The known unit A comes again, with the new unit C.
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"central_ac_gws\":[],\"central_ac_indoorunits\":[" +
               unitSync("uC", "3", "gw1") + "," + unitSync("uA", "1", "gw1") + "]}",
           "success");
    // The message names C before A, yet A's online message precedes C's joined message, so known
    // units are reported ahead of new ones. The list keeps the message order, 03 then 01, and B is
    // gone from it.
    EXPECT_EQ(std::vector<CloudMsg>(
                  {{T("/deviceonline"), "{\"dev_id\":\"AABBCCDDEEFF01\",\"dev_type\":\"450401\",\"gw_id\":\"" +
                                            std::string(kGwId) + "\"}\n"},
                   {T("/devicejoined"), joined("AABBCCDDEEFF03", "450401")},
                   {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF03", "AABBCCDDEEFF01"})}}),
              published());

    clearSent();
    // This pass leaves A out, so the list shrinks from two units to C alone.
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"central_ac_indoorunits\":[" + unitSync("uC", "3", "gw1") + "]}", "success");
    // at(0) throws when nothing was published, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(unitList(kGwSn, {"AABBCCDDEEFF03"}), publishedOn("/devicestatechange").at(0).payload);
}

TEST_F(CentralAc, UnitsWhoseGatewayCannotBeResolvedAreSkipped)
{
    // Makes gw1 fully resolvable before the broken gateways are added, so that u4 can succeed
    // beside them.
    hubMsg("*", "SYNC_INFO", syncWithUnits(""), "success");
    // A gateway known by id only (from a new-device list) and one known by id
    // and operate type but without its channel.
    a->gwId2NodeId["gw2"] = "61";
    // gw3 gets past the first two lookups and stops at the channel, while gw2 stops one step
    // earlier, at the operate type.
    a->gwId2NodeId["gw3"] = "62";
    a->operate2NodeId["62"] = "12001";
    clearSent();
    LogCapture log;
    hubMsg("*", "SYNC_INFO_PUSH",
           "{\"rooms\":[{\"id\":\"57\"}],\"central_ac_indoorunits\":[" + unitSync("u1", "1", "nogw") + "," +
               unitSync("u2", "2", "gw2") + "," + unitSync("u3", "3", "gw3") + "," + unitSync("u4", "4", "gw1") + "]}",
           "success");
    // One warning for each step at which a unit can stop: u1 has no node, u2 no operate type, u3
    // no channel. Each appears once, so a unit stops at its first failed lookup and the others
    // still go on.
    EXPECT_EQ(1, log.count("WARNING centralACGwId:nogw not in gwId2NodeId.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING centralAcGwNodeId:61 not in operate2NodeId.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING nodeid:62 not in nodeId2channelMap.\n")) << log.dump();
    // count() is used because operator[] would insert the missing key.
    EXPECT_EQ(0u, a->indoorunitsId2AddrMap.count("u1"));
    EXPECT_EQ(0u, a->indoorunitsId2AddrMap.count("u3"));
    EXPECT_TRUE(hasDevice("AABBCCDDEEFF04"));
    EXPECT_EQ(2u, a->hwSubDevs.size());   // the gateway and u4
    // The published lists: gw1 with u4; gw2 and gw3 have no channel, so
    // their lists cannot be sent.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCCDDEEFF04", "450401")},
                                     {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF04"})}}),
              published());
    // Logged for the lists of gw2 and gw3; the numbers are their node ids.
    EXPECT_EQ(1, log.count("WARNING gwId:61 not in gwId2NodeId, affect Internal machine push.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING gwId:62 not in gwId2NodeId, affect Internal machine push.\n")) << log.dump();
}

TEST_F(CentralAc, GatewayWithoutUnitsPublishesAnEmptyListAndUnknownGatewaysNone)
{
    const char gw2Mac[] = "11:22:33:44:55:66";
    // Node 70 resolves to a mac; node 80, used by gw3 below, is left out on purpose.
    acGwMacs["70"] = gw2Mac;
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
    EXPECT_EQ(1, log.count("WARNING dev: not in hwSubDevs.\n")) << log.dump();
    // gw2 has no units and still publishes, with an empty list, so the cloud can tell "no units"
    // from "no news". gw3 adds no message at all.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF01"})},
                                     {T("/devicestatechange"), unitList("112233445566", {})}}),
              publishedOn("/devicestatechange"));
}

TEST_F(CentralAc, NewDevicesRegisterGatewayAndUnitsAndPlaceThem)
{
    // The first list after the login was used up by an empty one.
    hubMsg("*", "SYNC_INFO", "{}", "success");
    hubMsg("*", "NEW_DEVICES", "{}");
    // Gives the adapter a Zigbee node to which a close request could go. The exact comparison of
    // hubSent() below then shows that none is sent for an indoor unit.
    a->gw_NodeId = "1";
    clearSent();
    // Gateway, device record and unit arrive in one message, and the unit must still find its
    // gateway: the id comes from the first list, the operate type and channel from the second.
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
    // Only the unit is announced as joined, for the gateway was already in the hub's list.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCCDDEEFF07", "450401")},
                                     {T("/devicestatechange"), unitList(kGwSn, {"AABBCCDDEEFF07"})}}),
              published());
    // Room 57 is the one written to the room file in SetUp, since the unit's record names none.
    EXPECT_EQ("57", a->hwSubDevs["AABBCCDDEEFF07"]->channelDevs.at("1")->devroomid);
}

TEST_F(CentralAc, JoiningGatewayIsRegisteredAndClosesTheNetwork)
{
    // Differs from the mac listed in SetUp, so this gateway counts as new.
    const char mac[] = "AA:BB:CC:00:00:01";
    hubMsg("*", "SYNC_INFO", "{}", "success");
    hubMsg("*", "NEW_DEVICES", "{}");
    a->gw_NodeId = "1";
    // Puts the adapter in the state of an open network, so that the closing below is a visible
    // change.
    a->SRdiscover = true;
    a->discoveryEnable = true;
    hubMsg("1", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"" + std::string(mac) + "\",\"productId\":3062}");
    // What the join notice itself sends is not part of this test.
    clearSent();
    hubMsg("*", "NEW_DEVICES",
           "{\"new_devices\":[{\"operate_type\":\"12001\",\"nodeid\":\"65\",\"mac\":\"" + std::string(mac) +
               "\",\"channel\":\"1\",\"status\":{\"arg\":\"0\"}}]}");
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_EQ(std::vector<CloudMsg>({{T("/devicejoined"), joined("AABBCC000001", "450400")}}), published());
    // Placed with an empty node id (its gateway id is not known yet), then
    // the network is closed.
    ASSERT_EQ(2u, hubSent().size());
    EXPECT_EQ("SET_CENTRAL_AC_GW", hubSent()[0].opcode);
    EXPECT_EQ("", hubSent()[0].nodeid);
    // The close request goes to node 1, the value of gw_NodeId, and not to the new gateway's node
    // 65.
    EXPECT_EQ((HubReq{"1", "CLOSE_NET_CHANNEL", "*", "NV_Server"}), hubSent()[1]);
    EXPECT_FALSE(a->discoveryEnable);
}

TEST_F(CentralAc, KnownRecordThenNewDeviceGoOnlineThenJoined)
{
    hubMsg("*", "SYNC_INFO", syncWithUnits(unitSync("uA", "1", "gw1")), "success");
    clearSent();
    // The new-device pass brings the known unit A and a new unit D.
    hubMsg("*", "NEW_DEVICES",
           "{\"new_central_ac_indoorunits\":[" + unitNew("uA", "1", "gw1") + "," + unitNew("uD", "4", "gw1") + "]}");
    std::vector<CloudMsg> sent = published();
    // Stops the test before the indexing below if a message is missing.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(T("/deviceonline"), sent[0].topic);
    EXPECT_EQ((CloudMsg{T("/devicejoined"), joined("AABBCCDDEEFF04", "450401")}), sent[1]);
    EXPECT_EQ(unitList(kGwSn, {"AABBCCDDEEFF01", "AABBCCDDEEFF04"}), sent[2].payload);
}


TEST_F(CentralAc, UnreadableUnitOrGatewayCostsOnlyItself)
{
    LogCapture log;
    // Bad entries stand before and between good ones: a gateway with a numeric id, an array in
    // place of a unit, and a unit with a numeric address. If one of them ended the parsing, gw1 or
    // u2 would be lost.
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

}
