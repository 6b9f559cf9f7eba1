// The cost of one state change's log records with both outputs on: ACE's
// own stderr and syslog backends (how the daemon logged before) against the
// ring and its writer, in the same run, with logging masked as the floor.
//
// "no daemon": nothing listens on the system-log socket. "daemon": a
// datagram socket of this benchmark stands in for one and reads every
// record. The C library always sends to /dev/log, so the benchmark runs in
// a mount namespace of its own with a private /dev (as root; otherwise the
// daemon cases are skipped). Standard error goes to /dev/null.
//
// Each iteration logs 100 state changes; the sink's cases time them twice:
// "caller" is what the logging threads pay, "drained" includes the writer
// finishing the batch.
#include "LSC_Logger.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <memory>
#include <thread>

namespace {

const int kChanges = 100;
const char kSocket[] = "/dev/log";

// A private /dev, made before any thread exists (unshare needs that).
bool g_privateDev = [] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    int keep = open("/dev/null", O_WRONLY);
    if (mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
        return false;
    int fd = open("/dev/null", O_CREAT | O_WRONLY, 0666);
    if (fd >= 0)
        close(fd);
    std::string self = "/proc/self/fd/" + std::to_string(keep);
    bool ok = mount(self.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) == 0;
    close(keep);
    return ok;
}();

class StandIn
{
public:
    StandIn()
    {
        m_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof(a));
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, kSocket);
        unlink(kSocket);
        int big = 8 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        m_ok = bind(m_fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0;
        m_reader = std::thread([this] {
            char buf[65536];
            while (recv(m_fd, buf, sizeof(buf), 0) > 0)
                ++m_count;
        });
    }
    ~StandIn()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_reader.join();
        close(m_fd);
        unlink(kSocket);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
    std::atomic<long> m_count{0};
    std::thread m_reader;
};

// Standard error to /dev/null for the lifetime of the object.
class QuietStderr
{
public:
    QuietStderr() : m_saved(dup(STDERR_FILENO))
    {
        int n = open("/dev/null", O_WRONLY);
        dup2(n, STDERR_FILENO);
        close(n);
    }
    ~QuietStderr()
    {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

// One switch state change as the daemon logs it: the hub message (a
// multi-line record), the translation, the styled cloud payload, the
// publish, and the hub client's system-log line.
void oneStateChange(int i)
{
    LOGD("SorelMarlo recv MQ_CCU_AdapterMsg:\n   nodeId:%s\n   status:%s\n   opcode:%s \n   arg:%s.\n",
         "00158d0001a2b3c4", "success", "DEVICE_STATUS_CHANGED",
         "{\"mac\":\"00:15:8d:00:01:a2:b3:c4\",\"endpoint\":1,\"onoff\":1}");
    LOGD("handleDeviceStatusChanged sn:%s ep:%d.\n", "00158d0001a2b3c4", 1);
    LOGD("send to Vela msg payload:{\n   \"data\" : {\n      \"devices\" : [\n         {\n            \"sn\" : "
         "\"%s\",\n            \"state\" : %d\n         }\n      ]\n   },\n   \"gw_id\" : \"%s\"\n}\n respTopic:%s.\n",
         "00158d0001a2b3c4", i & 1, "A1B2C3D4E5F6", "v3/dev/sorelGateway/SOREL-CCU:9:123/devicestatechange");
    LOGI("publish devicestatechange sn:%s.\n", "00158d0001a2b3c4");
    EH_DEBUG("recv msg opcode:%s len:%d.\n", "DEVICE_STATUS_CHANGED", 187);
    LOGD("device %s state stored.\n", "00158d0001a2b3c4");
}

void useAceBackends()
{
    ACE_Log_Msg::instance()->open("SorelMarlo", ACE_Log_Msg::STDERR | ACE_Log_Msg::SYSLOG, 0);
    openlog("SorelMarlo", LOG_PID, LOG_USER);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::THREAD);
}

LSC_LogSink *useSink(const char *socketPath)
{
    LSC_LogSinkOptions o;
    o.ident = "SorelMarlo";
    o.socketPath = socketPath;
    LSC_LogSink *sink = new LSC_LogSink(o);
    ACE_Log_Msg::msg_backend(sink);
    ACE_Log_Msg::instance()->open("SorelMarlo", ACE_Log_Msg::CUSTOM, 0);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::THREAD);
    return sink;
}

void done(LSC_LogSink *sink)
{
    ACE_Log_Msg::instance()->clr_flags(ACE_Log_Msg::CUSTOM);
    ACE_Log_Msg::msg_backend(nullptr);
    delete sink;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void perChange(benchmark::State &state)
{
    state.counters["us_per_change"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kChanges, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Masked(benchmark::State &state)
{
    useAceBackends();
    ACE_Log_Msg::instance()->priority_mask(0, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0, ACE_Log_Msg::THREAD);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanges; ++i) {
            // The system-log family is not masked: leave it out of the floor.
            LOGD("SorelMarlo recv MQ_CCU_AdapterMsg:\n   nodeId:%s\n", "00158d0001a2b3c4");
            LOGD("handleDeviceStatusChanged sn:%s ep:%d.\n", "00158d0001a2b3c4", 1);
            LOGD("send to Vela msg payload:%d\n", i);
            LOGI("publish devicestatechange sn:%s.\n", "00158d0001a2b3c4");
            LOGD("device %s state stored.\n", "00158d0001a2b3c4");
        }
        state.SetIterationTime(seconds(t0, std::chrono::steady_clock::now()));
    }
    perChange(state);
}

void aceBackends(benchmark::State &state, bool daemon)
{
    if (daemon && !g_privateDev) {
        state.SkipWithError("needs root for a private /dev/log");
        return;
    }
    std::unique_ptr<StandIn> standIn(daemon ? new StandIn() : nullptr);
    QuietStderr quiet;
    useAceBackends();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanges; ++i)
            oneStateChange(i);
        state.SetIterationTime(seconds(t0, std::chrono::steady_clock::now()));
    }
    ACE_Log_Msg::instance()->clr_flags(ACE_Log_Msg::SYSLOG);
    closelog();
    perChange(state);
}

void sink(benchmark::State &state, bool daemon, bool drained)
{
    if (daemon && !g_privateDev) {
        state.SkipWithError("needs root for a private /dev/log");
        return;
    }
    std::unique_ptr<StandIn> standIn(daemon ? new StandIn() : nullptr);
    QuietStderr quiet;
    LSC_LogSink *s = useSink(daemon ? kSocket : "/nonexistent/log");
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanges; ++i)
            oneStateChange(i);
        if (drained)
            s->flush(10000);
        state.SetIterationTime(seconds(t0, std::chrono::steady_clock::now()));
        if (!drained)
            s->flush(10000);
    }
    state.counters["dropped"] = static_cast<double>(s->dropped());
    done(s);
    perChange(state);
}

// ACE's formatting alone (%P %t %D %N:%l and the message) into a backend
// that keeps nothing, plus the system-log family's formatting: what any
// sink under ACE pays before it sees a record.
class NullBackend : public ACE_Log_Msg_Backend
{
public:
    int open(const ACE_TCHAR *) override { return 0; }
    int reset() override { return 0; }
    int close() override { return 0; }
    ssize_t log(ACE_Log_Record &) override { return 0; }
};

void BM_AceFormattingOnly(benchmark::State &state)
{
    static NullBackend null;
    QuietStderr quiet;
    ACE_Log_Msg::msg_backend(&null);
    ACE_Log_Msg::instance()->open("SorelMarlo", ACE_Log_Msg::CUSTOM, 0);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::THREAD);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanges; ++i)
            oneStateChange(i);
        state.SetIterationTime(seconds(t0, std::chrono::steady_clock::now()));
    }
    ACE_Log_Msg::instance()->clr_flags(ACE_Log_Msg::CUSTOM);
    ACE_Log_Msg::msg_backend(nullptr);
    perChange(state);
}

void BM_AceBackends_NoDaemon(benchmark::State &state) { aceBackends(state, false); }
void BM_Sink_NoDaemon_Caller(benchmark::State &state) { sink(state, false, false); }
void BM_Sink_NoDaemon_Drained(benchmark::State &state) { sink(state, false, true); }
void BM_AceBackends_Daemon(benchmark::State &state) { aceBackends(state, true); }
void BM_Sink_Daemon_Caller(benchmark::State &state) { sink(state, true, false); }
void BM_Sink_Daemon_Drained(benchmark::State &state) { sink(state, true, true); }

BENCHMARK(BM_Masked)->UseManualTime();
BENCHMARK(BM_AceFormattingOnly)->UseManualTime();
BENCHMARK(BM_AceBackends_NoDaemon)->UseManualTime();
BENCHMARK(BM_Sink_NoDaemon_Caller)->UseManualTime();
BENCHMARK(BM_Sink_NoDaemon_Drained)->UseManualTime();
BENCHMARK(BM_AceBackends_Daemon)->UseManualTime();
BENCHMARK(BM_Sink_Daemon_Caller)->UseManualTime();
BENCHMARK(BM_Sink_Daemon_Drained)->UseManualTime();

} // namespace
