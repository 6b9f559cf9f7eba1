// The ring's memory is mapped straight from the system: its zero pages
// become resident only as records are written into them. A value-initialised
// vector would make the whole ring resident at start-up, though a quiet
// gateway logs a few lines a minute.
#include "LSC_RecordRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

LSC_RecordRing::LSC_RecordRing(size_t capacity) : m_size(std::max<size_t>(LSC_roundUp(capacity), 4096))
{
    void *p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<char *>(p);
}

LSC_RecordRing::~LSC_RecordRing()
{
    munmap(m_data, m_size);
}

uint64_t LSC_RecordRing::put(uint64_t head, const LSC_RecordHeader &h, const char *text)
{
    const size_t rec = LSC_roundUp(sizeof(LSC_RecordHeader) + h.len);
    size_t off = static_cast<size_t>(head % m_size);
    if (m_size - off < rec) {
        LSC_RecordHeader w{static_cast<uint32_t>(m_size - off - sizeof(LSC_RecordHeader)), LSC_kWrap, 0, 0, 0, 0};
        std::memcpy(&m_data[off], &w, sizeof(w));
        head += m_size - off;
        off = 0;
    }
    std::memcpy(&m_data[off], &h, sizeof(h));
    std::memcpy(&m_data[off + sizeof(h)], text, h.len);
    return head + rec;
}

uint64_t LSC_RecordRing::batchEnd(uint64_t from, uint64_t end, uint64_t limit) const
{
    uint64_t pos = from;
    while (pos < end && pos - from < limit)
        pos += LSC_recordStride(*at(pos));
    return pos;
}

void LSC_RecordRing::releasePages()
{
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t lo = (reinterpret_cast<uintptr_t>(m_data) + pageSize - 1) & ~(pageSize - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(m_data) + m_size) & ~(pageSize - 1);
    if (hi > lo)
        madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
}
