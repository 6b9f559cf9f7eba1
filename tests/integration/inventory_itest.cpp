// The real daemon between the hub simulator and a real broker: permit-join,
// registration of joined devices, online and offline pushes, the fixed room,
// automatic placement, and cloud commands that cannot be read.
#include "WaitFor.h"
#include "gateway_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using steps::snOf;

namespace {

const char kFixedRoomId[] = "9";

// The sample home plus the gateway's fixed room (id 9), which the room file
// of these tests names.
Json::Value homeWithFixedRoom()
{
    Json::Value home = steps::sampleHome();
    home["rooms"].append(steps::room(kFixedRoomId, steps::kFixedRoomName));
    return home;
}

Json::Value setNetCommand(const Json::Value &val)
{
    Json::Value cmd(Json::objectValue);
    cmd["key"] = "Set_Zigbee_Net";
    cmd["val"] = val;
    Json::Value svc(Json::objectValue);
    svc["cmds"].append(cmd);
    Json::Value data(Json::objectValue);
    data["devID"] = "";
    data["svcs"].append(svc);
    Json::Value root(Json::objectValue);
    root["data"] = data;
    return root;
}

std::string text(const Json::Value &v)
{
    std::string s = Gateway::compact(v);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

Json::Value setupArg(const std::string &name, const std::string &icon, const std::string &room)
{
    Json::Value a(Json::objectValue);
    a["name"] = name;
    a["device_icon"] = icon;
    a["device_pos"] = "1";
    a["room_id"] = room;
    return a;
}

std::string joinedPayload(const Gateway &gw, const std::string &sn, const std::string &modelId,
                          const std::string &devType)
{
    // The cloud's names are crossed: its "dev_type" is the record's model id.
    Json::Value p(Json::objectValue);
    p["gw_id"] = gw.gwId();
    p["dev_id"] = sn;
    p["dev_type"] = modelId;
    p["dev_model_id"] = devType;
    return Gateway::compact(p);
}

// A gateway with the fixed room on file, synchronised, its login-time
// new-device list consumed and the watcher cleared.
class InventoryGateway
{
public:
    explicit InventoryGateway(const Json::Value &home = homeWithFixedRoom(), bool roomFile = true)
        : m_home(home)
    {
        GatewayOptions o;
        o.hub.homeFile = m_home.path();
        gw.reset(new Gateway(o));
        if (roomFile)
            steps::writeRoomFile(*gw, kFixedRoomId);
    }
    bool start()
    {
        if (!gw->start()) {
            m_error = gw->error();
            return false;
        }
        if (!steps::settle(*gw)) {
            m_error = "start-up synchronisation did not settle";
            return false;
        }
        if (!steps::consumeLoginDeviceList(*gw)) {
            m_error = "login-time device list not handled";
            return false;
        }
        return true;
    }
    std::string error() const { return m_error + "\n--- daemon log ---\n" + gw->daemon->stderrText(); }

    // Opens the network from the cloud and waits until the daemon knows it
    // is open; returns the sequence number before the command.
    int openNetwork()
    {
        int before = steps::lastSeq(*gw);
        size_t logFrom = gw->daemon->stderrSize();
        EXPECT_EQ(0, gw->command(text(setNetCommand("1"))));
        EXPECT_TRUE(gw->daemon->waitForLog("OPEN_NET_CHANNEL  discoveryEnable:1,SRdiscover:1", 10000, logFrom))
            << error();
        return before;
    }

    std::unique_ptr<Gateway> gw;

private:
    steps::HomeFile m_home;
    std::string m_error;
};

// ---------------------------------------------------------------------------
// Permit-join, end to end

struct JoinCase {
    const char *label;
    // A joinable device of the sample home by mac, or a whole device.
    const char *mac;
    const char *deviceJson;
    const char *modelId;
    const char *devType;
    // Expected placements, in channel order: node id, name, icon.
    std::vector<std::vector<std::string>> placements;
};

const JoinCase kJoinCases[] = {
    {"OneGangSwitch", "00:12:4B:00:1C:A1:B2:81", nullptr, "APAK02", "400100", {{"81", "灯控1", "l_0"}}},
    {"TwoGangSwitch", "00:12:4B:00:1C:A1:B2:91",
     R"({"mac":"00:12:4B:00:1C:A1:B2:91","product_id":3023,"online_status":1,"version":"1.3.0","channels":[
        {"nodeid":91,"channel":"1","operate_type":"3","room_id":"-1","name":"","state":"OFF"},
        {"nodeid":92,"channel":"2","operate_type":"3","room_id":"-1","name":"","state":"ON"}]})",
     "APAK03", "400200", {{"91", "灯控1", "l_0"}, {"92", "灯控2", "l_0"}}},
    {"ThreeGangSwitch", "00:12:4B:00:1C:A1:B2:82", nullptr, "APAK04", "400300",
     {{"82", "灯控1", "l_0"}, {"83", "灯控2", "l_0"}, {"84", "灯控3", "l_0"}}},
    {"DoorContact", "00:12:4B:00:1C:A1:B2:83", nullptr, "440100", "440100", {{"85", "门窗传感器", "t_3"}}},
    {"TwoCurtainPanel", "00:12:4B:00:1C:A1:B2:93",
     R"({"mac":"00:12:4B:00:1C:A1:B2:93","product_id":3027,"online_status":1,"version":"1.0.0","channels":[
        {"nodeid":93,"channel":"1","operate_type":"1007","room_id":"-1","name":"","state":"OPEN"},
        {"nodeid":94,"channel":"2","operate_type":"1007","room_id":"-1","name":"","state":"STOP"}]})",
     "410200", "410200", {{"93", "窗帘面板1", "m_0"}, {"94", "窗帘面板2", "m_0"}}},
};

void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.label; }

class PermitJoin : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(PermitJoin, RegistersPlacesAndClosesTheNetwork)
{
    const JoinCase &c = GetParam();
    InventoryGateway g;
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;

    int before = g.openNetwork();
    Json::Value ccuInfo = gw.hub->waitForRequest("GET_CCU_INFO", 5000);
    ASSERT_FALSE(ccuInfo.isNull()) << g.error();
    EXPECT_EQ(steps::hubFrame("*", "GET_CCU_INFO", "*", "NV_Server"), ccuInfo["raw"].asString());
    Json::Value open = gw.hub->waitForRequest("OPEN_NET_CHANNEL", 5000);
    ASSERT_FALSE(open.isNull());
    EXPECT_EQ(steps::hubFrame("1", "OPEN_NET_CHANNEL", "*", "NV_Server"), open["raw"].asString());
    EXPECT_TRUE(gw.hub->home()["net_open"].asBool());

    Json::Value joined;
    if (c.deviceJson) {
        Json::Value join(Json::objectValue);
        ASSERT_TRUE(EH::parseJson(c.deviceJson, join["device"]));
        joined = gw.hub->join(join);
    } else {
        joined = gw.hub->join(std::string(c.mac));
    }
    ASSERT_TRUE(joined["ok"].asBool()) << EH::toStyled(joined);

    std::vector<MqttMessage> reg = gw.waitOn("/devicejoined", 1, 10000);
    ASSERT_EQ(1u, reg.size()) << g.error();
    EXPECT_EQ(joinedPayload(gw, snOf(c.mac), c.modelId, c.devType), reg[0].payload);

    Json::Value close = gw.hub->waitForRequest("CLOSE_NET_CHANNEL", 10000);
    ASSERT_FALSE(close.isNull()) << g.error();
    EXPECT_EQ(steps::hubFrame("1", "CLOSE_NET_CHANNEL", "*", "NV_Server"), close["raw"].asString());

    // Nothing more comes of the join: one registration, each channel placed
    // once in the fixed room, before the network is closed.
    ASSERT_TRUE(steps::hubBarrier(gw));
    ASSERT_TRUE(steps::cloudBarrier(gw));
    EXPECT_EQ(1u, gw.on("/devicejoined").size());
    std::vector<Json::Value> setups = steps::requestsAfter(gw, "SETUP_NODE", before);
    ASSERT_EQ(c.placements.size(), setups.size()) << g.error();
    for (size_t i = 0; i < setups.size(); ++i) {
        const std::vector<std::string> &p = c.placements[i];
        EXPECT_EQ(steps::hubFrame(p[0], "SETUP_NODE", setupArg(p[1], p[2], kFixedRoomId), "NV_Config"),
                  setups[i]["raw"].asString());
        EXPECT_LT(setups[i]["seq"].asInt(), close["seq"].asInt());
    }
    EXPECT_EQ(1u, steps::requestsAfter(gw, "CLOSE_NET_CHANNEL", before).size());
    EXPECT_LT(ccuInfo["seq"].asInt(), open["seq"].asInt());
    EXPECT_FALSE(gw.hub->home()["net_open"].asBool());
}

INSTANTIATE_TEST_SUITE_P(Devices, PermitJoin, ::testing::ValuesIn(kJoinCases),
                         [](const ::testing::TestParamInfo<JoinCase> &i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------
// Joins that are refused

struct RefusedJoinCase {
    const char *label;
    const char *mac;
    bool openFirst; // open the network from the cloud; otherwise force the join
};

const RefusedJoinCase kRefusedJoins[] = {
    {"NetworkClosed", "00:12:4B:00:1C:A1:B2:81", false},
    {"UnsupportedProduct", "00:12:4B:00:1C:A1:B2:8F", true},
};

void PrintTo(const RefusedJoinCase &c, std::ostream *os) { *os << c.label; }

class RefusedJoin : public ::testing::TestWithParam<RefusedJoinCase>
{
};

TEST_P(RefusedJoin, NothingIsRegisteredOrPlaced)
{
    const RefusedJoinCase &c = GetParam();
    // Registering indoor units sets the network-open flag until the hub
    // confirms a close; a home without them starts with the flag clear.
    Json::Value home = homeWithFixedRoom();
    home["central_ac_indoorunits"] = Json::Value(Json::arrayValue);
    InventoryGateway g(home);
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;
    int before = steps::lastSeq(gw);
    if (c.openFirst) {
        g.openNetwork();
        ASSERT_FALSE(gw.hub->waitForRequest("OPEN_NET_CHANNEL", 5000).isNull());
        before = steps::lastSeq(gw);
    }
    size_t logFrom = gw.daemon->stderrSize();
    Json::Value joined = gw.hub->join(std::string(c.mac), !c.openFirst);
    ASSERT_TRUE(joined["ok"].asBool()) << EH::toStyled(joined);
    EXPECT_TRUE(gw.daemon->waitForLog(std::string("ccu dev:") + c.mac + " not valid to add.", 10000, logFrom))
        << g.error();

    ASSERT_TRUE(steps::hubBarrier(gw));
    ASSERT_TRUE(steps::cloudBarrier(gw));
    EXPECT_TRUE(gw.on("/devicejoined").empty());
    EXPECT_TRUE(steps::requestsAfter(gw, "SETUP_NODE", before).empty());
    EXPECT_TRUE(steps::requestsAfter(gw, "CLOSE_NET_CHANNEL", before).empty());
    EXPECT_TRUE(gw.daemon->running());
}

INSTANTIATE_TEST_SUITE_P(Joins, RefusedJoin, ::testing::ValuesIn(kRefusedJoins),
                         [](const ::testing::TestParamInfo<RefusedJoinCase> &i) { return std::string(i.param.label); });

TEST(PermitJoinCommand, ZeroClosesTheNetworkAndOtherValuesDoNothing)
{
    InventoryGateway g;
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;
    g.openNetwork();
    ASSERT_TRUE(gw.hub->home()["net_open"].asBool());

    // Values other than "1" and "0" are ignored; the string "0" closes.
    int before = steps::lastSeq(gw);
    ASSERT_EQ(0, gw.command(text(setNetCommand("2"))));
    ASSERT_EQ(0, gw.command(text(setNetCommand("0"))));
    Json::Value close = gw.hub->waitForRequest("CLOSE_NET_CHANNEL", 5000);
    ASSERT_FALSE(close.isNull()) << g.error();
    EXPECT_EQ(steps::hubFrame("1", "CLOSE_NET_CHANNEL", "*", "NV_Server"), close["raw"].asString());
    ASSERT_TRUE(steps::hubBarrier(gw));
    Json::Value all = gw.hub->requests();
    std::vector<std::string> after;
    for (const Json::Value &r : all)
        if (r["seq"].asInt() > before)
            after.push_back(r["opcode"].asString());
    EXPECT_EQ(std::vector<std::string>{"CLOSE_NET_CHANNEL"}, after);
    EXPECT_FALSE(gw.hub->home()["net_open"].asBool());

    // Closed means closed: the simulator refuses a join, and a forced one is
    // refused by the gateway.
    size_t logFrom = gw.daemon->stderrSize();
    EXPECT_FALSE(gw.hub->join(std::string("00:12:4B:00:1C:A1:B2:81"))["ok"].asBool());
    ASSERT_TRUE(gw.hub->join(std::string("00:12:4B:00:1C:A1:B2:81"), true)["ok"].asBool());
    EXPECT_TRUE(gw.daemon->waitForLog("ccu dev:00:12:4B:00:1C:A1:B2:81 not valid to add.", 10000, logFrom));
    ASSERT_TRUE(steps::cloudBarrier(gw));
    EXPECT_TRUE(gw.on("/devicejoined").empty());
}

// ---------------------------------------------------------------------------
// Online and offline pushes

struct OnlineCase {
    const char *mac;
    int status;
    const char *topic;
    std::vector<std::string> idSuffixes;
    const char *prodId;
};

TEST(OnlinePush, OneMessagePerCloudDeviceOnTheStatusTopic)
{
    const OnlineCase cases[] = {
        // Multi-gang wall switches are one cloud device per gang.
        {"00:12:4B:00:1C:A1:B2:03", 2, "/offline", {"01", "02", "03"}, "400300"},
        {"00:12:4B:00:1C:A1:B2:03", 1, "/online", {"01", "02", "03"}, "400300"},
        {"00:12:4B:00:1C:A1:B2:02", 2, "/offline", {"01", "02"}, "400200"},
        {"00:12:4B:00:1C:A1:B2:01", 1, "/online", {""}, "400100"},
        {"00:12:4B:00:1C:A1:B2:01", 2, "/offline", {""}, "400100"},
        // The modular two-gang switch is a single cloud device.
        {"00:12:4B:00:1C:A1:B2:04", 2, "/offline", {""}, "400201"},
        {"00:12:4B:00:1C:A1:B2:0D", 1, "/online", {""}, "440500"},
    };
    InventoryGateway g;
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;
    for (const OnlineCase &c : cases) {
        SCOPED_TRACE(std::string(c.mac) + " status " + std::to_string(c.status));
        const std::string sn = snOf(c.mac);
        gw.cloud->clear();
        ASSERT_TRUE(gw.hub->setOnline(c.mac, c.status)["ok"].asBool());
        ASSERT_TRUE(steps::cloudBarrier(gw));
        std::vector<std::string> expected;
        for (const std::string &suffix : c.idSuffixes) {
            Json::Value p(Json::objectValue);
            p["devID"] = sn + suffix;
            p["prodID"] = c.prodId;
            expected.push_back(Gateway::compact(p));
        }
        std::vector<std::string> got;
        for (const MqttMessage &m : gw.cloud->messages())
            if (m.payload.find("\"devID\":\"" + sn) != std::string::npos) {
                EXPECT_EQ(gw.T() + c.topic, m.topic);
                got.push_back(m.payload);
            }
        EXPECT_EQ(expected, got);
    }

    // A device the gateway does not represent: one warning, nothing sent.
    gw.cloud->clear();
    Json::Value arg(Json::objectValue);
    arg["mac"] = "00:12:4B:00:1C:A1:B2:EE";
    arg["product_id"] = 3022;
    arg["online_status"] = 2;
    size_t logFrom = gw.daemon->stderrSize();
    ASSERT_TRUE(gw.hub->push("ZIGBEE_DEV_HW_INFO_PUSH", "*", arg)["ok"].asBool());
    EXPECT_TRUE(gw.daemon->waitForLog("not found hw subdev:00124B001CA1B2EE for update online_status.", 10000,
                                      logFrom));
    ASSERT_TRUE(steps::cloudBarrier(gw));
    EXPECT_TRUE(gw.on("/offline").empty());
}

// ---------------------------------------------------------------------------
// The fixed room

Json::Value roomFileContent(Gateway &gw)
{
    Json::Value v;
    if (!gw.root.exists(steps::roomFilePath()) || !EH::parseJson(gw.root.read(steps::roomFilePath()), v))
        return Json::Value();
    return v;
}

// Waits until the room file names exactly this room id.
bool waitForRoomFile(Gateway &gw, const std::string &roomId, int timeoutMs = 10000)
{
    return waitFor([&] {
        Json::Value v = roomFileContent(gw);
        return v.isArray() && v.size() == 1 && v[0]["roomid"] == Json::Value(roomId);
    }, timeoutMs, 20);
}

std::string addRoomFrame()
{
    Json::Value arg(Json::objectValue);
    arg["name"] = steps::kFixedRoomName;
    arg["room_icon"] = "a_0";
    arg["floor_id"] = "3";
    arg["room_pos"] = "10";
    return steps::hubFrame("*", "ADD_ROOM", arg, "NV_Config");
}

bool hasRoom(const Json::Value &home, const std::string &id)
{
    for (const Json::Value &r : home["rooms"])
        if (r["id"] == Json::Value(id))
            return r["name"] == Json::Value(steps::kFixedRoomName);
    return false;
}

TEST(FixedRoom, CreatedOnAFreshGatewayAndRecreatedWhenTheHubLosesIt)
{
    InventoryGateway g(steps::sampleHome(), false);
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;
    // The login synchronisation does not look at rooms.
    EXPECT_TRUE(gw.hub->requests("ADD_ROOM").empty());
    EXPECT_FALSE(gw.root.exists(steps::roomFilePath()));

    // The first room synchronisation lacks the fixed room: it is requested
    // and the hub's answer (room 2, the simulator's next id) is recorded.
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    Json::Value add = gw.hub->waitForRequest("ADD_ROOM", 10000);
    ASSERT_FALSE(add.isNull()) << g.error();
    EXPECT_EQ(addRoomFrame(), add["raw"].asString());
    ASSERT_TRUE(waitForRoomFile(gw, "2")) << gw.root.read(steps::roomFilePath()) << g.error();
    EXPECT_EQ(Json::Value(steps::kFixedRoomName), roomFileContent(gw)[0]["name"]);
    EXPECT_TRUE(hasRoom(gw.hub->home(), "2"));

    // A synchronisation that lists the room asks for nothing.
    int before = steps::lastSeq(gw);
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    ASSERT_TRUE(steps::hubBarrier(gw));
    EXPECT_TRUE(steps::requestsAfter(gw, "ADD_ROOM", before).empty());

    // One without it (the room was deleted on the hub): the room is created
    // again and the new id replaces the old one in the file.
    size_t logFrom = gw.daemon->stderrSize();
    Json::Value sync(Json::objectValue);
    sync["device_status"] = Json::Value(Json::arrayValue);
    sync["devices"] = Json::Value(Json::arrayValue);
    sync["rooms"].append(steps::sampleHome()["rooms"][0]);
    sync["central_ac_gws"] = Json::Value(Json::arrayValue);
    sync["central_ac_indoorunits"] = Json::Value(Json::arrayValue);
    Json::Value cmd(Json::objectValue);
    cmd["cmd"] = "sync_push";
    cmd["arg"] = sync;
    ASSERT_TRUE(gw.hub->command(cmd)["ok"].asBool());
    Json::Value again = gw.hub->waitForRequest("ADD_ROOM", 10000);
    ASSERT_FALSE(again.isNull()) << g.error();
    EXPECT_EQ(addRoomFrame(), again["raw"].asString());
    EXPECT_TRUE(gw.daemon->waitForLog("Marlo特定的房间被删除，开始重新创建，Pico重新进入才会显示.", 5000, logFrom));
    ASSERT_TRUE(waitForRoomFile(gw, "3")) << gw.root.read(steps::roomFilePath());

    // An "ADD_ROOM" nobody asked for (another client's room) is not recorded.
    ASSERT_TRUE(gw.hub->push("ADD_ROOM", "*", Json::Value(77))["ok"].asBool());
    ASSERT_TRUE(steps::hubBarrier(gw));
    EXPECT_TRUE(waitForRoomFile(gw, "3", 0));
}

TEST(FixedRoom, UnreadableRoomFileCreatesTheRoomAtLogin)
{
    InventoryGateway g(steps::sampleHome(), false);
    g.gw->root.write(steps::roomFilePath(), "");
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;
    Json::Value add = gw.hub->waitForRequest("ADD_ROOM", 10000);
    ASSERT_FALSE(add.isNull()) << g.error();
    EXPECT_EQ(addRoomFrame(), add["raw"].asString());
    EXPECT_TRUE(waitForRoomFile(gw, "2")) << g.error();
}

// ---------------------------------------------------------------------------
// Placement of the channels the hub has in no room

TEST(Placement, UnplacedChannelsOfTheSynchronisationGoToTheFixedRoom)
{
    InventoryGateway g;
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;

    auto frames = [](const std::vector<std::vector<std::string>> &rows) {
        std::vector<std::string> out;
        for (const std::vector<std::string> &p : rows)
            out.push_back(steps::hubFrame(p[0], "SETUP_NODE", setupArg(p[1], p[2], kFixedRoomId), "NV_Config"));
        return out;
    };
    // The first synchronisation builds the three-gang switch channel by
    // channel, and each new channel places every channel still without a
    // room (the record does not remember a placement); the motion sensor
    // once.
    std::vector<std::string> want = frames({
        {"14", "灯控1", "l_0"},
        {"14", "灯控1", "l_0"}, {"15", "灯控2", "l_0"},
        {"14", "灯控1", "l_0"}, {"15", "灯控2", "l_0"}, {"16", "灯控3", "l_0"},
        {"25", "人体传感器", "t_2"},
    });
    // The cloud connection's device-list query can start a second
    // synchronisation; when its request reached the hub before the
    // placements did, the hub still lists the channels without a room and
    // each of them places the whole switch again.
    const std::vector<std::string> again = frames({
        {"14", "灯控1", "l_0"}, {"15", "灯控2", "l_0"}, {"16", "灯控3", "l_0"},
        {"14", "灯控1", "l_0"}, {"15", "灯控2", "l_0"}, {"16", "灯控3", "l_0"},
        {"14", "灯控1", "l_0"}, {"15", "灯控2", "l_0"}, {"16", "灯控3", "l_0"},
        {"25", "人体传感器", "t_2"},
    });
    Json::Value setups = gw.hub->requests("SETUP_NODE");
    Json::Value syncs = gw.hub->requests("SYNC_INFO");
    ASSERT_FALSE(setups.empty());
    for (Json::ArrayIndex i = 1; i < syncs.size(); ++i)
        if (syncs[i]["seq"].asInt() < setups[0]["seq"].asInt())
            want.insert(want.end(), again.begin(), again.end());
    std::vector<std::string> got;
    for (const Json::Value &r : setups)
        got.push_back(r["raw"].asString());
    EXPECT_EQ(want, got) << g.error();

    // The hub now has them in the fixed room; channels in a room are left.
    Json::Value home = gw.hub->home();
    for (const Json::Value &dev : home["devices"])
        for (const Json::Value &ch : dev["channels"])
            EXPECT_NE(Json::Value("-1"), ch["room_id"]) << dev["mac"].asString();
    int before = steps::lastSeq(gw);
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    ASSERT_TRUE(steps::hubBarrier(gw));
    EXPECT_TRUE(steps::requestsAfter(gw, "SETUP_NODE", before).empty());
    EXPECT_TRUE(steps::requestsAfter(gw, "ADD_ROOM", before).empty());
}

// ---------------------------------------------------------------------------
// Cloud commands that cannot be read

struct BadCommand {
    const char *label;
    std::string payload;
};

std::string deepNesting(int levels)
{
    return "{\"data\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(CloudCommands, UnreadableCommandsAreDroppedAndTheGatewayGoesOn)
{
    const BadCommand cases[] = {
        {"not JSON", "Set_Zigbee_Net=1"},
        {"not an object", "[\"Set_Zigbee_Net\",\"1\"]"},
        {"truncated", "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"Set_Zigbee_Net\""},
        {"data as a string", "{\"data\":\"Set_Zigbee_Net\"}"},
        {"svcs not an array", "{\"data\":{\"devID\":\"\",\"svcs\":{\"cmds\":[{\"key\":\"Set_Zigbee_Net\",\"val\":\"1\"}]}}}"},
        {"empty svcs", "{\"data\":{\"devID\":\"\",\"svcs\":[]}}"},
        {"service not an object", "{\"data\":{\"devID\":\"\",\"svcs\":[\"Set_Zigbee_Net\"]}}"},
        {"cmds not an array", "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":\"Set_Zigbee_Net\"}]}}"},
        {"val a number", "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"Set_Zigbee_Net\",\"val\":1}]}]}}"},
        {"key missing", "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"val\":\"1\"}]}]}}"},
        {"devID an object", "{\"data\":{\"devID\":{\"sn\":\"\"},\"svcs\":[{\"sid\":\"x\"}]}}"},
        {"nested garbage", deepNesting(200)},
        {"nesting past any limit", deepNesting(100000)},
    };
    InventoryGateway g;
    ASSERT_TRUE(g.start()) << g.error();
    Gateway &gw = *g.gw;
    int before = steps::lastSeq(gw);
    const std::string wrongFormat = "Message format is wrong.primary msg is: ";
    const std::string notMatching = "Command is not match with our protocol";
    for (const BadCommand &c : cases) {
        SCOPED_TRACE(c.label);
        std::string log = gw.daemon->stderrText();
        int dropped = steps::countOf(log, wrongFormat) + steps::countOf(log, notMatching);
        ASSERT_EQ(0, gw.command(c.payload));
        int now = dropped;
        waitFor([&] {
            log = gw.daemon->stderrText();
            now = steps::countOf(log, wrongFormat) + steps::countOf(log, notMatching);
            return now != dropped;
        }, 10000, 20);
        EXPECT_EQ(dropped + 1, now) << "no drop line";
        ASSERT_TRUE(gw.daemon->running()) << g.error();
    }
    // An unparsable command is logged with the text it came as.
    EXPECT_EQ(1, gw.daemon->countLog(wrongFormat + "Set_Zigbee_Net=1"));

    // Nothing reached the hub, and a valid command still works.
    ASSERT_TRUE(steps::hubBarrier(gw));
    EXPECT_EQ(before, steps::lastSeq(gw));
    ASSERT_EQ(0, gw.command(text(setNetCommand("1"))));
    Json::Value ccuInfo = gw.hub->waitForRequest("GET_CCU_INFO", 10000);
    ASSERT_FALSE(ccuInfo.isNull()) << g.error();
    EXPECT_FALSE(gw.hub->waitForRequest("OPEN_NET_CHANNEL", 10000).isNull());
}

} // namespace
