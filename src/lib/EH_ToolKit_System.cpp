// System helpers of EH_ToolKit: commands, addresses, files, clocks.
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <sys/time.h>

uint64_t EH_ToolKit::getSystemTimeInMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

std::string EH_ToolKit::GetTimestamp()
{
    return UInt64ToString(getSystemTimeInMs());
}

std::string EH_ToolKit::GetMacNoSpace()
{
    return std::string();
}
