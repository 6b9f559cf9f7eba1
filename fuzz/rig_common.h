// What the two editions' fuzz rigs share: the flags of an input's first
// byte, the sample home's messages parsed once, the check every cloud
// message must pass and the fixed room file.
#ifndef SOREL_FUZZ_RIG_COMMON_H
#define SOREL_FUZZ_RIG_COMMON_H

#include "fuzz_env.h"

#include "EH_Json.h"

#include <cstdint>
#include <map>
#include <string>

namespace fuzzrig {

const char kGwId[] = "A1B2C3D4E5F6";
const char kRoomFile[] = "/home/nv/Vela/config/nv_hwroomid.json";

// Flags of an input's first byte that both rigs read (0x20 and 0x08 are
// each rig's own).
const uint8_t kSynced = 0x80;    // the sample home synchronised before the input
const uint8_t kRoomFile_ = 0x40; // the fixed room exists on the gateway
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

// Every cloud message goes to one of the gateway's topics (they start with
// topicPrefix) and is one JSON object in compact form.
inline void checkPayload(const std::string &topicPrefix, const std::string &topic, const std::string &payload)
{
    if (topic.compare(0, topicPrefix.size(), topicPrefix) != 0)
        fuzzenv::fail("published outside the gateway's topics", topic);
    Json::Value v;
    if (!EH::parseJson(payload, v) || !v.isObject())
        fuzzenv::fail("published payload is not a JSON object", payload);
}

// The fixed room file as the flags ask for: one room of that name, or none.
inline void writeRoomFile(uint8_t flags, const std::string &roomName)
{
    if (flags & kRoomFile_)
        fuzzenv::writeFile(kRoomFile, "[{\"roomid\":\"7\",\"name\":\"" + roomName + "\"}]");
    else
        fuzzenv::removeFile(kRoomFile);
}

}

#endif
