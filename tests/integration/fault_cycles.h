// Helpers of the fault-cycle tests: how many cycles to run, the daemon's
// resources sampled after each one, and what a recovered daemon must do.
//
// SOREL_FAULT_CYCLES sets the number of cycles of every fault-cycle test
// (a few by default, so that the suite stays quick; hundreds or thousands by
// hand to look for slow leaks).
#ifndef SOREL_TEST_FAULT_CYCLES_H
#define SOREL_TEST_FAULT_CYCLES_H

#include "TestTime.h"
#include "WaitFor.h"
#include "Gateway.h"
#include "StatusClient.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace faults {

// Deadline for what the daemon does next: generous, since its logging can
// stall for seconds on a busy machine.
const int kWait = 30000;

inline int cycles(int fallback = 5)
{
    const char *s = std::getenv("SOREL_FAULT_CYCLES");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : fallback;
}

struct Usage {
    long rssKb = -1;
    int fds = -1;
    int threads = -1;
};

inline Usage usageOf(pid_t pid)
{
    Usage u;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            u.rssKb = std::atol(line.c_str() + 6);
        else if (line.compare(0, 8, "Threads:") == 0)
            u.threads = std::atoi(line.c_str() + 8);
    }
    if (DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        u.fds = 0;
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++u.fds;
        ::closedir(d);
    }
    return u;
}

// Samples taken at the same point of every cycle. The first cycles warm the
// daemon up (allocator arenas, the library's threads); from then on
// descriptors and threads must stay where they were, and RSS within a small
// margin for the allocator.
class Resources
{
public:
    explicit Resources(long rssMarginKb = 2048) : m_margin(rssMarginKb) {}

    // A status scrape just before leaves the daemon's end of its connection
    // open until the listener sees the close: above the first sample, the
    // count gets a moment (bounded) to come back.
    void sample(pid_t pid)
    {
        Usage u = usageOf(pid);
        if (!m_samples.empty() && u.fds > m_samples.front().fds)
            waitFor([&] { return (u = usageOf(pid)).fds <= m_samples.front().fds; }, scaledMs(1000));
        m_samples.push_back(u);
    }

    void expectNoGrowth(const std::string &what) const
    {
        if (m_samples.size() < 2)
            return;
        // The first two cycles are the warm-up.
        Usage base = m_samples[0];
        base.rssKb = std::max(base.rssKb, m_samples[1].rssKb);
        base.fds = std::max(base.fds, m_samples[1].fds);
        base.threads = std::max(base.threads, m_samples[1].threads);
        const Usage &last = m_samples.back();
        std::cout << "[ " << what << " ] " << m_samples.size() << " cycles: RSS " << m_samples.front().rssKb << " -> "
                  << last.rssKb << " KB, fds " << m_samples.front().fds << " -> " << last.fds << ", threads "
                  << m_samples.front().threads << " -> " << last.threads << std::endl;
        EXPECT_LE(last.fds, base.fds) << what << ": descriptors grew";
        EXPECT_LE(last.threads, base.threads) << what << ": threads grew";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer build's daemon keeps freed memory in quarantine and
        // shadow pages: its RSS says nothing about leaks (LeakSanitizer does).
        (void)m_margin;
#else
        EXPECT_LE(last.rssKb, base.rssKb + m_margin) << what << ": RSS grew";
#endif
    }

private:
    long m_margin;
    std::vector<Usage> m_samples;
};

// Switch reports of the sample home's one-gang switch (node 11) reach the
// cloud: the whole path works. "OFF" then "ON": whatever state the daemon
// holds, the "ON" is a change and is published last.
inline bool stateChangeGetsThrough(Gateway &gw, int timeoutMs = kWait)
{
    const std::string topic = gw.T() + "/devicestatechange";
    auto match = [&](const MqttMessage &m) {
        return m.topic == topic && m.payload.find("\"dev_id\":\"00124B001CA1B201\"") != std::string::npos &&
               m.payload.find("\"state\":{\"State\":\"1\"}") != std::string::npos;
    };
    gw.cloud->clear();
    if (!gw.hub->push("SWITCH", "11", Json::Value("OFF"))["ok"].asBool() ||
        !gw.hub->push("SWITCH", "11", Json::Value("ON"))["ok"].asBool())
        return false;
    return !gw.cloud->waitFor(match, 1, timeoutMs).empty();
}

// A watcher for the cloud side again, after the broker was restarted.
inline void newWatcher(Gateway &gw)
{
    MqttWatcher::Options wo;
    wo.username = Gateway::kWatcherUser;
    wo.password = Gateway::kWatcherPassword;
    gw.cloud.reset(new MqttWatcher(gw.broker->url(), gw.T() + "/#", wo));
}

// How many hub messages of this opcode the daemon logged as received with
// status "success" (its arrival line).
inline int handled(Gateway &gw, const std::string &opcode)
{
    return gw.daemon->countLog("status:success\n   opcode:" + opcode + " \n");
}

// The daemon's status view, scraped as an operator would.
inline std::string metrics(Gateway &gw)
{
    return httpRequest(gw.root.statusPort(), "/metrics").body;
}
inline double metric(Gateway &gw, const std::string &series)
{
    return metricValue(metrics(gw), series);
}
inline HttpReply health(Gateway &gw)
{
    return httpRequest(gw.root.statusPort(), "/healthz");
}
inline std::string link(const char *name)
{
    return std::string("{link=\"") + name + "\"}";
}

} // namespace faults

#endif
