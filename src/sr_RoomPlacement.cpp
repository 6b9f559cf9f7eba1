#include "sr_handleDeviceInfo.h"

void sr_handleDeviceInfo::addCCuDevicesToRoom(HwSubDevMap::iterator, std::map<std::string, std::string>)
{
}
