// Central air-conditioning indoor-unit status (placeholder).
#include "sr_handleDeviceInfo.h"

void sr_handleDeviceInfo::handleCentralACStatusPush(HwSubDevMap &, const std::map<std::string, std::string> &,
                                                    const std::string &, const std::string &, const Json::Value &,
                                                    const std::string &)
{
}
