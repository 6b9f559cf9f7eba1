/*
 * Passes one range of ring records to both outputs in turn; a lone record takes the same path
 * through a temporary ring and temporary outputs.
 */
#include "LSC_SinkOutputs.h"

LSC_SinkOutputs::LSC_SinkOutputs(const LSC_LogSinkOptions &options)
    : m_stderr(options.stderrFd), m_syslog(options.socketPath, options.backoffInitialMs, options.backoffMaxMs)
{
}

void LSC_SinkOutputs::write(const LSC_RecordRing &ring, uint64_t from, uint64_t to, const std::string &tag)
{
    m_stderr.write(ring, from, to);
    m_syslog.send(ring, from, to, tag);
}

void LSC_SinkOutputs::writeDirect(const LSC_LogSinkOptions &options, const LSC_RecordHeader &h, const char *text,
                                  const std::string &tag)
{
    // Written at position 0 of a ring at least its size, the record needs no wrap marker.
    LSC_RecordRing ring(LSC_roundUp(sizeof(LSC_RecordHeader) + h.len));
    const uint64_t end = ring.put(0, h, text);
    LSC_SinkOutputs outputs(options);
    outputs.write(ring, 0, end, tag);
}
