// The log sink's ring of records: memory mapped straight from the system,
// addressed by monotonic byte positions (a position modulo the size is the
// offset). It knows the record layout, not who fills or drains it: the
// queue that owns it does the locking.
#ifndef LSC_RECORDRING_H
#define LSC_RECORDRING_H

#include "LSC_LogRecord.h"

#include <cstddef>
#include <cstdint>

class LSC_RecordRing
{
public:
    // At least 4,096 bytes, rounded up to whole records.
    explicit LSC_RecordRing(size_t capacity);
    ~LSC_RecordRing();
    LSC_RecordRing(const LSC_RecordRing &) = delete;
    LSC_RecordRing &operator=(const LSC_RecordRing &) = delete;

    size_t size() const { return m_size; }

    // Ring bytes a record of `rec` bytes written at `head` takes, a wrap
    // marker at the end included.
    size_t needed(uint64_t head, size_t rec) const
    {
        size_t off = static_cast<size_t>(head % m_size);
        size_t atEnd = m_size - off;
        return rec <= atEnd ? rec : rec + atEnd;
    }

    // Writes the record at `head` (after a wrap marker when it does not fit
    // before the end); the caller has made room. Returns the new head.
    uint64_t put(uint64_t head, const LSC_RecordHeader &h, const char *text);

    const LSC_RecordHeader *at(uint64_t pos) const
    {
        return reinterpret_cast<const LSC_RecordHeader *>(&m_data[static_cast<size_t>(pos % m_size)]);
    }

    // Where the batch that starts at `from` ends: at most `limit` bytes of
    // records (one record at least) and never past `end`.
    uint64_t batchEnd(uint64_t from, uint64_t end, uint64_t limit) const;

    // Calls f(header, text) for every record in [from, to), wrap markers
    // skipped.
    template <typename F> void forEach(uint64_t from, uint64_t to, F f) const
    {
        for (uint64_t pos = from; pos < to;) {
            const LSC_RecordHeader *h = at(pos);
            if (h->kind != LSC_kWrap)
                f(*h, reinterpret_cast<const char *>(h + 1));
            pos += LSC_recordStride(*h);
        }
    }

    // Gives the ring's whole pages back to the system; they read as zeros
    // and become resident again only as records are written into them.
    void releasePages();

private:
    char *m_data = nullptr;
    size_t m_size;
};

#endif
