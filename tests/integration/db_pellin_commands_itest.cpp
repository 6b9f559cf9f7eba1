// The alternate edition's cloud commands end to end: the methods on the
// command topic and the state query topic of a bound SorelPellin, with the
// hub simulator mirroring the sample home into a real PostgreSQL database
// (the daemon asks it for the Zigbee gateway's node and for joining
// devices' products) and a real broker.
#include "WaitFor.h"
#include "PellinGateway.h"

#include "TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

namespace {

const char kSwitchMac[] = "00:12:4B:00:1C:A1:B2:01";
const char kSwitchSn[] = "00124B001CA1B201";

PellinOptions boundOptions()
{
    PellinOptions o;
    o.bound = true;
    o.clientId = "cid-9c0d-22";
    o.deviceName = "gw-hall";
    return o;
}

// The sample home as the gateway reports it: every device it holds in
// ascending sn, each with its cloud device type, its online state as the
// hub's device list gave it, and the state items of its model.
std::string sampleReport(const std::string &gw)
{
    const char *devices[] = {
        R"({"dev_id":"00124B001CA1B201","dev_type":"400100","field":{"switch1":"1"},"online":true})",
        R"({"dev_id":"00124B001CA1B202","dev_type":"400200","field":{"switch1":"0","switch2":"1"},"online":true})",
        R"({"dev_id":"00124B001CA1B203","dev_type":"400300","field":{"switch1":"1","switch2":"0","switch3":"0"},"online":true})",
        R"({"dev_id":"00124B001CA1B204","dev_type":"400201","field":{"switch1":"0","switch2":"0"},"online":true})",
        R"({"dev_id":"00124B001CA1B205","dev_type":"410100","field":{"mode1":"1"},"online":true})",
        R"({"dev_id":"00124B001CA1B206","dev_type":"410200","field":{"mode1":"0","mode2":"2"},"online":true})",
        R"({"dev_id":"00124B001CA1B207","dev_type":"420100","field":{"KeyValue":"switch0"},"online":true})",
        R"({"dev_id":"00124B001CA1B208","dev_type":"430100","field":{"Brightness":"80","On":"1"},"online":true})",
        R"({"dev_id":"00124B001CA1B209","dev_type":"440100","field":{"alarm":"2","battery":"100"},"online":true})",
        R"({"dev_id":"00124B001CA1B20A","dev_type":"440200","field":{"alarm":"0","battery":"85"},"online":true})",
        R"({"dev_id":"00124B001CA1B20B","dev_type":"440300","field":{"Sound":"0","alarm":"0","battery":"100","power_style":"1"},"online":true})",
        R"({"dev_id":"00124B001CA1B20C","dev_type":"440400","field":{"alarm":"0","battery":"95"},"online":true})",
        R"({"dev_id":"00124B001CA1B20D","dev_type":"440500","field":{"alarm":"0","battery":"70"},"online":false})",
        R"({"dev_id":"00124B001CA1B20E","dev_type":"450100","field":{"Current_Temperature":"255","On":"1","Pattern":"1","Temperature":"260","Time_AutoOff":"0","Wind_num":"0"},"online":true})",
        R"({"dev_id":"00124B001CA1B20F","dev_type":"450101","field":{"Current_Temperature":"270","On":"0","Pattern":"2","Temperature":"245","Time_AutoOff":"90","Wind_num":"2"},"online":true})",
        R"({"dev_id":"00124B001CA1B210","dev_type":"450200","field":{"Current_Temperature":"235","LeftTime_FilterElement":"2800","Mode":"1","On":"1","Time_AutoOff":"0","Wind_num":"2"},"online":true})",
        R"({"dev_id":"00124B001CA1B211","dev_type":"450300","field":{"Current_Temperature":"205","Mode":"0","On":"1","Temperature":"220"},"online":true})",
        R"({"dev_id":"00124B001CA1B212","dev_type":"450301","field":{"Current_Temperature":"170","Mode":"1","On":"0","Temperature":"180"},"online":true})",
        R"({"dev_id":"00124B001CA1B213","dev_type":"450400","field":{"deviceList":[]},"online":true})",
    };
    std::string list;
    for (const char *d : devices)
        list += (list.empty() ? "" : ",") + std::string(d);
    return "{\"device_list\":[" + list + "],\"gw_id\":\"" + gw + "\"}\n";
}

// Asks for the report and returns it (empty on time-out).
std::string report(PellinGateway &gw)
{
    size_t before = gw.cloud->messagesOn(gw.P() + "/devices").size();
    if (gw.publish("/publishstate", "{}") != 0)
        return std::string();
    std::vector<MqttMessage> got = gw.waitOn("/devices", before + 1);
    return got.size() > before ? got[before].payload : std::string();
}

std::vector<std::string> opcodes(const std::vector<Json::Value> &requests)
{
    std::vector<std::string> out;
    for (const Json::Value &r : requests)
        out.push_back(r["opcode"].asString());
    return out;
}

// Requests recorded after `after`, without the network closing that
// commandBarrier() adds last.
std::vector<std::string> requestsBeforeBarrier(PellinGateway &gw, int after)
{
    std::vector<std::string> ops = opcodes(gw.requestsAfter(after));
    if (!ops.empty() && ops.back() == "CLOSE_NET_CHANNEL")
        ops.pop_back();
    return ops;
}

} // namespace

TEST(DbPellinCommands, StateQueryReportsEveryDeviceTheGatewayHolds)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    EXPECT_EQ(sampleReport(gw.gwId()), report(gw)) << gw.log();

    // The report is read from the records as they are now: a switched
    // gang and an offline device show in the next one.
    ASSERT_TRUE(gw.hub->push("SWITCH", "13", Json::Value("OFF"))["ok"].asBool());
    ASSERT_TRUE(gw.hub->setOnline(kSwitchMac, 2)["ok"].asBool());
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();
    std::string want = sampleReport(gw.gwId());
    auto replace = [&want](const std::string &from, const std::string &to) {
        size_t p = want.find(from);
        ASSERT_NE(std::string::npos, p) << from;
        want.replace(p, from.size(), to);
    };
    replace(R"("field":{"switch1":"0","switch2":"1"})", R"("field":{"switch1":"0","switch2":"0"})");
    replace(R"("field":{"switch1":"1"},"online":true)", R"("field":{"switch1":"1"},"online":false)");
    EXPECT_EQ(want, report(gw));
}

TEST(DbPellinCommands, JoinMethodsOpenAndCloseTheNetworkAtTheZigbeeGatewaysNodeFromTheDatabase)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    // Opened at once at the Z3 gateway's node (1 in the sample home): no
    // gateway query to the hub first.
    int seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(R"({"method":"enable_join_gw"})"));
    Json::Value open = gw.waitRequest("OPEN_NET_CHANNEL", seq);
    ASSERT_FALSE(open.isNull()) << gw.log();
    EXPECT_EQ("1", open["nodeid"].asString());
    EXPECT_EQ(Json::Value("*"), open["msg"]["arg"]);
    EXPECT_EQ("NV_Server", open["msg"]["requester"].asString());
    EXPECT_EQ(std::vector<std::string>{"OPEN_NET_CHANNEL"}, opcodes(gw.requestsAfter(seq))) << gw.log();
    // The hub's answer opens the gateway's side too.
    ASSERT_TRUE(gw.waitReceived("OPEN_NET_CHANNEL", 1)) << gw.log();
    ASSERT_TRUE(gw.hub->home()["net_open"].asBool());

    // A switch joins. The hub announces a product the catalogue does not
    // know; the gateway takes the product from the hub's database instead
    // and registers the device as the one-gang switch it is.
    gw.cloud->clear();
    seq = gw.lastSeq();
    Json::Value join(Json::objectValue);
    join["mac"] = "00:12:4B:00:1C:A1:B2:81";
    join["announce_product_id"] = 4001;
    ASSERT_TRUE(gw.hub->join(join)["ok"].asBool());
    Json::Value close = gw.waitRequest("CLOSE_NET_CHANNEL", seq);
    ASSERT_FALSE(close.isNull()) << gw.log();
    EXPECT_EQ("1", close["nodeid"].asString());
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();
    EXPECT_EQ(std::vector<std::string>{"/devicejoined {\"dev_id\":\"00124B001CA1B281\",\"dev_model_id\":\"400100\","
                                       "\"dev_type\":\"APAK02\",\"gw_id\":\"" + gw.gwId() + "\"}\n"},
              gw.publishedLines());

    // The joined switch is held like the others: its reports reach the
    // cloud.
    gw.cloud->clear();
    ASSERT_TRUE(gw.hub->push("SWITCH", std::to_string(81), Json::Value("ON"))["ok"].asBool());
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();
    EXPECT_EQ(std::vector<std::string>{"/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B001CA1B281\","
                                       "\"dev_type\":\"APAK02\",\"gw_id\":\"" + gw.gwId() +
                                       "\",\"state\":{\"State\":\"1\"}}\n"},
              gw.publishedLines());

    // Closing.
    seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(R"({"method":"disable_join_gw"})"));
    close = gw.waitRequest("CLOSE_NET_CHANNEL", seq);
    ASSERT_FALSE(close.isNull()) << gw.log();
    EXPECT_EQ("1", close["nodeid"].asString());

    // The node is read from the database for every command. (The simulator
    // rewrites its tables on every change of its home, so nothing here may
    // change the home any more.)
    gw.db.exec("UPDATE all_node_config SET id = 7 WHERE operate_id = 2501");
    seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(R"({"method":"enable_join_gw"})"));
    open = gw.waitRequest("OPEN_NET_CHANNEL", seq);
    ASSERT_FALSE(open.isNull()) << gw.log();
    EXPECT_EQ("7", open["nodeid"].asString());

    // Without a Zigbee gateway in the hub nothing is sent.
    gw.db.exec("DELETE FROM all_gw_config WHERE gw_type = 6");
    seq = gw.lastSeq();
    size_t from = gw.logSize();
    ASSERT_EQ(0, gw.command(R"({"method":"enable_join_gw"})"));
    ASSERT_TRUE(gw.waitForLine("WARNING 未有Z3网关，主机不支持使用.", 10000, from)) << gw.log();
    EXPECT_TRUE(gw.requestsAfter(seq).empty());
    EXPECT_TRUE(gw.daemon->running());
}

TEST(DbPellinCommands, DeleteDeviceGoesToTheHubPacedAndIsConfirmedOnce)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    const std::string removed = "/deviceremove {\"dev_id\":\"%\",\"gw_id\":\"" + gw.gwId() + "\"}\n";
    auto removal = [&removed](const std::string &sn) {
        std::string s = removed;
        return s.replace(s.find('%'), 1, sn);
    };

    // One device: the hub is asked to delete it by mac, the cloud gets the
    // confirmation, and the hub's own deletion report that follows is not
    // passed on as a second message.
    int seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(std::string(R"({"method":"delete_device","dev_id":")") + kSwitchSn + "\"}"));
    Json::Value del = gw.waitRequest("DEL_DEVICE", seq);
    ASSERT_FALSE(del.isNull()) << gw.log();
    EXPECT_EQ("*", del["nodeid"].asString());
    EXPECT_EQ("NV_Server", del["msg"]["requester"].asString());
    Json::Value mac(Json::objectValue);
    mac["mac"] = kSwitchMac;
    EXPECT_EQ(mac, PellinGateway::argOf(del));
    ASSERT_TRUE(gw.waitReceived("DEL_DEV", 1)) << gw.log(); // the simulator's own report
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();
    EXPECT_EQ(std::vector<std::string>{removal(kSwitchSn)}, gw.publishedLines());

    // Two in a row: the second request leaves no sooner than the pacing
    // allows.
    gw.cloud->clear();
    seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(R"({"method":"delete_device","dev_id":"00124B001CA1B202"})"));
    ASSERT_EQ(0, gw.command(R"({"method":"delete_device","dev_id":"00124B001CA1B203"})"));
    Json::Value first = gw.waitRequest("DEL_DEVICE", seq);
    ASSERT_FALSE(first.isNull()) << gw.log();
    ASSERT_FALSE(gw.waitRequest("DEL_DEVICE", first["seq"].asInt()).isNull()) << gw.log();
    std::vector<std::string> macs;
    for (const Json::Value &r : gw.requestsAfter(seq, "DEL_DEVICE"))
        macs.push_back(PellinGateway::argOf(r)["mac"].asString());
    EXPECT_EQ((std::vector<std::string>{"00:12:4B:00:1C:A1:B2:02", "00:12:4B:00:1C:A1:B2:03"}), macs);
    // The hub has both requests; the log writer may not have written the
    // second's line yet.
    std::vector<double> t;
    waitFor([&] { return (t = gw.hubWriteTimes("DEL_DEVICE")).size() >= 3; }, scaledMs(5000), 20);
    ASSERT_EQ(3u, t.size()) << gw.log();
    EXPECT_GT(t[2] - t[1], 0.1) << "paced hub requests 100 ms apart or more";
    ASSERT_TRUE(gw.waitReceived("DEL_DEV", 3)) << gw.log();
    ASSERT_TRUE(gw.cloudBarrier()) << gw.log();
    EXPECT_EQ((std::vector<std::string>{removal("00124B001CA1B202"), removal("00124B001CA1B203")}),
              gw.publishedLines());

    // A device the gateway does not hold: nothing to the hub or the cloud.
    gw.cloud->clear();
    seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(R"({"method":"delete_device","dev_id":"00124B00FFFFFFFF"})"));
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_TRUE(requestsBeforeBarrier(gw, seq).empty());
    EXPECT_TRUE(gw.publishedLines().empty()) << ::testing::PrintToString(gw.publishedLines());

    // The removed devices are gone from the report.
    std::string r = report(gw);
    ASSERT_FALSE(r.empty());
    for (const char *sn : {kSwitchSn, "00124B001CA1B202", "00124B001CA1B203"})
        EXPECT_EQ(std::string::npos, r.find(sn)) << sn;
    EXPECT_NE(std::string::npos, r.find("00124B001CA1B204"));
}

TEST(DbPellinCommands, ControlDeviceIsAcceptedAndNothingReachesTheHub)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    const std::string cmd = std::string(R"({"method":"control_device","dev_id":")") + kSwitchSn +
                            R"(","dev_ep_id":1,"cmd_type":2,"cmd":{"State":"0"}})";
    int seq = gw.lastSeq();
    size_t from = gw.logSize();
    ASSERT_EQ(0, gw.command(cmd));
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_TRUE(gw.hasLineWith("INFO    ", "onCloudMsgRecv is: " + cmd, from)) << gw.log();
    EXPECT_FALSE(gw.hasLineWith("WARNING ", cmd, from)) << gw.log();
    EXPECT_TRUE(requestsBeforeBarrier(gw, seq).empty());
    EXPECT_TRUE(gw.publishedLines().empty()) << ::testing::PrintToString(gw.publishedLines());
    // The switch's state is untouched: still on in the report.
    EXPECT_NE(std::string::npos, report(gw).find(R"({"dev_id":"00124B001CA1B201","dev_type":"400100","field":{"switch1":"1"})"));
}

TEST(DbPellinCommands, MalformedCommandsAreLoggedAndIgnored)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    struct Case {
        const char *what;
        std::string payload;
        // The warning line, or empty when any warning naming the payload
        // does.
        std::string line;
    };
    const std::vector<Case> cases = {
        {"not JSON", "enable_join_gw", ""},
        {"cut short", R"({"method":"enable_join_gw")", ""},
        {"an array", R"(["enable_join_gw"])", ""},
        {"a string", R"("enable_join_gw")", ""},
        {"no method", R"({"dev_id":"00124B001CA1B201"})", ""},
        {"method a number", R"({"method":7})", ""},
        {"method an array", R"({"method":["enable_join_gw"]})", ""},
        {"unknown method", R"({"method":"reboot_gateway"})", "WARNING recv unknown payload:reboot_gateway."},
        {"method of another case", R"({"method":"ENABLE_JOIN_GW"})", "WARNING recv unknown payload:ENABLE_JOIN_GW."},
        {"delete_device, dev_id a number", R"({"method":"delete_device","dev_id":1234})", ""},
        {"delete_device without dev_id", R"({"method":"delete_device"})", ""},
        {"control_device, dev_ep_id a string",
         R"({"method":"control_device","dev_id":"00124B001CA1B201","dev_ep_id":"1","cmd_type":2,"cmd":{}})", ""},
        {"control_device, cmd_type missing",
         R"({"method":"control_device","dev_id":"00124B001CA1B201","dev_ep_id":1,"cmd":{}})", ""},
        {"unbind_gateway, device_name a number",
         R"({"method":"unbind_gateway","device_name":5,"client_id":"cid-9c0d-22"})", ""},
    };
    int seq = gw.lastSeq();
    for (const Case &c : cases) {
        size_t from = gw.logSize();
        ASSERT_EQ(0, gw.command(c.payload)) << c.what;
        if (c.line.empty()) {
            bool logged = waitFor([&] { return gw.hasLineWith("WARNING ", c.payload, from); }, scaledMs(10000), 20);
            EXPECT_TRUE(logged) << c.what << "\n" << gw.log();
        } else {
            EXPECT_TRUE(gw.waitForLine(c.line, 10000, from)) << c.what << "\n" << gw.log();
        }
    }
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_TRUE(requestsBeforeBarrier(gw, seq).empty()) << ::testing::PrintToString(requestsBeforeBarrier(gw, seq));
    EXPECT_TRUE(gw.publishedLines().empty()) << ::testing::PrintToString(gw.publishedLines());
    EXPECT_EQ(sampleReport(gw.gwId()), report(gw)) << "the model was changed";

    // Still working: a valid command afterwards is carried out.
    seq = gw.lastSeq();
    ASSERT_EQ(0, gw.command(R"({"method":"enable_join_gw"})"));
    EXPECT_FALSE(gw.waitRequest("OPEN_NET_CHANNEL", seq).isNull()) << gw.log();
}

TEST(DbPellinCommands, OnlyTheGatewaysOwnTwoTopicsReachIt)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    // Another level under the gateway's namespace, another gateway's command
    // topic, and the gateway's own publishing side: none is subscribed.
    int seq = gw.lastSeq();
    size_t from = gw.logSize();
    ASSERT_EQ(0, gw.publish("/other", R"({"method":"enable_join_gw"})"));
    ASSERT_EQ(0, gw.cloud->publish(PellinGateway::subTopic("gw-hall-2") + "/commands", R"({"method":"enable_join_gw"})"));
    ASSERT_EQ(0, gw.cloud->publish(gw.P() + "/commands", R"({"method":"enable_join_gw"})"));
    ASSERT_EQ(0, gw.publish("/commands/extra", R"({"method":"enable_join_gw"})"));
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_TRUE(requestsBeforeBarrier(gw, seq).empty()) << gw.log();
    EXPECT_EQ(1, gw.daemon->countLog("onCloudMsgRecv is:", from)) << "only the barrier's command\n" << gw.log();
    EXPECT_EQ(0, gw.daemon->countLog("recv unknown Topic", from));
}
