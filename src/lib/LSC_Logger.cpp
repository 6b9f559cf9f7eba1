#include "LSC_Logger.h"

#include <ace/Object_Manager.h>
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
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

struct LogSettingsSlot {
    std::mutex mutex;
    LSC_LogSettings value;
    // Read by every system-log record without the lock.
    std::atomic<bool> stderrCopy{false};
};

// Never destroyed: records logged at exit still ask for the copy flag.
LogSettingsSlot &logSettings()
{
    static LogSettingsSlot *slot = new LogSettingsSlot();
    return *slot;
}

// Created by the first open and never deleted: records logged by the exit
// hooks and static destructors after the singleton is gone still need it.
std::atomic<LSC_LogSink *> g_sink{nullptr};

// The prefix's process and thread ids, kept instead of asked for each record;
// a forked child (whose forking thread has a new id too) asks again.
std::atomic<long> g_pid{0};
std::atomic<unsigned> g_forkGeneration{0};
struct ThreadIds {
    unsigned generation = ~0u;
    long tid = 0;
    time_t sec = -1;    // the second the cached date text is for
    char date[48] = {}; // "YYYY-MM-DD hh:mm:ss."
};
thread_local ThreadIds t_ids;

void afterFork()
{
    g_pid.store(0);
    g_forkGeneration.fetch_add(1);
}

// Decimal digits of a non-negative value, most significant first.
char *putDecimal(char *p, unsigned long v)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    return p;
}

char *putPadded(char *p, unsigned long v, int width)
{
    for (int i = width - 1; i >= 0; --i, v /= 10)
        p[i] = static_cast<char>('0' + v % 10);
    return p + width;
}

// "pid tid YYYY-MM-DD hh:mm:ss.uuuuuu file:line# ", as ACE's "%P %t %D %N:%l# "
// writes it (local time); the date text is made once a second per thread.
size_t formatPrefix(char *out, size_t cap, const char *tag, size_t tagLen, const char *file, int line)
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, afterFork); });
    long pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<long>(::getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    ThreadIds &ids = t_ids;
    unsigned gen = g_forkGeneration.load(std::memory_order_relaxed);
    if (ids.generation != gen) {
        ids.generation = gen;
        ids.tid = EH_GetTid();
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != ids.sec) {
        struct tm tm;
        localtime_r(&ts.tv_sec, &tm);
        snprintf(ids.date, sizeof(ids.date), "%04d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        ids.sec = ts.tv_sec;
    }
    const size_t fileLen = std::strlen(file);
    const size_t dateLen = std::strlen(ids.date);
    // Tag, two ids, the date, the file and the line with their separators.
    if (tagLen + 2 * 21 + dateLen + 6 + fileLen + 16 >= cap)
        return 0;
    char *p = out;
    std::memcpy(p, tag, tagLen);
    p += tagLen;
    p = putDecimal(p, static_cast<unsigned long>(pid));
    *p++ = ' ';
    p = putDecimal(p, static_cast<unsigned long>(ids.tid));
    *p++ = ' ';
    std::memcpy(p, ids.date, dateLen);
    p += dateLen;
    p = putPadded(p, static_cast<unsigned long>(ts.tv_nsec / 1000), 6);
    *p++ = ' ';
    std::memcpy(p, file, fileLen);
    p += fileLen;
    *p++ = ':';
    p = putDecimal(p, static_cast<unsigned long>(line < 0 ? 0 : line));
    *p++ = '#';
    *p++ = ' ';
    return static_cast<size_t>(p - out);
}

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

namespace {
std::atomic<int> g_exitFlushMs{2000};
}

void LSC_Logger::setExitFlushMs(int timeoutMs)
{
    g_exitFlushMs = timeoutMs;
}

void LSC_ProcessExitLog::cleanup(void *)
{
    keepBackend();
    LOGN("Process Exit!\n");
    LSC_Logger::flush(g_exitFlushMs.load());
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

void LSC_Logger::setSettings(const LSC_LogSettings &settings)
{
    LogSettingsSlot &slot = logSettings();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.value = settings;
    slot.stderrCopy = settings.syslogToStderr;
}

LSC_LogSettings LSC_Logger::settings()
{
    LogSettingsSlot &slot = logSettings();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.value;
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
        options.socketPath = settings().syslogSocket;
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

void LSC_Write(ACE_Log_Priority prio, const char *ace_fmt, const char *file, int line, int err, const char *fmt, ...)
{
    // ACE's record buffer: a longer record is cut to its first 4,095 bytes.
    char rec[ACE_MAXLOGMSGLEN];
    ACE_Log_Msg *log = ACE_Log_Msg::instance();
    LSC_LogSink *sink = g_sink.load(std::memory_order_acquire);
    const char *tagEnd = std::strchr(ace_fmt, '%');
    const size_t tagLen = tagEnd ? static_cast<size_t>(tagEnd - ace_fmt) : 0;
    size_t n = 0;
    // A test's capture (a message callback) or a backend other than the
    // sink gets the record through ACE, which then writes the prefix itself.
    const bool direct = sink && !log->msg_callback() && ACE_Log_Msg::msg_backend() == sink;
    if (direct)
        n = formatPrefix(rec, sizeof(rec), ace_fmt, tagLen, file, line);
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(rec + n, sizeof(rec) - n, fmt, ap);
    va_end(ap);
    size_t len = n + (m < 0 ? 0 : std::min(static_cast<size_t>(m), sizeof(rec) - 1 - n));
    // A record cut to the buffer still ends its line when its format does,
    // or the next record would be read as the rest of this one.
    const size_t fmtLen = std::strlen(fmt);
    if (m >= 0 && static_cast<size_t>(m) > sizeof(rec) - 1 - n && len > 0 && fmtLen > 0 && fmt[fmtLen - 1] == '\n')
        rec[len - 1] = '\n';
    if (n > 0) {
        sink->pushLeveled(prio, rec, len, true);
        return;
    }
    // Through ACE: a capture or another backend, or a file name too long for
    // the buffer.
    log->conditional_set(file, line, 0, err);
    log->log(prio, ace_fmt, rec);
}

const char *LSC_RecordFormat(ACE_Log_Priority prio)
{
    // The same texts as the fixed-level macros build.
    switch (prio) {
    case LM_DEBUG:
        return "DEBUG   %P %t %D %N:%l# %s";
    case LM_INFO:
        return "INFO    %P %t %D %N:%l# %s";
    case LM_NOTICE:
        return "NOTICE  %P %t %D %N:%l# %s";
    case LM_WARNING:
        return "WARNING %P %t %D %N:%l# %s";
    case LM_ERROR:
        return "ERROR   %P %t %D %N:%l# %s";
    case LM_CRITICAL:
        return "CRITICAL%P %t %D %N:%l# %s";
    case LM_ALERT:
        return "ALERT   %P %t %D %N:%l# %s";
    case LM_EMERGENCY:
        return "EMERGENC%P %t %D %N:%l# %s";
    default:
        return "DEBUG   %P %t %D %N:%l# %s";
    }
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
        bool stderrCopy = logSettings().stderrCopy.load();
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
    if (logSettings().stderrCopy.load()) {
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
