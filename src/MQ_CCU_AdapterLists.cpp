/*
 * Turns the JSON lists of a hub message into lookup sets, maps and plain text records. The values
 * are read through const references, so a missing member comes back as null and the message stays
 * unchanged. roomIds and statesByNode drop entries they cannot use, while readSyncDevice lets the
 * exception of a bad member out to its caller.
 */
#include "MQ_CCU_AdapterLists.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"

namespace adapter_lists {

namespace {
bool roomIdText(const Json::Value &v, std::string &out)
{
    if (v.isString()) {
        out = v.asString();
        return true;
    }
    // Negative ids and ids up to 2147483647 end here; 3000000000 fails isInt and takes the
    // unsigned branch below.
    if (v.isInt()) {
        out = EH_ToolKit::IntToString(v.asInt());
        return true;
    }
    if (v.isUInt()) {
        out = EH_ToolKit::UIntToString(v.asUInt());
        return true;
    }
    return false;
}
}

std::set<std::string> roomIds(const Json::Value &rooms)
{
    std::set<std::string> ids;
    for (const Json::Value &room : listOf(rooms)) {
        std::string id;
        // The object test comes first because looking up a key in a text or number throws, and no
        // handler stands around this loop.
        if (room.isObject() && roomIdText(room["id"], id))
            ids.insert(id);
    }
    return ids;
}

std::map<std::string, Json::Value> statesByNode(const Json::Value &deviceStatus)
{
    std::map<std::string, Json::Value> states;
    forEachReadable(deviceStatus, [&](const Json::Value &st) {
        const Json::Value &node = st["nodeid"];
        if (!node.isInt())
            return;
        states[EH_ToolKit::IntToString(node.asInt())] = st["arg"];
    });
    return states;
}

SyncDevice readSyncDevice(const Json::Value &dev)
{
    SyncDevice d;
    d.operateType = EH::textOf(dev["operate_type"]);
    d.nodeid = EH::textOf(dev["nodeid"]);
    d.mac = EH::textOf(dev["mac"]);
    d.channel = EH::textOf(dev["channel"]);
    d.roomId = EH::textOf(dev["room_id"]);
    d.name = EH::textOf(dev["name"]);
    return d;
}
}
