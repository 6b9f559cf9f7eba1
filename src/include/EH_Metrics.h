// The process's counters and link states, read by the status view.
//
// Counting sits on the hot paths (every hub frame, every publish), so a
// counter is one relaxed atomic add and nothing else: no lock, no clock, no
// allocation. A link state changes a few times an hour at most; its change
// takes a small lock (for the error text) and tells the one observer.
//
// The registry is made on first use and never destroyed: threads that are
// still running while the process exits may count.
#ifndef EH_METRICS_H
#define EH_METRICS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class EH_Counter
{
public:
    void inc(uint64_t n = 1) { m_value.fetch_add(n, std::memory_order_relaxed); }
    uint64_t get() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_value{0};
};

class EH_Gauge
{
public:
    void set(int64_t v) { m_value.store(v, std::memory_order_relaxed); }
    int64_t get() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> m_value{0};
};

// One link (the hub's login, the cloud connection, a binding): up or down,
// since when, how often it came up and went down, and the last error seen.
class EH_LinkState
{
public:
    struct Snapshot {
        bool up = false;
        uint64_t connects = 0;
        uint64_t disconnects = 0;
        // Wall-clock milliseconds of the last change (the process start
        // before the first one).
        uint64_t sinceMs = 0;
        std::string lastError;
        uint64_t lastErrorMs = 0;
    };

    EH_LinkState();

    // A change of state counts and tells the registry's observer; the same
    // state again counts nothing. why, when not empty, becomes the last
    // error; a reason other than the last one also tells the observer (the
    // status line shows it), the same reason again does not.
    void up();
    void down(const std::string &why = std::string());
    // An error that changes no state (a failed attempt while down).
    void error(const std::string &why);

    bool isUp() const { return m_up.load(std::memory_order_relaxed); }
    Snapshot snapshot() const;

private:
    std::atomic<bool> m_up{false};
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

class EH_Metrics
{
public:
    static EH_Metrics *GetInstance();

    EH_LinkState hub;
    EH_LinkState cloud;
    EH_LinkState binding;

    EH_Counter hubFramesIn;      // frames received from the hub ('!'...'$')
    EH_Counter hubFramesOut;     // frames written to the hub
    EH_Counter stateChanges;     // device state changes published
    EH_Counter stateChangesFailed;
    EH_Counter cloudPublishes;   // publishes the broker took
    EH_Counter cloudPublishFailures;
    EH_Counter cloudKept;        // messages kept while the cloud was down
    EH_Gauge cloudBacklog;       // messages kept now

    // Wall-clock milliseconds when the registry was made (the start).
    uint64_t startMs() const { return m_startMs; }
    // Seconds since the registry was made, on the monotonic clock.
    double uptimeSeconds() const;

    // Called after every change of a link's state, on the thread that made
    // it, outside any lock of the registry: it must be short (a wake-up).
    void setLinkObserver(std::function<void()> observer);
    void linkChanged();

private:
    EH_Metrics();
    uint64_t m_startMs;
    int64_t m_startMonoNs;
    std::mutex m_observerMutex;
    std::function<void()> m_observer;
};

#endif
