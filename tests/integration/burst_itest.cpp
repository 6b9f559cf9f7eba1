// A burst of state changes end to end: the hub simulator writes switch
// reports for one node as fast as the daemon reads them, each one a change,
// and every one of them must reach the broker as exactly one
// "/devicestatechange" message, in order. The publisher is faster than the
// MQTT client's send thread here, so this is where publishes used to be
// refused and lost.
//
// 20,000 reports by default; SOREL_BURST_REPORTS sets another number (the
// measurement that found the losses used 100,000). Counts are asserted,
// never time.
#include "WaitFor.h"
#include "gateway_steps.h"

#include "TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

int burstReports()
{
    const char *s = std::getenv("SOREL_BURST_REPORTS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 20000;
}

// The sample home's one-gang switch on node 11, "ON" in the home file.
const char kNode[] = "11";
const char kSwitchSn[] = "00124B001CA1B201";
const char kSwitchModel[] = "APAK02";

std::string stateMessage(const std::string &gwId, const char *state)
{
    Json::Value msg(Json::objectValue);
    msg["gw_id"] = gwId;
    msg["dev_id"] = kSwitchSn;
    msg["dev_type"] = kSwitchModel;
    msg["dev_ep_id"] = 1;
    msg["state"]["State"] = state;
    return Gateway::compact(msg);
}

TEST(Burst, EveryAlternatingSwitchReportIsPublishedOnceInOrder)
{
    const int reports = burstReports();
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(steps::settle(gw)) << gw.daemon->stderrText();

    auto t0 = std::chrono::steady_clock::now();
    Json::Value cmd(Json::objectValue);
    cmd["cmd"] = "burst";
    cmd["nodeid"] = kNode;
    cmd["count"] = reports;
    Json::Value r = gw.hub->command(cmd, scaledMs(600000));
    ASSERT_TRUE(r["ok"].asBool()) << r.toStyledString();
    ASSERT_EQ(reports, r["sent"].asInt());
    ASSERT_EQ("OFF", r["first"].asString()) << "the first report must be a change";

    // The barrier's "/online" comes after everything the reports published.
    // Polled rather than waited for: the watcher rescans all it holds on
    // every message that arrives. Counted from here, as the start-up may
    // have sent one more after the settling (long before the burst ended).
    const std::string onlineTopic = gw.T() + "/online";
    const std::string barrierId = std::string("\"devID\":\"") + steps::kBarrierSn + "\"";
    auto barriers = [&] {
        size_t n = 0;
        for (const MqttMessage &m : gw.cloud->messagesOn(onlineTopic))
            if (m.payload.find(barrierId) != std::string::npos)
                ++n;
        return n;
    };
    const size_t before = barriers();
    ASSERT_TRUE(gw.hub->setOnline(steps::kBarrierMac, 1)["ok"].asBool());
    const bool barrier = waitFor([&] { return barriers() > before; }, scaledMs(600000), 100);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(barrier) << "the daemon did not get through the burst";

    const std::vector<MqttMessage> got = gw.on("/devicestatechange");
    std::cout << "[ burst    ] " << reports << " reports, " << got.size() << " state changes arrived in " << ms
              << " ms" << std::endl;
    EXPECT_EQ(static_cast<size_t>(reports), got.size());
    const std::string off = stateMessage(gw.gwId(), "0");
    const std::string on = stateMessage(gw.gwId(), "1");
    int wrong = 0;
    size_t firstWrong = got.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].payload != (i % 2 == 0 ? off : on)) {
            if (wrong++ == 0)
                firstWrong = i;
        }
    EXPECT_EQ(0, wrong) << "first out of order at " << firstWrong << ": "
                        << (firstWrong < got.size() ? got[firstWrong].payload : std::string());

    EXPECT_EQ(0, gw.daemon->countLog("Failed to start sendMessage"));
    EXPECT_EQ(0, gw.daemon->countLog("sendMessage wait timeout"));
    EXPECT_TRUE(gw.daemon->running());
}

} // namespace
