// The log sink: a bounded ring filled by the logging threads and drained in
// batches by one writer thread.
//
// Callers pay for a copy into the ring under a short mutex; the writer does
// the slow parts (the standard-error write, one datagram per system-log
// line, the time-stamp text) without ACE's log lock. The bytes written are
// those ACE's own stderr and syslog backends and the C library's syslog()
// produced, record for record and in the order the records were logged.
#include "LSC_Logger.h"

#include <ace/Log_Record.h>

#include <pthread.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

enum Kind : uint8_t { kWrap = 0, kLeveled = 1, kSysLog = 2 };
enum Flags : uint8_t { kToStderr = 1 };

struct Header {
    uint32_t len; // payload bytes
    uint8_t kind;
    uint8_t prio; // syslog priority (without facility)
    uint8_t flags;
    uint8_t pad;
    int64_t sec; // time of the call, for the system-log time stamp
};
static_assert(sizeof(Header) == 16, "ring records are 16-byte aligned");

const size_t kAlign = sizeof(Header);
size_t roundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// The system-log family's standard-error copy keeps at most this much of a
// record (the copy has always been formatted into a buffer of 8192 bytes).
const size_t kCopyMax = 8191;
// The C library never cut a system-log record; the ring needs some bound.
const size_t kRecordMax = 64 * 1024;
// How long the writer lets a burst's records gather before it writes them:
// one wake-up and one write for many records instead of one each.
const std::chrono::microseconds kGather(1000);
// Records written since the ring's pages were last given back before the
// idle writer gives them back again.
const uint64_t kReleaseBytes = 64 * 1024;
const std::chrono::milliseconds kReleaseIdle(50);
// The most the writer takes at once.
const uint64_t kBatchBytes = 16 * 1024;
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

uint8_t syslogPriority(ACE_Log_Priority prio)
{
    switch (prio) {
    case LM_TRACE:
    case LM_DEBUG:
        return LOG_DEBUG;
    case LM_NOTICE:
        return LOG_NOTICE;
    case LM_WARNING:
        return LOG_WARNING;
    case LM_ERROR:
        return LOG_ERR;
    case LM_CRITICAL:
        return LOG_CRIT;
    case LM_ALERT:
        return LOG_ALERT;
    case LM_EMERGENCY:
        return LOG_EMERG;
    default: // LM_INFO, LM_STARTUP, LM_SHUTDOWN
        return LOG_INFO;
    }
}

// "Mmm dd hh:mm:ss " as the C library writes it (C locale, day padded with
// a blank), computed once per second.
class StampCache
{
public:
    const std::string &text(int64_t sec)
    {
        if (sec != m_sec || m_text.empty()) {
            static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            time_t t = static_cast<time_t>(sec);
            struct tm tm;
            localtime_r(&t, &tm);
            char buf[32];
            snprintf(buf, sizeof(buf), "%s %2d %02d:%02d:%02d ", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
            m_text = buf;
            m_sec = sec;
        }
        return m_text;
    }

private:
    int64_t m_sec = -1;
    std::string m_text;
};

int64_t nowSec()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Set while a thread is inside the sink (from before it takes the lock until
// after it lets go): a signal handler that logs on that thread must not wait
// for the lock, and one that parks the thread must not park it holding it.
thread_local volatile int t_inSink = 0;
// Signals put off while the thread was inside, one bit per signal number.
thread_local volatile uint64_t t_putOff = 0;
// Set on the writer thread, which cannot wait for room it makes itself.
thread_local bool t_isWriter = false;
// Set on a thread that writes a crash's lines (its stacks, the exit's last
// lines): those wait for room up to LSC_LogSink::kCrashWaitMs, and while one
// waits the other threads' records are dropped at once, so that a flood
// cannot take the room the crash's lines need.
thread_local volatile bool t_crashLines = false;

// Marks the thread as inside the sink. On the way out, the signals put off
// meanwhile are raised again on this thread, so their handlers run as soon
// as the lock is free: the crash path parks the other threads in a handler
// and then logs its last lines itself. This costs no system call per record,
// where blocking every signal around each record cost two.
class InSink
{
public:
    InSink()
    {
        t_inSink = t_inSink + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~InSink()
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t_inSink = t_inSink - 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (t_inSink != 0 || t_putOff == 0)
            return;
        // No handler puts a signal off from here on: the thread is outside.
        const uint64_t sigs = t_putOff;
        t_putOff = 0;
        for (int sig = 1; sig <= 64; ++sig)
            if (sigs & (uint64_t{1} << (sig - 1)))
                pthread_kill(pthread_self(), sig);
    }
    InSink(const InSink &) = delete;
    InSink &operator=(const InSink &) = delete;
};

std::mutex g_sinksLock;
std::vector<LSC_LogSink::Impl *> g_sinks;
void forkPrepare();
void forkParent();
void forkChild();

// The ring's memory, mapped straight from the system: its zero pages become
// resident only as records are written into them. A value-initialised vector
// would make the whole ring resident at start-up, though a quiet gateway
// logs a few lines a minute.
class RingPages
{
public:
    explicit RingPages(size_t n) : m_size(n)
    {
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<char *>(p);
    }
    ~RingPages() { munmap(m_data, m_size); }
    RingPages(const RingPages &) = delete;
    RingPages &operator=(const RingPages &) = delete;

    char *data() { return m_data; }
    const char *data() const { return m_data; }
    size_t size() const { return m_size; }
    char &operator[](size_t i) { return m_data[i]; }
    const char &operator[](size_t i) const { return m_data[i]; }

private:
    char *m_data = nullptr;
    size_t m_size;
};
} // namespace

struct LSC_LogSink::Impl {
    LSC_LogSinkOptions opt;
    RingPages ring;

    mutable std::mutex m;
    std::condition_variable dataCv;  // writer waits for records
    std::condition_variable spaceCv; // callers wait for room
    std::condition_variable doneCv;  // flush waits for the writer
    uint64_t head = 0;               // next byte to fill (monotonic)
    uint64_t tail = 0;               // first byte not yet written
    bool writerWaiting = false;    // asleep until woken
    bool writerGathering = false;  // letting a batch gather, woken only early
    int flushing = 0;              // callers waiting for everything to be written
    uint64_t releasedAt = 0;       // head when the ring's pages were last given back
    bool writerRunning = false;
    bool stop = false;
    int crashWaiters = 0;          // crash lines waiting for room: others drop meanwhile
    unsigned long droppedTotal = 0;
    unsigned long droppedUnreported = 0;
    unsigned long reporting = 0; // the count the writer's report line carries
    bool inReport = false;       // the writer is logging its report
    uint64_t reportEnd = 0;      // the ring position just past the last report
    std::string identTag; // "ident[pid]: "
    std::string ident;
    pid_t pid = 0;

    // Writer-thread state.
    std::atomic<long> writerTid{0};
    std::atomic<unsigned long> connects{0};
    int sock = -1;
    int backoffMs = 0;
    std::chrono::steady_clock::time_point nextConnect{};
    StampCache stamps;

    explicit Impl(const LSC_LogSinkOptions &o) : opt(o), ring(std::max<size_t>(roundUp(o.capacity), 4096))
    {
        pid = getpid();
        setIdentLocked(o.ident);
        backoffMs = opt.backoffInitialMs;
    }

    void setIdentLocked(const std::string &id)
    {
        ident = id;
        identTag = id + "[" + std::to_string(pid) + "]: ";
    }

    size_t freeBytes() const { return ring.size() - static_cast<size_t>(head - tail); }

    // Room for a record of `need` bytes, a wrap marker at the end included.
    size_t needed(size_t need) const
    {
        size_t off = static_cast<size_t>(head % ring.size());
        size_t atEnd = ring.size() - off;
        return need <= atEnd ? need : need + atEnd;
    }

    void startWriterLocked()
    {
        if (writerRunning || stop)
            return;
        writerRunning = true;
        std::thread([this] { run(); }).detach();
    }

    void push(uint8_t kind, uint8_t prio, uint8_t flags, const char *text, size_t len)
    {
        if (len > kRecordMax)
            len = kRecordMax;
        const size_t rec = roundUp(sizeof(Header) + len);
        Header h{static_cast<uint32_t>(len), kind, prio, flags, 0, nowSec()};
        if (t_inSink) {
            // A signal handler interrupted this thread inside the sink.
            writeDirect(h, text);
            return;
        }
        // Before the lock, and left after it (declared first, destroyed last).
        InSink inside;
        std::unique_lock<std::mutex> lk(m, std::defer_lock);
        lockBriefly(lk);
        if (rec > ring.size() / 2) {
            ++droppedTotal;
            ++droppedUnreported;
            return;
        }
        if (!writerRunning)
            startWriterLocked();
        if (needed(rec) > freeBytes() && t_isWriter) {
            // The writer's own report: told again after the next batch.
            droppedUnreported += reporting;
            reporting = 0;
            return;
        }
        const bool crashLine = t_crashLines;
        if (!crashLine && crashWaiters > 0) {
            // The room that is freed goes to the crash's lines.
            ++droppedTotal;
            ++droppedUnreported;
            return;
        }
        if (needed(rec) > freeBytes()) {
            // A short bounded wait, then the record is dropped: logging never
            // holds the bridging up for long. The writer frees room a batch
            // at a time, so a writer that is only slow makes room within it.
            auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(crashLine ? LSC_LogSink::kCrashWaitMs : opt.fullWaitMs);
            crashWaiters += crashLine ? 1 : 0;
            bool room = true;
            while (room && needed(rec) > freeBytes()) {
                dataCv.notify_one();
                room = spaceCv.wait_until(lk, deadline) != std::cv_status::timeout || needed(rec) <= freeBytes();
            }
            crashWaiters -= crashLine ? 1 : 0;
            if (!room) {
                ++droppedTotal;
                ++droppedUnreported;
                return;
            }
        }
        size_t off = static_cast<size_t>(head % ring.size());
        if (ring.size() - off < rec) {
            Header w{static_cast<uint32_t>(ring.size() - off - sizeof(Header)), kWrap, 0, 0, 0, 0};
            std::memcpy(&ring[off], &w, sizeof(w));
            head += ring.size() - off;
            off = 0;
        }
        std::memcpy(&ring[off], &h, sizeof(h));
        std::memcpy(&ring[off + sizeof(h)], text, len);
        head += rec;
        // One wake-up per batch: the records that follow before the writer
        // runs join the batch it takes. Told after the lock is let go, so
        // that the other callers do not wait out the system call.
        const bool wake = writerWaiting || (writerGathering && head - tail > ring.size() / kGatherShare);
        if (wake) {
            writerWaiting = false;
            writerGathering = false;
        }
        lk.unlock();
        if (wake)
            dataCv.notify_one();
    }

    bool flush(int timeoutMs)
    {
        if (static_cast<long>(syscall(SYS_gettid)) == writerTid.load())
            return false;
        if (t_inSink)
            return false;
        std::unique_lock<std::mutex> lk(m);
        if (!writerRunning) {
            if (head == tail)
                return true;
            startWriterLocked();
        }
        uint64_t target = head;
        ++flushing;
        dataCv.notify_one();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool done = false;
        for (;;) {
            // A drop report the writer logs meanwhile belongs to what is flushed.
            if (!doneCv.wait_until(lk, deadline, [&] { return tail >= target && !inReport; }))
                break;
            if (reportEnd <= target) {
                done = true;
                break;
            }
            target = reportEnd;
        }
        --flushing;
        return done;
    }

    // ---------------------------------------------------------------- writer

    void run()
    {
        // Signals belong to the program's threads: the crash handler must
        // never run here, as it waits for this thread to write its stack.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        writerTid = static_cast<long>(syscall(SYS_gettid));
        pthread_setname_np(pthread_self(), "sorel-log");
        t_isWriter = true;

        std::vector<struct iovec> iov;
        std::string tag;
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            while (head == tail && !stop) {
                writerWaiting = true;
                if (head - releasedAt < kReleaseBytes)
                    dataCv.wait(lk);
                else if (dataCv.wait_for(lk, kReleaseIdle) == std::cv_status::timeout && head == tail)
                    releaseRingLocked();
                writerWaiting = false;
            }
            if (head == tail && stop)
                break;
            if (!stop && !flushing && head - tail <= ring.size() / kGatherShare) {
                writerGathering = true;
                dataCv.wait_for(lk, kGather);
                writerGathering = false;
            }
            const uint64_t from = tail;
            const uint64_t end = head;
            tag = identTag;
            lk.unlock();
            // Outside the lock: the records before `end` are complete and
            // stay put until tail passes them, and walking their headers
            // (written on other cores) took longer than callers spin.
            const uint64_t to = batchEnd(from, end);
            writeBatch(from, to, iov, tag);
            lk.lock();
            tail = to;
            // Before waking a flush, so that the flush that made room also
            // waits for the report.
            if (droppedUnreported && freeBytes() > ring.size() / 2)
                reportDropsLocked(lk);
            spaceCv.notify_all();
            doneCv.notify_all();
        }
        writerRunning = false;
        doneCv.notify_all();
    }

    // An empty ring's pages go back to the system once the writer has had
    // nothing to write for kReleaseIdle: a burst's megabyte of records stays
    // resident otherwise, though a quiet gateway logs a few lines a minute.
    // Not at every fall asleep: during a burst the writer empties the ring
    // many times a second, and the release holds the lock. Under the lock:
    // callers write into these pages.
    void releaseRingLocked()
    {
        releasedAt = head;
        const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        uintptr_t lo = (reinterpret_cast<uintptr_t>(ring.data()) + pageSize - 1) & ~(pageSize - 1);
        uintptr_t hi = (reinterpret_cast<uintptr_t>(ring.data()) + ring.size()) & ~(pageSize - 1);
        if (hi > lo)
            madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
    }

    // Where the batch that starts at `from` ends: at most kBatchBytes of
    // records and an eighth of the ring (one record at least), so that a caller waiting for room waits for
    // one slice of a long backlog, not the whole of it.
    uint64_t batchEnd(uint64_t from, uint64_t end) const
    {
        const uint64_t limit = std::min<uint64_t>(kBatchBytes, ring.size() / 8);
        uint64_t pos = from;
        while (pos < end && pos - from < limit) {
            const Header *h = at(pos);
            pos += h->kind == kWrap ? sizeof(Header) + h->len : roundUp(sizeof(Header) + h->len);
        }
        return pos;
    }

    // The lost records are told in one leveled line, logged from here like
    // any other once there is room again.
    void reportDropsLocked(std::unique_lock<std::mutex> &lk)
    {
        unsigned long n = droppedUnreported;
        droppedUnreported = 0;
        reporting = n;
        inReport = true;
        lk.unlock();
        LOGW("Log records dropped:%u.\n", static_cast<unsigned>(n));
        lk.lock();
        reporting = 0;
        inReport = false;
        reportEnd = head;
    }

    const Header *at(uint64_t pos) const
    {
        return reinterpret_cast<const Header *>(&ring[static_cast<size_t>(pos % ring.size())]);
    }

    void writeBatch(uint64_t from, uint64_t to, std::vector<struct iovec> &iov, const std::string &tag)
    {
        writeStderr(from, to, iov);
        sendSyslog(from, to, tag);
    }

    // The standard-error parts of a batch in one writev.
    void writeStderr(uint64_t from, uint64_t to, std::vector<struct iovec> &iov)
    {
        static const char kCopyPrefix[] = "SYSLOG ";
        static char kNewline[] = "\n";
        iov.clear();
        for (uint64_t pos = from; pos < to;) {
            const Header *h = at(pos);
            if (h->kind == kWrap) {
                pos += sizeof(Header) + h->len;
                continue;
            }
            char *text = const_cast<char *>(reinterpret_cast<const char *>(h + 1));
            if (h->flags & kToStderr) {
                if (h->kind == kLeveled) {
                    iov.push_back({text, h->len});
                } else if (h->len > 0) {
                    size_t n = std::min<size_t>(h->len, kCopyMax);
                    iov.push_back({const_cast<char *>(kCopyPrefix), sizeof(kCopyPrefix) - 1});
                    iov.push_back({text, n});
                    if (text[n - 1] != '\n')
                        iov.push_back({kNewline, 1});
                }
            }
            pos += roundUp(sizeof(Header) + h->len);
        }
        writeAll(opt.stderrFd, iov);
    }

    void sendSyslog(uint64_t from, uint64_t to, const std::string &tag)
    {
        for (uint64_t pos = from; pos < to;) {
            const Header *h = at(pos);
            if (h->kind == kWrap) {
                pos += sizeof(Header) + h->len;
                continue;
            }
            const char *text = reinterpret_cast<const char *>(h + 1);
            if (h->kind == kSysLog) {
                sendLine(*h, text, h->len, tag);
            } else {
                // One record per line, empty lines skipped (strtok's rule).
                size_t i = 0;
                while (i < h->len) {
                    size_t e = i;
                    while (e < h->len && text[e] != '\n')
                        ++e;
                    if (e > i)
                        sendLine(*h, text + i, e - i, tag);
                    i = e + 1;
                }
            }
            pos += roundUp(sizeof(Header) + h->len);
        }
        sendQueued();
    }

    static void writeAll(int fd, std::vector<struct iovec> &iov) { writeAll(fd, iov.data(), iov.size()); }

    static void writeAll(int fd, struct iovec *iov, size_t count)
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

    bool connectSocket()
    {
        auto now = std::chrono::steady_clock::now();
        if (now < nextConnect)
            return false;
        ++connects;
        int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof(a));
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, opt.socketPath.c_str(), sizeof(a.sun_path) - 1);
        if (s >= 0 && ::connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0) {
            // A stuck reader must not hold the writer for ever.
            struct timeval tv = {1, 0};
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
            sock = s;
            backoffMs = opt.backoffInitialMs;
            return true;
        }
        if (s >= 0)
            ::close(s);
        nextConnect = now + std::chrono::milliseconds(backoffMs);
        backoffMs = std::min(backoffMs * 2, opt.backoffMaxMs);
        return false;
    }

    // A batch's system-log records, sent with one sendmmsg: the socket
    // takes hundreds of thousands of datagrams a second that way, where one
    // call per line capped a burst's rate.
    struct Slot {
        char pri[8];
        char stamp[32];
        struct iovec v[4];
    };
    static const size_t kBatch = 128;
    Slot slots[kBatch];
    struct mmsghdr msgs[kBatch];
    size_t queued = 0;

    void sendLine(const Header &h, const char *text, size_t len, const std::string &tag)
    {
        if (sock < 0 && !connectSocket())
            return; // no system log: the record is lost, as it always was
        Slot &sl = slots[queued];
        int pn = snprintf(sl.pri, sizeof(sl.pri), "<%d>", LOG_USER | h.prio);
        const std::string &stamp = stamps.text(h.sec);
        size_t sn = std::min(stamp.size(), sizeof(sl.stamp));
        std::memcpy(sl.stamp, stamp.data(), sn);
        sl.v[0] = {sl.pri, static_cast<size_t>(pn)};
        sl.v[1] = {sl.stamp, sn};
        sl.v[2] = {const_cast<char *>(tag.data()), tag.size()};
        sl.v[3] = {const_cast<char *>(text), len};
        struct mmsghdr &mh = msgs[queued];
        std::memset(&mh, 0, sizeof(mh));
        mh.msg_hdr.msg_iov = sl.v;
        mh.msg_hdr.msg_iovlen = 4;
        if (++queued == kBatch)
            sendQueued();
    }

    void sendQueued()
    {
        size_t done = 0;
        bool reconnected = false;
        while (done < queued) {
            if (sock < 0 && !connectSocket())
                break; // the rest is lost, as it always was
            int n = ::sendmmsg(sock, &msgs[done], static_cast<unsigned>(queued - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EMSGSIZE)) {
                ++done; // a stuck reader or an oversized record: that one is lost
                continue;
            }
            // The reader went away (restarted daemon): connect again once.
            ::close(sock);
            sock = -1;
            if (reconnected)
                break;
            reconnected = true;
        }
        queued = 0;
    }

    // The slow path for a signal handler that interrupted its own thread in
    // the sink: straight to both outputs, as the C library would.
    void writeDirect(const Header &h, const char *text)
    {
        std::vector<char> buf(roundUp(sizeof(Header) + h.len));
        std::memcpy(buf.data(), &h, sizeof(h));
        std::memcpy(buf.data() + sizeof(h), text, h.len);
        LSC_LogSinkOptions o = opt;
        o.capacity = buf.size();
        Impl tmp(o);
        // Not under the lock: this thread may be the one holding it. The tag
        // changes only when the logger is opened.
        tmp.identTag = identTag;
        std::memcpy(tmp.ring.data(), buf.data(), buf.size());
        std::vector<struct iovec> iov;
        tmp.writeBatch(0, buf.size(), iov, tmp.identTag);
        if (tmp.sock >= 0)
            ::close(tmp.sock);
    }
};

namespace {
void forkPrepare()
{
    g_sinksLock.lock();
    for (LSC_LogSink::Impl *s : g_sinks)
        s->m.lock();
}
void forkParent()
{
    for (LSC_LogSink::Impl *s : g_sinks)
        s->m.unlock();
    g_sinksLock.unlock();
}
// The child has no writer; what the parent had queued is the parent's to
// write. The child's records start a ring of their own and a writer of its
// own on first use.
void forkChild()
{
    for (LSC_LogSink::Impl *s : g_sinks) {
        s->tail = s->head;
        s->writerRunning = false;
        s->writerWaiting = false;
        s->writerGathering = false;
        s->flushing = 0;
        s->writerTid = 0;
        s->pid = getpid();
        s->setIdentLocked(s->ident);
        s->m.unlock();
    }
    g_sinksLock.unlock();
}
} // namespace

LSC_LogSink::LSC_LogSink(const LSC_LogSinkOptions &options) : m_impl(new Impl(options))
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(forkPrepare, forkParent, forkChild); });
    std::lock_guard<std::mutex> g(g_sinksLock);
    g_sinks.push_back(m_impl);
}

LSC_LogSink::~LSC_LogSink()
{
    {
        std::lock_guard<std::mutex> g(g_sinksLock);
        g_sinks.erase(std::remove(g_sinks.begin(), g_sinks.end(), m_impl), g_sinks.end());
    }
    {
        std::unique_lock<std::mutex> lk(m_impl->m);
        m_impl->stop = true;
        m_impl->dataCv.notify_all();
        m_impl->doneCv.wait(lk, [this] { return !m_impl->writerRunning; });
    }
    if (m_impl->sock >= 0)
        ::close(m_impl->sock);
    delete m_impl;
}

int LSC_LogSink::open(const ACE_TCHAR *) { return 0; }
int LSC_LogSink::reset() { return 0; }
int LSC_LogSink::close() { return 0; }

ssize_t LSC_LogSink::log(ACE_Log_Record &record)
{
    const char *text = record.msg_data();
    // A test's capture (ACE's message callback) keeps standard error quiet
    // meanwhile, as it cleared ACE's own stderr flag before.
    bool toStderr = !(ACE_Log_Msg::instance()->flags() & ACE_Log_Msg::MSG_CALLBACK);
    pushLeveled(static_cast<ACE_Log_Priority>(record.type()), text, std::strlen(text), toStderr);
    return 0;
}

void LSC_LogSink::pushLeveled(ACE_Log_Priority prio, const char *text, size_t len, bool toStderr)
{
    m_impl->push(kLeveled, syslogPriority(prio), toStderr ? kToStderr : 0, text, len);
}

void LSC_LogSink::pushSysLog(const char *text, size_t len, bool copyToStderr)
{
    m_impl->push(kSysLog, LOG_DEBUG, copyToStderr ? kToStderr : 0, text, len);
}

bool LSC_LogSink::flush(int timeoutMs) { return m_impl->flush(timeoutMs); }

void LSC_LogSink::setIdent(const std::string &ident)
{
    std::lock_guard<std::mutex> g(m_impl->m);
    m_impl->setIdentLocked(ident);
}

unsigned long LSC_LogSink::dropped() const
{
    std::lock_guard<std::mutex> g(m_impl->m);
    return m_impl->droppedTotal;
}

unsigned long LSC_LogSink::connectAttempts() const { return m_impl->connects.load(); }

long LSC_LogSink::writerTid() const { return m_impl->writerTid.load(); }

void LSC_LogSink::writesCrashLines()
{
    t_crashLines = true;
}

bool LSC_LogSink::putOffSignal(int sig)
{
    if (t_inSink == 0 || sig < 1 || sig > 64)
        return false;
    t_putOff = t_putOff | (uint64_t{1} << (sig - 1));
    return true;
}
