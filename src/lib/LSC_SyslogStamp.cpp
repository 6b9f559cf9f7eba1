/*
 * Formats a local-time prefix and reuses the cached text while the second stays the same.
 */
#include "LSC_SyslogStamp.h"

#include <time.h>

#include <cstdio>

const std::string &LSC_SyslogStamp::text(int64_t sec)
{
    // The empty test covers a first call with -1, which equals the initial m_sec and would
    // otherwise return blank text.
    if (sec != m_sec || m_text.empty()) {
        static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        time_t t = static_cast<time_t>(sec);
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[32];
        snprintf(buf, sizeof(buf), "%s %2d %02d:%02d:%02d ", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec);
        m_text = buf;
        m_sec = sec;
    }
    return m_text;
}
