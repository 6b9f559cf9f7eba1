// The real daemon between the hub simulator and a real broker: permit-join,
// registration of joined devices, online and offline pushes, the fixed room,
// automatic placement, and cloud commands that cannot be read.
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

} // namespace
