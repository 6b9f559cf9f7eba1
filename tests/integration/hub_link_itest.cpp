// The hub link of the real daemon against the hub simulator: login and
// synchronisation, a broken link, a refused login, no hub at all, and
// malformed input from the hub. The cloud side is pointed at a closed port so
// that only the hub link sends the device-list query.
#include "WaitFor.h"
#include "EH_Client.h"
#include "Gateway.h"
#include "gateway_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Deadline for what the daemon does next: generous, since its logging can
// stall for seconds on a busy machine (the system log falls back to the
// console).
const int kWait = 20000;

const char kLogin[] = "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"nv_gateway\","
                      "\"password\":\"Tq4mVx8nLp\"},\"requester\":\"EH_Server\"}$";
const char kDeviceListQuery[] = "!{\"arg\":{\"conditions\":[{\"condition_arg\":[],\"condition_type\":\"dev_list\"}]},"
                                "\"nodeid\":\"*\",\"opcode\":\"GET_ZIGBEE_DEVS_HW_INFO\",\"requester\":\"NV_Config\"}$";
const char kSyncInfo[] = "!{\"arg\":\"*\",\"nodeid\":\"*\",\"opcode\":\"SYNC_INFO\",\"requester\":\"NV_Config\"}$";

GatewayOptions hubOnly()
{
    GatewayOptions o;
    o.waitReady = false;
    o.settings["cloud_broker"] = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    return o;
}

std::string rawOf(const Json::Value &req)
{
    return req.isNull() ? std::string("<none>") : req["raw"].asString();
}

// Frames recorded so far on connection conn, by opcode in order.
std::vector<std::string> opcodes(HubSim &hub, const Json::Value &conn)
{
    std::vector<std::string> out;
    for (const Json::Value &r : hub.requests())
        if (r["conn"] == conn)
            out.push_back(r["opcode"].asString());
    return out;
}

// The part of the adapter's receive line that names an opcode.
std::string handled(const std::string &opcode)
{
    return "   opcode:" + opcode + " \n";
}

// Expects a fresh login: LC_LOGIN first, then the device-list query, then,
// after its reply, SYNC_INFO. Requests must have been cleared before.
void expectLoginAndSync(HubSim &hub, Daemon &daemon)
{
    Json::Value sync = hub.waitForRequest("SYNC_INFO", kWait);
    ASSERT_FALSE(sync.isNull()) << daemon.stderrText();
    EXPECT_EQ(kSyncInfo, rawOf(sync));
    // Only the new connection counts: frames the daemon wrote on the old one
    // just before the hub closed it (room placement after the previous
    // synchronisation) may be read by the hub after the list was cleared.
    Json::Value all(Json::arrayValue);
    for (const Json::Value &r : hub.requests())
        if (r["conn"] == sync["conn"])
            all.append(r);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(kLogin, all[0]["raw"].asString());
    EXPECT_EQ(kDeviceListQuery, all[1]["raw"].asString());
    // One query per login; SYNC_INFO follows it.
    int queries = 0;
    for (const Json::Value &r : all) {
        if (r["opcode"].asString() == "GET_ZIGBEE_DEVS_HW_INFO") {
            ++queries;
            EXPECT_LT(r["seq"].asInt(), sync["seq"].asInt());
        }
    }
    EXPECT_EQ(1, queries);
}

} // namespace

TEST(HubLink, LoginThenDeviceListThenSyncInfo)
{
    Gateway gw(hubOnly());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.hub->waitForLogin(kWait)) << gw.daemon->stderrText();
    expectLoginAndSync(*gw.hub, *gw.daemon);
    EXPECT_TRUE(gw.daemon->waitForLog("ccu client status:WORKING", kWait));
    // The password never reaches the log.
    EXPECT_EQ(std::string::npos, gw.daemon->stderrText().find("Tq4mVx8nLp"));
}

// Each login starts a new synchronisation: the flags are reset per login.
TEST(HubLink, LinkClosedByHubLogsInAndSynchronisesAgain)
{
    Gateway gw(hubOnly());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.hub->waitForLogin(kWait));
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull()) << gw.daemon->stderrText();

    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE("login " + std::to_string(round));
        gw.hub->clearRequests();
        size_t from = gw.daemon->stderrSize();
        Json::Value closed = gw.hub->closeConnection();
        ASSERT_TRUE(closed["ok"].asBool()) << closed.toStyledString();
        EXPECT_TRUE(gw.daemon->waitForLog("ccu client status:LINK_BROKEN", kWait, from));
        ASSERT_TRUE(gw.hub->waitForLogin(kWait, round)) << gw.daemon->stderrText().substr(from);
        expectLoginAndSync(*gw.hub, *gw.daemon);
    }
}

// The client does not wait for the login reply: a refusal finds it WORKING
// and reaches the adapter like any other message.
TEST(HubLink, RefusedLoginStaysWorkingAndReachesTheHandler)
{
    Gateway gw(hubOnly());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.hub->waitForLogin(kWait));
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());

    ASSERT_TRUE(gw.hub->refuseNextLogin(false)["ok"].asBool());
    gw.hub->clearRequests();
    size_t from = gw.daemon->stderrSize();
    ASSERT_TRUE(gw.hub->closeConnection()["ok"].asBool());

    EXPECT_TRUE(gw.daemon->waitForLog("SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:failed\n"
                                      "   opcode:LC_LOGIN \n",
                                      kWait, from))
        << gw.daemon->stderrText().substr(from);
    std::string log = gw.daemon->stderrText().substr(from);
    EXPECT_NE(std::string::npos, log.find("ccu client status:WORKING")) << log;
    EXPECT_EQ(std::string::npos, log.find("LOGIN_FINISH_FAILED")) << log;
    // Counting itself logged in, it goes on with its synchronisation, which
    // the hub leaves unanswered.
    Json::Value query = gw.hub->waitForRequest("GET_ZIGBEE_DEVS_HW_INFO", kWait);
    EXPECT_EQ(kDeviceListQuery, rawOf(query));
    std::vector<std::string> ops = opcodes(*gw.hub, query["conn"]);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ("LC_LOGIN", ops[0]);
    EXPECT_TRUE(gw.daemon->running());
}

// No hub: every attempt is reported, attempts are 2 s apart.
TEST(HubLink, NothingListeningAlternatesBuildingAndFailed)
{
    GatewayOptions o = hubOnly();
    o.withHub = false;
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    auto started = Clock::now();
    EXPECT_TRUE(waitFor(
        [&] {
            return gw.daemon->countLog("ccu client status:LINK_BUILDING") >= 2 &&
                   gw.daemon->countLog("ccu client status:LINK_BUILD_FAILED") >= 2;
        },
        kWait))
        << gw.daemon->stderrText();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_GE(took, 1500); // a pause between the attempts
    EXPECT_GE(gw.daemon->countLog("connect: Connection refused"), 2);
    // Strictly alternating.
    std::string log = gw.daemon->stderrText();
    std::string last;
    for (size_t p = log.find("ccu client status:"); p != std::string::npos; p = log.find("ccu client status:", p + 1)) {
        std::string st = log.substr(p + 18, log.find(' ', p + 18) - p - 18);
        if (st == "LINK_BUILDING" || st == "LINK_BUILD_FAILED") {
            EXPECT_NE(last, st);
            last = st;
        }
    }
    EXPECT_TRUE(gw.daemon->running());
}

// Malformed input from the hub is logged and dropped; the connection stays
// up and the next message is handled.
TEST(HubLink, MalformedInputIsLoggedAndTheLinkKeepsWorking)
{
    Gateway gw(hubOnly());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.hub->waitForLogin(kWait));
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());

    struct Case {
        const char *name;
        std::vector<std::string> writes;
        std::string expectLog;
        // Text without '$' is joined with the next frame, which is then
        // dropped like any frame with text before its '!'.
        bool eatsNextFrame;
    };
    const std::string nested = std::string(1100, '[') + std::string(1100, ']');
    const std::vector<Case> cases = {
        {"garbage", {"\x01\x02 no frame here $"}, "recv invaild msg:\x01\x02 no frame here.", false},
        {"split", {"!{\"opcode\":\"SPLIT_FRAME\",\"nodeid\":\"*\",", "\"arg\":{\"n\":1}}$"}, handled("SPLIT_FRAME"), false},
        {"nested", {"!" + nested + "$"}, "Message format is wrong.primary msg is: [[[[", false},
        {"unterminated", {std::string(EH_Client::kMaxPendingInput + 1024 * 1024, 'x')}, "without frame end, dropped.", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = gw.daemon->stderrSize();
        for (const std::string &w : c.writes) {
            Json::Value r = gw.hub->sendRaw(w);
            ASSERT_TRUE(r["ok"].asBool()) << r.toStyledString();
        }
        EXPECT_TRUE(gw.daemon->waitForLog(c.expectLog, kWait, from)) << gw.daemon->stderrText().substr(from, 3000);
        std::string probe = "PROBE_" + std::to_string(++n);
        ASSERT_TRUE(gw.hub->push(probe, "*", Json::Value(Json::objectValue))["ok"].asBool());
        if (c.eatsNextFrame) {
            // Logged, but only its beginning.
            EXPECT_TRUE(gw.daemon->waitForLog("recv invaild msg:" + std::string(2048, 'x') + "...(", kWait, from));
            EXPECT_EQ(0, gw.daemon->countLog(handled(probe), from));
            probe = "PROBE_" + std::to_string(++n);
            ASSERT_TRUE(gw.hub->push(probe, "*", Json::Value(Json::objectValue))["ok"].asBool());
        }
        EXPECT_TRUE(gw.daemon->waitForLog(handled(probe), kWait, from)) << gw.daemon->stderrText().substr(from, 3000);
    }
    EXPECT_TRUE(gw.daemon->running());
    EXPECT_EQ(1, gw.hub->home()["logins"].asInt()) << "the link was dropped";
}

// A NUL byte in what the hub writes costs only the frame that holds it: ten
// switch reports written after it in the same write all reach the cloud, in
// order. Whether the NUL is inside a frame (dropped with a warning) or
// between two frames (skipped without a line).
TEST(HubLink, NulByteCostsOnlyTheFrameThatHoldsIt)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(steps::settle(gw)) << gw.daemon->stderrText();

    // The sample home's one-gang switch, "ON" in the home file.
    auto report = [](const char *state) {
        return std::string("!{\"nodeid\":\"11\",\"opcode\":\"SWITCH\",\"arg\":\"") + state + "\"}$";
    };
    auto published = [&gw](const char *state) {
        Json::Value msg(Json::objectValue);
        msg["gw_id"] = gw.gwId();
        msg["dev_id"] = "00124B001CA1B201";
        msg["dev_type"] = "APAK02";
        msg["dev_ep_id"] = 1;
        msg["state"]["State"] = state;
        return Gateway::compact(msg);
    };
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += report(i % 2 == 0 ? "OFF" : "ON");
    const std::string held = "{\"nodeid\":\"11\",\"opc" + std::string(1, '\0') + "ode\":\"SWITCH\",\"arg\":\"OFF\"}";

    struct Case {
        const char *name;
        std::string write;
        int warnings;
    };
    // "between frames" leads with a report of the state the switch is in,
    // which publishes nothing.
    const Case cases[] = {
        {"inside a frame", "!" + held + "$" + ten, 1},
        {"between frames", report("ON") + std::string(1, '\0') + ten, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from "ON", so its first report is a change.
        ASSERT_TRUE(gw.hub->sendRaw(report("ON"))["ok"].asBool());
        ASSERT_TRUE(steps::hubBarrier(gw)) << gw.daemon->stderrText();
        ASSERT_TRUE(steps::cloudBarrier(gw));
        gw.cloud->clear();
        size_t from = gw.daemon->stderrSize();

        ASSERT_TRUE(gw.hub->sendRaw(c.write)["ok"].asBool());
        ASSERT_TRUE(steps::hubBarrier(gw)) << gw.daemon->stderrText().substr(from, 4000);
        ASSERT_TRUE(steps::cloudBarrier(gw));
        std::vector<MqttMessage> got = gw.on("/devicestatechange");
        ASSERT_EQ(10u, got.size()) << gw.daemon->stderrText().substr(from, 4000);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(published(i % 2 == 0 ? "0" : "1"), got[i].payload) << "message " << i;
        std::string log = gw.daemon->stderrText().substr(from);
        EXPECT_EQ(c.warnings, steps::countOf(log, "holds a NUL byte")) << log;
        if (c.warnings > 0) {
            // The warning shows the frame up to its NUL.
            const size_t at = held.find('\0');
            size_t p = log.find("# recv msg holds a NUL byte at " + std::to_string(at) + " of " +
                                std::to_string(held.size()) + " bytes, dropped:" + held.substr(0, at) + ".\n");
            ASSERT_NE(std::string::npos, p) << log;
            size_t lineStart = log.rfind('\n', p);
            lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
            EXPECT_EQ(0u, log.compare(lineStart, 8, "WARNING ")) << log.substr(lineStart, 300);
        }
        EXPECT_EQ(0, steps::countOf(log, "recv invaild msg:")) << log;
    }
    EXPECT_TRUE(gw.daemon->running());
    EXPECT_EQ(1, gw.hub->home()["logins"].asInt()) << "the link was dropped";
}
