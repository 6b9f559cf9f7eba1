/*
 * Turns ring records into datagrams for the system log's socket. send splits leveled records into
 * lines, sendLine fills a slot for each, and sendQueued hands the slots to the kernel when kBatch
 * are waiting or the range ends. connectSocket runs when a line finds no open socket.
 */
#include "LSC_SyslogOutput.h"

#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

LSC_SyslogOutput::LSC_SyslogOutput(const std::string &socketPath, int backoffInitialMs, int backoffMaxMs)
    : m_socketPath(socketPath), m_backoffInitialMs(backoffInitialMs), m_backoffMaxMs(backoffMaxMs),
      m_backoffMs(backoffInitialMs)
{
}

LSC_SyslogOutput::~LSC_SyslogOutput()
{
    if (m_sock >= 0)
        ::close(m_sock);
}

void LSC_SyslogOutput::send(const LSC_RecordRing &ring, uint64_t from, uint64_t to, const std::string &tag)
{
    ring.forEach(from, to, [&](const LSC_RecordHeader &h, const char *text) {
        if (h.kind == LSC_kSysLog) {
            sendLine(h, text, h.len, tag);
            return;
        }
        // One record per line, empty lines skipped (strtok's rule).
        size_t i = 0;
        while (i < h.len) {
            size_t e = i;
            while (e < h.len && text[e] != '\n')
                ++e;
            if (e > i)
                sendLine(h, text + i, e - i, tag);
            i = e + 1;
        }
    });
    // The queued slots point into the ring and at tag, so they must go out before the caller may
    // reuse either.
    sendQueued();
}

bool LSC_SyslogOutput::connectSocket()
{
    auto now = std::chrono::steady_clock::now();
    if (now < m_nextConnect)
        return false;
    ++m_connects;
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof(a));
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, m_socketPath.c_str(), sizeof(a.sun_path) - 1);
    if (s >= 0 && ::connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0) {
        // A stuck reader must not hold the writer for ever.
        struct timeval tv = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        m_sock = s;
        m_backoffMs = m_backoffInitialMs;
        return true;
    }
    if (s >= 0)
        ::close(s);
    // With a first pause of 100 ms and a cap of 1,000, failures in a row wait 100, 200, 400, 800,
    // then 1,000 ms; lines arriving meanwhile are dropped.
    m_nextConnect = now + std::chrono::milliseconds(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, m_backoffMaxMs);
    return false;
}

void LSC_SyslogOutput::sendLine(const LSC_RecordHeader &h, const char *text, size_t len, const std::string &tag)
{
    if (m_sock < 0 && !connectSocket())
        return; // no system log: the record is lost, as it always was
    Slot &sl = m_slots[m_queued];
    // LOG_USER is 8, so a prio of 6 gives "<14>".
    int pn = snprintf(sl.pri, sizeof(sl.pri), "<%d>", LOG_USER | h.prio);
    const std::string &stamp = m_stamps.text(h.sec);
    size_t sn = std::min(stamp.size(), sizeof(sl.stamp));
    std::memcpy(sl.stamp, stamp.data(), sn);
    sl.v[0] = {sl.pri, static_cast<size_t>(pn)};
    sl.v[1] = {sl.stamp, sn};
    sl.v[2] = {const_cast<char *>(tag.data()), tag.size()};
    sl.v[3] = {const_cast<char *>(text), len};
    struct mmsghdr &mh = m_msgs[m_queued];
    std::memset(&mh, 0, sizeof(mh));
    mh.msg_hdr.msg_iov = sl.v;
    mh.msg_hdr.msg_iovlen = 4;
    // A range of 300 lines goes out as 128, 128 and, from send's last call, 44.
    if (++m_queued == kBatch)
        sendQueued();
}

void LSC_SyslogOutput::sendQueued()
{
    size_t done = 0;
    bool reconnected = false;
    while (done < m_queued) {
        if (m_sock < 0 && !connectSocket())
            break; // the rest is lost, as it always was
        // The kernel may take fewer than offered; done moves past those sent and the loop offers
        // the rest.
        int n = ::sendmmsg(m_sock, &m_msgs[done], static_cast<unsigned>(m_queued - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN arrives once the send timeout set in connectSocket runs out; only the first
        // unsent datagram is skipped, so the lines behind it still get their try.
        if (n < 0 && (errno == EAGAIN || errno == EMSGSIZE)) {
            ++done; // a stuck reader or an oversized record: that one is lost
            continue;
        }
        // The reader went away (restarted daemon): connect again once.
        ::close(m_sock);
        m_sock = -1;
        // A second failure in one call gives up the rest, or a socket that connects but refuses
        // datagrams would keep the loop going; the next line tries a new connection.
        if (reconnected)
            break;
        reconnected = true;
    }
    m_queued = 0;
}
