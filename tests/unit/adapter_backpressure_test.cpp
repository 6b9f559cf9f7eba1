// The model lock is never held while a publish waits for the broker: behind
// a broker that stopped reading, the hub thread's reports wait without it,
// and a cloud command meanwhile reaches the hub at once.
#include "adapter_fixture.h"

#include "StallPeer.h"
#include "TestTime.h"
#include "WaitFor.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace adaptertest;

namespace {

// Takes the client's connection events instead of the adapter, which would
// subscribe (the stalled peer never answers).
struct QuietHandler : SR_MQTTSDK::EH_SDKCallbackHandler {
    std::atomic<int> connects{0};
    void onCloudConnect() override { ++connects; }
    void onCloudDisConnect() override {}
    void onCloudMsgRecv(std::string, std::string) override {}
};

class AdapterBackPressure : public AdapterTest
{
protected:
    // Outlives the test body: the client reports the peer's going to it.
    QuietHandler quiet;

    void TearDown() override
    {
        SR_MQTTSDK *sdk = SR_MQTTSDK::GetInstance();
        sdk->destroy();
        sdk->setSdkCallbackHandler(nullptr);
        SR_MQTTSDK::setPublishLimits(SR_MQTTSDK::kDefaultMaxInFlight, SR_MQTTSDK::kDefaultPublishWaitMs);
        AdapterTest::TearDown();
    }
};

TEST_F(AdapterBackPressure, ACloudCommandIsNotHeldUpByHubReportsWaitingForTheBroker)
{
    const int bound = 16;
    const int waitMs = scaledMs(8000);
    SR_MQTTSDK::setPublishLimits(bound, waitMs);
    StallPeer peer;
    SR_MQTTSDK *sdk = SR_MQTTSDK::GetInstance();
    sdk->setSdkCallbackHandler(&quiet);
    a->setCloudPublisher(nullptr);
    ASSERT_EQ(0, sdk->init(peer.url(), "111", "user", "pw", T("/offline"), T("/heartbeat"), kGwId));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(waitFor([&] { return quiet.connects > 0; }, scaledMs(10000)));

    // The broker's side is full: every place in flight is taken.
    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 5000 && SR_MQTTSDK::publishesInFlight() < bound; ++i) {
        ASSERT_EQ(0, sdk->sendMsg(T("/filler"), big, 0));
        if (SR_MQTTSDK::publishesInFlight() >= bound - 1)
            waitFor([&] { return SR_MQTTSDK::publishesInFlight() >= bound; }, 200);
    }
    ASSERT_EQ(bound, SR_MQTTSDK::publishesInFlight()) << "the socket buffers never filled";

    // A known device whose online report the hub thread publishes.
    {
        std::unique_ptr<MQ_CCU_Adapter::HwSubDev> dev(new MQ_CCU_Adapter::HwSubDev());
        dev->sn = "AABBCCDDEEFF01";
        dev->mac = "AA:BB:CC:DD:EE:FF:01";
        dev->dev_type = "400100";
        a->hwSubDevs[dev->sn] = std::move(dev);
    }
    std::atomic<bool> hubDone{false};
    std::thread hub([&] {
        hubMsg("*", "ZIGBEE_DEV_HW_INFO_PUSH",
               "{\"mac\":\"AA:BB:CC:DD:EE:FF:01\",\"online_status\":1,\"product_id\":1}", "success");
        hubDone = true;
    });
    // The report has been made (it now waits for a place in flight): the
    // record says online, and the model lock is free to look.
    ASSERT_TRUE(waitFor(
        [&] {
            ACE_Guard<ACE_Recursive_Thread_Mutex> model(a->getModelLock());
            return a->hwSubDevs.at("AABBCCDDEEFF01")->online;
        },
        scaledMs(5000)));

    // The cloud opens the network: its hub request leaves while the report
    // still waits for the broker.
    cloudCmd(gatewayCmd("Set_Zigbee_Net", "1"));
    EXPECT_TRUE(waitHub(1)) << "the command did not reach the hub";
    EXPECT_EQ("GET_CCU_INFO", hubSent().empty() ? std::string() : hubSent()[0].opcode);
    EXPECT_FALSE(hubDone.load()) << "the report did not wait for the broker";

    // The broker reads again: the report goes out, after the fillers.
    peer.drain();
    hub.join();
    EXPECT_TRUE(waitFor([&] { return peer.publishes() >= bound + 1; }, scaledMs(10000))) << peer.publishes();
}

} // namespace
