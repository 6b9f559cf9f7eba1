// The steps both editions' adapters share: the start of open(), the
// gateway's announcement, where a publication goes and when the cloud link
// counts as up.
#include "FdCapture.h"

#include "EH_ToolKit.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_RequestQueue.h"
#include "SR_MqttSdk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the shared steps one by one with hand-made inputs: a queue whose requests reach no hub,
// callables that count or record their use, and the client singleton, which must not be connected.
// The callables show the order of the steps as well as their results, such as the worker already
// running when the hub id is read. Where a publish or link callable is empty, the step turns to
// the client instead.
class Queue : public MQ_CCU_RequestQueue
{
public:
    Queue() : MQ_CCU_RequestQueue() {}
    // Stops the worker while sendToHub is still this class's version; once this destructor ends,
    // virtual calls reach the base class.
    ~Queue() override { stopWorker(); }
    int sendToHub(const std::string &, const std::string &, const std::string &, const std::string &) override
    {
        return -1;
    }
};

// ---- the start of open() ------------------------------------------------

TEST(AdapterSteps, HubIdIsReadOnceTheWorkerRunsAndTheStartIsLogged)
{
    FdCapture err(2);
    Queue q;
    // A start value that differs from the expected 1, which must therefore come from the callback,
    // taken while the id was being read.
    size_t workersWhenRead = 99;
    int reads = 0;
    std::string ccuId, gwId = "stale";
    ASSERT_TRUE(adapter_steps::startWorkerAndIdentity(
        q,
        [&] {
            ++reads;
            workersWhenRead = q.thr_count();
            return std::string("0123");
        },
        ccuId, gwId));
    EXPECT_EQ(1, reads);
    EXPECT_EQ(1u, workersWhenRead);
    EXPECT_EQ(1u, q.thr_count());
    EXPECT_EQ("0123", ccuId);
    EXPECT_EQ(EH_ToolKit::GetMacNoSpace(), gwId);
    EXPECT_EQ(1, err.count("# start mqtt for ccu:0123 \n")) << err.text();
    EXPECT_EQ(0, err.count("cannot find ccuid")) << err.text();
}

TEST(AdapterSteps, WithoutAHubIdTheWorkerStopsAndNothingStarts)
{
    FdCapture err(2);
    Queue q;
    // The old value shows that a failed start clears the id and does not just leave it.
    std::string ccuId = "old", gwId;
    EXPECT_FALSE(adapter_steps::startWorkerAndIdentity(q, [] { return std::string(); }, ccuId, gwId));
    EXPECT_EQ("", ccuId);
    EXPECT_EQ(0u, q.thr_count());
    const std::string log = err.text();
    // The line has no line end of its own.
    EXPECT_NE(std::string::npos, log.find("# cannot find ccuid,is a sorel ccu machine ???")) << log;
    EXPECT_EQ(std::string::npos, log.find("start mqtt for ccu")) << log;
    EXPECT_EQ(std::string::npos, log.find("Init SR_IotHandler failed.")) << log;
}

// ---- what leaves ----------------------------------------------------------

TEST(AdapterSteps, AnnouncementIsTheGatewayIdInCompactForm)
{
    EXPECT_EQ("{\"gw_id\":\"02FC00000001\"}", adapter_steps::announcement("02FC00000001"));
    EXPECT_EQ("{\"gw_id\":\"\"}", adapter_steps::announcement(""));
}

TEST(AdapterSteps, PublicationGoesThroughTheSeamWhenSetElseTheClient)
{
    SR_MQTTSDK &sdk = *SR_MQTTSDK::GetInstance();
    ASSERT_FALSE(sdk.isWorking());
    std::vector<std::pair<std::string, std::string>> seen;
    adapter_steps::CloudPublisher seam = [&](const std::string &topic, const std::string &payload) {
        seen.emplace_back(topic, payload);
        // Differs from the -1 of the unconnected client, so the result shows which way the
        // publication went.
        return 7;
    };
    EXPECT_EQ(7, adapter_steps::publish(seam, sdk, "T/online", "{\"a\":1}"));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("T/online", seen[0].first);
    EXPECT_EQ("{\"a\":1}", seen[0].second);
    // The unconnected client refuses: its result comes back unchanged.
    EXPECT_EQ(-1, adapter_steps::publish(adapter_steps::CloudPublisher(), sdk, "T/online", "{}"));
    EXPECT_EQ(1u, seen.size());
}

TEST(AdapterSteps, LinkIsUpOnlyWhenSubscribedAndConnected)
{
    SR_MQTTSDK &sdk = *SR_MQTTSDK::GetInstance();
    ASSERT_FALSE(sdk.isWorking());
    int asked = 0;
    // connected is copied because the returned function outlives the parameter; asked is shared by
    // reference so that the calls add up.
    auto seam = [&](bool connected) {
        return std::function<bool()>([&asked, connected] {
            ++asked;
            return connected;
        });
    };
    // Without a subscription the connection is not even asked about: {false, 1} gives down with 0
    // asks, while {true, 0} gives down after 1.
    struct Case {
        bool subscribed;
        int connected; // -1: no seam (the client's own view: not connected)
        bool up;
        int asks;
    } cases[] = {
        {true, 1, true, 1}, {true, 0, false, 1}, {false, 1, false, 0}, {false, 0, false, 0},
        {true, -1, false, 0}, {false, -1, false, 0},
    };
    for (const Case &c : cases) {
        asked = 0;
        std::function<bool()> s = c.connected < 0 ? std::function<bool()>() : seam(c.connected == 1);
        EXPECT_EQ(c.up, adapter_steps::linkUp(c.subscribed, s, sdk)) << c.subscribed << " " << c.connected;
        EXPECT_EQ(c.asks, asked) << c.subscribed << " " << c.connected;
    }
}

}
