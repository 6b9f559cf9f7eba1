// Hub-to-cloud status translation (placeholder until the tables land).
#include "sr_handleDeviceInfo.h"

void sr_handleDeviceInfo::handleDeviceStatusChanged(HwSubDevMap &, const std::map<std::string, std::string> &,
                                                    const std::string &, const std::string &, const Json::Value &,
                                                    const std::string &, const std::string &)
{
}
