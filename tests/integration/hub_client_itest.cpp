// The hub client against the hub simulator: accepted and refused logins,
// both login kinds, requests answered, and reconnection after the
// simulator drops the link.
#include "WaitFor.h"
#include "EH_Client.h"
#include "HubClientRecorder.h"
#include "EH_Json.h"
#include "EH_Settings.h"
#include "HubSim.h"

#include <gtest/gtest.h>

#include <ace/Thread_Manager.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class HubClientSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EH_SettingsData d;
        EH_Settings::set(d);
    }
    void TearDown() override
    {
        EXPECT_TRUE(client.finish());
        // The simulator goes after the client, so the client sees no refusal.
        sim.reset();
    }
    HubSim &startSim(const HubSimOptions &o = HubSimOptions())
    {
        sim.reset(new HubSim(o));
        return *sim;
    }
    // Local login against the simulator's port.
    void startLocal(HubSim &hub)
    {
        client->setServer("127.0.0.1", static_cast<uint16_t>(hub.hubPort()));
        ASSERT_EQ(0, client->init("", "", &rec, false));
    }

    std::unique_ptr<HubSim> sim;
    RecordingHandler rec; // outlives the client (TearDown waits for its deletion)
    ClientHolder client;
};

TEST_F(HubClientSim, AcceptedLoginThenRequestsAreAnswered)
{
    HubSim &sim = startSim();
    ASSERT_TRUE(sim.started()) << sim.error();
    startLocal(sim);
    ASSERT_TRUE(sim.waitForLogin());
    // The client counts itself logged in once the frame is written; the
    // reply reaches the handler as an ordinary message.
    ASSERT_TRUE(waitFor([&] { return !rec.with("LC_LOGIN").empty(); }));
    EXPECT_EQ("success", rec.with("LC_LOGIN")[0].status);
    EXPECT_EQ(EH_Client::WORKING, client->getClientStatus());

    Json::Value login = sim.waitForRequest("LC_LOGIN");
    EXPECT_EQ("!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"nv_gateway\",\"password\":"
              "\"Tq4mVx8nLp\"},\"requester\":\"EH_Server\"}$",
              login["raw"].asString());

    EXPECT_GT(client->sendRequest("*", "GET_ZIGBEE_DEVS_HW_INFO", "{\"conditions\":[]}", "NV_Config"), 0);
    ASSERT_TRUE(waitFor([&] { return !rec.with("GET_ZIGBEE_DEVS_HW_INFO").empty(); }));
    HubClientMsg r = rec.with("GET_ZIGBEE_DEVS_HW_INFO")[0];
    EXPECT_EQ("success", r.status);
    EXPECT_FALSE(r.arg.isNull());
}

TEST_F(HubClientSim, RefusedLoginIsDeliveredAndRequestsGoUnanswered)
{
    HubSimOptions o;
    o.password = "Other0pass";
    HubSim &sim = startSim(o);
    ASSERT_TRUE(sim.started()) << sim.error();
    startLocal(sim);
    ASSERT_TRUE(waitFor([&] { return !rec.with("LC_LOGIN").empty(); }));
    EXPECT_NE("success", rec.with("LC_LOGIN")[0].status);
    // The refusal does not change the client's state; the hub ignores it.
    EXPECT_EQ(EH_Client::WORKING, client->getClientStatus());
    EXPECT_GT(client->sendRequest("*", "GET_CCU_INFO", "{}", "NV_Config"), 0);
    EXPECT_FALSE(sim.waitForRequest("GET_CCU_INFO").isNull());
    // The simulator says when it decided not to answer: nothing is on its way.
    EXPECT_TRUE(waitFor([&] { return sim.logText().find("GET_CCU_INFO before login, not answered") != std::string::npos; }))
        << sim.logText();
    EXPECT_TRUE(rec.with("GET_CCU_INFO").empty());
}

TEST_F(HubClientSim, RefusalWithCloseThenAcceptedOnTheNextConnection)
{
    HubSim &sim = startSim();
    ASSERT_TRUE(sim.started()) << sim.error();
    ASSERT_TRUE(sim.refuseNextLogin(true).get("ok", false).asBool());
    startLocal(sim);
    ASSERT_TRUE(sim.waitForLogin(15000, 1));
    ASSERT_TRUE(waitFor([&] { return rec.with("LC_LOGIN").size() >= 2; }));
    std::vector<HubClientMsg> replies = rec.with("LC_LOGIN");
    EXPECT_NE("success", replies[0].status);
    EXPECT_EQ("success", replies[1].status);
    EXPECT_EQ(1u, rec.countStatus(EH_Client::LINK_BROKEN));
}

TEST_F(HubClientSim, ReconnectsAfterTheSimulatorClosesTheLink)
{
    HubSim &sim = startSim();
    ASSERT_TRUE(sim.started()) << sim.error();
    startLocal(sim);
    ASSERT_TRUE(sim.waitForLogin());
    ASSERT_TRUE(sim.closeConnection().get("ok", false).asBool());
    ASSERT_TRUE(sim.waitForLogin(15000, 2));
    EXPECT_EQ(2u, sim.requests("LC_LOGIN").size());
    EXPECT_EQ(1u, rec.countStatus(EH_Client::LINK_BROKEN));
    ASSERT_TRUE(waitFor([&] { return client->getClientStatus() == EH_Client::WORKING; }));
    // Pushes on the new connection reach the handler.
    Json::Value arg(Json::objectValue);
    arg["k"] = "v";
    ASSERT_TRUE(sim.push("SOME_PUSH", "node3", arg).get("ok", false).asBool());
    ASSERT_TRUE(waitFor([&] { return !rec.with("SOME_PUSH").empty(); }));
    EXPECT_EQ("node3", rec.with("SOME_PUSH")[0].nodeId);
    EXPECT_EQ("v", rec.with("SOME_PUSH")[0].arg["k"].asString());
}

TEST_F(HubClientSim, AccessKeyLogin)
{
    HubSimOptions o;
    o.accessKey = "AK-0042";
    HubSim &sim = startSim(o);
    ASSERT_TRUE(sim.started()) << sim.error();
    client->setServer("", static_cast<uint16_t>(sim.hubPort()));
    ASSERT_EQ(0, client->init("HUB77", "AK-0042", &rec, false));
    client->onCCUIpChanged("127.0.0.1");
    ASSERT_TRUE(sim.waitForLogin(15000));
    ASSERT_TRUE(waitFor([&] { return !rec.with("LOGIN").empty(); }));
    EXPECT_EQ("success", rec.with("LOGIN")[0].status);
    Json::Value req = sim.waitForRequest("LOGIN_ACCESSKEY");
    EXPECT_EQ("CCU_HUB77", req["msg"]["arg"]["device_id"].asString());
    EXPECT_EQ("NV_Server", req["msg"]["requester"].asString());
}
}
