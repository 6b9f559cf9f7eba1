// The main edition's adapter as the fuzz targets drive it: a fresh adapter
// for every input (nothing carries over from one input to the next), its
// hub and cloud seams recorded and checked, its paced queue closed (the
// worker does not run; a queued request is refused at once instead of
// waiting for room), and optionally the sample home synchronised first.
#ifndef SOREL_FUZZ_MAIN_RIG_H
#define SOREL_FUZZ_MAIN_RIG_H

#include "fuzz_env.h"
#include "rig_common.h"
#include "sample_home_messages.h"

#include "EH_Json.h"
#include "main_model_access.h"

#include <map>
#include <memory>
#include <string>

namespace mainrig {

const char kTopic[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
// The flags, the gateway id, the room file and the parsed sample home of
// rig_common.h.
using namespace fuzzrig;

// This rig's flag of an input's first byte (the others: rig_common.h).
const uint8_t kNoRoom = 0x20; // the room file held no room at start-up



inline std::unique_ptr<TestAdapter> makeAdapter(uint8_t flags)
{
    fuzzenv::init();
    fuzzrig::writeRoomFile(flags, "Marlo");
    std::unique_ptr<TestAdapter> a(new TestAdapter());
    a->msg_queue()->deactivate();
    a->gw_id = kGwId;
    a->pushTopic = a->subTopic = kTopic;
    a->willTopic = std::string(kTopic) + "/offline";
    a->roomidok = (flags & kNoRoom) ? -1 : 0;
    a->setHubSender([](const std::string &, const std::string &opcode, const std::string &,
                       const std::string &) { return opcode.empty() ? -1 : 0; });
    const int rc = (flags & kPublishFails) ? -1 : 0;
    a->setCloudPublisher([rc](const std::string &topic, const std::string &payload) {
        fuzzrig::checkPayload(kTopic, topic, payload);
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
