// The daemon's status as operators see it without reading the log: a small
// HTTP listener on loopback (GET /healthz, GET /metrics in the Prometheus
// text format) and the one-line status the service manager shows.
//
// Everything shown comes from the counters and link states of EH_Metrics,
// the log sink's count of dropped records, and the device model's size,
// which the program hands over as a function (the model lock is only tried:
// a scrape never waits behind a long handler and then shows the last size).
#ifndef MQ_CCU_STATUS_H
#define MQ_CCU_STATUS_H

#include "EH_Metrics.h"

#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct MHD_Daemon;

// What the program tells the status view about itself.
struct MQ_CCU_StatusSources
{
    std::string program; // "SorelMarlo"
    std::string edition; // "main"
    std::string version;
    // The program has a binding link (shown beside hub and cloud).
    bool binding = false;
    // The device model's size now; false when it cannot be read at once.
    std::function<bool(uint64_t &devices, uint64_t &channels)> modelSize;
};

// Everything the views show, taken at one moment.
struct MQ_CCU_StatusSnapshot
{
    std::string program, edition, version;
    bool hasBinding = false;
    EH_LinkState::Snapshot hub, cloud, binding;
    uint64_t hubFramesIn = 0, hubFramesOut = 0;
    uint64_t stateChanges = 0, stateChangesFailed = 0;
    uint64_t cloudPublishes = 0, cloudPublishFailures = 0, cloudKept = 0;
    int64_t cloudBacklog = 0;
    uint64_t devices = 0, channels = 0;
    uint64_t logDropped = 0;
    double uptimeSeconds = 0;
    uint64_t nowMs = 0;
};

struct MQ_CCU_Health
{
    int code = 503;   // 200 or 503
    std::string body; // compact JSON
};

// /metrics: the Prometheus text exposition format (version 0.0.4).
std::string MQ_CCU_MetricsText(const MQ_CCU_StatusSnapshot &s);
// /healthz: 200 when the hub is logged in and the cloud connected, else 503;
// the body names each link's state, since when, and its last error.
MQ_CCU_Health MQ_CCU_HealthOf(const MQ_CCU_StatusSnapshot &s);
// STATUS=: one line, the links and the model's size.
std::string MQ_CCU_StatusLine(const MQ_CCU_StatusSnapshot &s);
// Wall-clock milliseconds as "2024-05-01T12:00:00Z".
std::string MQ_CCU_UtcText(uint64_t ms);

// Counts a device map's devices and channels if its lock is free now.
template <class DeviceMap>
bool MQ_CCU_CountModel(ACE_Recursive_Thread_Mutex &lock, const DeviceMap &devices, uint64_t &deviceCount,
                       uint64_t &channelCount)
{
    if (lock.tryacquire() != 0)
        return false;
    uint64_t channels = 0;
    for (const auto &d : devices)
        if (d.second)
            channels += d.second->channelDevs.size();
    deviceCount = devices.size();
    channelCount = channels;
    lock.release();
    return true;
}

class MQ_CCU_StatusView
{
public:
    explicit MQ_CCU_StatusView(const MQ_CCU_StatusSources &sources);
    ~MQ_CCU_StatusView();
    MQ_CCU_StatusView(const MQ_CCU_StatusView &) = delete;
    MQ_CCU_StatusView &operator=(const MQ_CCU_StatusView &) = delete;

    // Opens the HTTP listener on address:port (IPv4 or IPv6 text). An empty
    // address or port 0 leaves it off (0). -1 with the reason in why.
    int listen(const std::string &address, int port, std::string *why);
    bool listening() const { return m_daemon != nullptr; }
    // Sends STATUS= now and after every change of a link (and when the
    // model's size has changed, looked at every few seconds), from a thread
    // of its own. Does nothing unless the service manager listens.
    void startServiceStatus();
    // Closes the listener and ends the status thread.
    void stop();

    MQ_CCU_StatusSnapshot snapshot();

    // The HTTP answer to a GET of path: status code, type, body.
    struct Answer {
        int code;
        const char *type;
        std::string body;
    };
    Answer answer(const std::string &method, const std::string &path);

private:
    void serviceStatusLoop();

    MQ_CCU_StatusSources m_sources;
    MHD_Daemon *m_daemon = nullptr;
    // The last size read, shown while the model lock is busy.
    std::atomic<uint64_t> m_devices{0};
    std::atomic<uint64_t> m_channels{0};

    // Shared with the registry's link observer, which may still run once
    // after stop() took it away.
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool changed = false;
        bool stop = false;
    };
    std::shared_ptr<Wake> m_wake;
    std::thread m_thread;
};

#endif
