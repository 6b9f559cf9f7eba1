// The status view of the real daemon under load: scrapers that never stop
// while the hub drops its connection and the broker restarts. Every scrape
// is answered, no counter ever goes back, and a sanitizer build's daemon
// reports nothing about the threads that count and the one that reads.
#include "fault_cycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using faults::kWait;

// Every sample of the counters (name with labels -> value) of one exposition.
std::map<std::string, double> counters(const std::string &text)
{
    std::map<std::string, double> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The value follows the last space, so a label value may hold spaces: x_total{a="b c"} 5
        // splits into x_total{a="b c"} and 5.
        const size_t sp = line.rfind(' ');
        if (line.empty() || line[0] == '#' || sp == std::string::npos)
            continue;
        const std::string series = line.substr(0, sp);
        const std::string name = series.substr(0, series.find('{'));
        // Only names ending in _total are kept, since other samples may rightly fall. The length
        // test comes first because size() - 6 would wrap round for a shorter name.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0)
            out[series] = std::atof(line.c_str() + sp + 1);
    }
    return out;
}

} // namespace

TEST(StatusViewLoad, ScrapesDuringLinkFaultsAreAnsweredAndCountersNeverGoBack)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(waitFor([&] { return faults::health(gw).status == 200; }, kWait)) << faults::health(gw).body;

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::mutex mtx;
    std::vector<std::string> problems;
    std::vector<std::thread> scrapers;
    for (int t = 0; t < 3; ++t)
        scrapers.emplace_back([&, t] {
            // Each thread compares only with its own earlier replies, which come one after
            // another; a map shared by the threads could take replies out of order and show a
            // false fall.
            std::map<std::string, double> last;
            while (!stop) {
                HttpReply r = httpRequest(gw.root.statusPort(), t == 0 ? "/healthz" : "/metrics");
                // Locked only after the reply is in, so the scrapers' requests can overlap.
                std::lock_guard<std::mutex> g(mtx);
                // Thread 0 may get 503 from /healthz while a link is down; /metrics must give 200
                // throughout.
                if (r.status != 200 && !(t == 0 && r.status == 503)) {
                    problems.push_back("answer " + std::to_string(r.status));
                    continue;
                }
                ++answered;
                if (t == 0)
                    continue;
                for (const auto &c : counters(r.body)) {
                    // A series seen for the first time is compared with the 0 that last[] creates,
                    // so it passes unless it is negative.
                    if (c.second < last[c.first])
                        problems.push_back(c.first + " went from " + std::to_string(last[c.first]) + " to " +
                                           std::to_string(c.second));
                    last[c.first] = c.second;
                }
            }
        });

    for (int i = 0; i < 3; ++i) {
        // Counted before the connection is closed, so that an earlier SYNC_INFO cannot satisfy the
        // wait below.
        const int syncs = faults::handled(gw, "SYNC_INFO");
        ASSERT_TRUE(gw.hub->closeConnection()["ok"].asBool());
        ASSERT_TRUE(waitFor([&] { return faults::handled(gw, "SYNC_INFO") > syncs; }, kWait));
    }
    const int lost = gw.daemon->countLog("onCloudDisConnect,reconnect in seconds.");
    gw.cloud.reset();
    gw.broker->stop();
    ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("onCloudDisConnect,reconnect in seconds.") > lost; }, kWait));
    gw.broker->start();
    faults::newWatcher(gw);
    EXPECT_TRUE(waitFor([&] { return faults::health(gw).status == 200; }, 60000)) << faults::health(gw).body;
    ASSERT_TRUE(faults::stateChangeGetsThrough(gw));

    // The joins must come before problems is read, as the checks below take no lock.
    stop = true;
    for (std::thread &t : scrapers)
        t.join();
    // Without a minimum of answers, an empty problem list could mean that hardly anything was
    // scraped.
    EXPECT_GT(answered.load(), 20);
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
    EXPECT_TRUE(gw.daemon->running());
    const std::string err = gw.daemon->stderrText();
    const size_t report = err.find("Sanitizer");
    EXPECT_EQ(std::string::npos, report) << err.substr(report > 200 ? report - 200 : 0, 4000);
}
