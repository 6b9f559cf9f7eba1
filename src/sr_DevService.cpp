#include "sr_handleDeviceInfo.h"

int sr_handleDeviceInfo::onGetDevService(const HwSubDevMap &, const std::map<std::string, std::list<std::string>> &,
                                         const std::string &, const std::string &)
{
    return 0;
}

int sr_handleDeviceInfo::onSetDevService(HwSubDevMap &, const std::string &, const std::string &,
                                         const Json::Value &, const Json::Value &)
{
    return 0;
}
