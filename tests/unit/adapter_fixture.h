// Shared pieces of the adapter tests: one adapter per test with its hub and
// cloud seams recorded, a temporary root for the state files, and helpers
// that play the hub and the cloud.
#ifndef ADAPTER_FIXTURE_H
#define ADAPTER_FIXTURE_H

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LogCapture.h"
#include "MQ_CCU_Adapter.h"
#include "main_model_access.h"
#include "SeamRecorder.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace adaptertest {

const char kTopic[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
const char kGwId[] = "A1B2C3D4E5F6";
const char kDeviceListArg[] = "{\"conditions\":[{\"condition_type\":\"dev_list\",\"condition_arg\":[]}]}";
const char kRoomFile[] = "/home/nv/Vela/config/nv_hwroomid.json";

inline std::string T(const std::string &suffix) { return std::string(kTopic) + suffix; }

// The cloud's messages about air-conditioning devices, as the adapter
// writes them: a registration, and the indoor-unit list of a gateway.
inline std::string joined(const std::string &sn, const std::string &model)
{
    return "{\"dev_id\":\"" + sn + "\",\"dev_model_id\":\"" + model + "\",\"dev_type\":\"" + model +
           "\",\"gw_id\":\"" + kGwId + "\"}\n";
}
inline std::string unitList(const std::string &gwSn, const std::vector<std::string> &units)
{
    std::string list;
    for (const std::string &u : units)
        list += (list.empty() ? "" : ",") + std::string("{\"sn\":\"") + u + "\"}";
    return "{\"dev_ep_id\":3,\"dev_id\":\"" + gwSn + "\",\"dev_type\":\"450400\",\"gw_id\":\"" +
           EH_ToolKit::GetMacNoSpace() + "\",\"state\":{\"deviceList\":[" + list + "]}}\n";
}

inline Json::Value J(const std::string &text)
{
    Json::Value v;
    if (!EH::parseJson(text, v))
        ADD_FAILURE() << "test JSON does not parse: " << text;
    return v;
}


class AdapterTest : public ::testing::Test, public SeamRecorder
{
protected:
    void SetUp() override
    {
        root.activate();
        a.reset(new TestAdapter());
        a->gw_id = kGwId;
        a->pushTopic = a->subTopic = kTopic;
        a->willTopic = T("/offline");
        a->setHubSender([this](const std::string &n, const std::string &o, const std::string &arg,
                               const std::string &r) {
            recordHub(n, o, arg, r);
            return 0;
        });
        a->setCloudPublisher([this](const std::string &topic, const std::string &payload) {
            recordCloud(topic, payload);
            return publishResult;
        });
        a->setCentralAcGwMacLookup([this](const std::string &node) {
            auto it = acGwMacs.find(node);
            return it == acGwMacs.end() ? std::string() : it->second;
        });
        // The cloud link is up and subscribed unless a test says otherwise.
        a->setCloudConnected([this] { return cloudConnected; });
        a->sendCloudBacklog();
    }

    void TearDown() override
    {
        if (workerStarted) {
            a->msg_queue()->deactivate();
            a->wait();
        }
        a.reset();
    }

    // The paced queue's worker, joinable so the test can end it.
    void startWorker()
    {
        ASSERT_EQ(0, a->activate(THR_NEW_LWP | THR_JOINABLE, 1));
        workerStarted = true;
    }

    void hubMsg(const std::string &nodeId, const std::string &opcode, const std::string &argJson,
                const std::string &status = "")
    {
        a->onRecvMsg(nodeId, opcode, J(argJson), status);
    }
    void hubMsgValue(const std::string &nodeId, const std::string &opcode, const Json::Value &arg,
                     const std::string &status = "")
    {
        a->onRecvMsg(nodeId, opcode, arg, status);
    }
    void cloudCmd(const std::string &payload) { a->onCloudMsgRecv(payload, T("/downward")); }
    static std::string gatewayCmd(const std::string &key, const std::string &val)
    {
        return "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"" + key + "\",\"val\":\"" + val +
               "\"}]}]}}";
    }

    std::vector<CloudMsg> publishedOn(const std::string &suffix) { return publishedTo(T(suffix)); }
    bool waitHub(size_t n, int ms = 3000) { return SeamRecorder::waitHub(n, ms); }

    // The fixed room file with one room.
    void writeRoomFile(const std::string &roomId)
    {
        root.write(kRoomFile, "[{\"roomid\":\"" + roomId + "\",\"name\":\"Marlo\xe7\x89\xb9\"}]");
    }

    // Logs the adapter in to the hub and answers the device-list query with
    // `devices` and "SYNC_INFO" with `sync`; the hub traffic is then cleared.
    void syncWith(const std::string &devices, const std::string &sync)
    {
        a->onClientStatusChanged(EH_Client::WORKING);
        hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", devices, "success");
        hubMsg("*", "SYNC_INFO", sync, "success");
        clearSent();
    }

    bool hasDevice(const std::string &sn)
    {
        return a->hwSubDevs.count(sn) != 0;
    }

    LogCapture quietLog;   // keeps the test output readable
    TempRoot root;
    std::unique_ptr<TestAdapter> a;
    std::map<std::string, std::string> acGwMacs;
    int publishResult = 0;
    bool cloudConnected = true;
    bool workerStarted = false;
};

}

#endif
