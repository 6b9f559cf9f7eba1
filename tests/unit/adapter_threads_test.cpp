// The device model used from the hub thread and the cloud thread at once:
// synchronisation, online pushes and removals on one side, removals,
// permit-join and device commands on the other (run it under the thread
// sanitizer to see the races it would otherwise hide).
#include "adapter_fixture.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace adaptertest;

namespace {

typedef AdapterTest Threads;

std::string macOf(int i)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "00:15:8D:00:00:00:%02X:%02X", i / 256, i % 256);
    return buf;
}
std::string snOf(int i)
{
    std::string m = macOf(i), s;
    for (char c : m)
        if (c != ':')
            s += c;
    return s;
}

TEST_F(Threads, HubAndCloudHandlersShareTheModelSafely)
{
    const int kDevices = 40;
    writeRoomFile("57");
    startWorker();
    std::string list = "[", devices = "[";
    for (int i = 0; i < kDevices; ++i) {
        list += std::string(i ? "," : "") + "{\"mac\":\"" + macOf(i) + "\",\"product_id\":3024,\"online_status\":1}";
        devices += std::string(i ? "," : "") + "{\"operate_type\":\"3\",\"nodeid\":\"" + std::to_string(100 + i) +
                   "\",\"mac\":\"" + macOf(i) + "\",\"channel\":\"1\",\"room_id\":\"5\",\"name\":\"x\"}";
    }
    list += "]";
    devices += "]";

    std::atomic<bool> stop(false);
    std::thread hubThread([&] {
        LogCapture quiet;
        for (int round = 0; round < 20; ++round) {
            a->onClientStatusChanged(EH_Client::WORKING);
            a->onRecvMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", J(list), "success");
            a->onRecvMsg("*", "SYNC_INFO", J("{\"devices\":" + devices + "}"), "success");
            a->onRecvMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", J(list), "success");
            for (int i = round; i < kDevices; i += 7) {
                a->onRecvMsg(std::to_string(100 + i), "SWITCH", Json::Value("ON"), "success");
                a->onRecvMsg("*", "DEL_DEV", Json::Value(macOf(i)), "success");
            }
            a->onRecvMsg("*", "GET_CCU_INFO",
                         J("{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"1\"}]}"), "success");
            a->onClientStatusChanged(EH_Client::LINK_BROKEN);
        }
        stop = true;
    });
    std::thread cloudThread([&] {
        LogCapture quiet;
        int i = 0;
        while (!stop) {
            a->onCloudMsgRecv(gatewayCmd("_RemoveChild", snOf(i % kDevices)), T("/downward"));
            a->onCloudMsgRecv(gatewayCmd("Set_Zigbee_Net", i % 2 ? "1" : "0"), T("/downward"));
            a->onCloudMsgRecv("{\"data\":{\"devID\":\"" + snOf((i + 3) % kDevices) +
                                  "\",\"svcs\":[{\"sid\":\"switch\",\"attrs\":{\"on\":1}}]}}",
                              T("/downward"));
            ++i;
        }
    });
    hubThread.join();
    cloudThread.join();

    // Whatever the interleaving, every record left is whole and in both
    // maps under its own keys.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(a->getModelLock());
    for (const auto &entry : a->hwSubDevs) {
        ASSERT_TRUE(entry.second != nullptr);
        EXPECT_EQ(entry.first, entry.second->sn);
        EXPECT_EQ("APAK04", entry.second->dev_model_id);
        EXPECT_EQ(1u, a->hwBindDevMap.count(entry.second->mac));
    }
    EXPECT_FALSE(published().empty());
}

}
