// The alternate edition's adapter with its hub, cloud and database seams
// recorded: the login synchronisation, the bound identity, the command
// methods, registration, online state, removal, the fixed room and the
// unbinding.
#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "EventTrace.h"
#include "LogCapture.h"
#include "pellin/MQ_CCU_Adapter.h"
#include "model_access.h"
#include "SR_HwDevManager.h"
#include "SeamRecorder.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Default device name that bind() puts into the saved state. The topics kP and kS end in this same
// text and many expected payloads spell the topics out, so changing the name means changing those
// strings too.
const char kName[] = "gw-living";
const char kClient[] = "c-42";
// The push topic the adapter is expected to derive from kName: a fixed prefix, "out", then the
// device name. kS is its counterpart with "in", and messages from the cloud are addressed below
// it.
const char kP[] = "jTprOS236440/out/gw-living";
const char kS[] = "jTprOS236440/in/gw-living";
const char kGwId[] = "A1B2C3D4E5F6";
// Node id that the database seam returns for the Zigbee gateway. The join commands must address
// the hub with this value, and a test swaps it for "-1" to stand for a hub without such a gateway.
const char kZ3Node[] = "1";
const char kDeviceListArg[] = "{\"conditions\":[{\"condition_type\":\"dev_list\",\"condition_arg\":[]}]}";
// Path as it appears below the temporary root: root.read() is given this form, while the logs show
// it with the root's own path in front.
const char kStateFile[] = "/home/nv/Vela/config/nv_hwconnectstate.json";
const char kRoomFile[] = "/home/nv/Vela/config/nv_hwroomid.json";

// The hub's devices: a one-gang switch, a three-gang switch and a door
// contact, as the hub database lists them (mac -> product id).
const char kSwitchMac[] = "00:12:4B:00:1C:A1:B2:01";
// A serial is the mac with its colons removed, so 00:12:4B:00:1C:A1:B2:01 becomes
// 00124B001CA1B201. Both spellings are needed because hub messages and hwBindDevMap use the mac,
// while hwSubDevs and the cloud payloads use the serial.
const char kSwitchSn[] = "00124B001CA1B201";
const char kGangMac[] = "00:12:4B:00:1C:A1:B2:03";
const char kGangSn[] = "00124B001CA1B203";
const char kDoorMac[] = "00:12:4B:00:1C:A1:B2:09";
const char kDoorSn[] = "00124B001CA1B209";
// Not part of kSync, so this device is unknown after synchronise() and can play the newcomer in
// the join tests.
const char kJoinMac[] = "00:12:4B:00:1C:A1:B2:81";
const char kJoinSn[] = "00124B001CA1B281";


std::string P(const std::string &suffix) { return std::string(kP) + suffix; }

// Reduces the room map to its keys, in the map's sorted order, so a test can compare it with a
// plain list of ids.
std::vector<std::string> roomIds(const std::map<std::string, SR_HwDevManager::SRRoomId> &rooms)
{
    std::vector<std::string> ids;
    for (const auto &r : rooms)
        ids.push_back(r.first);
    return ids;
}

// Parses a JSON literal of a test. ADD_FAILURE is used because the fatal ASSERT macros need a
// function that returns void. A literal that does not parse therefore marks the test as failed,
// but the body goes on with whatever value v then holds.
Json::Value J(const std::string &text)
{
    Json::Value v;
    if (!EH::parseJson(text, v))
        ADD_FAILURE() << "test JSON does not parse: " << text;
    return v;
}

// The synchronisation of the three devices (one channel each; the
// three-gang switch with its three channels).
const char kSync[] = R"({"device_status":[{"nodeid":11,"arg":"ON"},{"nodeid":21,"arg":"OFF"}],
  "devices":[
   {"operate_type":"3","nodeid":"11","mac":"00:12:4B:00:1C:A1:B2:01","channel":"1","room_id":"1","name":"a"},
   {"operate_type":"3","nodeid":"21","mac":"00:12:4B:00:1C:A1:B2:03","channel":"1","room_id":"1","name":"b"},
   {"operate_type":"3","nodeid":"22","mac":"00:12:4B:00:1C:A1:B2:03","channel":"2","room_id":"1","name":"b"},
   {"operate_type":"3","nodeid":"23","mac":"00:12:4B:00:1C:A1:B2:03","channel":"3","room_id":"1","name":"b"},
   {"operate_type":"3497","nodeid":"31","mac":"00:12:4B:00:1C:A1:B2:09","channel":"1","room_id":"1","name":"c"}],
  "rooms":[{"id":"1"}]})";

// A join report for a device outside kSync. Here the switch state sits inside the entry as
// status.arg, whereas kSync keeps states in a separate device_status list matched by nodeid.
const char kNewSwitch[] = R"({"new_devices":[{"operate_type":"3","nodeid":"81","mac":"00:12:4B:00:1C:A1:B2:81",
  "channel":"1","status":{"arg":"OFF"}}],"new_central_ac_gws":[],"new_central_ac_indoorunits":[]})";

// Fixture that drives one adapter through its message entry points, onRecvMsg for the hub and
// onCloudMsgRecv for the cloud, and records what it sends through the injected functions. A
// typical test calls synchronise() and then bind(), sends messages, and compares hubSent(),
// published(), the captured log and the adapter's own maps. The seams read the fixture's fields at
// each call, so a test changes an outcome by assigning a field.
class PellinAdapterTest : public ::testing::Test, public SeamRecorder
{
protected:
    void SetUp() override
    {
        // The root is activated before the settings are copied. A copy taken earlier and written
        // back by set() would undo any setting that the activation changes.
        root.activate();
        EH_SettingsData s = EH_Settings::get();
        s.altUnbindGrace = 0;
        EH_Settings::set(s);
        // Product ids that the database seam reports by mac. A join is judged by them: with "3022"
        // the new switch is registered as APAK02, with "4001" it is refused. kJoinMac is listed
        // from the start although the device has not joined yet.
        productIds = {{kSwitchMac, "3022"}, {kGangMac, "3024"}, {kDoorMac, "3051"}, {kJoinMac, "3022"}};

        a.reset(new ModelAccess<MQ_CCU_Adapter>());
        a->gw_id = kGwId;
        // The request is recorded before the result is returned, so a request that fails through
        // hubResult still shows up in hubSent(). Tests that provoke a failure call clearSent()
        // before they check later traffic.
        a->setHubSender([this](const std::string &n, const std::string &o, const std::string &arg,
                               const std::string &r) {
            recordHub(n, o, arg, r);
            return hubResult;
        });
        // As with the hub, a publish that returns -1 has already been recorded. While
        // publishResult is -1, published() shows attempts and not deliveries.
        a->setCloudPublisher([this](const std::string &topic, const std::string &payload) {
            recordCloud(topic, payload);
            return publishResult;
        });
        MQ_CCU_Adapter::HubDatabase db;
        db.gwNodeId = [this] { return gwNode; };
        // Uses find() so that asking for an unknown mac gives an empty string and does not insert
        // an entry into productIds.
        db.productId = [this](const std::string &mac) {
            auto it = productIds.find(mac);
            return it == productIds.end() ? std::string() : it->second;
        };
        // Returns 0 and leaves the map as it was passed, so this seam contributes no catalogue
        // record. Tests that need the records put them into hwBindDevMap through loadBindMap().
        db.loadAllSubDev = [](std::map<std::string, MQ_CCU_Adapter::SRDevmapinfo> &) { return 0; };
        a->setHubDatabase(db);
        a->setCloudConnected([this] { return cloudConnected; });
        // Stores the status in place of ending the process, which lets the test run on and check
        // it. The initial -1 of exitStatus means the adapter has not asked to end, and a full
        // unbind gives 0.
        a->setProcessEnd([this](int status) { exitStatus = status; });
    }

    void TearDown() override
    {
        // The worker is stopped before the adapter is destroyed, and only if startWorker()
        // succeeded, since most tests run without it.
        if (workerStarted)
            a->stopWorker();
        // The explicit reset matters because the seams capture this fixture and read productIds,
        // gwNode, publishResult and others. Those are declared after a, so implicit destruction
        // would remove them first and leave the adapter alive with functions that refer to dead
        // members.
        a.reset();
        // EH_Settings is reached through static calls and outlives the fixture, and SetUp as well
        // as one of the room tests write to it. The reload comes after the adapter is gone.
        EH_Settings::reload();
    }

    void startWorker()
    {
        // A failed ASSERT leaves this helper only, not the test that called it. workerStarted then
        // stays false, so TearDown does not stop a worker that never started.
        ASSERT_EQ(0, a->startWorker());
        workerStarted = true;
    }

    // A bound identity, as the saved state and the binding give it (the MQTT
    // client itself is not started: its broker address is empty).
    void bind(const std::string &name = kName, const std::string &client = kClient)
    {
        Json::Value state(Json::objectValue);
        // The result must be the string "1". The number 1 is refused as an identity, as the test
        // of unusable states shows.
        state["result"] = "1";
        state["client_id"] = client;
        state["device_name"] = name;
        // The state is saved as well as handed to the adapter because an unbind command is checked
        // against both. With a saved state that names another client, the adapter ignores the
        // command even if it matches the identity in use.
        ASSERT_EQ(0, SR_HwDevManager::GetInstance()->saveConnectState(state));
        // Sets the client id, the name and the topics. It has to come before the backlog is sent,
        // since kept registrations go out under the identity bound here. A join that was kept
        // earlier is therefore published during bind() and appears in published().
        a->oninitmqttsdk(state);
        // As onCloudConnect after the subscription.
        a->sendCloudBacklog();
    }

    // The catalogue match the database gives at start-up, for the three
    // devices of kSync.
    void loadBindMap()
    {
        // Adds one catalogue record under its mac. The serial is stored in the record too, because
        // the adapter's other map, hwSubDevs, is keyed by it.
        auto add = [this](const std::string &mac, const std::string &sn, const std::string &model) {
            MQ_CCU_Adapter::SRDevmapinfo rec;
            rec.mac = mac;
            rec.sn = sn;
            rec.dev_model_id = model;
            a->hwBindDevMap[mac] = rec;
        };
        // The model given here is not the one in every payload. The one-gang switch is APAK02 in
        // /devicestatechange but 400100 in /devices, and the three-gang switch with APAK04 appears
        // there as 400300. The door contact keeps 440100 in /devices.
        add(kSwitchMac, kSwitchSn, "APAK02");
        add(kGangMac, kGangSn, "APAK04");
        add(kDoorMac, kDoorSn, "440100");
    }

    // Login, "SYNC_INFO" reply, first "NEW_DEVICES"; the traffic is cleared.
    void synchronise()
    {
        // Brings the adapter to the state after a finished login, with three entries in hwSubDevs.
        // The catalogue goes in first, ahead of the reply that builds the devices.
        loadBindMap();
        a->onClientStatusChanged(EH_Client::WORKING);
        a->onRecvMsg("*", "SYNC_INFO", J(kSync), "success");
        a->onRecvMsg("*", "NEW_DEVICES", J(R"({"new_devices":[]})"), "");
        // Drops the three requests of the login (SYNC_INFO, GET_CCU_INFO and
        // GET_ZIGBEE_DEVS_HW_INFO), so a test that follows can count its own requests from zero.
        clearSent();
    }

    // Delivers a payload as a cloud command. The part of the topic after kS selects the handler,
    // so "/commands" leads to the method dispatch and "/publishstate" to the device report.
    void command(const std::string &payload) { a->onCloudMsgRecv(payload, std::string(kS) + "/commands"); }

    std::vector<CloudMsg> publishedOn(const std::string &suffix) { return publishedTo(P(suffix)); }
    // Needed where the worker thread sends the requests, since they may arrive after the
    // triggering call has returned. It gives the base method a default limit of 5000 ms.
    bool waitHub(size_t n, int ms = 5000) { return SeamRecorder::waitHub(n, ms); }

    LogCapture log;
    TempRoot root;
    std::unique_ptr<ModelAccess<MQ_CCU_Adapter>> a;
    std::map<std::string, std::string> productIds;
    std::string gwNode = kZ3Node;
    int publishResult = 0;
    bool cloudConnected = true;
    int hubResult = 0;
    // Atomic, so that a status stored by another thread can be read by the test body without a
    // lock.
    std::atomic<int> exitStatus{-1};
    bool workerStarted = false;
};

// ---- The login synchronisation --------------------------------------------

TEST_F(PellinAdapterTest, LoginAsksForTheSynchronisationAndTheFirstNewDevicesFinishesIt)
{
    loadBindMap();
    a->onClientStatusChanged(EH_Client::WORKING);
    EXPECT_EQ((std::vector<HubReq>{{"*", "SYNC_INFO", "*", "NV_Config"}}), hubSent());

    a->onRecvMsg("*", "SYNC_INFO", J(kSync), "success");
    EXPECT_EQ(1u, hubSent().size()) << "nothing more before the first NEW_DEVICES";
    // kSync has five device entries but three macs. Nodes 21, 22 and 23 are channels of the
    // three-gang switch and fold into one device.
    EXPECT_EQ(3u, a->hwSubDevs.size());

    a->onRecvMsg("*", "NEW_DEVICES", J(R"({"new_devices":[]})"), "");
    // The list is compared as a whole, so it fixes both the order and the absence of further
    // requests. The two follow-up requests wait until both the reply and a first NEW_DEVICES have
    // been seen.
    EXPECT_EQ((std::vector<HubReq>{{"*", "SYNC_INFO", "*", "NV_Config"},
                                   {"*", "GET_CCU_INFO", "*", "NV_Server"},
                                   {"*", "GET_ZIGBEE_DEVS_HW_INFO", kDeviceListArg, "NV_Config"}}),
              hubSent());

    // Later reports of new devices only wait for their notice.
    clearSent();
    a->onRecvMsg("*", "NEW_DEVICES", J(R"({"new_devices":[]})"), "");
    // The login is finished only once. A second NEW_DEVICES is stored, and without a
    // NEW_DEVICES_NOTIFY it causes no request.
    EXPECT_TRUE(hubSent().empty());
}

TEST_F(PellinAdapterTest, NewDevicesBeforeTheSynchronisationReplyStillFinishesTheLogin)
{
    // The hub reports its pending new devices right after the login, before
    // it answers the synchronisation request.
    loadBindMap();
    a->onClientStatusChanged(EH_Client::WORKING);
    a->onRecvMsg("*", "NEW_DEVICES", J(R"({"new_devices":[]})"), "");
    // The single request is the SYNC_INFO of the login itself. The early NEW_DEVICES is
    // remembered, so the reply below completes the pair and brings the count to three.
    EXPECT_EQ(1u, hubSent().size());
    a->onRecvMsg("*", "SYNC_INFO", J(kSync), "success");
    ASSERT_EQ(3u, hubSent().size());
    EXPECT_EQ("GET_CCU_INFO", hubSent()[1].opcode);
    EXPECT_EQ("GET_ZIGBEE_DEVS_HW_INFO", hubSent()[2].opcode);

    // A lost link ends the synchronisation: the next login starts anew.
    a->onClientStatusChanged(EH_Client::LINK_BUILD_FAILED);
    // After the lost link a synchronisation reply arrives with no new login before it. If the
    // earlier progress were kept, this reply could send GET_CCU_INFO again.
    clearSent();
    a->onRecvMsg("*", "SYNC_INFO", J(kSync), "success");
    EXPECT_TRUE(hubSent().empty()) << "a reply after the link was lost finishes nothing";
}

TEST_F(PellinAdapterTest, OnlyTheEditionsStateReportsReachTheTranslation)
{
    synchronise();
    bind();
    clearSent();
    // A switch report is a state change; the dimmer and climate reports and
    // the air-conditioning status are not routed in this edition.
    a->onRecvMsg("11", "SWITCH", J("\"OFF\""), "");
    // Node 11 is channel 1 of the first switch in kSync, so the report names serial
    // 00124B001CA1B201 with dev_ep_id 1, and "OFF" becomes State "0".
    ASSERT_EQ(1u, publishedOn("/devicestatechange").size());
    EXPECT_EQ("{\"dev_ep_id\":1,\"dev_id\":\"00124B001CA1B201\",\"dev_type\":\"APAK02\",\"gw_id\":\"A1B2C3D4E5F6\","
              "\"state\":{\"State\":\"0\"}}\n",
              publishedOn("/devicestatechange")[0].payload);
    for (const char *op : {"FRESH_AIR_SET_LOCK_STATUS", "DIMMABLE_LIGHT_STATUS", "FAN_COIL_STATUS",
                           "CENTRAL_AC_INDOOR_UNIT_STATUS", "ZIGBEE_DEV_JOIN_NOTIFY", "GET_CCU_INFO"})
        a->onRecvMsg("11", op, J("{\"a\":1}"), "success");
    // published() counts messages on every topic, so the value 1 is still the switch report from
    // above and none of the opcodes in the loop added anything.
    EXPECT_EQ(1u, published().size());
    EXPECT_TRUE(hubSent().empty());
}

// Every state opcode the main edition routes, and the air-conditioning ones:
// this edition hands only its fourteen to the translation, which reports the
// unknown node.
TEST_F(PellinAdapterTest, TheEditionsStateOpcodesAreExactlyItsFourteen)
{
    // A table of opcodes with the expected routing. The lower-case "switch" at its end shows that
    // opcodes are matched with regard to case.
    struct Case {
        const char *opcode;
        bool routed;
    } cases[] = {
        {"SWITCH", true}, {"SETUP_NODE", true}, {"SHORTCUT_PANEL_ACTIVE", true}, {"FRESH_AIR_RUN_MODEL", true},
        {"FRESH_AIR_SWITCH", true}, {"FRESH_AIR_SPEED_SET", true}, {"FRESH_AIR_SET_FILTER_SCREEN_TIME", true},
        {"FRESH_AIR_CONFIG_ARGS_PUSH", true}, {"FRESH_AIR_GET_CONFIG_ARGS", true}, {"LARGO_FRESH_AIR_STATUS", true},
        {"SENSOR_BOOL", true}, {"POWER_NOTIFY", true}, {"SENSOR_BOOL_STATUS", true}, {"SOS_STATUS", true},
        {"FRESH_AIR_SET_LOCK_STATUS", false}, {"ZIGBEE_ALERTOR_STATUS", false}, {"ADJUST_LUMINANCE", false},
        {"GET_DIMMABLE_LIGHT_CONFIG", false}, {"SET_DIMMABLE_LIGHT_CONFIG", false}, {"DIMMABLE_LIGHT_STATUS", false},
        {"SET_WORK_TEMPERATURE", false}, {"FAN_COIL_CONFIG_ARGS_PUSH", false}, {"SET_WORK_MODEL", false},
        {"FLOOR_HEATING_GET_CONFIG_ARGS", false}, {"FLOOR_HEATING_SET_LOCK_STATUS", false},
        {"FLOOR_HEATING_DEV_STATUS", false}, {"FAN_COIL_SET_RUN_MODEL", false}, {"FAN_COIL_SET_FUN_SPEED", false},
        {"FAN_COIL_SET_LOCK_STATUS", false}, {"FAN_COIL_GET_CONFIG_ARGS", false},
        {"FAN_COIL_SET_DELAY_SWITCH_TASK", false}, {"FAN_COIL_SET_TEMPERATURE", false}, {"FAN_COIL_STATUS", false},
        {"CENTRAL_AC_INDOOR_UNIT_STATUS", false}, {"CENTRAL_AC_INDOOR_UNIT_SETTING", false},
        {"SWITCH_STATUS", false}, {"switch", false},
    };
    for (const Case &c : cases) {
        // A fresh capture for each row, so the count starts at zero. Node 77 was never
        // synchronised, so an opcode that reaches the translation logs the warning exactly once,
        // and one that is not routed logs none. That makes the warning a witness for the routing
        // without any device being set up.
        LogCapture one;
        a->onRecvMsg("77", c.opcode, J("\"ON\""), "success");
        EXPECT_EQ(c.routed ? 1 : 0, one.count("WARNING nodeid:77 not in nodeId2channelMap.\n"))
            << c.opcode << "\n" << one.dump();
    }
    EXPECT_TRUE(hubSent().empty());
    EXPECT_TRUE(published().empty());
}

// ---- Identity ---------------------------------------------------------------

TEST_F(PellinAdapterTest, ABindingGivesTheIdentityAndTopics)
{
    // The text has the layout in which the adapter writes its state file, with tabs and a space
    // before the colon. This entry point takes raw text and parses it, whereas oninitmqttsdk()
    // takes a parsed value.
    a->onConnectStatusChanged("{\n\t\"client_id\" : \"c-42\",\n\t\"device_name\" : \"gw-living\",\n\t\"result\" : \"1\"\n}\n");
    EXPECT_EQ(kClient, a->clientId);
    EXPECT_EQ(kName, a->username);
    EXPECT_EQ(kP, a->pushTopic);
    EXPECT_EQ(kS, a->subTopic);
    // The will topic is the push topic with "/heartbeat" added, so it changes with the device name
    // as well.
    EXPECT_EQ(P("/heartbeat"), a->willTopic);
    EXPECT_EQ(1, log.count("WARNING pushTopic is: jTprOS236440/out/gw-living  subTopic is: jTprOS236440/in/gw-living  "
                           "willTopic is: jTprOS236440/out/gw-living/heartbeat\n"))
        << log.dump();
}

TEST_F(PellinAdapterTest, StatesThatGiveNoUsableIdentityLeaveTheGatewayOffline)
{
    // Each state breaks one rule: result has to be the string "1", and client_id and device_name
    // have to be strings, the name not empty. In MQTT, "/" separates topic levels and "+" and "#"
    // are wildcards, so a name that holds them would address other topics than the gateway's own.
    // For example, "a/b" would add a level below "in". A name with an embedded NUL and a value
    // that is no object are refused too.
    const char *states[] = {
        R"({"result":"0","client_id":"","device_name":""})",
        R"({"result":1,"client_id":"c","device_name":"n"})",
        R"({"client_id":"c","device_name":"n"})",
        R"({"result":"1","client_id":"c","device_name":"a/b"})",
        R"({"result":"1","client_id":"c","device_name":"+"})",
        R"({"result":"1","client_id":"c","device_name":"#"})",
        R"({"result":"1","client_id":"c","device_name":""})",
        R"({"result":"1","client_id":null,"device_name":"n"})",
        R"({"result":"1","client_id":"c","device_name":7})",
        R"({"result":"1","client_id":"c","device_name":"a\u0000b"})",
        "[]",
    };
    for (const char *text : states) {
        log.clear();
        a->oninitmqttsdk(J(text));
        EXPECT_EQ(1, log.count("WARNING init mqtt sdk failed \n")) << text << "\n" << log.dump();
        // The push topic must still be empty after each refusal, which shows that a rejected state
        // leaves no half-set identity behind for the next one.
        EXPECT_TRUE(a->pushTopic.empty()) << text;
    }
    log.clear();
    a->onConnectStatusChanged("not json");
    EXPECT_EQ(1, log.count("WARNING Message format is wrong. msg is: not json\n")) << log.dump();
}

// ---- Command methods --------------------------------------------------------

TEST_F(PellinAdapterTest, JoinMethodsOpenAndCloseTheNetworkAtTheDatabasesGatewayNode)
{
    synchronise();
    bind();
    command(R"({"method":"enable_join_gw"})");
    // The command carries no node id. The request goes to node "1" because the adapter asks the
    // database seam for the gateway on each join command, which is also why the changed gwNode
    // below takes effect at once.
    EXPECT_EQ((std::vector<HubReq>{{kZ3Node, "OPEN_NET_CHANNEL", "*", "NV_Server"}}), hubSent());
    EXPECT_TRUE(a->discoveryEnable);
    command(R"({"method":"disable_join_gw"})");
    EXPECT_EQ((HubReq{kZ3Node, "CLOSE_NET_CHANNEL", "*", "NV_Server"}), hubSent().back());
    EXPECT_FALSE(a->discoveryEnable);
    // The lookup is logged once for each of the two commands so far, one to open and one to close.
    EXPECT_EQ(2, log.count("INFO    ccu get gwId:1.\n")) << log.dump();

    // Without a Zigbee gateway in the database nothing is sent.
    clearSent();
    // "-1" is the database's answer for no gateway. The adapter then logs a warning and does not
    // send a request to node "-1".
    gwNode = "-1";
    command(R"({"method":"enable_join_gw"})");
    EXPECT_TRUE(hubSent().empty());
    EXPECT_EQ(1, log.count("WARNING 未有Z3网关，主机不支持使用.\n"));
}

TEST_F(PellinAdapterTest, MalformedCommandsAndUnknownTopicsAreLoggedAndIgnored)
{
    synchronise();
    bind();
    clearSent();
    // The list runs from text that is no JSON object, through a missing or non-string method, to
    // known methods whose fields are absent or of the wrong type. In the control_device cases the
    // endpoint is the string "1" where a number is needed, or the device id is a number where a
    // string is needed. The last one is well formed but names an unknown method, and it alone logs
    // the unknown payload warning.
    const char *commands[] = {
        "not json",
        "[1,2]",
        "{}",
        R"({"method":7})",
        R"({"method":"delete_device","dev_id":7})",
        R"({"method":"delete_device"})",
        R"({"method":"unbind_gateway","device_name":"gw-living"})",
        R"({"method":"control_device","dev_id":"00124B001CA1B201","dev_ep_id":"1","cmd_type":1,"cmd":{}})",
        R"({"method":"control_device","dev_id":1,"dev_ep_id":1,"cmd_type":1,"cmd":{}})",
        R"({"method":"reboot"})",
    };
    for (const char *c : commands)
        command(c);
    EXPECT_EQ(1, log.count("WARNING recv unknown payload:reboot.\n")) << log.dump();
    EXPECT_EQ(2, log.count("WARNING Message format is wrong.primary msg is: not json\n") +
                     log.count("WARNING Message format is wrong.primary msg is: [1,2]\n"));

    // An unknown part after the subscribed topic is logged by itself, as "other". A topic that is
    // shorter than the subscribed one is logged in full.
    a->onCloudMsgRecv("{}", std::string(kS) + "/other");
    a->onCloudMsgRecv("{}", "jTprOS236440/in");
    EXPECT_EQ(1, log.count("WARNING recv unknown Topic:other.\n")) << log.dump();
    EXPECT_EQ(1, log.count("WARNING recv unknown Topic:jTprOS236440/in.\n")) << log.dump();

    EXPECT_TRUE(hubSent().empty());
    EXPECT_TRUE(published().empty());
    // The malformed delete_device and unbind_gateway commands must not have removed any device
    // record.
    EXPECT_EQ(3u, a->hwSubDevs.size());
    // And a valid command still works.
    command(R"({"method":"enable_join_gw"})");
    EXPECT_EQ(1u, hubSentOp("OPEN_NET_CHANNEL").size());
}

TEST_F(PellinAdapterTest, PublishstateReportsEveryDevice)
{
    synchronise();
    bind();
    // The payload is not JSON on purpose. The topic alone triggers the report, and the log line
    // checked at the end shows "{}" where the payload would stand.
    a->onCloudMsgRecv("ignored", std::string(kS) + "/publishstate");
    ASSERT_EQ(1u, publishedOn("/devices").size());
    // Values come from kSync where it gives them: node 11 is ON, so switch1 is "1", and node 21 is
    // OFF, so it is "0". Nodes 22 and 23 have no status and read "0", and the door contact reports
    // alarm "2" and battery "100" without any status. The devices are offline because no hardware
    // information has arrived yet.
    EXPECT_EQ("{\"device_list\":["
              "{\"dev_id\":\"00124B001CA1B201\",\"dev_type\":\"400100\",\"field\":{\"switch1\":\"1\"},\"online\":false},"
              "{\"dev_id\":\"00124B001CA1B203\",\"dev_type\":\"400300\",\"field\":{\"switch1\":\"0\",\"switch2\":\"0\","
              "\"switch3\":\"0\"},\"online\":false},"
              "{\"dev_id\":\"00124B001CA1B209\",\"dev_type\":\"440100\",\"field\":{\"alarm\":\"2\",\"battery\":\"100\"},"
              "\"online\":false}],\"gw_id\":\"A1B2C3D4E5F6\"}\n",
              publishedOn("/devices")[0].payload);
    EXPECT_EQ(1, log.count("INFO    onCloudMsgRecv is:{}  topicName: jTprOS236440/in/gw-living/publishstate\n"))
        << log.dump();
}

TEST_F(PellinAdapterTest, ControlDeviceIsAcceptedWithoutHubRequests)
{
    synchronise();
    bind();
    // The endpoint is a number here, as the method requires. The command passes the field checks,
    // and its one visible result is the log line, with no request and no publish.
    command(R"({"method":"control_device","dev_id":"00124B001CA1B201","dev_ep_id":1,"cmd_type":2,"cmd":{"switch":"1"}})");
    EXPECT_TRUE(hubSent().empty());
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(1, log.count("INFO    control_device: dev:00124B001CA1B201 ep:1 cmd_type:2 cmd:{\"switch\":\"1\"} not "
                           "carried out.\n"))
        << log.dump();
}

// ---- Registration and online state -------------------------------------------

TEST_F(PellinAdapterTest, AJoinedDeviceIsRegisteredAndTheNetworkClosedAgain)
{
    synchronise();
    bind();
    // This command and the hub's reply in the next line set different flags. The command sets
    // discoveryEnable, while the reply marks the network as open at the hub, which a join needs.
    // Because discoveryEnable is set, the new switch also gets a SETUP_NODE request.
    command(R"({"method":"enable_join_gw"})");
    a->onRecvMsg(kZ3Node, "OPEN_NET_CHANNEL", J("\"*\""), "success");
    clearSent();

    a->onRecvMsg("*", "NEW_DEVICES", J(kNewSwitch), "");
    EXPECT_TRUE(published().empty()) << "stored until the notice";
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    ASSERT_EQ(1u, publishedOn("/devicejoined").size());
    EXPECT_EQ("{\"dev_id\":\"00124B001CA1B281\",\"dev_model_id\":\"400100\",\"dev_type\":\"APAK02\","
              "\"gw_id\":\"A1B2C3D4E5F6\"}\n",
              publishedOn("/devicejoined")[0].payload);
    EXPECT_TRUE(a->hwSubDevs.count(kJoinSn));
    EXPECT_EQ(1u, hubSentOp("SETUP_NODE").size()) << "placed while the network was open on request";
    // Closing the network is the last request of a successful registration, after the SETUP_NODE.
    // It also resets discoveryEnable.
    EXPECT_EQ((HubReq{kZ3Node, "CLOSE_NET_CHANNEL", "*", "NV_Server"}), hubSent().back());
    EXPECT_FALSE(a->discoveryEnable);
}

// Two refusals of the same device for different reasons. At first no OPEN_NET_CHANNEL reply has
// arrived. Then the network is open, but the database gives a product id that is not accepted.
TEST_F(PellinAdapterTest, JoiningDevicesAreRefusedWhileTheNetworkIsClosedOrTheProductUnknown)
{
    synchronise();
    bind();
    a->onRecvMsg("*", "NEW_DEVICES", J(kNewSwitch), "");
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    EXPECT_EQ(1, log.count("WARNING ccu dev:00:12:4B:00:1C:A1:B2:81 not valid to add.\n")) << log.dump();

    a->onRecvMsg(kZ3Node, "OPEN_NET_CHANNEL", J("\"*\""), "success");
    productIds[kJoinMac] = "4001";
    // No new NEW_DEVICES is needed, since the stored list survives the first notice and is tried
    // again by the next one.
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    EXPECT_TRUE(published().empty());
    EXPECT_FALSE(a->hwSubDevs.count(kJoinSn));
}

TEST_F(PellinAdapterTest, AFailedRegistrationDropsTheRecord)
{
    synchronise();
    bind();
    a->onRecvMsg(kZ3Node, "OPEN_NET_CHANNEL", J("\"*\""), "success");
    // The cloud still counts as connected here and only the publish itself fails. The record that
    // was added for the publish is taken out again and the network stays open.
    publishResult = -1;
    a->onRecvMsg("*", "NEW_DEVICES", J(kNewSwitch), "");
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    EXPECT_FALSE(a->hwSubDevs.count(kJoinSn));
    EXPECT_EQ(1, log.count("ERROR   add dev:00124B001CA1B281 to hw cloud failed.\n")) << log.dump();
    EXPECT_TRUE(hubSentOp("CLOSE_NET_CHANNEL").empty());
}

// Devices that join before the gateway is bound (or connected) are
// registered under the bound identity once the link is up, each once; one
// that the hub removes meanwhile is not.
TEST_F(PellinAdapterTest, RegistrationsBeforeTheLinkIsUpAreSentOnceItIs)
{
    const char otherMac[] = "00:12:4B:00:1C:A1:B2:82";
    // The second newcomer needs a product id as well. Without one the database seam would answer
    // with an empty string and the device would not be known by its product.
    productIds[otherMac] = "3022";
    synchronise();
    a->onRecvMsg(kZ3Node, "OPEN_NET_CHANNEL", J("\"*\""), "success");
    cloudConnected = false;
    // Both fields are set: cloudConnected tells the adapter that there is no link, and
    // publishResult makes the attempted publish fail. bind() has not been called either, so there
    // is no identity yet.
    publishResult = -1;
    a->onRecvMsg("*", "NEW_DEVICES", J(kNewSwitch), "");
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    a->onRecvMsg("*", "NEW_DEVICES",
                 J(R"({"new_devices":[{"operate_type":"3","nodeid":"82","mac":"00:12:4B:00:1C:A1:B2:82",
                      "channel":"1","status":{"arg":"OFF"}}]})"),
                 "");
    a->onRecvMsg("*", "NEW_DEVICES_NOTIFY", J("{}"), "");
    // The counts show how the stored list works. The first two notices both try device 81, which
    // gives two errors. The second NEW_DEVICES then replaces the list, so the third notice tries
    // device 82 alone.
    EXPECT_EQ(2, log.count("ERROR   add dev:00124B001CA1B281 to hw cloud failed.\n")) << log.dump();
    EXPECT_EQ(1, log.count("ERROR   add dev:00124B001CA1B282 to hw cloud failed.\n"));
    EXPECT_FALSE(a->hwSubDevs.count(kJoinSn));
    EXPECT_TRUE(hubSentOp("CLOSE_NET_CHANNEL").empty());
    // Three failed attempts leave two kept messages, because the repeated attempt for device 81
    // does not add a second one.
    EXPECT_EQ(2u, a->backlog().size());
    a->onRecvMsg("*", "DEL_DEV", J(std::string("\"") + otherMac + "\""), "");
    EXPECT_EQ(1, log.count("INFO    dev:00124B001CA1B282 removed by the hub, 1 kept messages dropped.\n"));

    clearSent();
    cloudConnected = true;
    publishResult = 0;
    // Binding sends the kept registration. The record, which was absent while the message waited,
    // is added now, and the network that stayed open is closed.
    bind();
    EXPECT_EQ((std::vector<CloudMsg>{{P("/devicejoined"),
                                      "{\"dev_id\":\"00124B001CA1B281\",\"dev_model_id\":\"400100\","
                                      "\"dev_type\":\"APAK02\",\"gw_id\":\"A1B2C3D4E5F6\"}\n"}}),
              published());
    EXPECT_TRUE(a->hwSubDevs.count(kJoinSn));
    EXPECT_EQ((std::vector<HubReq>{{kZ3Node, "CLOSE_NET_CHANNEL", "*", "NV_Server"}}), hubSentOp("CLOSE_NET_CHANNEL"));
    EXPECT_TRUE(a->backlog().empty());
    // A later subscription sends nothing again.
    clearSent();
    a->onCloudDisConnect();
    a->sendCloudBacklog();
    EXPECT_TRUE(published().empty());
}

TEST_F(PellinAdapterTest, OnlineStateIsPushedOncePerDevice)
{
    synchronise();
    bind();
    // Status 2 stands for offline and 1 for online, and the messages follow the order of the
    // array. The third mac belongs to no known device, so it is logged and not published. The
    // offline message carries the serial alone, the online one also the type and the gateway.
    a->onRecvMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
                 J(R"([{"mac":"00:12:4B:00:1C:A1:B2:03","product_id":3024,"online_status":2},
                      {"mac":"00:12:4B:00:1C:A1:B2:01","product_id":3022,"online_status":1},
                      {"mac":"00:12:4B:00:1C:A1:B2:77","product_id":3022,"online_status":1}])"),
                 "success");
    EXPECT_EQ((std::vector<CloudMsg>{{P("/deviceoffline"), "{\"dev_id\":\"00124B001CA1B203\"}\n"},
                                     {P("/deviceonline"), "{\"dev_id\":\"00124B001CA1B201\",\"dev_type\":\"400100\","
                                                          "\"gw_id\":\"A1B2C3D4E5F6\"}\n"}}),
              published());
    EXPECT_EQ(1, log.count("WARNING not found hw subdev:00124B001CA1B277 for update online_status.\n"));
}

// ---- Removal ----------------------------------------------------------------

TEST_F(PellinAdapterTest, CloudRemovalDeletesAtTheHubAndConfirmsOnce)
{
    // The deletion at the hub is carried out by the worker, so without it the DEL_DEVICE request
    // that the test waits for would not be sent.
    startWorker();
    synchronise();
    bind();
    command(R"({"method":"delete_device","dev_id":"00124B001CA1B203"})");
    // The confirmation to the cloud can be checked at once, while the hub request needs the wait
    // below.
    EXPECT_EQ((std::vector<CloudMsg>{{P("/deviceremove"),
                                      "{\"dev_id\":\"00124B001CA1B203\",\"gw_id\":\"A1B2C3D4E5F6\"}\n"}}),
              published());
    // An ASSERT, since the next line reads hubSent()[0] and must not do so on an empty list.
    ASSERT_TRUE(waitHub(1));
    EXPECT_EQ((HubReq{"*", "DEL_DEVICE", "{\"mac\":\"00:12:4B:00:1C:A1:B2:03\"}", "NV_Server"}), hubSent()[0]);
    // The device has to leave both maps, and they use different keys: the serial here and the mac
    // in the next line.
    EXPECT_FALSE(a->hwSubDevs.count(kGangSn));
    EXPECT_FALSE(a->hwBindDevMap.count(kGangMac));

    // The hub's report of that deletion is not passed on again; a hub
    // deletion of another device is.
    a->onRecvMsg("*", "DEL_DEV", J("\"00:12:4B:00:1C:A1:B2:03\""), "");
    a->onRecvMsg("*", "DEL_DEV", J("\"00:12:4B:00:1C:A1:B2:09\""), "");
    a->onRecvMsg("*", "DEL_DEV", J("\"00:12:4B:00:1C:A1:B2:09\""), "");
    // Three DEL_DEV reports give one offline message. The first concerns the device the cloud
    // removed itself, and the last repeats a device that is already gone.
    EXPECT_EQ((std::vector<CloudMsg>{{P("/deviceoffline"), "{\"dev_id\":\"00124B001CA1B209\"}\n"}}),
              publishedOn("/deviceoffline"));
    EXPECT_EQ(1, log.count("WARNING 这个设备已删除，不推送.\n"));

    command(R"({"method":"delete_device","dev_id":"0000"})");
    EXPECT_EQ(1, log.count("DEBUG   not found hw dev:0000 in local triple cache.\n")) << log.dump();
}

// ---- Unbinding --------------------------------------------------------------

TEST_F(PellinAdapterTest, AnUnbindOfAnotherBindingIsIgnored)
{
    synchronise();
    bind();
    // Wrong device name with the right client id, then the reverse in the next line. Either
    // mismatch alone must be enough to ignore the command.
    command(R"({"method":"unbind_gateway","device_name":"other","client_id":"c-42"})");
    command(R"({"method":"unbind_gateway","device_name":"gw-living","client_id":"other"})");
    // The saved state names another binding than the one in use.
    Json::Value other = J(R"({"result":"1","client_id":"c-43","device_name":"gw-living"})");
    ASSERT_EQ(0, SR_HwDevManager::GetInstance()->saveConnectState(other));
    // The command matches the identity in use (c-42), but the saved state now holds c-43, so it is
    // ignored as well.
    command(R"({"method":"unbind_gateway","device_name":"gw-living","client_id":"c-42"})");
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(-1, exitStatus.load());
    EXPECT_EQ(3u, a->hwSubDevs.size());
}

TEST_F(PellinAdapterTest, AnUnbindWhoseNoticeCannotBeSentChangesNothing)
{
    synchronise();
    bind();
    publishResult = -1;
    command(R"({"method":"unbind_gateway","device_name":"gw-living","client_id":"c-42"})");
    EXPECT_EQ(1, log.count("WARNING 发送退网信息失败 :-1.\n")) << log.dump();
    EXPECT_EQ(-1, exitStatus.load());
    // The notice to the cloud comes first in an unbind. When it fails, the saved state keeps its
    // result "1", so the gateway stays bound and does not end.
    EXPECT_EQ("1", SR_HwDevManager::GetInstance()->loadConnectState()["result"].asString());
}

TEST_F(PellinAdapterTest, AFullUnbindDeletesEveryDeviceThenResetsTheStateAndEnds)
{
    startWorker();
    synchronise();
    bind();
    command(R"({"method":"unbind_gateway","device_name":"gw-living","client_id":"c-42"})");
    // The checks follow the command directly, with no wait, so by the time command() returns the
    // notice is out, the deletions have gone through the worker and the end status is set.
    EXPECT_EQ((std::vector<CloudMsg>{{P("/gwstate"),
                                      "{\"action\":\"gw_unbind\",\"client_id\":\"c-42\",\"device_name\":\"gw-living\"}\n"}}),
              published());
    // Every deletion was written to the hub before the end, in sn order.
    EXPECT_EQ((std::vector<HubReq>{{"*", "DEL_DEVICE", "{\"mac\":\"00:12:4B:00:1C:A1:B2:01\"}", "NV_Server"},
                                   {"*", "DEL_DEVICE", "{\"mac\":\"00:12:4B:00:1C:A1:B2:03\"}", "NV_Server"},
                                   {"*", "DEL_DEVICE", "{\"mac\":\"00:12:4B:00:1C:A1:B2:09\"}", "NV_Server"}}),
              hubSent());
    EXPECT_EQ(0, exitStatus.load());
    // An unbound state is written with result "0" and empty names, not by removing the file.
    // oninitmqttsdk() refuses such a state.
    EXPECT_EQ("{\n\t\"client_id\" : \"\",\n\t\"device_name\" : \"\",\n\t\"result\" : \"0\"\n}\n", root.read(kStateFile));
    EXPECT_EQ(3u, a->hwSubDevs.size()) << "the records themselves stay";
}

// ---- The fixed room -----------------------------------------------------------

TEST_F(PellinAdapterTest, TheRoomRequestedBeforeTheLoginIsSentAtTheLoginAndRecorded)
{
    // The hub sender fails, so the room request is tried and has to be kept. clearSent() then
    // removes the failed attempt, which leaves the login requests alone in the list.
    hubResult = -1; // not logged in yet
    a->SaveRoomEnable = true;
    a->addCCuroom();
    hubResult = 0;
    clearSent();
    a->onClientStatusChanged(EH_Client::WORKING);
    EXPECT_EQ((std::vector<HubReq>{{"*", "SYNC_INFO", "*", "NV_Config"},
                                   {"*", "ADD_ROOM",
                                    // The compact form writes non-ASCII text as escapes.
                                    "{\"floor_id\":\"3\",\"room_icon\":\"a_0\",\"room_pos\":\"10\",\"roomname\":"
                                    "\"Vela\\u7279\\u5b9a\\u623f\\u95f4\\u4e0d\\u53ef\\u5220\"}",
                                    "NV_Config"}}),
              hubSent());
    a->onRecvMsg("*", "ADD_ROOM", J("57"), "success");
    // The hub answers with the number 57, but the id is kept and returned as a string.
    EXPECT_EQ("57", SR_HwDevManager::GetInstance()->GetRoomId());
    Json::Value rooms = J(root.read(kRoomFile));
    ASSERT_TRUE(rooms.isArray() && rooms.size() == 1u) << root.read(kRoomFile);
    EXPECT_EQ("Rodudo特定房间不可删", rooms[0]["name"].asString());
    EXPECT_FALSE(a->SaveRoomEnable);

    // A later login does not ask again; a deleted room is created anew.
    clearSent();
    a->onClientStatusChanged(EH_Client::WORKING);
    EXPECT_TRUE(hubSentOp("ADD_ROOM").empty());
    // The push lists room 1 and not 57, so the adapter takes its room as deleted and asks for it
    // again. SYNC_INFO_PUSH is the message that triggers this check here, not the login before it.
    a->onRecvMsg("*", "SYNC_INFO_PUSH", J(R"({"rooms":[{"id":"1"}],"devices":[]})"), "");
    EXPECT_EQ(1u, hubSentOp("ADD_ROOM").size());
    EXPECT_EQ(1, log.count("WARNING 特定的房间被删除，开始重新创建，Pico重新进入才会显示.\n")) << log.dump();
}

TEST_F(PellinAdapterTest, ARoomWhoseSaveFailedIsNotKeptAndTheNextSaveHoldsOnlyTheNewRoom)
{
    // The room file's folder is missing: the save fails.
    const std::string folder = "/state";
    const std::string file = folder + "/nv_hwroomid.json";
    // The path is changed after SetUp built the adapter, so this test relies on the room file's
    // path being looked up when it is used.
    EH_SettingsData s = EH_Settings::get();
    s.roomIdFile = root.file(file);
    EH_Settings::set(s);

    a->SaveRoomEnable = true;
    a->onRecvMsg("*", "ADD_ROOM", J("57"), "success");
    EXPECT_EQ(1, log.count("WARNING open dev info file:" + root.file(file) + " failed.\n")) << log.dump();
    EXPECT_FALSE(root.exists(file));
    // A room that could not be written must not stay in memory either. Otherwise the later save
    // would put 57 next to 60 in the file. The request flag is cleared even so, which leaves the
    // re-creation to the next synchronisation.
    EXPECT_TRUE(a->onlyroomid.empty());
    EXPECT_FALSE(a->SaveRoomEnable);

    // With the folder back, a synchronisation that lacks the room creates it
    // anew, and the file holds that room alone.
    ASSERT_EQ(0, ::mkdir(root.file(folder).c_str(), 0755));
    // No room is recorded, so a push without it leads to a new request. This time the reply gives
    // 60.
    a->onRecvMsg("*", "SYNC_INFO_PUSH", J(R"({"rooms":[{"id":"1"}],"devices":[]})"), "");
    ASSERT_EQ(1u, hubSentOp("ADD_ROOM").size());
    a->onRecvMsg("*", "ADD_ROOM", J("60"), "success");
    Json::Value rooms = J(root.read(file));
    ASSERT_TRUE(rooms.isArray() && rooms.size() == 1u) << root.read(file);
    EXPECT_EQ("60", rooms[0]["roomid"].asString());
    EXPECT_EQ((std::vector<std::string>{"60"}), roomIds(a->onlyroomid));
}


// ---- Every row, its side effects in order -----------------------------------

struct TraceStep {
    // One message and the events expected from it. The texts are plain pointers, so a string
    // passed with c_str() has to outlive the table, as online, push and delDev do in the test
    // below.
    const char *nodeId, *opcode, *arg, *status;
    std::vector<std::string> trace;   // log lines, hub requests and publishes
};

// One message per row of this edition, the main edition's rows it does not
// serve, and messages that reach no row: what each logs, asks of the hub and
// publishes, in the order it does so.
TEST_F(PellinAdapterTest, EveryRowHasItsSideEffectsInOrder)
{
    bind();
    loadBindMap();
    // The login happens before the trace and its senders are in place, so its SYNC_INFO request
    // goes to the fixture's recorder and is not part of any step.
    a->onClientStatusChanged(EH_Client::WORKING);
    EventTrace trace;
    // These senders replace those of SetUp, so hubResult and publishResult have no effect here.
    // Logs, requests and publishes go into one trace, which makes their relative order testable.
    // The lambdas refer to the local trace, so nothing may be sent once the body ends, and this
    // test starts no worker.
    a->setHubSender([&](const std::string &n, const std::string &o, const std::string &arg, const std::string &r) {
        trace.hub(n, o, arg, r);
        return 0;
    });
    a->setCloudPublisher([&](const std::string &topic, const std::string &payload) {
        trace.cloud(topic, payload);
        return 0;
    });
    const std::string gwSelf = EH_ToolKit::GetMacNoSpace();
    const std::string online = std::string("[{\"mac\":\"") + kSwitchMac + "\",\"product_id\":3022,\"online_status\":2}]";
    const std::string push = std::string("{\"mac\":\"") + kSwitchMac + "\",\"product_id\":3022,\"online_status\":1}";
    const std::string delDev = std::string("\"") + kJoinMac + "\"";
    // The steps share one adapter and build on each other, so moving or removing one changes the
    // later expectations. The synchronisation gives 3 devices, and the first NEW_DEVICES finishes
    // the login with two requests. OPEN_NET_CHANNEL then permits the join, which raises the count
    // to 4. The second notice repeats the registration with the count still at 4, and DEL_DEV near
    // the end reports that same device offline.
    const TraceStep steps[] = {
        {"*", "SYNC_INFO", kSync, "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status:success ,   opcode:SYNC_INFO.\n",
             "DEBUG   handleSyncInfo:\n   opcode:SYNC_INFO \n   arg:{\"device_status\":[{\"arg\":\"ON\",\"nodeid\":11},{\"arg\":\"OFF\",\"nodeid\":21}],\"devices\":[{\"channel\":\"1\",\"mac\":\"00:12:4B:00:1C:A1:B2:01\",\"name\":\"a\",\"nodeid\":\"11\",\"operate_type\":\"3\",\"room_id\":\"1\"},{\"channel\":\"1\",\"mac\":\"00:12:4B:00:1C:A1:B2:03\",\"name\":\"b\",\"nodeid\":\"21\",\"operate_type\":\"3\",\"room_id\":\"1\"},{\"channel\":\"2\",\"mac\":\"00:12:4B:00:1C:A1:B2:03\",\"name\":\"b\",\"nodeid\":\"22\",\"operate_type\":\"3\",\"room_id\":\"1\"},{\"channel\":\"3\",\"mac\":\"00:12:4B:00:1C:A1:B2:03\",\"name\":\"b\",\"nodeid\":\"23\",\"operate_type\":\"3\",\"room_id\":\"1\"},{\"channel\":\"1\",\"mac\":\"00:12:4B:00:1C:A1:B2:09\",\"name\":\"c\",\"nodeid\":\"31\",\"operate_type\":\"3497\",\"room_id\":\"1\"}],\"rooms\":[{\"id\":\"1\"}]}.\n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3  nodeid:11  channel:1  sn:00124B001CA1B201. \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:11\n  channel:1\n  status:\"ON\"\n",
             "DEBUG   registerdev success. \n",
             "DEBUG   dev:00124B001CA1B201, first add to local cache.channel:1.\n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3  nodeid:21  channel:1  sn:00124B001CA1B203. \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:21\n  channel:1\n  status:\"OFF\"\n",
             "DEBUG   registerdev success. \n",
             "DEBUG   dev:00124B001CA1B203, first add to local cache.channel:1.\n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3  nodeid:22  channel:2  sn:00124B001CA1B203. \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:22\n  channel:2\n  status:null\n",
             "DEBUG   dev:00124B001CA1B203 has added to local cache.try to handle channel:2  dev info. \n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3  nodeid:23  channel:3  sn:00124B001CA1B203. \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:23\n  channel:3\n  status:null\n",
             "DEBUG   dev:00124B001CA1B203 has added to local cache.try to handle channel:3  dev info. \n",
             "DEBUG   handleCcuDeviceToHwSubDev operateType:3497  nodeid:31  channel:1  sn:00124B001CA1B209. \n",
             "DEBUG   buildChannelDevice operateId:3497\n  nodeId:31\n  channel:1\n  status:null\n",
             "DEBUG   registerdev success. \n",
             "DEBUG   dev:00124B001CA1B209, first add to local cache.channel:1.\n",
         }},
        {"*", "NEW_DEVICES", "{\"new_devices\":[]}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:NEW_DEVICES.\n",
             "DEBUG   handleNewDevice:\n   devices:[]\n",
             "INFO    prepare to add 0   new devices to hw cloud.\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:3 \n",
             "DEBUG   sync ccu finish,upload 3 devices status to hw cloud.\n",
             "HUB * GET_CCU_INFO * NV_Server",
             "HUB * GET_ZIGBEE_DEVS_HW_INFO {\"conditions\":[{\"condition_type\":\"dev_list\",\"condition_arg\":[]}]} NV_Config",
         }},
        {kZ3Node, "OPEN_NET_CHANNEL", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:1,  status:success ,   opcode:OPEN_NET_CHANNEL.\n",
             "DEBUG   OPEN_NET_CHANNEL  discoveryEnable:0,SRdiscover:1\n",
         }},
        {"*", "NEW_DEVICES", kNewSwitch, "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:NEW_DEVICES.\n",
         }},
        {"*", "NEW_DEVICES_NOTIFY", "{}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:NEW_DEVICES_NOTIFY.\n",
             "DEBUG   handleNewDevice:\n   devices:[{\"channel\":\"1\",\"mac\":\"00:12:4B:00:1C:A1:B2:81\",\"nodeid\":\"81\",\"operate_type\":\"3\",\"status\":{\"arg\":\"OFF\"}}]\n",
             "DEBUG   isValidJoinDeviceType srDevOperateId:3, srDevProductId:3022    \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:81\n  channel:1\n  status:\"OFF\"\n",
             "DEBUG   found JoinDevProductkey for dev:00124B001CA1B281,operateid:3,channel:1,. \n",
             "INFO    prepare to add 1   new devices to hw cloud.\n",
             "INFO    prepare to add dev:  00124B001CA1B281  ,prodId:  APAK02. \n",
             "INFO    add to cache devSn :00124B001CA1B281.\n",
             "INFO    send to Vela msg payload:{\n   \"dev_id\" : \"00124B001CA1B281\",\n   \"dev_model_id\" : \"400100\",\n   \"dev_type\" : \"APAK02\",\n   \"gw_id\" : \"A1B2C3D4E5F6\"\n}\n respTopic:jTprOS236440/out/gw-living/devicejoined.\n",
             "CLOUD jTprOS236440/out/gw-living/devicejoined {\"dev_id\":\"00124B001CA1B281\",\"dev_model_id\":\"400100\",\"dev_type\":\"APAK02\",\"gw_id\":\"A1B2C3D4E5F6\"}\n",
             "INFO    add device:00124B001CA1B281,prodId:APAK02,to Vela cloud success!!!\n",
             "INFO    ccu get gwId:1.\n",
             "HUB 1 CLOSE_NET_CHANNEL * NV_Server",
             "INFO    discoveryEnable:0,\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:4 \n",
         }},
        {"*", "NEW_DEVICES_NOTIFY", "{}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:NEW_DEVICES_NOTIFY.\n",
             "DEBUG   handleNewDevice:\n   devices:[{\"channel\":\"1\",\"mac\":\"00:12:4B:00:1C:A1:B2:81\",\"nodeid\":\"81\",\"operate_type\":\"3\",\"status\":{\"arg\":\"OFF\"}}]\n",
             "DEBUG   isValidJoinDeviceType srDevOperateId:3, srDevProductId:3022    \n",
             "DEBUG   buildChannelDevice operateId:3\n  nodeId:81\n  channel:1\n  status:\"OFF\"\n",
             "DEBUG   found JoinDevProductkey for dev:00124B001CA1B281,operateid:3,channel:1,. \n",
             "INFO    prepare to add 1   new devices to hw cloud.\n",
             "INFO    prepare to add dev:  00124B001CA1B281  ,prodId:  APAK02. \n",
             "INFO    add to cache devSn :00124B001CA1B281.\n",
             "INFO    send to Vela msg payload:{\n   \"dev_id\" : \"00124B001CA1B281\",\n   \"dev_model_id\" : \"400100\",\n   \"dev_type\" : \"APAK02\",\n   \"gw_id\" : \"A1B2C3D4E5F6\"\n}\n respTopic:jTprOS236440/out/gw-living/devicejoined.\n",
             "CLOUD jTprOS236440/out/gw-living/devicejoined {\"dev_id\":\"00124B001CA1B281\",\"dev_model_id\":\"400100\",\"dev_type\":\"APAK02\",\"gw_id\":\"A1B2C3D4E5F6\"}\n",
             "INFO    add device:00124B001CA1B281,prodId:APAK02,to Vela cloud success!!!\n",
             "INFO    ccu get gwId:1.\n",
             "HUB 1 CLOSE_NET_CHANNEL * NV_Server",
             "INFO    discoveryEnable:0,\n",
             "DEBUG   after handle NEW_DEVICES,total hw dev count is:4 \n",
         }},
        {"*", "GET_ZIGBEE_DEVS_HW_INFO", online.c_str(), "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status:success ,   opcode:GET_ZIGBEE_DEVS_HW_INFO.\n",
             "INFO    send to Vela msg payload:{\n   \"dev_id\" : \"00124B001CA1B201\"\n}\n respTopic:jTprOS236440/out/gw-living/deviceoffline.\n",
             "CLOUD jTprOS236440/out/gw-living/deviceoffline {\"dev_id\":\"00124B001CA1B201\"}\n",
             "INFO    hw subdev:00124B001CA1B201 product_id:3022 update online_status:2.\n",
         }},
        {"*", "ZIGBEE_DEV_HW_INFO_PUSH", push.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:ZIGBEE_DEV_HW_INFO_PUSH.\n",
             "INFO    send to Vela msg payload:{\n   \"dev_id\" : \"00124B001CA1B201\",\n   \"dev_type\" : \"400100\",\n   \"gw_id\" : \"A1B2C3D4E5F6\"\n}\n respTopic:jTprOS236440/out/gw-living/deviceonline.\n",
             "CLOUD jTprOS236440/out/gw-living/deviceonline {\"dev_id\":\"00124B001CA1B201\",\"dev_type\":\"400100\",\"gw_id\":\"A1B2C3D4E5F6\"}\n",
             "INFO    hw subdev:00124B001CA1B201 product_id:3022 update online_status:1.\n",
         }},
        {"11", "SWITCH", "\"OFF\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:11,  status:success ,   opcode:SWITCH.\n",
             "INFO    handleDeviceStatusChanged ， nodeId:11 opcode:SWITCH \n      arg:\"OFF\".\n",
             "DEBUG   设备信息 dev_model_id:APAK02 sn:00124B001CA1B201 channel:1 \n",
             "INFO    send to Vela msg payload:{\n   \"dev_ep_id\" : 1,\n   \"dev_id\" : \"00124B001CA1B201\",\n   \"dev_type\" : \"APAK02\",\n   \"gw_id\" : \"A1B2C3D4E5F6\",\n   \"state\" : {\n      \"State\" : \"0\"\n   }\n}\n respTopic:jTprOS236440/out/gw-living/devicestatechange.\n",
             "CLOUD jTprOS236440/out/gw-living/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B001CA1B201\",\"dev_type\":\"APAK02\",\"gw_id\":\"A1B2C3D4E5F6\",\"state\":{\"State\":\"0\"}}\n",
         }},
        {"11", "DIMMABLE_LIGHT_STATUS", "\"OFF\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:11,  status:success ,   opcode:DIMMABLE_LIGHT_STATUS.\n",
         }},
        {"*", "GET_CCU_INFO", "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"3\"}]}", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status:success ,   opcode:GET_CCU_INFO.\n",
         }},
        {"3", "ZIGBEE_DEV_JOIN_NOTIFY", "{\"mac\":\"00:AA\",\"productId\":3022}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:3,  status: ,   opcode:ZIGBEE_DEV_JOIN_NOTIFY.\n",
         }},
        {"u7", "CENTRAL_AC_INDOOR_UNIT_STATUS", "{}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:u7,  status: ,   opcode:CENTRAL_AC_INDOOR_UNIT_STATUS.\n",
         }},
        {kZ3Node, "ADD_INSTALL_CODE", "\"*\"", "fail", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:1,  status:fail ,   opcode:ADD_INSTALL_CODE.\n",
         }},
        {kZ3Node, "ADD_INSTALL_CODE", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:1,  status:success ,   opcode:ADD_INSTALL_CODE.\n",
             "INFO    ccu get gwId:1.\n",
             "HUB 1 OPEN_NET_CHANNEL * NV_Server",
         }},
        {"7", "ADD_INSTALL_CODE", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:7,  status:success ,   opcode:ADD_INSTALL_CODE.\n",
             "INFO    ccu get gwId:1.\n",
             "WARNING 未有Z3网关，主机不支持使用.\n",
         }},
        {kZ3Node, "OPEN_NET_CHANNEL", "\"*\"", "fail", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:1,  status:fail ,   opcode:OPEN_NET_CHANNEL.\n",
         }},
        {kZ3Node, "CLOSE_NET_CHANNEL", "\"*\"", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:1,  status:success ,   opcode:CLOSE_NET_CHANNEL.\n",
         }},
        {"*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"1\"}],\"devices\":[]}", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:SYNC_INFO_PUSH.\n",
             "DEBUG   handleSyncInfo:\n   opcode:SYNC_INFO_PUSH \n   arg:{\"devices\":[],\"rooms\":[{\"id\":\"1\"}]}.\n",
             "WARNING open dev info file:<root>/home/nv/Vela/config/nv_hwroomid.json failed.\n",
             "WARNING state file:<root>/home/nv/Vela/config/nv_hwroomid.json cannot be read: No such file or directory.\n",
             "WARNING 特定的房间被删除，开始重新创建，Pico重新进入才会显示.\n",
             "HUB * ADD_ROOM {\"floor_id\":\"3\",\"room_icon\":\"a_0\",\"room_pos\":\"10\",\"roomname\":\"Vela\\u7279\\u5b9a\\u623f\\u95f4\\u4e0d\\u53ef\\u5220\"} NV_Config",
         }},
        {"*", "ADD_ROOM", "57", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:ADD_ROOM.\n",
             "DEBUG   prepare  add room\n",
             "DEBUG   prepare  add room \n",
             "DEBUG   roomid:1.\n",
         }},
        {"*", "DEL_DEV", delDev.c_str(), "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:DEL_DEV.\n",
             "INFO    本地删除设备sn:00124B001CA1B281    推送设备离线:00124B001CA1B281.\n",
             "INFO    send to Vela msg payload:{\n   \"dev_id\" : \"00124B001CA1B281\"\n}\n respTopic:jTprOS236440/out/gw-living/deviceoffline.\n",
             "CLOUD jTprOS236440/out/gw-living/deviceoffline {\"dev_id\":\"00124B001CA1B281\"}\n",
         }},
        {"*", "NEW_DEVICES", "\"text\"", "", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status: ,   opcode:NEW_DEVICES.\n",
             "WARNING in Json::Value::resolveReference(key, end): requires objectValue.\n",
         }},
        {"*", "NO_SUCH_OPCODE", "{}", "success", {
             "DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:*,  status:success ,   opcode:NO_SUCH_OPCODE.\n",
         }},
    };
    for (const TraceStep &s : steps) {
        // Adds the opcode and argument to a failure message, since the steps are checked by the
        // same line and several opcodes occur more than once.
        SCOPED_TRACE(std::string(s.opcode) + " " + s.arg);
        a->onRecvMsg(s.nodeId, s.opcode, J(s.arg), s.status);
        // Takes the events of this step only, so each comparison starts from an empty trace. The
        // temporary root differs between runs, so its path is replaced by "<root>" in what was
        // captured.
        const std::vector<std::string> got =
            EventTrace::substituted(EventTrace::masked(trace.take()), root.path(), "<root>");
        // The opposite direction to the root path: here the placeholder is in the expected text
        // and is filled with the value read at run time.
        const std::vector<std::string> want = EventTrace::substituted(s.trace, "<gw>", gwSelf);
        EXPECT_EQ(want, got) << EventTrace::literals(got);
    }
}

} // namespace
