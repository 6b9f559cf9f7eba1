/*
 * Gathers pointers to a batch's marked records and writes them with writev, without copying their
 * text. The list points into the ring, so the range must stay untouched until write returns.
 */
#include "LSC_StderrOutput.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// The system-log family's standard-error copy keeps at most this much of a
// record (the copy has always been formatted into a buffer of 8192 bytes).
const size_t kCopyMax = 8191;
} // namespace

void LSC_StderrOutput::write(const LSC_RecordRing &ring, uint64_t from, uint64_t to)
{
    static const char kCopyPrefix[] = "SYSLOG ";
    static char kNewline[] = "\n";
    m_iov.clear();
    ring.forEach(from, to, [this](const LSC_RecordHeader &h, const char *constText) {
        if (!(h.flags & LSC_kToStderr))
            return;
        char *text = const_cast<char *>(constText);
        if (h.kind == LSC_kLeveled) {
            m_iov.push_back({text, h.len});
        } else if (h.len > 0) {
            // A 9,000-byte record is cut to 8,191 bytes; if the cut leaves no line end, one is
            // added below, making 7 + 8,191 + 1 = 8,199 bytes.
            size_t n = std::min<size_t>(h.len, kCopyMax);
            m_iov.push_back({const_cast<char *>(kCopyPrefix), sizeof(kCopyPrefix) - 1});
            m_iov.push_back({text, n});
            if (text[n - 1] != '\n')
                m_iov.push_back({kNewline, 1});
        }
    });
    writeAll(m_fd, m_iov.data(), m_iov.size());
}

void LSC_StderrOutput::writeAll(int fd, struct iovec *iov, size_t count)
{
    size_t first = 0;
    while (first < count) {
        int cnt = static_cast<int>(std::min<size_t>(count - first, IOV_MAX));
        ssize_t n = ::writev(fd, &iov[first], cnt);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // a line that cannot be written is lost
        }
        // After a short write, finished entries are skipped and the next is trimmed: with entries
        // of 10 and 20 bytes and 15 written, the second resumes at its byte 5 with 15 left.
        size_t left = static_cast<size_t>(n);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (left > 0) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
}
