// The log sink's queue: the ring of records between the logging threads and
// the writer, and everything about it that the lock guards. Callers copy a
// record in under a short lock and wait for room only briefly; the writer
// takes the records in batches, writes them outside the lock, and reports
// the records that found no room.
#ifndef LSC_LOGQUEUE_H
#define LSC_LOGQUEUE_H

#include "LSC_Logger.h"
#include "LSC_RecordRing.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class LSC_LogQueue
{
public:
    // startWriter is called under the lock when a record or a flush finds
    // no writer running: it starts the thread that calls drain().
    LSC_LogQueue(const LSC_LogSinkOptions &options, std::function<void()> startWriter);
    LSC_LogQueue(const LSC_LogQueue &) = delete;
    LSC_LogQueue &operator=(const LSC_LogQueue &) = delete;

    // Queues one record (its length already bounded), or drops and counts
    // it when no room comes in time.
    void push(const LSC_RecordHeader &h, const char *text);
    // Waits until everything queued so far is written; false on time-out.
    bool flush(int timeoutMs);
    void setIdent(const std::string &ident);
    unsigned long dropped() const;
    long writerTid() const { return m_writerTid.load(); }
    // "ident[pid]: " without the lock, for a signal handler whose thread may
    // hold it; the tag changes only when the logger is opened.
    const std::string &identTagUnlocked() const { return m_identTag; }

    // The writer thread's side. drain() waits for records and hands each
    // batch [from, end), outside the lock, to write, which returns where the
    // part it wrote ends; it returns once the queue is stopped and empty.
    using BatchWriter = std::function<uint64_t(uint64_t from, uint64_t end, const std::string &tag)>;
    void drain(const BatchWriter &write);
    void setWriterTid(long tid) { m_writerTid = tid; }
    // The records before the end of a batch stay put until it is written.
    const LSC_RecordRing &ring() const { return m_ring; }

    // Lets the writer write what is queued, and waits until it has ended.
    void stopWriter();

    // Fork: the parent's lock is held across it; the child has no writer,
    // and what the parent had queued is the parent's to write. The child's
    // records start a ring of their own and a writer of its own on first use.
    void lockForFork();
    void unlockForFork();
    void restartInChild();

private:
    size_t freeBytes() const { return m_ring.size() - static_cast<size_t>(m_head - m_tail); }
    size_t needed(size_t rec) const { return m_ring.needed(m_head, rec); }
    void setIdentLocked(const std::string &id);
    void startWriterLocked();
    void dropLocked();
    void releaseRingLocked();
    void reportDropsLocked(std::unique_lock<std::mutex> &lk);

    const LSC_LogSinkOptions m_options;
    const std::function<void()> m_startWriter;
    LSC_RecordRing m_ring;

    mutable std::mutex m_lock;
    std::condition_variable m_dataCv;  // writer waits for records
    std::condition_variable m_spaceCv; // callers wait for room
    std::condition_variable m_doneCv;  // flush waits for the writer
    uint64_t m_head = 0;               // next byte to fill (monotonic)
    uint64_t m_tail = 0;               // first byte not yet written
    bool m_writerWaiting = false;      // asleep until woken
    bool m_writerGathering = false;    // letting a batch gather, woken only early
    int m_flushing = 0;                // callers waiting for everything to be written
    uint64_t m_releasedAt = 0;         // head when the ring's pages were last given back
    bool m_writerRunning = false;
    bool m_stop = false;
    int m_crashWaiters = 0;            // crash lines waiting for room: others drop meanwhile
    unsigned long m_droppedTotal = 0;
    unsigned long m_droppedUnreported = 0;
    unsigned long m_reporting = 0;     // the count the writer's report line carries
    bool m_inReport = false;           // the writer is logging its report
    uint64_t m_reportEnd = 0;          // the ring position just past the last report
    std::string m_identTag;            // "ident[pid]: "
    std::string m_ident;
    pid_t m_pid = 0;
    std::atomic<long> m_writerTid{0};
};

#endif
