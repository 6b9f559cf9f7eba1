// The standard-error side of the log sink: a batch's records in one writev,
// as ACE's own stderr backend wrote them record for record.
#ifndef LSC_STDERROUTPUT_H
#define LSC_STDERROUTPUT_H

#include "LSC_RecordRing.h"

#include <sys/uio.h>

#include <cstdint>
#include <vector>

class LSC_StderrOutput
{
public:
    explicit LSC_StderrOutput(int fd) : m_fd(fd) {}

    // The records of [from, to) marked for standard error: a leveled record
    // as it is, a system-log record as "SYSLOG " + its text (cut at 8,191
    // bytes) with a line end added when it has none.
    void write(const LSC_RecordRing &ring, uint64_t from, uint64_t to);

private:
    static void writeAll(int fd, struct iovec *iov, size_t count);

    int m_fd;
    std::vector<struct iovec> m_iov; // kept from batch to batch
};

#endif
