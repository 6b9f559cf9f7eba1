// The log sink: a bounded ring filled by the logging threads and drained in
// batches by one writer thread.
//
// Callers pay for a copy into the ring under a short mutex; the writer does
// the slow parts (the standard-error write, one datagram per system-log
// line, the time-stamp text) without ACE's log lock. The bytes written are
// those ACE's own stderr and syslog backends and the C library's syslog()
// produced, record for record and in the order the records were logged.
//
// The parts: the queue and its ring (LSC_LogQueue, LSC_RecordRing), the
// writer thread (LSC_LogWriter) and its outputs (LSC_SinkOutputs,
// LSC_StderrOutput, LSC_SyslogOutput), the per-thread marks that keep
// signal handlers out of the lock (LSC_SinkThreadState), and the fork
// handlers (LSC_ForkRegistry).
#include "LSC_Logger.h"

#include "LSC_ForkRegistry.h"
#include "LSC_LogQueue.h"
#include "LSC_LogRecord.h"
#include "LSC_LogWriter.h"
#include "LSC_SinkOutputs.h"
#include "LSC_SinkThreadState.h"

#include <ace/Log_Record.h>

#include <syslog.h>
#include <time.h>

#include <cstdint>
#include <cstring>

namespace {
// The C library never cut a system-log record; the ring needs some bound.
const size_t kRecordMax = 64 * 1024;

uint8_t syslogPriority(ACE_Log_Priority prio)
{
    switch (prio) {
    case LM_TRACE:
    case LM_DEBUG:
        return LOG_DEBUG;
    case LM_NOTICE:
        return LOG_NOTICE;
    case LM_WARNING:
        return LOG_WARNING;
    case LM_ERROR:
        return LOG_ERR;
    case LM_CRITICAL:
        return LOG_CRIT;
    case LM_ALERT:
        return LOG_ALERT;
    case LM_EMERGENCY:
        return LOG_EMERG;
    default: // LM_INFO, LM_STARTUP, LM_SHUTDOWN
        return LOG_INFO;
    }
}

int64_t nowSec()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}
} // namespace

struct LSC_LogSink::Impl {
    explicit Impl(const LSC_LogSinkOptions &o) : options(o), queue(o, [this] { writer.start(); }), writer(queue, o)
    {
    }
    // Writes what is queued; the outputs close with the writer.
    ~Impl() { queue.stopWriter(); }

    void push(uint8_t kind, uint8_t prio, uint8_t flags, const char *text, size_t len)
    {
        if (len > kRecordMax)
            len = kRecordMax;
        const LSC_RecordHeader h{static_cast<uint32_t>(len), kind, prio, flags, 0, nowSec()};
        if (LSC_SinkThreadState::inside()) {
            // A signal handler interrupted this thread inside the sink.
            LSC_SinkOutputs::writeDirect(options, h, text, queue.identTagUnlocked());
            return;
        }
        queue.push(h, text);
    }

    const LSC_LogSinkOptions options;
    LSC_LogQueue queue;
    LSC_LogWriter writer;
};

LSC_LogSink::LSC_LogSink(const LSC_LogSinkOptions &options) : m_impl(new Impl(options))
{
    LSC_ForkRegistry::add(&m_impl->queue);
}

LSC_LogSink::~LSC_LogSink()
{
    LSC_ForkRegistry::remove(&m_impl->queue);
    delete m_impl;
}

int LSC_LogSink::open(const ACE_TCHAR *) { return 0; }
int LSC_LogSink::reset() { return 0; }
int LSC_LogSink::close() { return 0; }

ssize_t LSC_LogSink::log(ACE_Log_Record &record)
{
    const char *text = record.msg_data();
    // A test's capture (ACE's message callback) keeps standard error quiet
    // meanwhile, as it cleared ACE's own stderr flag before.
    bool toStderr = !(ACE_Log_Msg::instance()->flags() & ACE_Log_Msg::MSG_CALLBACK);
    pushLeveled(static_cast<ACE_Log_Priority>(record.type()), text, std::strlen(text), toStderr);
    return 0;
}

void LSC_LogSink::pushLeveled(ACE_Log_Priority prio, const char *text, size_t len, bool toStderr)
{
    m_impl->push(LSC_kLeveled, syslogPriority(prio), toStderr ? LSC_kToStderr : 0, text, len);
}

void LSC_LogSink::pushSysLog(const char *text, size_t len, bool copyToStderr)
{
    m_impl->push(LSC_kSysLog, LOG_DEBUG, copyToStderr ? LSC_kToStderr : 0, text, len);
}

bool LSC_LogSink::flush(int timeoutMs) { return m_impl->queue.flush(timeoutMs); }

void LSC_LogSink::setIdent(const std::string &ident) { m_impl->queue.setIdent(ident); }

unsigned long LSC_LogSink::dropped() const { return m_impl->queue.dropped(); }

unsigned long LSC_LogSink::connectAttempts() const { return m_impl->writer.connectAttempts(); }

long LSC_LogSink::writerTid() const { return m_impl->queue.writerTid(); }

void LSC_LogSink::writesCrashLines() { LSC_SinkThreadState::markCrashLines(); }

bool LSC_LogSink::putOffSignal(int sig) { return LSC_SinkThreadState::putOff(sig); }
