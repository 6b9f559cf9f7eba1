// The system-log side of the log sink: one datagram per system-log record
// and per non-empty line of a leveled record, over one connection to the
// system log's socket, as the C library's syslog() wrote them. A missing
// socket is tried again with a growing pause.
#ifndef LSC_SYSLOGOUTPUT_H
#define LSC_SYSLOGOUTPUT_H

#include "LSC_RecordRing.h"
#include "LSC_SyslogStamp.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

class LSC_SyslogOutput
{
public:
    LSC_SyslogOutput(const std::string &socketPath, int backoffInitialMs, int backoffMaxMs);
    // Closes the connection.
    ~LSC_SyslogOutput();
    LSC_SyslogOutput(const LSC_SyslogOutput &) = delete;
    LSC_SyslogOutput &operator=(const LSC_SyslogOutput &) = delete;

    // The records of [from, to), each line tagged "ident[pid]: ".
    void send(const LSC_RecordRing &ring, uint64_t from, uint64_t to, const std::string &tag);
    // Connects tried so far (read from any thread).
    unsigned long connectAttempts() const { return m_connects.load(); }

private:
    bool connectSocket();
    void sendLine(const LSC_RecordHeader &h, const char *text, size_t len, const std::string &tag);
    void sendQueued();

    const std::string m_socketPath;
    const int m_backoffInitialMs;
    const int m_backoffMaxMs;
    std::atomic<unsigned long> m_connects{0};
    int m_sock = -1;
    int m_backoffMs;
    std::chrono::steady_clock::time_point m_nextConnect{};
    LSC_SyslogStamp m_stamps;

    // A batch's datagrams, sent with one sendmmsg: the socket takes hundreds
    // of thousands of datagrams a second that way, where one call per line
    // capped a burst's rate.
    struct Slot {
        char pri[8];
        char stamp[32];
        struct iovec v[4];
    };
    static const size_t kBatch = 128;
    Slot m_slots[kBatch];
    struct mmsghdr m_msgs[kBatch];
    size_t m_queued = 0;
};

#endif
