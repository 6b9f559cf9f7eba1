// The alternate edition end to end, from the local network's side: the
// gateway announces itself, stays off the cloud until a client binds it over
// the bind listener, then connects with the identity the binding delivered
// (checked by the broker) and serves both of its command topics. Real
// SorelPellin, hub simulator on a real PostgreSQL database, real mosquitto,
// the bind client tool; everything on loopback.
#include "BindMessages.h"
#include "PellinGateway.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "SorelVersion.h"
#include "TestTime.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The announcement exactly as the gateway sends it.
std::string announcement(const PellinGateway &gw, const std::string &state)
{
    const char *ip = EH_ToolKit::GetLocalIP("NOT_SET");
    return "{\"ccu_id\":\"0123\",\"gw_id\":\"" + gw.gwId() + "\",\"gw_model_id\":\"SR-HB-M01\",\"ip\":\"" +
           std::string(ip ? ip : "") +
           "\",\"proto\":\"zigbee\",\"sr_version\":\"" SOREL_PELLIN_VERSION "\",\"state\":\"" + state +
           "\",\"version\":\"1.2\"}";
}



std::string stateOf(const std::string &datagram)
{
    Json::Value v;
    return EH::parseJson(datagram, v) && v.isObject() ? EH::textOf(v["state"]) : std::string("?");
}

} // namespace

TEST(DbPellinBinding, UnboundStartStaysOfflineUntilABindingThenConnectsWithTheDeliveredIdentity)
{
    PellinOptions o;
    o.heartbeatSeconds = 1;
    PellinGateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    // Unbound: announced as such, and no connection attempted.
    EXPECT_EQ(announcement(gw, "0"), gw.announcements->waitFor(0, 5000));
    EXPECT_EQ(1, gw.countLines("WARNING init mqtt sdk failed ")) << gw.log();
    // A hub report that a bound gateway would publish finds no connection.
    size_t from = gw.logSize();
    ASSERT_TRUE(gw.hub->setOnline("00:12:4B:00:1C:A1:B2:01", 1)["ok"].asBool());
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();
    EXPECT_TRUE(gw.hasLineWith("WARNING ", "No Connection build to MQ Server.", from)) << gw.log();
    EXPECT_TRUE(gw.gatewayConnectLines().empty()) << gw.broker->logText();
    EXPECT_TRUE(gw.published().empty());

    // The binding.
    const std::string C = "cid-4b1e-0007", N = "gw-south-wing";
    const size_t beforeBind = gw.announcements->count();
    ToolRun bind = gw.bind(C, N);
    ASSERT_EQ(0, bind.status) << bind.err << gw.log();
    EXPECT_EQ(bindReply(gw.gwId(), C, N, "0"), bind.out);
    EXPECT_EQ(bindState("1", C, N), gw.savedState());
    gw.useIdentity(C, N);

    // Connected as the delivered client id with the edition's account, which
    // the broker checked (its password holds $ ! # & *).
    ASSERT_TRUE(gw.waitForBrokerConnect(C)) << gw.broker->logText() << gw.log();
    EXPECT_NE(std::string::npos, gw.brokerConnectLine(C).find(std::string("u'") + PellinGateway::kCloudUser + "'"))
        << gw.brokerConnectLine(C);
    EXPECT_EQ(1u, gw.gatewayConnectLines().size());

    // The announcement on the heartbeat topic, without a line end, and only
    // after both topics were subscribed.
    std::vector<MqttMessage> hello = gw.cloud->waitFor(
        [&](const MqttMessage &m) {
            return m.topic == gw.P() + "/heartbeat" && !m.payload.empty() && m.payload.back() != '\n';
        },
        1,
        scaledMs(10000));
    ASSERT_EQ(1u, hello.size()) << gw.log();
    EXPECT_EQ("{\"gw_id\":\"" + gw.gwId() + "\"}", hello[0].payload);
    const std::string blog = gw.broker->logText();
    const size_t subscribe = blog.find("Received SUBSCRIBE from " + C);
    const size_t firstPublish = blog.find("Received PUBLISH from " + C + " (d0, q0, r0, m0, '" + gw.P() +
                                          "/heartbeat', ... (" + std::to_string(hello[0].payload.size()) + " bytes))");
    ASSERT_NE(std::string::npos, subscribe) << blog;
    ASSERT_NE(std::string::npos, firstPublish) << blog;
    EXPECT_LT(subscribe, firstPublish) << blog;
    EXPECT_NE(std::string::npos, blog.find(gw.S() + "/publishstate (QoS 0)", subscribe)) << blog;
    EXPECT_NE(std::string::npos, blog.find(gw.S() + "/commands (QoS 0)", subscribe)) << blog;

    // Both subscriptions are served: a state query gets the report, a
    // command reaches the hub.
    ASSERT_EQ(0, gw.publish("/publishstate", "{}"));
    EXPECT_EQ(1u, gw.waitOn("/devices", 1).size()) << gw.log();
    EXPECT_TRUE(gw.commandBarrier()) << gw.log();

    // Heartbeats, one a second here, each the compact object with its line
    // end.
    const std::string beat = "{\"gw_id\":\"" + gw.gwId() + "\"}\n";
    std::vector<MqttMessage> beats = gw.cloud->waitFor(
        [&](const MqttMessage &m) { return m.topic == gw.P() + "/heartbeat" && m.payload == beat; }, 2,
        scaledMs(10000));
    EXPECT_EQ(2u, beats.size()) << gw.log();

    // The announcements say "bound" from the binding on; one built while the
    // state file was being written may still say "0".
    ASSERT_FALSE(gw.announcements->waitFor(beforeBind + 2, 10000).empty());
    std::vector<std::string> after = gw.announcements->datagrams();
    for (size_t i = beforeBind + 1; i < after.size(); ++i)
        EXPECT_EQ(announcement(gw, "1"), after[i]) << "announcement " << i;
    for (size_t i = 0; i < beforeBind; ++i)
        EXPECT_EQ("0", stateOf(after[i])) << "announcement " << i;

    // Bound once: a further request is answered "already bound" and changes
    // nothing, not even for the same client.
    ToolRun again = gw.bind("cid-other", "gw-other");
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_EQ(bindReply(gw.gwId(), "cid-other", "gw-other", "1"), again.out);
    EXPECT_EQ(bindState("1", C, N), gw.savedState());
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_EQ(1u, gw.gatewayConnectLines().size()) << gw.broker->logText();

    // The will: the broker tells the cloud when the gateway vanishes.
    gw.daemon->signal(SIGKILL);
    std::vector<MqttMessage> will = gw.cloud->waitFor(
        [&](const MqttMessage &m) { return m.topic == gw.P() + "/heartbeat" && m.payload == "offline"; }, 1,
        scaledMs(10000));
    EXPECT_EQ(1u, will.size());
}

TEST(DbPellinBinding, BoundStartConnectsFromTheSavedStateWithoutABinding)
{
    PellinOptions o;
    o.bound = true;
    o.clientId = "cid-saved-31";
    o.deviceName = "gw-attic";
    PellinGateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    // settle() waits for the announcement on jTprOS236440/out/gw-attic/heartbeat.
    ASSERT_TRUE(gw.settle()) << gw.error();

    ASSERT_EQ(1u, gw.gatewayConnectLines().size()) << gw.broker->logText();
    EXPECT_NE(std::string::npos, gw.brokerConnectLine("cid-saved-31").find(std::string("u'") + PellinGateway::kCloudUser + "'"))
        << gw.broker->logText();
    EXPECT_EQ(0, gw.countLines("WARNING init mqtt sdk failed ")) << gw.log();
    EXPECT_EQ(announcement(gw, "1"), gw.announcements->waitFor(0, 5000));
    EXPECT_TRUE(gw.commandBarrier()) << gw.log();

    // A binding attempt by someone else is answered "already bound".
    ToolRun bind = gw.bind("cid-intruder", "gw-intruder");
    ASSERT_EQ(0, bind.status) << bind.err;
    EXPECT_EQ(bindReply(gw.gwId(), "cid-intruder", "gw-intruder", "1"), bind.out);
    EXPECT_EQ(bindState("1", "cid-saved-31", "gw-attic"), gw.savedState());
    ASSERT_TRUE(gw.commandBarrier()) << gw.log();
    EXPECT_EQ(1u, gw.gatewayConnectLines().size()) << gw.broker->logText();
}

TEST(DbPellinBinding, TheDiscoveredGatewayRefusesNamesThatAreNoSingleTopicLevel)
{
    PellinOptions o;
    o.listenAnnouncements = false; // the bind client listens instead
    PellinGateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    // The app learns the gateway id from the announcement.
    ToolRun found = gw.bindTool({"--discover", "--announce-port", std::to_string(gw.announcePort), "--print-gw-id",
                                 "--timeout", "10"});
    ASSERT_EQ(0, found.status) << found.err;
    ASSERT_EQ(gw.gwId() + "\n", found.out);
    const std::string id = found.out.substr(0, found.out.size() - 1);

    // A device name becomes a topic level: level separators and wildcards
    // would put the gateway's topics elsewhere or subscribe it to others'.
    const std::vector<std::string> names = {"gw/kitchen", "gw+kitchen", "gw#kitchen", "#"};
    for (const std::string &name : names) {
        size_t from = gw.logSize();
        ToolRun r = gw.bind("cid-ok", name, id);
        EXPECT_EQ(3, r.status) << name << ": " << r.out << r.err;
        EXPECT_EQ("", r.out) << name;
        EXPECT_EQ(bindState("0", "", ""), gw.savedState()) << name;
        // The reply can come before the log writer has written the line.
        EXPECT_TRUE(waitFor([&] { return gw.hasLineWith("WARNING ", "\"device_name\":\"" + name + "\"", from); },
                            scaledMs(5000), 20))
            << name << "\n" << gw.log();
    }
    // Neither binds a request for another gateway, nor one that is no JSON
    // object.
    ToolRun other = gw.bind("cid-ok", "gw-kitchen", "02FC0000FFFF");
    ASSERT_EQ(0, other.status) << other.err;
    EXPECT_EQ(bindReply("02FC0000FFFF", "cid-ok", "gw-kitchen", "3"), other.out);
    for (const std::string &raw : {std::string("bind me"), std::string("[\"" + id + "\"]")}) {
        ToolRun r = gw.bindRaw(raw);
        EXPECT_EQ(3, r.status) << raw << ": " << r.out << r.err;
    }
    EXPECT_EQ(bindState("0", "", ""), gw.savedState());
    EXPECT_TRUE(gw.gatewayConnectLines().empty()) << gw.broker->logText();
    EXPECT_EQ(1, gw.countLines("WARNING init mqtt sdk failed ")) << gw.log();

    // The listener still binds a usable name.
    ToolRun ok = gw.bind("cid-ok", "gw-kitchen", id);
    ASSERT_EQ(0, ok.status) << ok.err;
    EXPECT_EQ(bindReply(id, "cid-ok", "gw-kitchen", "0"), ok.out);
    gw.useIdentity("cid-ok", "gw-kitchen");
    EXPECT_TRUE(gw.waitForBrokerConnect("cid-ok")) << gw.log();
    EXPECT_EQ(1u, gw.waitOn("/heartbeat", 1).size()) << gw.log();
}

TEST(DbPellinBinding, ASavedBindingThatCannotBeUsedKeepsTheGatewayOfflineAndSaysWhereAndWhy)
{
    PellinGateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    const std::string path = gw.root.file(PellinGateway::stateFilePath());
    auto bound = [](const std::string &clientId, const std::string &deviceName) {
        return EH::toStyled(bindState("1", clientId, deviceName));
    };
    struct Row {
        const char *what;
        std::string file; // the saved state, as written
        std::vector<std::string> reasons; // one line each, in field order
    };
    const Row rows[] = {
        {"client id a wildcard", bound("#", "gw-north"), {"\"client_id\" holds '#', a topic wildcard, at byte 0"}},
        {"device name of two levels with a wildcard", bound("cid-1", "a/+"),
         {"\"device_name\" holds '/', the topic level separator, at byte 1"}},
        {"device name of 10,000 bytes", bound("cid-1", std::string(10000, 'n')),
         {"\"device_name\" is 10000 bytes long, more than 128"}},
        {"device name not UTF-8", "{\"result\":\"1\",\"client_id\":\"cid-1\",\"device_name\":\"gw-\xC3\x28x\"}",
         {"\"device_name\" is not well-formed UTF-8 at byte 3"}},
        {"device name with a line end", "{\"result\":\"1\",\"client_id\":\"cid-1\",\"device_name\":\"gw\\nx\"}",
         {"\"device_name\" holds a control character at byte 2"}},
        {"both unusable", "{\"result\":\"1\",\"client_id\":\"\",\"device_name\":7}",
         {"\"client_id\" is empty", "\"device_name\" is not a text"}},
        {"client id missing", "{\"result\":\"1\",\"device_name\":\"gw-north\"}", {"\"client_id\" is missing or null"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        gw.daemon->kill();
        gw.root.write(PellinGateway::stateFilePath(), r.file);
        ASSERT_TRUE(gw.restart()) << gw.error();
        const std::string first = "WARNING saved binding in " + path + " is unusable: " + r.reasons[0] + ".";
        ASSERT_TRUE(gw.waitForLine(first, 10000)) << gw.log().substr(0, 20000);
        // The fixed line once, then each reason once, in field order (other
        // threads' lines may come between).
        std::vector<std::string> lines = gw.logLines();
        EXPECT_EQ(1, gw.countLines("WARNING init mqtt sdk failed "));
        auto at = std::find(lines.begin(), lines.end(), "WARNING init mqtt sdk failed ");
        for (const std::string &reason : r.reasons) {
            const std::string line = "WARNING saved binding in " + path + " is unusable: " + reason + ".";
            EXPECT_EQ(1, gw.countLines(line)) << line;
            at = std::find(at, lines.end(), line);
            EXPECT_NE(lines.end(), at) << "not after the fixed line: " << line;
        }
        EXPECT_EQ(0, gw.countLines("ERROR   init mqtt sdk failed."));
        // The file is left as it was, and nothing connects.
        EXPECT_EQ(r.file, gw.root.read(PellinGateway::stateFilePath()));
        EXPECT_TRUE(gw.gatewayConnectLines().empty()) << gw.broker->logText();
        EXPECT_TRUE(gw.daemon->running());
    }
}

// The bind state is a FIFO: it once held the start in open() for ever. Now
// every reader names it and treats it as missing: the gateway starts,
// announces an empty state and waits unbound, off the cloud.
TEST(DbPellinBinding, AFifoAsTheBindStateIsReportedAndTheGatewayStartsAsWithoutOne)
{
    const char kFifo[] = "/home/nv/Vela/config/bindstate.fifo";
    PellinOptions o;
    o.settings["connect_state_file"] = kFifo;
    PellinGateway gw(o);
    const std::string path = gw.root.file(kFifo);
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)) << std::strerror(errno);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    EXPECT_EQ(announcement(gw, ""), gw.announcements->waitFor(0, 5000));
    EXPECT_GE(gw.countLines("WARNING open dev info file:" + path + " failed."), 1) << gw.log();
    EXPECT_GE(gw.countLines("WARNING state file:" + path + " cannot be read: not a regular file (a FIFO)."), 1)
        << gw.log();
    EXPECT_EQ(1, gw.countLines("WARNING init mqtt sdk failed ")) << gw.log();
    EXPECT_TRUE(gw.gatewayConnectLines().empty()) << gw.broker->logText();
}
