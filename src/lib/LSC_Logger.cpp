#include "LSC_Logger.h"
#include "EH_Settings.h"

#include <ace/Object_Manager.h>
#include <atomic>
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

// Created by the first open and never deleted: records logged by the exit
// hooks and static destructors after the singleton is gone still need it.
std::atomic<LSC_LogSink *> g_sink{nullptr};

// ACE forgets its custom backend when it closes its log manager, before
// the exit hooks and the singleton's destructor log their lines.
void keepBackend()
{
    LSC_LogSink *sink = g_sink.load();
    if (sink && !ACE_Log_Msg::msg_backend())
        ACE_Log_Msg::msg_backend(sink);
}
}

LSC_ProcessExitLog::~LSC_ProcessExitLog() {}

void LSC_ProcessExitLog::cleanup(void *)
{
    keepBackend();
    LOGN("Process Exit!\n");
    LSC_Logger::flush();
}

LSC_Logger::LSC_Logger() : curr_log_leave(LM_INFO)
{
    ACE_Object_Manager::instance();
    ACE_Object_Manager::at_exit(new LSC_ProcessExitLog());
}

LSC_Logger::~LSC_Logger()
{
    keepBackend();
    LOGI("~LSC_Logger()\n");
    flush();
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
    // Standard error and the system log both go through the sink; ACE's
    // own backends would write under its process-wide lock, the system log
    // once per line with a new socket each time where no daemon listens.
    LSC_LogSink *sink = g_sink.load();
    if (!sink) {
        LSC_LogSinkOptions options;
        options.ident = process_name;
        options.socketPath = EH_Settings::get().syslogSocket;
        sink = new LSC_LogSink(options);
        g_sink = sink;
    } else {
        sink->setIdent(process_name);
    }
    ACE_Log_Msg::msg_backend(sink);
    ACE_Log_Msg::instance()->open(process_name.c_str(), ACE_Log_Msg::CUSTOM, 0);
    return set_log_leave(log_leave);
}

bool LSC_Logger::flush(int timeoutMs)
{
    LSC_LogSink *sink = g_sink.load();
    return sink ? sink->flush(timeoutMs) : true;
}

LSC_LogSink *LSC_Logger::sink()
{
    return g_sink.load();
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
    if (LSC_LogSink *sink = g_sink.load()) {
        // Through the sink, in order with the leveled records.
        char line[8192];
        va_list copy;
        va_copy(copy, ap);
        int n = vsnprintf(line, sizeof(line), fmt, ap);
        bool stderrCopy = EH_Settings::syslogToStderr();
        if (n >= 0 && static_cast<size_t>(n) < sizeof(line)) {
            sink->pushSysLog(line, static_cast<size_t>(n), stderrCopy);
        } else if (n >= 0) {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            vsnprintf(&big[0], big.size(), fmt, copy);
            sink->pushSysLog(big.data(), static_cast<size_t>(n), stderrCopy);
        }
        va_end(copy);
        va_end(ap);
        return;
    }
    // Before the logger is opened: straight to the C library.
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
