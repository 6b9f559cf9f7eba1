#include "sr_handleDeviceInfo.h"

sr_handleDeviceInfo *sr_handleDeviceInfo::GetInstance()
{
    // Created on first use, on the main thread during start-up; never destroyed.
    static sr_handleDeviceInfo *instance = new sr_handleDeviceInfo();
    return instance;
}
