// One record of the log sink's ring: a 16-byte header, then the text,
// padded to the next 16 bytes. A wrap marker fills the end of the ring when
// the next record does not fit there.
#ifndef LSC_LOGRECORD_H
#define LSC_LOGRECORD_H

#include <cstddef>
#include <cstdint>

enum LSC_RecordKind : uint8_t { LSC_kWrap = 0, LSC_kLeveled = 1, LSC_kSysLog = 2 };
enum LSC_RecordFlags : uint8_t { LSC_kToStderr = 1 };

struct LSC_RecordHeader {
    uint32_t len; // payload bytes
    uint8_t kind;
    uint8_t prio; // syslog priority (without facility)
    uint8_t flags;
    uint8_t pad;
    int64_t sec; // time of the call, for the system-log time stamp
};
static_assert(sizeof(LSC_RecordHeader) == 16, "ring records are 16-byte aligned");

constexpr size_t LSC_kRecordAlign = sizeof(LSC_RecordHeader);

inline size_t LSC_roundUp(size_t n)
{
    return (n + LSC_kRecordAlign - 1) / LSC_kRecordAlign * LSC_kRecordAlign;
}

// The ring bytes a record holds, its header included.
inline uint64_t LSC_recordStride(const LSC_RecordHeader &h)
{
    return h.kind == LSC_kWrap ? sizeof(LSC_RecordHeader) + h.len : LSC_roundUp(sizeof(LSC_RecordHeader) + h.len);
}

#endif
