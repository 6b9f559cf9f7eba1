// Leveled logging on ACE's log facility, and the library's system-log family.
#ifndef LSC_LOGGER_H
#define LSC_LOGGER_H

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Priority.h>
#include <ace/Cleanup.h>
#include <ace/Singleton.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <cerrno>
#include <cstddef>
#include <string>
#include <unistd.h>

// Default level letter used at start-up.
#define DEF_LOG_LEAVE "D"

// Logs once at process exit through ACE's object manager.
class LSC_ProcessExitLog : public ACE_Cleanup
{
public:
    virtual ~LSC_ProcessExitLog();
    virtual void cleanup(void *object = 0);
};

struct LSC_LogSinkOptions
{
    std::string ident;                 // system-log ident ("ident[pid]: ")
    std::string socketPath = "/dev/log";
    int stderrFd = STDERR_FILENO;
    size_t capacity = 1u << 20;        // ring bytes
    int fullWaitMs = 5;                // longest a caller waits for room
    int backoffInitialMs = 1000;       // reconnect delay while the socket is missing
    int backoffMaxMs = 30000;
};

// The process's log output: callers copy records into a bounded ring, one
// writer thread writes them in batches to standard error (one writev) and to
// the system-log socket (one datagram per line of a leveled record, over one
// connection). Installed as ACE's custom backend by LSC_Logger::open.
class LSC_LogSink : public ACE_Log_Msg_Backend
{
public:
    explicit LSC_LogSink(const LSC_LogSinkOptions &options);
    // Writes what is queued, then stops the writer.
    ~LSC_LogSink() override;
    LSC_LogSink(const LSC_LogSink &) = delete;
    LSC_LogSink &operator=(const LSC_LogSink &) = delete;

    int open(const ACE_TCHAR *logger_key) override;
    int reset() override;
    int close() override;
    ssize_t log(ACE_Log_Record &record) override;

    // A leveled record: the text on standard error (when toStderr), and one
    // system-log record per non-empty line at the ACE priority's level.
    void pushLeveled(ACE_Log_Priority prio, const char *text, size_t len, bool toStderr);
    // A record of the system-log family: one system-log record at debug
    // priority, and with copy "SYSLOG " + the text on standard error.
    void pushSysLog(const char *text, size_t len, bool copyToStderr);
    // Waits until everything queued so far is written; false on time-out.
    bool flush(int timeoutMs);

    void setIdent(const std::string &ident);
    unsigned long dropped() const;          // records lost to a full ring
    unsigned long connectAttempts() const;  // system-log socket connects tried
    long writerTid() const;                 // kernel id of the writer, 0 before it runs

    // For a signal handler: true when the interrupted thread is inside a
    // sink, in which case the handler should return at once; the signal is
    // raised again on that thread as soon as it leaves. Async-signal-safe.
    static bool putOffSignal(int sig);
    // For the crash path: the calling thread writes the crash's lines, which
    // then wait for room in a full ring (bounded, as a flush) while the other
    // threads' records are dropped. Async-signal-safe.
    static void writesCrashLines();
    // How long a crash's line waits for room, and the crash path's flushes
    // for the log: an output that stalls for a few seconds (a disk's
    // writeback, a console) must not cost the crash its lines, and the
    // crash's waits together stay under its exit watchdog.
    static constexpr int kCrashWaitMs = 6000;

    struct Impl;

private:
    Impl *m_impl;
};

// What the logger needs of the deployment's settings. The settings module
// hands them over whenever settings are installed, so the values are in
// place before anything logs.
struct LSC_LogSettings
{
    // The system-log daemon's datagram socket (read when the logger opens).
    std::string syslogSocket = "/dev/log";
    // Copy system-log records to standard error (hosts without syslog).
    bool syslogToStderr = false;
};

class LSC_Logger
{
public:
    static void setSettings(const LSC_LogSettings &settings);
    static LSC_LogSettings settings();

    LSC_Logger();
    virtual ~LSC_Logger();

    int open(const std::string &process_name, const std::string &log_leave);
    int set_log_leave(const std::string &log_leave);
    ACE_Log_Priority get_log_leave() const { return curr_log_leave; }

    // Maps a level letter to its priority and mask; false for anything else.
    static bool level_for(const std::string &log_leave, ACE_Log_Priority &prio, unsigned long &mask);

    // Waits (bounded) until every record logged so far is written. True at
    // once when the sink is not open.
    static bool flush(int timeoutMs = 2000);
    // How long the flush after the exit's last line waits (2,000 ms unless
    // set; the crash path, bounded by its own watchdog, waits longer).
    static void setExitFlushMs(int timeoutMs);
    // The process's sink, null before open.
    static LSC_LogSink *sink();

private:
    ACE_Log_Priority curr_log_leave;
};

typedef ACE_Singleton<LSC_Logger, ACE_Recursive_Thread_Mutex> LSC_LoggerSingleton;

// Writes one leveled record: TAG, then "pid tid YYYY-MM-DD hh:mm:ss.uuuuuu
// file:line# " and the message, cut at 4,095 bytes as ACE's log cuts it.
// ACE_FMT is the whole record's format in ACE's directives; only the
// fallback through ACE (a test's capture or backend installed) reads it.
void LSC_Write(ACE_Log_Priority prio, const char *ace_fmt, const char *file, int line, int err,
               const char *fmt, ...) __attribute__((format(printf, 6, 7)));

// The leveled family. FMT must be a string literal with printf directives
// (the compiler checks them). The mask is tested first so that a masked line
// costs no argument building; errno is kept across the call.
#define LSC_LOG_AT(PRIO, TAG, FMT, ...)                                                        \
    do {                                                                                       \
        int lsc_err__ = errno;                                                                 \
        if (ACE_Log_Msg::instance()->log_priority_enabled(PRIO))                               \
            LSC_Write(PRIO, TAG "%P %t %D %N:%l# %s", __FILE__, __LINE__, lsc_err__, FMT, ##__VA_ARGS__); \
        errno = lsc_err__;                                                                     \
    } while (0)

// The ACE format of a leveled record at PRIO: its level tag followed by
// "%P %t %D %N:%l# %s" (LM_DEBUG gives "DEBUG   %P ...").
const char *LSC_RecordFormat(ACE_Log_Priority prio);

// The leveled family at a level known only at run time: a component that
// lets its owner choose the level of a line. PRIO is evaluated once.
#define LOG_AT_LEVEL(PRIO, FMT, ...)                                                           \
    do {                                                                                       \
        int lsc_err__ = errno;                                                                 \
        const ACE_Log_Priority lsc_prio__ = (PRIO);                                            \
        if (ACE_Log_Msg::instance()->log_priority_enabled(lsc_prio__))                         \
            LSC_Write(lsc_prio__, LSC_RecordFormat(lsc_prio__), __FILE__, __LINE__, lsc_err__, FMT, ##__VA_ARGS__); \
        errno = lsc_err__;                                                                     \
    } while (0)

#define LOGD(FMT, ...) LSC_LOG_AT(LM_DEBUG, "DEBUG   ", FMT, ##__VA_ARGS__)
#define LOGI(FMT, ...) LSC_LOG_AT(LM_INFO, "INFO    ", FMT, ##__VA_ARGS__)
#define LOGN(FMT, ...) LSC_LOG_AT(LM_NOTICE, "NOTICE  ", FMT, ##__VA_ARGS__)
#define LOGW(FMT, ...) LSC_LOG_AT(LM_WARNING, "WARNING ", FMT, ##__VA_ARGS__)
#define LOGE(FMT, ...) LSC_LOG_AT(LM_ERROR, "ERROR   ", FMT, ##__VA_ARGS__)
#define LSC_CRITICAL(FMT, ...) LSC_LOG_AT(LM_CRITICAL, "CRITICAL", FMT, ##__VA_ARGS__)
#define LSC_ALERT(FMT, ...) LSC_LOG_AT(LM_ALERT, "ALERT   ", FMT, ##__VA_ARGS__)
#define LSC_EMERGENCY(FMT, ...) LSC_LOG_AT(LM_EMERGENCY, "EMERGENC", FMT, ##__VA_ARGS__)
#define LSC_TRACE(X) ACE_TRACE(X)
#define LOG_HEX(PRIO, BUF, LEN, TEXT) ACE_HEX_DUMP((PRIO, BUF, LEN, TEXT))

// The system-log family: one record at LOG_DEBUG with "%ld %s(%d):" (kernel
// thread id, source file, line) before the message. printf semantics.
extern "C++" void EH_SysLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
long EH_GetTid();

#define EH_SYSLOG_AT(FMT, ...) EH_SysLog("%ld %s(%d):" FMT, EH_GetTid(), __FILE__, (int)__LINE__, ##__VA_ARGS__)
#define EH_DEBUG(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_INFO(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_NOTICE(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_WARNING(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_ERROR(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_CRITICAL(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_ALERT(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_EMERGENCY(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)
#define EH_TRACE(FMT, ...) EH_SYSLOG_AT(FMT, ##__VA_ARGS__)

#endif
