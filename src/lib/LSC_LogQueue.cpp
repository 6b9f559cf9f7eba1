#include "LSC_LogQueue.h"

#include "LSC_SinkThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace {
// How long the writer lets a burst's records gather before it writes them:
// one wake-up and one write for many records instead of one each.
const std::chrono::microseconds kGather(1000);
// Records written since the ring's pages were last given back before the
// idle writer gives them back again.
const uint64_t kReleaseBytes = 64 * 1024;
const std::chrono::milliseconds kReleaseIdle(50);
// The share of the ring that, once queued, cuts a gathering short.
const size_t kGatherShare = 4;

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The lock is held for a copy of a few hundred bytes: a caller that finds it
// taken looks again for a moment before it sleeps in the kernel.
void lockBriefly(std::unique_lock<std::mutex> &lk)
{
    for (int i = 0; i < 200; ++i) {
        if (lk.try_lock())
            return;
        cpuRelax();
    }
    lk.lock();
}
} // namespace

LSC_LogQueue::LSC_LogQueue(const LSC_LogSinkOptions &options, std::function<void()> startWriter)
    : m_options(options), m_startWriter(std::move(startWriter)), m_ring(options.capacity)
{
    m_pid = getpid();
    setIdentLocked(options.ident);
}

void LSC_LogQueue::setIdentLocked(const std::string &id)
{
    m_ident = id;
    m_identTag = id + "[" + std::to_string(m_pid) + "]: ";
}

void LSC_LogQueue::setIdent(const std::string &ident)
{
    std::lock_guard<std::mutex> g(m_lock);
    setIdentLocked(ident);
}

unsigned long LSC_LogQueue::dropped() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_droppedTotal;
}

void LSC_LogQueue::startWriterLocked()
{
    if (m_writerRunning || m_stop)
        return;
    m_writerRunning = true;
    m_startWriter();
}

void LSC_LogQueue::dropLocked()
{
    ++m_droppedTotal;
    ++m_droppedUnreported;
}

void LSC_LogQueue::push(const LSC_RecordHeader &h, const char *text)
{
    const size_t rec = LSC_roundUp(sizeof(LSC_RecordHeader) + h.len);
    // Before the lock, and left after it (declared first, destroyed last).
    LSC_SinkThreadState::Inside inside;
    std::unique_lock<std::mutex> lk(m_lock, std::defer_lock);
    lockBriefly(lk);
    if (rec > m_ring.size() / 2) {
        dropLocked();
        return;
    }
    if (!m_writerRunning)
        startWriterLocked();
    if (needed(rec) > freeBytes() && LSC_SinkThreadState::isWriter()) {
        // The writer's own report: told again after the next batch.
        m_droppedUnreported += m_reporting;
        m_reporting = 0;
        return;
    }
    const bool crashLine = LSC_SinkThreadState::writesCrashLines();
    if (!crashLine && m_crashWaiters > 0) {
        // The room that is freed goes to the crash's lines.
        dropLocked();
        return;
    }
    if (needed(rec) > freeBytes()) {
        // A short bounded wait, then the record is dropped: logging never
        // holds the bridging up for long. The writer frees room a batch
        // at a time, so a writer that is only slow makes room within it.
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(crashLine ? LSC_LogSink::kCrashWaitMs : m_options.fullWaitMs);
        m_crashWaiters += crashLine ? 1 : 0;
        bool room = true;
        while (room && needed(rec) > freeBytes()) {
            m_dataCv.notify_one();
            room = m_spaceCv.wait_until(lk, deadline) != std::cv_status::timeout || needed(rec) <= freeBytes();
        }
        m_crashWaiters -= crashLine ? 1 : 0;
        if (!room) {
            dropLocked();
            return;
        }
    }
    m_head = m_ring.put(m_head, h, text);
    // One wake-up per batch: the records that follow before the writer
    // runs join the batch it takes. Told after the lock is let go, so
    // that the other callers do not wait out the system call.
    const bool wake = m_writerWaiting || (m_writerGathering && m_head - m_tail > m_ring.size() / kGatherShare);
    if (wake) {
        m_writerWaiting = false;
        m_writerGathering = false;
    }
    lk.unlock();
    if (wake)
        m_dataCv.notify_one();
}

bool LSC_LogQueue::flush(int timeoutMs)
{
    if (static_cast<long>(syscall(SYS_gettid)) == m_writerTid.load())
        return false;
    if (LSC_SinkThreadState::inside())
        return false;
    std::unique_lock<std::mutex> lk(m_lock);
    if (!m_writerRunning) {
        if (m_head == m_tail)
            return true;
        startWriterLocked();
    }
    uint64_t target = m_head;
    ++m_flushing;
    m_dataCv.notify_one();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    for (;;) {
        // A drop report the writer logs meanwhile belongs to what is flushed.
        if (!m_doneCv.wait_until(lk, deadline, [&] { return m_tail >= target && !m_inReport; }))
            break;
        if (m_reportEnd <= target) {
            done = true;
            break;
        }
        target = m_reportEnd;
    }
    --m_flushing;
    return done;
}

void LSC_LogQueue::drain(const BatchWriter &write)
{
    std::string tag;
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        while (m_head == m_tail && !m_stop) {
            m_writerWaiting = true;
            if (m_head - m_releasedAt < kReleaseBytes)
                m_dataCv.wait(lk);
            else if (m_dataCv.wait_for(lk, kReleaseIdle) == std::cv_status::timeout && m_head == m_tail)
                releaseRingLocked();
            m_writerWaiting = false;
        }
        if (m_head == m_tail && m_stop)
            break;
        if (!m_stop && !m_flushing && m_head - m_tail <= m_ring.size() / kGatherShare) {
            m_writerGathering = true;
            m_dataCv.wait_for(lk, kGather);
            m_writerGathering = false;
        }
        const uint64_t from = m_tail;
        const uint64_t end = m_head;
        tag = m_identTag;
        lk.unlock();
        // Outside the lock: the records before `end` are complete and
        // stay put until tail passes them, and walking their headers
        // (written on other cores) took longer than callers spin.
        const uint64_t to = write(from, end, tag);
        lk.lock();
        m_tail = to;
        // Before waking a flush, so that the flush that made room also
        // waits for the report.
        if (m_droppedUnreported && freeBytes() > m_ring.size() / 2)
            reportDropsLocked(lk);
        m_spaceCv.notify_all();
        m_doneCv.notify_all();
    }
    m_writerRunning = false;
    m_doneCv.notify_all();
}

// An empty ring's pages go back to the system once the writer has had
// nothing to write for kReleaseIdle: a burst's megabyte of records stays
// resident otherwise, though a quiet gateway logs a few lines a minute.
// Not at every fall asleep: during a burst the writer empties the ring
// many times a second, and the release holds the lock. Under the lock:
// callers write into these pages.
void LSC_LogQueue::releaseRingLocked()
{
    m_releasedAt = m_head;
    m_ring.releasePages();
}

// The lost records are told in one leveled line, logged from here like
// any other once there is room again.
void LSC_LogQueue::reportDropsLocked(std::unique_lock<std::mutex> &lk)
{
    unsigned long n = m_droppedUnreported;
    m_droppedUnreported = 0;
    m_reporting = n;
    m_inReport = true;
    lk.unlock();
    LOGW("Log records dropped:%u.\n", static_cast<unsigned>(n));
    lk.lock();
    m_reporting = 0;
    m_inReport = false;
    m_reportEnd = m_head;
}

void LSC_LogQueue::stopWriter()
{
    std::unique_lock<std::mutex> lk(m_lock);
    m_stop = true;
    m_dataCv.notify_all();
    m_doneCv.wait(lk, [this] { return !m_writerRunning; });
}

void LSC_LogQueue::lockForFork()
{
    m_lock.lock();
}

void LSC_LogQueue::unlockForFork()
{
    m_lock.unlock();
}

void LSC_LogQueue::restartInChild()
{
    m_tail = m_head;
    m_writerRunning = false;
    m_writerWaiting = false;
    m_writerGathering = false;
    m_flushing = 0;
    m_writerTid = 0;
    m_pid = getpid();
    setIdentLocked(m_ident);
    m_lock.unlock();
}
