// The bind exchange as the tests expect it: the listener's reply and the
// saved connection state.
#ifndef SOREL_TEST_BINDMESSAGES_H
#define SOREL_TEST_BINDMESSAGES_H

#include "EH_Json.h"

#include <json/json.h>

#include <string>

// The reply to a bind request, in the indented form of the JSON library.
inline std::string bindReply(const Json::Value &gwId, const Json::Value &clientId, const Json::Value &deviceName,
                             const std::string &result)
{
    Json::Value r(Json::objectValue);
    r["method"] = "bind";
    r["gw_id"] = gwId;
    r["client_id"] = clientId;
    r["device_name"] = deviceName;
    r["result"] = result;
    return EH::toStyled(r);
}

// The saved connection state.
inline Json::Value bindState(const std::string &result, const std::string &clientId, const std::string &deviceName)
{
    Json::Value s(Json::objectValue);
    s["result"] = result;
    s["client_id"] = clientId;
    s["device_name"] = deviceName;
    return s;
}

#endif
