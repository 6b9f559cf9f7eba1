// The time stamp of a system-log record, "Mmm dd hh:mm:ss " as the C
// library writes it (C locale, day padded with a blank), computed once per
// second.
#ifndef LSC_SYSLOGSTAMP_H
#define LSC_SYSLOGSTAMP_H

#include <cstdint>
#include <string>

class LSC_SyslogStamp
{
public:
    const std::string &text(int64_t sec);

private:
    int64_t m_sec = -1;
    std::string m_text;
};

#endif
