// Hub message dispatch: what a login sets off, which handler every opcode
// reaches, the rows that look at the status, and the opcodes left alone.
#include "adapter_fixture.h"

#include "EventTrace.h"

#include <chrono>
#include <set>

using namespace adaptertest;

namespace {

// kMac1 and kSn1 name the same device: the serial is the mac without its colons. Tests send the
// mac and look the device up by serial, so the two constants have to change together.
const char kMac1[] = "00:15:8D:00:01:02:03:04";
const char kSn1[] = "00158D0001020304";

// One one-gang switch ("3022") as the hub lists it.
std::string deviceList(const std::string &mac, int product, int online = 1)
{
    // The product goes in as a bare number and the mac as a string. An online value of 2 is what
    // the first test uses to get an "/offline" message.
    return "[{\"mac\":\"" + mac + "\",\"product_id\":" + std::to_string(product) +
           ",\"online_status\":" + std::to_string(online) + "}]";
}

std::string syncInfo(const std::string &mac, const std::string &node, const std::string &room)
{
    // The node goes in twice, bare in "device_status" and quoted in "devices", so "11" gives 11
    // and "11". It must be numeric text, or the result is no longer JSON and J() fails the test.
    return "{\"device_status\":[{\"nodeid\":" + node + ",\"arg\":\"ON\"}],\"devices\":[{\"operate_type\":\"3\","
           "\"nodeid\":\"" + node + "\",\"mac\":\"" + mac + "\",\"channel\":\"1\",\"room_id\":\"" + room +
           "\",\"name\":\"hall\"}],\"central_ac_gws\":[],\"central_ac_indoorunits\":[]}";
}

std::string newDevices(const std::string &mac, const std::string &node)
{
    // Here the state sits inside the device entry and the node is only quoted. The two
    // air-conditioning lists are present but empty, which lets a test check that they are stored
    // as arrays.
    return "{\"new_devices\":[{\"operate_type\":\"3\",\"nodeid\":\"" + node + "\",\"mac\":\"" + mac +
           "\",\"channel\":\"1\",\"status\":{\"arg\":\"OFF\"}}],\"new_central_ac_indoorunits\":[],"
           "\"new_central_ac_gws\":[]}";
}

int countPrefix(const LogCapture &log, const std::string &prefix)
{
    int n = 0;
    // An entry shorter than the prefix compares unequal, so it is simply not counted.
    for (const std::string &l : log.lines())
        if (l.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

// The alias gives these tests their own suite name on the shared fixture. SetUp() builds a new
// adapter for each test, so flags and maps carry over only within one test, and hubMsg() calls the
// adapter's receive method directly.
typedef AdapterTest Dispatch;

// ---- Login and synchronisation ----------------------------------------------

TEST_F(Dispatch, LoginSynchronisesCatalogueThenStateThenReadsOnlineLists)
{
    // Room 5 is the room_id that the "SYNC_INFO" reply further down gives for the device.
    writeRoomFile("5");
    a->onClientStatusChanged(EH_Client::WORKING);
    // Despite its name, ccuSyncOK is true while the synchronisation is still running: login sets
    // it and the "SYNC_INFO" reply clears it.
    EXPECT_TRUE(a->ccuSyncOK);
    EXPECT_TRUE(a->handleNewDevices);
    ASSERT_EQ(std::vector<HubReq>({{"*", "GET_ZIGBEE_DEVS_HW_INFO", kDeviceListArg, "NV_Config"}}), hubSent());
    clearSent();

    // First reply: the catalogue match of every device; an unknown product is
    // skipped; then "SYNC_INFO".
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
           "[{\"mac\":\"" + std::string(kMac1) + "\",\"product_id\":3022,\"online_status\":1},"
           "{\"mac\":\"00:99\",\"product_id\":9999,\"online_status\":1}]",
           "success");
    // The count is checked before the lookups below because operator[] would insert a missing key
    // and change it.
    ASSERT_EQ(1u, a->hwBindDevMap.size());
    EXPECT_EQ("APAK02", a->hwBindDevMap[kMac1].dev_model_id);
    EXPECT_EQ("400100", a->hwBindDevMap[kMac1].dev_type);
    EXPECT_EQ(kSn1, a->hwBindDevMap[kMac1].sn);
    // Two devices were listed, yet one request goes out: it is sent per reply, not per device.
    EXPECT_EQ(std::vector<HubReq>({{"*", "SYNC_INFO", "*", "NV_Config"}}), hubSent());
    EXPECT_TRUE(published().empty());
    clearSent();

    // The "SYNC_INFO" reply caches the device (the cloud already knows it)
    // and ends the synchronisation.
    hubMsg("*", "SYNC_INFO", syncInfo(kMac1, "11", "5"), "success");
    EXPECT_FALSE(a->ccuSyncOK);
    ASSERT_TRUE(hasDevice(kSn1));
    // The node maps to the mac plus the channel, so node 11 with channel "1" gives
    // "00:15:8D:00:01:02:03:04_1".
    EXPECT_EQ(kMac1 + std::string("_1"), a->nodeId2channelMap["11"]);
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(hubSent().empty());

    // From now on a device-list reply is an online-status list.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", deviceList(kMac1, 3022, 2), "success");
    // The same opcode took the catalogue path above because ccuSyncOK was still true. Now that it
    // is false, status 2 takes the device offline and no second "SYNC_INFO" follows.
    EXPECT_EQ(std::vector<CloudMsg>({{T("/offline"), "{\"devID\":\"00158D0001020304\",\"prodID\":\"400100\"}\n"}}),
              published());
    EXPECT_TRUE(hubSent().empty());
    EXPECT_FALSE(a->hwSubDevs[kSn1]->online);
}

TEST_F(Dispatch, EveryLoginQueriesOnceAndOtherStatesClearTheFlags)
{
    const EH_Client::ClientStatus others[] = {EH_Client::UNINIT, EH_Client::LINK_BUILDING, EH_Client::LINK_BROKEN,
                                              EH_Client::LOGINING, EH_Client::LOGIN_FINISH_OK,
                                              EH_Client::LOGIN_FINISH_FAILED};
    // Both flags are raised before each state, so a state that merely leaves them alone fails the
    // test.
    for (EH_Client::ClientStatus st : others) {
        a->ccuSyncOK = true;
        a->handleNewDevices = true;
        a->onClientStatusChanged(st);
        EXPECT_FALSE(a->ccuSyncOK) << st;
        EXPECT_FALSE(a->handleNewDevices) << st;
    }
    EXPECT_TRUE(hubSent().empty());
    for (int login = 0; login < 2; ++login) {
        clearSent();
        a->onClientStatusChanged(EH_Client::WORKING);
        EXPECT_EQ(1u, hubSentOp("GET_ZIGBEE_DEVS_HW_INFO").size());
        // The total next to the per-opcode count shows that the login sends nothing besides the
        // query.
        EXPECT_EQ(1u, hubSent().size());
        a->onClientStatusChanged(EH_Client::LINK_BROKEN);
    }
}

TEST_F(Dispatch, FirstNewDevicesAfterEachLoginIsProcessedLaterOnesWaitForNotify)
{
    const char kMac2[] = "00:15:8D:00:01:02:03:05";
    const char kSn2[] = "00158D0001020305";
    a->onClientStatusChanged(EH_Client::WORKING);
    // Both macs are matched to the catalogue during this login, before any "NEW_DEVICES" message
    // mentions them.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
           "[{\"mac\":\"" + std::string(kMac1) + "\",\"product_id\":3022},{\"mac\":\"" + kMac2 +
               "\",\"product_id\":3022}]",
           "success");
    // An empty reply ends the synchronisation without caching a device, so a device found later
    // can only come from "NEW_DEVICES".
    hubMsg("*", "SYNC_INFO", "{}", "success");
    EXPECT_FALSE(hasDevice(kSn1));

    // Login 1: processed at once, the flag is cleared.
    hubMsg("*", "NEW_DEVICES", newDevices(kMac1, "11"));
    EXPECT_TRUE(hasDevice(kSn1));
    EXPECT_FALSE(a->handleNewDevices);

    // A later one is only stored.
    hubMsg("*", "NEW_DEVICES", newDevices(kMac2, "12"));
    EXPECT_FALSE(hasDevice(kSn2));
    // This has to stop the test on failure, because the next line indexes the value as an array.
    ASSERT_TRUE(a->newDevices.isArray());
    EXPECT_EQ(kMac2, a->newDevices[0]["mac"].asString());
    EXPECT_TRUE(a->newCentralAcDevices.isArray());
    EXPECT_TRUE(a->newCentralAcGwsDevices.isArray());

    // The notice processes the stored lists and leaves empty strings.
    hubMsg("*", "NEW_DEVICES_NOTIFY", "{}");
    EXPECT_TRUE(hasDevice(kSn2));
    // A consumed list becomes an empty string, not null or an empty array, so isArray() tells a
    // waiting list from a processed one.
    EXPECT_EQ(Json::Value(""), a->newDevices);
    EXPECT_EQ(Json::Value(""), a->newCentralAcDevices);
    EXPECT_EQ(Json::Value(""), a->newCentralAcGwsDevices);

    // Login 2: the first "NEW_DEVICES" is processed at once again.
    a->hwSubDevs.clear();
    // The device cache was just emptied, so finding kSn2 below proves that the message after the
    // new login was processed.
    a->onClientStatusChanged(EH_Client::LINK_BROKEN);
    a->onClientStatusChanged(EH_Client::WORKING);
    EXPECT_TRUE(a->handleNewDevices);
    hubMsg("*", "NEW_DEVICES", newDevices(kMac2, "12"));
    EXPECT_TRUE(hasDevice(kSn2));
    EXPECT_FALSE(a->handleNewDevices);
    // kSn1 stays absent: only the device in this message is added, and nothing from the first
    // login returns.
    EXPECT_FALSE(hasDevice(kSn1));
}

TEST_F(Dispatch, MalformedSyncReplyStillEndsTheSynchronisation)
{
    a->onClientStatusChanged(EH_Client::WORKING);
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", deviceList(kMac1, 3022), "success");
    // The capture starts after the login and the device list, so the single warning counted below
    // belongs to the bad reply.
    LogCapture log;
    // A device whose mac is a number cannot be read.
    hubMsg("*", "SYNC_INFO", "{\"devices\":[{\"operate_type\":\"3\",\"mac\":5}]}", "success");
    // If the flag stayed up, the next device list would count as a catalogue reply and trigger
    // another "SYNC_INFO".
    EXPECT_FALSE(a->ccuSyncOK);
    EXPECT_EQ(1, countPrefix(log, "WARNING "));
    clearSent();
    // The next device-list reply is an online list, not a new synchronisation.
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", deviceList(kMac1, 3022), "success");
    EXPECT_TRUE(hubSent().empty());
}

TEST_F(Dispatch, MalformedFirstNewDevicesStillClearsTheFlag)
{
    a->onClientStatusChanged(EH_Client::WORKING);
    LogCapture log;
    hubMsg("*", "NEW_DEVICES", "{\"new_devices\":[{\"mac\":7}]}");
    // A flag left set would make the next "NEW_DEVICES" run at once instead of being stored for
    // the notice.
    EXPECT_FALSE(a->handleNewDevices);
    EXPECT_EQ(1, countPrefix(log, "WARNING "));
}

// ---- Rows that look at the status, and opcodes that reach nothing ------------

struct IgnoredCase {
    const char *opcode;
    const char *status;
    // The value SRdiscover has before the message and must still have after it. It is the opposite
    // of what a successful reply would set: false for the open rows, true for the close rows.
    bool discoverBefore;
};

TEST_F(Dispatch, IgnoredMessagesOnlyLogTheDebugLine)
{
    // "switch" and "SUCCESS" show that opcode and status are compared with case.
    const IgnoredCase cases[] = {
        {"NO_SUCH_OPCODE", "success", false},
        {"switch", "success", false},
        {"", "", false},
        {"ADD_INSTALL_CODE", "fail", false},
        {"ADD_INSTALL_CODE", "", false},
        {"OPEN_NET_CHANNEL", "fail", false},
        {"OPEN_NET_CHANNEL", "", false},
        {"OPEN_NET_CHANNEL", "SUCCESS", false},
        {"CLOSE_NET_CHANNEL", "fail", true},
        {"CLOSE_NET_CHANNEL", "", true},
        // Rows of the other edition only.
        {"GET_DEV_STATE", "success", false},
    };
    // The gateway node equals the sender, so the "ADD_INSTALL_CODE" rows are ignored for their
    // status and not for coming from an unknown gateway, which would log a warning.
    a->gw_NodeId = "1";
    for (const IgnoredCase &c : cases) {
        a->SRdiscover = c.discoverBefore;
        clearSent();
        LogCapture log;
        hubMsg("1", c.opcode, "\"*\"", c.status);
        EXPECT_TRUE(hubSent().empty()) << c.opcode << "/" << c.status;
        EXPECT_TRUE(published().empty()) << c.opcode << "/" << c.status;
        EXPECT_EQ(c.discoverBefore, a->SRdiscover.load()) << c.opcode << "/" << c.status;
        // A failure must end the test here, since the next check reads the first line of the log.
        ASSERT_EQ(1u, log.lines().size()) << c.opcode << "/" << c.status << "\n" << log.dump();
        // A find() result of 0 means the line starts with this text; whatever follows "arg:" is
        // left open.
        EXPECT_EQ(0u, log.lines()[0].find("DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:1\n   status:" +
                                          std::string(c.status) + "\n   opcode:" + c.opcode + " \n   arg:"))
            << log.dump();
    }
}

TEST_F(Dispatch, NetworkChannelRepliesFollowSuccessOnly)
{
    LogCapture log;
    hubMsg("1", "OPEN_NET_CHANNEL", "\"*\"", "success");
    EXPECT_TRUE(a->SRdiscover);
    EXPECT_EQ(1, log.count("DEBUG   OPEN_NET_CHANNEL  discoveryEnable:0,SRdiscover:1\n")) << log.dump();
    // The failed replies come while discovery is on, so they would show up if either of them
    // switched it off.
    hubMsg("1", "OPEN_NET_CHANNEL", "\"*\"", "fail");
    EXPECT_TRUE(a->SRdiscover);
    hubMsg("1", "CLOSE_NET_CHANNEL", "\"*\"", "fail");
    EXPECT_TRUE(a->SRdiscover);
    hubMsg("1", "CLOSE_NET_CHANNEL", "\"*\"", "success");
    EXPECT_FALSE(a->SRdiscover);
    EXPECT_TRUE(hubSent().empty());
}

TEST_F(Dispatch, InstallCodeOpensTheNetworkOnlyFromTheZigbeeGateway)
{
    a->gw_NodeId = "1";
    {
        LogCapture log;
        auto t0 = std::chrono::steady_clock::now();
        hubMsg("1", "ADD_INSTALL_CODE", "\"*\"", "success");
        // The wait happens inside the call, so hubMsg() itself takes about a second. Only a lower
        // bound is checked, which a slow machine cannot break.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
        // The request goes back to the node that reported the code and names "NV_Server", unlike
        // the login queries, which name "NV_Config".
        EXPECT_EQ(std::vector<HubReq>({{"1", "OPEN_NET_CHANNEL", "*", "NV_Server"}}), hubSent());
        EXPECT_EQ(0, countPrefix(log, "WARNING "));
    }
    clearSent();
    {
        LogCapture log;
        // Node 7 is not the gateway node 1, so the same successful reply gives a warning and no
        // request.
        hubMsg("7", "ADD_INSTALL_CODE", "\"*\"", "success");
        EXPECT_TRUE(hubSent().empty());
        EXPECT_EQ(1, log.count("WARNING 未有Z3网关，主机不支持使用.\n")) << log.dump();
    }
}

// Rows that do not look at the status: each is handled whatever it is.
TEST_F(Dispatch, StatusBlindRowsAreHandledWhateverTheStatus)
{
    const char *statuses[] = {"", "fail", "success"};
    // All three passes share one adapter, so each step first resets the state it checks; otherwise
    // a result of the previous pass could satisfy it.
    for (const char *status : statuses) {
        SCOPED_TRACE(status);
        clearSent();

        // "ADD_ROOM" while the room is awaited.
        a->SaveRoomEnable = true;
        // The room id is a bare number here. The quoted "57" in the unreadable-argument test
        // leaves the flag set.
        hubMsg("*", "ADD_ROOM", "57", status);
        EXPECT_FALSE(a->SaveRoomEnable);

        // "ZIGBEE_DEV_JOIN_NOTIFY".
        a->Join_productid_Map.clear();
        // The product id arrives as a number and is kept as text.
        hubMsg("*", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"00:AA\",\"productId\":3022}", status);
        EXPECT_EQ("3022", a->Join_productid_Map["00:AA"]);

        // "GET_CCU_INFO".
        a->gw_NodeId = "";
        hubMsg("*", "GET_CCU_INFO", "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"3\"}]}",
               status);
        EXPECT_EQ("3", a->gw_NodeId);

        // "SYNC_INFO" ends a synchronisation; "SYNC_INFO_PUSH" does not.
        a->ccuSyncOK = true;
        writeRoomFile("5");
        hubMsg("*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"5\"}]}", status);
        EXPECT_TRUE(a->ccuSyncOK);
        hubMsg("*", "SYNC_INFO", "{}", status);
        EXPECT_FALSE(a->ccuSyncOK);

        // A known device's online push and its removal by the hub.
        a->hwBindDevMap.clear();
        a->hwSubDevs.clear();
        // Raising the flag by hand replaces a login: it makes the next device list count as the
        // catalogue reply, which "SYNC_INFO" needs to cache the device.
        a->ccuSyncOK = true;
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", deviceList(kMac1, 3022), status);
        hubMsg("*", "SYNC_INFO", syncInfo(kMac1, "11", "5"), status);
        hubMsg("*", "ZIGBEE_DEV_HW_INFO_PUSH", "{\"mac\":\"" + std::string(kMac1) +
                                                   "\",\"product_id\":3022,\"online_status\":1}", status);
        // The count is per pass, so it relies on clearSent() at the top dropping the cloud
        // messages too.
        EXPECT_EQ(1u, publishedOn("/online").size());
        hubMsg("*", "DEL_DEV", "\"" + std::string(kMac1) + "\"", status);
        EXPECT_FALSE(hasDevice(kSn1));
        EXPECT_EQ(1u, publishedOn("/upward").size());
    }
}

// Every device-state opcode the dispatch knows reaches the status
// translation, which reports an unknown node; the central air-conditioning
// ones reach their own; a look-alike that is not in the list reaches neither.
TEST_F(Dispatch, StateOpcodesReachTheStatusTranslation)
{
    // The opcodes come from the adapter's own set, so a newly added one is covered without
    // touching this test.
    const std::set<std::string> &opcodes = hubDeviceStateOpcodes();
    // The families' reports are all there (the list is not cut short).
    for (const char *op : {"SWITCH", "SENSOR_BOOL", "DIMMABLE_LIGHT_STATUS", "FLOOR_HEATING_DEV_STATUS",
                           "FAN_COIL_STATUS", "LARGO_FRESH_AIR_STATUS"})
        EXPECT_EQ(1u, opcodes.count(op)) << op;
    for (const std::string &op : opcodes) {
        LogCapture log;
        // Node 77 is never mapped, so the warning that names it is the sign that the translation
        // was reached.
        hubMsg("77", op, "\"ON\"", "success");
        EXPECT_EQ(1, log.count("WARNING nodeid:77 not in nodeId2channelMap.\n")) << op << "\n" << log.dump();
    }
    for (const char *op : {"SWITCH_STATUS", "FAN_COIL_STATUS_PUSH"}) {
        // If a look-alike were ever added to the set, the missing warning below would be the wrong
        // expectation, so the test stops here first.
        ASSERT_EQ(0u, opcodes.count(op));
        LogCapture log;
        hubMsg("77", op, "\"ON\"", "success");
        EXPECT_EQ(0, log.count("WARNING nodeid:77 not in nodeId2channelMap.\n")) << op << "\n" << log.dump();
    }
    for (const char *op : {"CENTRAL_AC_INDOOR_UNIT_STATUS", "CENTRAL_AC_INDOOR_UNIT_SETTING"}) {
        EXPECT_EQ(0u, opcodes.count(op));
        LogCapture log;
        hubMsg("77", op, "{}", "success");
        EXPECT_EQ(1, log.count("WARNING indoorunits:77 not in indoorunitsId2AddrMap.\n")) << op << "\n" << log.dump();
    }
    EXPECT_TRUE(hubSent().empty());
    EXPECT_TRUE(published().empty());
}

TEST_F(Dispatch, StateChangeOfAKnownSwitchIsPublished)
{
    writeRoomFile("5");
    // syncWith() clears the recorded traffic, so the count below covers only the switch message.
    // The synchronised state was "ON", which makes "OFF" a change.
    syncWith(deviceList(kMac1, 3022), syncInfo(kMac1, "11", "5"));
    hubMsg("11", "SWITCH", "\"OFF\"", "success");
    EXPECT_EQ(1u, publishedOn("/devicestatechange").size());
}

TEST_F(Dispatch, HubMessageWithUnreadableArgumentIsDroppedWithOneLine)
{
    // Each argument is valid JSON of the wrong shape, such as a quoted product id where a number
    // is expected, so J() accepts it and the adapter has to reject it.
    const char *cases[][2] = {
        {"NEW_DEVICES", "\"text\""},
        {"GET_CCU_INFO", "[1]"},
        {"ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"00:01\",\"productId\":\"3022\"}"},
        {"ZIGBEE_DEV_HW_INFO_PUSH", "[1,2]"},
        {"ADD_ROOM", "\"57\""},
        {"DEL_DEV", "{\"mac\":1}"},
        {"SYNC_INFO_PUSH", "[]"},
    };
    a->SaveRoomEnable = true;
    for (const auto &c : cases) {
        LogCapture log;
        hubMsg("1", c[0], c[1], "success");
        EXPECT_EQ(1, countPrefix(log, "WARNING ")) << c[0] << "\n" << log.dump();
    }
    // A room that cannot be read does not use up the wait: the flag is still set for a later
    // "ADD_ROOM".
    EXPECT_TRUE(a->SaveRoomEnable);
    EXPECT_TRUE(a->Join_productid_Map.empty());
    EXPECT_TRUE(hubSent().empty());
    EXPECT_TRUE(published().empty());
}


// ---- Every row, its side effects in order -----------------------------------

struct TraceStep {
    const char *nodeId, *opcode, *arg, *status;
    std::vector<std::string> trace;   // log lines, hub requests and publishes
};

// One message per row, and the ones that reach no row: what each logs,
// asks of the hub and publishes, in the order it does so.
TEST_F(Dispatch, EveryRowHasItsSideEffectsInOrder)
{
    const char kMac2[] = "00:15:8D:00:01:02:03:05";
    const std::string gwSelf = EH_ToolKit::GetMacNoSpace();
    EventTrace trace;
    a->setHubSender([&](const std::string &n, const std::string &o, const std::string &arg, const std::string &r) {
        trace.hub(n, o, arg, r);
        return 0;
    });
    a->setCloudPublisher([&](const std::string &topic, const std::string &payload) {
        trace.cloud(topic, payload);
        return 0;
    });
    acGwMacs["60"] = "AA:BB:CC:DD:EE:FF";
    writeRoomFile("5");
    a->onClientStatusChanged(EH_Client::WORKING);
    trace.take();

    const std::string sync =
        "{\"devices\":[{\"operate_type\":\"3\",\"nodeid\":\"11\",\"mac\":\"" + std::string(kMac1) +
        "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"hall\"}],\"device_status\":[{\"nodeid\":11,\"arg\":\"ON\"}],"
        "\"central_ac_gws\":[{\"id\":\"gw1\",\"bind_central_ac_gw_node_id\":\"60\",\"room_id\":\"5\",\"dev_name\":\"AC\"}],"
        "\"central_ac_indoorunits\":[{\"id\":\"u7\",\"indooruint_addr\":\"7\",\"central_ac_gw_devid\":\"gw1\","
        "\"room_id\":\"5\",\"indoorunit_state\":\"\",\"indoorunit_name\":\"unit\"}]}";
    const std::string unitReport = "{\"online\":true,\"roomTemperature\":25,\"settingTemperature\":26,\"on\":true,"
                                   "\"runModel\":\"HOT\",\"fanSpeed\":\"HIGH\"}";
    const std::string devices = "[{\"mac\":\"" + std::string(kMac1) + "\",\"product_id\":3022},{\"mac\":\"" + kMac2 +
                                "\",\"product_id\":3022},{\"mac\":\"AA:BB:CC:DD:EE:FF\",\"product_id\":3062}]";
    const std::string newDev2 = newDevices(kMac2, "12");
    const std::string online = "[{\"mac\":\"" + std::string(kMac1) + "\",\"product_id\":3022,\"online_status\":2}]";
    const std::string push = "{\"mac\":\"" + std::string(kMac1) + "\",\"product_id\":3022,\"online_status\":1}";
    const std::string delDev = "\"" + std::string(kMac2) + "\"";
    const TraceStep steps[] = {
        {"*", "GET_ZIGBEE_DEVS_HW_INFO", devices.c_str(), "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:success\n   opcode:GET_ZIGBEE_DEVS_HW_INFO \n   arg:[{\"mac\":\"00:15:8D:00:01:02:03:04\",\"product_id\":3022},{\"mac\":\"00:15:8D:00:01:02:03:05\",\"product_id\":3022},{\"mac\":\"AA:BB:CC:DD:EE:FF\",\"product_id\":3062}].\n",
             "DEBUG   all_devs_info mac:00:15:8D:00:01:02:03:04 productid:3022  dev_model_id:APAK02.\n",
             "DEBUG   all_devs_info mac:00:15:8D:00:01:02:03:05 productid:3022  dev_model_id:APAK02.\n",
             "DEBUG   all_devs_info mac:AA:BB:CC:DD:EE:FF productid:3062  dev_model_id:450400.\n",
             "INFO    load all sub dev,now dev count:3.\n",
             "HUB * SYNC_INFO * NV_Config",
         }},
        {"*", "SYNC_INFO", sync.c_str(), "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:success\n   opcode:SYNC_INFO \n   arg:{\"central_ac_gws\":[{\"bind_central_ac_gw_node_id\":\"60\",\"dev_name\":\"AC\",\"id\":\"gw1\",\"room_id\":\"5\"}],\"central_ac_indoorunits\":[{\"central_ac_gw_devid\":\"gw1\",\"id\":\"u7\",\"indooruint_addr\":\"7\",\"indoorunit_name\":\"unit\",\"indoorunit_state\":\"\",\"room_id\":\"5\"}],\"device_status\":[{\"arg\":\"ON\",\"nodeid\":11}],\"devices\":[{\"channel\":\"1\",\"mac\":\"00:15:8D:00:01:02:03:04\",\"name\":\"hall\",\"nodeid\":\"11\",\"operate_type\":\"3\",\"room_id\":\"5\"}]}.\n",
             "DEBUG   handleSyncInfo:\n   opcode:SYNC_INFO \n   arg:{\"central_ac_gws\":[{\"bind_central_ac_gw_node_id\":\"60\",\"dev_name\":\"AC\",\"id\":\"gw1\",\"room_id\":\"5\"}],\"central_ac_indoorunits\":[{\"central_ac_gw_devid\":\"gw1\",\"id\":\"u7\",\"indooruint_addr\":\"7\",\"indoorunit_name\":\"unit\",\"indoorunit_state\":\"\",\"room_id\":\"5\"}],\"device_status\":[{\"arg\":\"ON\",\"nodeid\":11}],\"devices\":[{\"channel\":\"1\",\"mac\":\"00:15:8D:00:01:02:03:04\",\"name\":\"hall\",\"nodeid\":\"11\",\"operate_type\":\"3\",\"room_id\":\"5\"}]}.\n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3  nodeid:11  channel:1  sn:00158D0001020304. \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:11\n  channel:1\n  status:\"ON\"\n",
             "INFO    registerdev success.dev:00158D0001020304, first add to local cache.channel:1.\n",
             "DEBUG   add ccu system gwId:gw1, gwNodeId:60 \n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:12001  nodeid:60  channel:1  sn:AABBCCDDEEFF. \n",
             "DEBUG   buildChannelDevice operateId:12001\n  nodeId:60\n  channel:1\n  status:\"0\"\n",
             "INFO    registerdev success.dev:AABBCCDDEEFF, first add to local cache.channel:1.\n",
             "DEBUG   开始处理空调内机\n",
             "DEBUG   centralACGwId:gw1,indoorunitAddr:7,indoorunitnodeId:u7 \n",
             "DEBUG   indoorunitId:u7 .\n",
             "DEBUG   buildChannelDevice operateId:-13\n  nodeId:u7\n  channel:1\n  status:\"\"\n",
             "DEBUG   \n found JoinDevProductkey for dev:AABBCCDDEEFF07,operateid:-13,channel:1,close zigbee net now. \n",
             "DEBUG                                     discoveryEnable:1,SRdiscover:1\n",
             "INFO    prepare to add 1   new devices to Vela cloud.\n",
             "INFO    prepare to add dev:  AABBCCDDEEFF07  ,dev_model_id:  450401. \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_id\" : \"AABBCCDDEEFF07\",\n   \"dev_model_id\" : \"450401\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"A1B2C3D4E5F6\"\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicejoined.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicejoined {\"dev_id\":\"AABBCCDDEEFF07\",\"dev_model_id\":\"450401\",\"dev_type\":\"450401\",\"gw_id\":\"A1B2C3D4E5F6\"}\n",
             "INFO    add device:AABBCCDDEEFF07,dev_model_id:450401,to Vela cloud success!!!\n",
             "DEBUG   add to cache devSn :AABBCCDDEEFF07.\n",
             "DEBUG          添加到房间       discoveryEnable:1 ,  prodId:1\n",
             "DEBUG    addCCuDevicesToRoom 开始，自动添加到房间\n",
             "DEBUG   空调内机devroomid:5\n",
             "DEBUG   discoveryEnable:0,\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:3 \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 3,\n   \"dev_id\" : \"AABBCCDDEEFF\",\n   \"dev_type\" : \"450400\",\n   \"gw_id\" : \"<gw>\",\n   \"state\" : {\n      \"deviceList\" : [\n         {\n            \"sn\" : \"AABBCCDDEEFF07\"\n         }\n      ]\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"AABBCCDDEEFF\",\"dev_type\":\"450400\",\"gw_id\":\"<gw>\",\"state\":{\"deviceList\":[{\"sn\":\"AABBCCDDEEFF07\"}]}}\n",
         }},
        {"*", "NEW_DEVICES", "{\"new_devices\":[]}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:NEW_DEVICES \n   arg:{\"new_devices\":[]}.\n",
             "DEBUG   handleNewDevice:\n   devices:[]\n   centralACdevices:null\n   newCentralAcGwsDevices:null\n",
             "INFO    prepare to add 0   new devices to Vela cloud.\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:3 \n",
             "INFO    sync ccu finish,upload 3 devices status to hw cloud.\n",
         }},
        {"*", "GET_CCU_INFO", "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"3\"}]}", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:success\n   opcode:GET_CCU_INFO \n   arg:{\"gw_list\":[{\"gw_link\":\"1\",\"gw_nodeid\":\"3\",\"gw_type\":\"6\"}]}.\n",
         }},
        {"3", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"00:15:8D:00:01:02:03:05\",\"productId\":3022}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:3\n   status:\n   opcode:ZIGBEE_DEV_JOIN_NOTIFY \n   arg:{\"mac\":\"00:15:8D:00:01:02:03:05\",\"productId\":3022}.\n",
         }},
        {"*", "NEW_DEVICES", newDev2.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:NEW_DEVICES \n   arg:{\"new_central_ac_gws\":[],\"new_central_ac_indoorunits\":[],\"new_devices\":[{\"channel\":\"1\",\"mac\":\"00:15:8D:00:01:02:03:05\",\"nodeid\":\"12\",\"operate_type\":\"3\",\"status\":{\"arg\":\"OFF\"}}]}.\n",
         }},
        {"*", "NEW_DEVICES_NOTIFY", "{}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:NEW_DEVICES_NOTIFY \n   arg:{}.\n",
             "DEBUG   handleNewDevice:\n   devices:[{\"channel\":\"1\",\"mac\":\"00:15:8D:00:01:02:03:05\",\"nodeid\":\"12\",\"operate_type\":\"3\",\"status\":{\"arg\":\"OFF\"}}]\n   centralACdevices:[]\n   newCentralAcGwsDevices:[]\n",
             "DEBUG   mac:00:15:8D:00:01:02:03:05 in hwBindDevMap  \n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3  nodeid:12  channel:1  sn:00158D0001020305. \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:12\n  channel:1\n  status:\"OFF\"\n",
             "INFO    registerdev success.dev:00158D0001020305, first add to local cache.channel:1.\n",
             "DEBUG   添加到房间 discoveryEnable:0,SRdiscover:1,  sn:00158D0001020305\n",
             "DEBUG    addCCuDevicesToRoom 开始，自动添加到房间\n",
             "HUB 12 SETUP_NODE {\"device_icon\":\"l_0\",\"device_pos\":\"1\",\"name\":\"\\u706f\\u63a71\",\"room_id\":\"5\"} NV_Config",
             "DEBUG   灯控设备nodeID:12 自动添加到房间roomid:5 \n",
             "INFO    prepare to add 0   new devices to Vela cloud.\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:4 \n",
         }},
        {"*", "GET_ZIGBEE_DEVS_HW_INFO", online.c_str(), "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:success\n   opcode:GET_ZIGBEE_DEVS_HW_INFO \n   arg:[{\"mac\":\"00:15:8D:00:01:02:03:04\",\"online_status\":2,\"product_id\":3022}].\n",
             "DEBUG   send to Vela msg payload:{\n   \"devID\" : \"00158D0001020304\",\n   \"prodID\" : \"400100\"\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/offline.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/offline {\"devID\":\"00158D0001020304\",\"prodID\":\"400100\"}\n",
             "INFO    hw subdev:00158D0001020304 product_id:3022 update online_status:2.\n",
         }},
        {"*", "ZIGBEE_DEV_HW_INFO_PUSH", push.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:ZIGBEE_DEV_HW_INFO_PUSH \n   arg:{\"mac\":\"00:15:8D:00:01:02:03:04\",\"online_status\":1,\"product_id\":3022}.\n",
             "DEBUG   send to Vela msg payload:{\n   \"devID\" : \"00158D0001020304\",\n   \"prodID\" : \"400100\"\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/online.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/online {\"devID\":\"00158D0001020304\",\"prodID\":\"400100\"}\n",
             "INFO    hw subdev:00158D0001020304 product_id:3022 update online_status:1.\n",
         }},
        {"11", "SWITCH", "\"OFF\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:11\n   status:success\n   opcode:SWITCH \n   arg:\"OFF\".\n",
             "INFO    handleDeviceStatusChanged ， nodeId:11 opcode:SWITCH \n      arg:\"OFF\".\n",
             "DEBUG   设备信息 dev_model_id:APAK02 sn:00158D0001020304 channel:1 \n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 1,\n   \"dev_id\" : \"00158D0001020304\",\n   \"dev_type\" : \"APAK02\",\n   \"gw_id\" : \"A1B2C3D4E5F6\",\n   \"state\" : {\n      \"State\" : \"0\"\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00158D0001020304\",\"dev_type\":\"APAK02\",\"gw_id\":\"A1B2C3D4E5F6\",\"state\":{\"State\":\"0\"}}\n",
         }},
        {"3", "ADD_INSTALL_CODE", "\"*\"", "fail", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:3\n   status:fail\n   opcode:ADD_INSTALL_CODE \n   arg:\"*\".\n",
         }},
        {"3", "OPEN_NET_CHANNEL", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:3\n   status:success\n   opcode:OPEN_NET_CHANNEL \n   arg:\"*\".\n",
             "DEBUG   OPEN_NET_CHANNEL  discoveryEnable:0,SRdiscover:1\n",
         }},
        {"3", "OPEN_NET_CHANNEL", "\"*\"", "fail", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:3\n   status:fail\n   opcode:OPEN_NET_CHANNEL \n   arg:\"*\".\n",
         }},
        {"3", "CLOSE_NET_CHANNEL", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:3\n   status:success\n   opcode:CLOSE_NET_CHANNEL \n   arg:\"*\".\n",
         }},
        {"u7", "CENTRAL_AC_INDOOR_UNIT_STATUS", unitReport.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:u7\n   status:\n   opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n   arg:{\"fanSpeed\":\"HIGH\",\"on\":true,\"online\":true,\"roomTemperature\":25,\"runModel\":\"HOT\",\"settingTemperature\":26}.\n",
             "INFO    handleCentralACStatusPush ， nodeId:u7 opcode:CENTRAL_AC_INDOOR_UNIT_STATUS \n      arg:{\"fanSpeed\":\"HIGH\",\"on\":true,\"online\":true,\"roomTemperature\":25,\"runModel\":\"HOT\",\"settingTemperature\":26}.\n",
             "DEBUG   sn:AABBCCDDEEFF07.\n",
             "DEBUG   prodId:450401.\n",
             "DEBUG   send to Vela msg payload:{\n   \"dev_id\" : \"AABBCCDDEEFF07\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"<gw>\"\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/deviceonline.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/deviceonline {\"dev_id\":\"AABBCCDDEEFF07\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\"}\n",
             "DEBUG   update now old target: 100, new target: 26, old current: 100, new current: 25, will push Vela",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 6,\n   \"dev_id\" : \"AABBCCDDEEFF07\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"<gw>\",\n   \"state\" : {\n      \"Current_Temperature\" : \"250\",\n      \"Temperature\" : \"260\"\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":6,\"dev_id\":\"AABBCCDDEEFF07\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Current_Temperature\":\"250\",\"Temperature\":\"260\"}}\n",
             "DEBUG   update now old mode: 1, new mode: HOT, will push Vela",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 2,\n   \"dev_id\" : \"AABBCCDDEEFF07\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"<gw>\",\n   \"state\" : {\n      \"Pattern\" : \"2\"\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":2,\"dev_id\":\"AABBCCDDEEFF07\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Pattern\":\"2\"}}\n",
             "DEBUG   update now old gear: 1, new gear: HIGH, will push Vela",
             "DEBUG   send to Vela msg payload:{\n   \"dev_ep_id\" : 3,\n   \"dev_id\" : \"AABBCCDDEEFF07\",\n   \"dev_type\" : \"450401\",\n   \"gw_id\" : \"<gw>\",\n   \"state\" : {\n      \"Wind_num\" : \"3\"\n   }\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"AABBCCDDEEFF07\",\"dev_type\":\"450401\",\"gw_id\":\"<gw>\",\"state\":{\"Wind_num\":\"3\"}}\n",
         }},
        {"u7", "CENTRAL_AC_INDOOR_UNIT_SETTING", unitReport.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:u7\n   status:\n   opcode:CENTRAL_AC_INDOOR_UNIT_SETTING \n   arg:{\"fanSpeed\":\"HIGH\",\"on\":true,\"online\":true,\"roomTemperature\":25,\"runModel\":\"HOT\",\"settingTemperature\":26}.\n",
             "INFO    handleCentralACStatusPush ， nodeId:u7 opcode:CENTRAL_AC_INDOOR_UNIT_SETTING \n      arg:{\"fanSpeed\":\"HIGH\",\"on\":true,\"online\":true,\"roomTemperature\":25,\"runModel\":\"HOT\",\"settingTemperature\":26}.\n",
             "DEBUG   sn:AABBCCDDEEFF07.\n",
             "DEBUG   prodId:450401.\n",
         }},
        {"*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"5\"}]}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:SYNC_INFO_PUSH \n   arg:{\"rooms\":[{\"id\":\"5\"}]}.\n",
             "DEBUG   handleSyncInfo:\n   opcode:SYNC_INFO_PUSH \n   arg:{\"rooms\":[{\"id\":\"5\"}]}.\n",
         }},
        {"*", "ADD_ROOM", "57", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:ADD_ROOM \n   arg:57.\n",
             "DEBUG   prepare  add room\n",
         }},
        {"*", "DEL_DEV", delDev.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:DEL_DEV \n   arg:\"00:15:8D:00:01:02:03:05\".\n",
             "INFO    本地删除设备sn:00158D0001020305    推送设备离线:00158D0001020305.\n",
             "DEBUG   send to Vela msg payload:{\n   \"data\" : {\n      \"devID\" : \"\",\n      \"prodID\" : \"\",\n      \"svcs\" : [\n         {\n            \"attrs\" : \"[]\",\n            \"evts\" : \"[{\\\"key\\\":\\\"_ChildRemoved\\\",\\\"val\\\":\\\"00158D0001020305\\\"}]\",\n            \"sid\" : \"_RemoveChild\"\n         }\n      ]\n   },\n   \"tms\" : \"<ms>\",\n   \"typ\" : 0\n}\n respTopic:v3/dev/sorelGateway/SOREL-CCU:9:0123/upward.\n",
             "CLOUD v3/dev/sorelGateway/SOREL-CCU:9:0123/upward {\"data\":{\"devID\":\"\",\"prodID\":\"\",\"svcs\":[{\"attrs\":\"[]\",\"evts\":\"[{\\\"key\\\":\\\"_ChildRemoved\\\",\\\"val\\\":\\\"00158D0001020305\\\"}]\",\"sid\":\"_RemoveChild\"}]},\"tms\":\"<ms>\",\"typ\":0}\n",
         }},
        {"3", "ADD_INSTALL_CODE", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:3\n   status:success\n   opcode:ADD_INSTALL_CODE \n   arg:\"*\".\n",
             "HUB 3 OPEN_NET_CHANNEL * NV_Server",
         }},
        {"*", "NEW_DEVICES", "\"text\"", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:NEW_DEVICES \n   arg:\"text\".\n",
             "WARNING in Json::Value::resolveReference(key, end): requires objectValue.\n",
         }},
        {"*", "NO_SUCH_OPCODE", "{}", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:success\n   opcode:NO_SUCH_OPCODE \n   arg:{}.\n",
         }},
        {"*", "NEW_DEVICES_NOTIFY", "\"text\"", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:\n   opcode:NEW_DEVICES_NOTIFY \n   arg:\"text\".\n",
             "DEBUG   handleNewDevice:\n   devices:\"\"\n   centralACdevices:\"\"\n   newCentralAcGwsDevices:\"\"\n",
             "INFO    prepare to add 0   new devices to Vela cloud.\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:3 \n",
         }},
    };
    for (const TraceStep &s : steps) {
        SCOPED_TRACE(std::string(s.opcode) + " " + s.arg);
        hubMsg(s.nodeId, s.opcode, s.arg, s.status);
        const std::vector<std::string> got = EventTrace::masked(trace.take());
        const std::vector<std::string> want = EventTrace::substituted(s.trace, "<gw>", gwSelf);
        EXPECT_EQ(want, got) << EventTrace::literals(got);
    }
}

}
