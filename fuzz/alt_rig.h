// The alternate edition's adapter as the fuzz targets drive it: a fresh,
// bound adapter for every input, its hub, cloud and database seams answered
// from the sample home, its paced queue closed (the worker does not run), the
// saved binding written anew, and optionally the sample home synchronised
// first. The process end after an unbinding is recorded, not carried out.
#ifndef SOREL_FUZZ_ALT_RIG_H
#define SOREL_FUZZ_ALT_RIG_H

#include "fuzz_env.h"
#include "rig_common.h"
#include "sample_home_messages.h"

#include "EH_Json.h"
#include "pellin/MQ_CCU_Adapter.h"
#include "model_access.h"
#include "sr_handleDeviceInfo.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace altrig {

const char kName[] = "gw-living";
const char kClient[] = "c-42";
const char kP[] = "jTprOS236440/out/gw-living";
const char kS[] = "jTprOS236440/in/gw-living";
const char kStateFile[] = "/home/nv/Vela/config/nv_hwconnectstate.json";
// The flags, the gateway id, the room file and the parsed sample home of
// rig_common.h.
using namespace fuzzrig;

// This rig's flags of an input's first byte (the others: rig_common.h).
const uint8_t kUnbound = 0x20;     // the saved state says unbound
const uint8_t kNoZ3Gateway = 0x08; // the database knows no Zigbee gateway


// mac -> product id, as the hub database lists the sample home's devices.
inline const std::map<std::string, std::string> &productIds()
{
    static std::map<std::string, std::string> ids;
    if (ids.empty()) {
        const Json::Value &list = parsed(samplehome::kHwInfo);
        for (const Json::Value &d : list)
            ids[d["mac"].asString()] = d["product_id"].asString();
        ids["00:12:4B:00:1C:A1:B2:81"] = "3022";
        ids["00:12:4B:00:1C:A1:B2:82"] = "3024";
        ids["00:12:4B:00:1C:A1:B2:83"] = "3051";
        ids["00:12:4B:00:1C:A1:B2:84"] = "3062";
    }
    return ids;
}


struct Rig {
    std::unique_ptr<ModelAccess<pellin::MQ_CCU_Adapter>> a;
    int exitStatus = -1;
};

inline void makeAdapter(Rig &rig, uint8_t flags)
{
    fuzzenv::init();
    fuzzrig::writeRoomFile(flags, "Pellin");
    fuzzenv::writeFile(kStateFile, (flags & kUnbound) ? std::string(R"({"result":"0","client_id":"","device_name":""})")
                                                      : std::string(R"({"result":"1","client_id":"c-42","device_name":"gw-living"})"));
    rig.a.reset(new ModelAccess<pellin::MQ_CCU_Adapter>());
    ModelAccess<pellin::MQ_CCU_Adapter> *a = rig.a.get();
    a->msg_queue()->deactivate();
    a->setStartBindListener(false);
    a->gw_id = kGwId;
    a->clientId = kClient;
    a->username = kName;
    a->pushTopic = kP;
    a->subTopic = kS;
    a->willTopic = std::string(kP) + "/heartbeat";
    a->setHubSender([](const std::string &, const std::string &opcode, const std::string &,
                       const std::string &) { return opcode.empty() ? -1 : 0; });
    const int rc = (flags & kPublishFails) ? -1 : 0;
    a->setCloudPublisher([rc](const std::string &topic, const std::string &payload) {
        fuzzrig::checkPayload(kP, topic, payload);
        return rc;
    });
    pellin::MQ_CCU_Adapter::HubDatabase db;
    const std::string z3 = (flags & kNoZ3Gateway) ? "-1" : "1";
    db.gwNodeId = [z3] { return z3; };
    db.productId = [](const std::string &mac) {
        auto it = productIds().find(mac);
        return it == productIds().end() ? std::string() : it->second;
    };
    db.loadAllSubDev = [](std::map<std::string, pellin::MQ_CCU_Adapter::SRDevmapinfo> &) { return 0; };
    a->setHubDatabase(db);
    a->setProcessEnd([&rig](int status) { rig.exitStatus = status; });

    // The catalogue match the database gives at start-up.
    for (const auto &entry : productIds()) {
        Json::Value model = sr_handleDeviceInfo::GetInstance()->Pico_Zu_Wang(entry.second);
        if (!model.isObject() || !model["dev_model_id"].isString() || model["dev_model_id"].asString() == "-1")
            continue;
        pellin::MQ_CCU_Adapter::SRDevmapinfo rec;
        rec.mac = entry.first;
        rec.sn = EH::textOf(Json::Value(entry.first));
        rec.sn.erase(std::remove(rec.sn.begin(), rec.sn.end(), ':'), rec.sn.end());
        rec.dev_model_id = model["dev_model_id"].asString();
        a->hwBindDevMap[rec.mac] = rec;
    }
    a->onClientStatusChanged(EH_Client::WORKING);
    if (flags & kSynced) {
        a->onRecvMsg("*", "SYNC_INFO", parsed(samplehome::kSyncInfo), "success");
        a->onRecvMsg("*", "NEW_DEVICES", parsed(R"({"new_devices":[]})"), "");
    }
}

}

#endif
