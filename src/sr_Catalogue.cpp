#include "sr_handleDeviceInfo.h"

Json::Value sr_handleDeviceInfo::Pico_Zu_Wang(const std::string &)
{
    Json::Value out;
    out["dev_model_id"] = "-1";
    out["dev_type"] = "-1";
    return out;
}

bool sr_handleDeviceInfo::isValidJoinDeviceType(const std::string &, const std::string &, const std::string &)
{
    return false;
}
