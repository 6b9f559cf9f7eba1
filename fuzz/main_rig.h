// The main edition's adapter as the fuzz targets drive it: a fresh adapter
// for every input (nothing carries over from one input to the next), its
// hub and cloud seams recorded and checked, its paced queue closed (the
// worker does not run; a queued request is refused at once instead of
// waiting for room), and optionally the sample home synchronised first.
#ifndef SOREL_FUZZ_MAIN_RIG_H
#define SOREL_FUZZ_MAIN_RIG_H

#include "fuzz_env.h"
#include "sample_home_messages.h"

#include "EH_Json.h"
#include "MQ_CCU_Adapter.h"

#include <map>
#include <memory>
#include <string>

namespace mainrig {

const char kTopic[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
const char kGwId[] = "A1B2C3D4E5F6";
const char kRoomFile[] = "/home/nv/Vela/config/nv_hwroomid.json";

// Flags of an input's first byte.
const uint8_t kSynced = 0x80;    // the sample home synchronised before the input
const uint8_t kRoomFile_ = 0x40; // the fixed room exists on the gateway
const uint8_t kNoRoom = 0x20;    // the room file held no room at start-up
const uint8_t kPublishFails = 0x10;

inline const Json::Value &parsed(const char *text)
{
    // Parsed once; each input gets a copy.
    static std::map<const char *, Json::Value> cache;
    auto it = cache.find(text);
    if (it == cache.end()) {
        Json::Value v;
        if (!EH::parseJson(text, v))
            fuzzenv::fail("sample home message does not parse");
        it = cache.emplace(text, v).first;
    }
    return it->second;
}

// Every cloud message is one JSON object in compact form.
inline void checkPayload(const std::string &topic, const std::string &payload)
{
    Json::Value v;
    if (topic.compare(0, sizeof(kTopic) - 1, kTopic) != 0)
        fuzzenv::fail("published outside the gateway's topics", topic);
    if (!EH::parseJson(payload, v) || !v.isObject())
        fuzzenv::fail("published payload is not a JSON object", payload);
}

inline std::unique_ptr<MQ_CCU_Adapter> makeAdapter(uint8_t flags)
{
    fuzzenv::init();
    if (flags & kRoomFile_)
        fuzzenv::writeFile(kRoomFile, "[{\"roomid\":\"7\",\"name\":\"Marlo\"}]");
    else
        fuzzenv::removeFile(kRoomFile);
    std::unique_ptr<MQ_CCU_Adapter> a(new MQ_CCU_Adapter());
    a->msg_queue()->deactivate();
    a->gw_id = kGwId;
    a->pushTopic = a->subTopic = kTopic;
    a->willTopic = std::string(kTopic) + "/offline";
    a->roomidok = (flags & kNoRoom) ? -1 : 0;
    a->setHubSender([](const std::string &, const std::string &opcode, const std::string &,
                       const std::string &) { return opcode.empty() ? -1 : 0; });
    const int rc = (flags & kPublishFails) ? -1 : 0;
    a->setCloudPublisher([rc](const std::string &topic, const std::string &payload) {
        checkPayload(topic, payload);
        return rc;
    });
    a->setCentralAcGwMacLookup([](const std::string &node) {
        if (node == samplehome::kAcGwNode)
            return std::string(samplehome::kAcGwMac);
        if (node == samplehome::kJoinedAcGwNode)
            return std::string(samplehome::kJoinedAcGwMac);
        return std::string();
    });
    a->onClientStatusChanged(EH_Client::WORKING);
    if (flags & kSynced) {
        a->onRecvMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", parsed(samplehome::kHwInfo), "success");
        a->onRecvMsg("*", "SYNC_INFO", parsed(samplehome::kSyncInfo), "success");
        a->onRecvMsg("*", "GET_CCU_INFO", parsed(samplehome::kCcuInfo), "success");
    }
    return a;
}

}

#endif
