// Walking the lists in hub messages.
#ifndef MQ_CCU_ADAPTERLISTS_H
#define MQ_CCU_ADAPTERLISTS_H

#include "LSC_Logger.h"

#include <json/json.h>

#include <exception>
#include <map>
#include <set>
#include <string>

namespace adapter_lists {

// The value when it is a list, else an empty list.
inline const Json::Value &listOf(const Json::Value &v)
{
    static const Json::Value empty(Json::arrayValue);
    return v.isArray() ? v : empty;
}

// Calls f for every element of the list. An element that cannot be read is
// skipped with the exception's line, so one bad entry does not cost the
// devices after it.
template <class F>
void forEachReadable(const Json::Value &list, F f)
{
    for (const Json::Value &e : listOf(list)) {
        try {
            f(e);
        } catch (const std::exception &ex) {
            LOGW("%s.\n", ex.what());
        }
    }
}

// The ids of a hub room list. Room ids given as numbers are written in
// decimal; elements that carry no readable id are skipped.
std::set<std::string> roomIds(const Json::Value &rooms);

// The last state of each node of a synchronisation's "device_status", by
// node id. A state whose node id is not an integer cannot be matched to a
// device channel; it is skipped.
std::map<std::string, Json::Value> statesByNode(const Json::Value &deviceStatus);

// One entry of a synchronisation's "devices" (all texts).
struct SyncDevice {
    std::string operateType, nodeid, mac, channel, roomId, name;
};
// Reads an entry; Json::LogicError when a member is not text.
SyncDevice readSyncDevice(const Json::Value &dev);
}

#endif
