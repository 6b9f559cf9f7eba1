// Where the log sink's records go, in this order: standard error (one
// writev per batch), then the system log (one datagram per line).
#ifndef LSC_SINKOUTPUTS_H
#define LSC_SINKOUTPUTS_H

#include "LSC_Logger.h"
#include "LSC_RecordRing.h"
#include "LSC_StderrOutput.h"
#include "LSC_SyslogOutput.h"

#include <cstdint>
#include <string>

class LSC_SinkOutputs
{
public:
    explicit LSC_SinkOutputs(const LSC_LogSinkOptions &options);

    void write(const LSC_RecordRing &ring, uint64_t from, uint64_t to, const std::string &tag);
    unsigned long connectAttempts() const { return m_syslog.connectAttempts(); }

    // The slow path for a signal handler that interrupted its own thread in
    // the sink: the one record straight to both outputs (a connection of
    // its own to the system log), as the C library would.
    static void writeDirect(const LSC_LogSinkOptions &options, const LSC_RecordHeader &h, const char *text,
                            const std::string &tag);

private:
    LSC_StderrOutput m_stderr;
    LSC_SyslogOutput m_syslog;
};

#endif
