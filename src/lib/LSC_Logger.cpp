#include "LSC_Logger.h"
#include "EH_Settings.h"

#include <ace/Object_Manager.h>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
struct LevelRow {
    const char *letter;
    ACE_Log_Priority prio;
    unsigned long mask;
};
const LevelRow kLevels[] = {
    {"D", LM_DEBUG, 0xBC},
    {"I", LM_INFO, 0xB8},
    {"N", LM_NOTICE, 0xB0},
    {"W", LM_WARNING, 0xA0},
    {"E", LM_ERROR, 0x80},
};
}

LSC_ProcessExitLog::~LSC_ProcessExitLog() {}

void LSC_ProcessExitLog::cleanup(void *)
{
    LOGN("Process Exit!\n");
}

LSC_Logger::LSC_Logger() : curr_log_leave(LM_INFO)
{
    ACE_Object_Manager::instance();
    ACE_Object_Manager::at_exit(new LSC_ProcessExitLog());
}

LSC_Logger::~LSC_Logger()
{
    LOGI("~LSC_Logger()\n");
}

bool LSC_Logger::level_for(const std::string &log_leave, ACE_Log_Priority &prio, unsigned long &mask)
{
    for (const LevelRow &row : kLevels) {
        if (log_leave == row.letter) {
            prio = row.prio;
            mask = row.mask;
            return true;
        }
    }
    return false;
}

int LSC_Logger::open(const std::string &process_name, const std::string &log_leave)
{
    ACE_Log_Msg::instance()->open(process_name.c_str(), ACE_Log_Msg::STDERR | ACE_Log_Msg::SYSLOG, 0);
    // ACE opens the system log with LOG_CONS: without a system-log daemon
    // every record would then be written to the console, slowly and on every
    // thread that logs. Open it again without that fallback.
    static std::string ident;
    ident = process_name;
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    return set_log_leave(log_leave);
}

int LSC_Logger::set_log_leave(const std::string &log_leave)
{
    ACE_Log_Priority prio;
    unsigned long mask;
    if (!level_for(log_leave, prio, mask)) {
        LOGW("Unknown log leave:%s.\n", log_leave.c_str());
        return -1;
    }
    ACE_Log_Msg::instance()->priority_mask(mask, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(mask, ACE_Log_Msg::THREAD);
    curr_log_leave = prio;
    return 0;
}

long EH_GetTid()
{
    return static_cast<long>(syscall(SYS_gettid));
}

void EH_SysLog(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    vsyslog(LOG_DEBUG, fmt, ap);
    va_end(ap);
    // Where no system-log daemon runs, the records can be copied to standard
    // error (one line each, as the C library's LOG_PERROR would).
    if (EH_Settings::syslogToStderr()) {
        char line[8192];
        int n = vsnprintf(line, sizeof(line), fmt, copy);
        if (n > 0) {
            size_t len = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
            std::string out = "SYSLOG ";
            out.append(line, len);
            if (out.empty() || out.back() != '\n')
                out.push_back('\n');
            ssize_t w = ::write(STDERR_FILENO, out.data(), out.size());
            (void)w;
        }
    }
    va_end(copy);
}
