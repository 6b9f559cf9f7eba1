#include "sr_handleDeviceInfo.h"

sr_handleDeviceInfo::ChannelPtr sr_handleDeviceInfo::buildChannelDevice(const std::string &, const std::string &,
                                                                        const std::string &, const Json::Value &,
                                                                        const std::string &, const std::string &)
{
    return ChannelPtr();
}
