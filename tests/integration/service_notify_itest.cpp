// Reports to the service manager: readiness once both clients are started,
// watchdog pings from the main loop, the status line after every change of
// a link, the start of a stop, and nothing unless asked for. The test plays
// the service manager's notification socket.
#include "Daemon.h"
#include "Gateway.h"
#include "NotifySocket.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace {
bool isStatus(const std::string &d)
{
    return d.compare(0, 7, "STATUS=") == 0;
}
size_t statuses(const std::vector<std::string> &v)
{
    size_t n = 0;
    for (const std::string &d : v)
        n += isStatus(d);
    return n;
}
// The datagrams that say the same as `what`, by their prefix.
std::vector<std::string> startingWith(const std::vector<std::string> &v, const std::string &what)
{
    std::vector<std::string> out;
    for (const std::string &d : v)
        if (d.compare(0, what.size(), what) == 0)
            out.push_back(d);
    return out;
}
} // namespace

TEST(ServiceNotify, ReadyAndWatchdogAsTheEnvironmentAsks)
{
    const struct {
        const char *name;
        std::vector<std::string> env;
        bool pings;
        bool abstractName = false;
        bool ownPid = false; // WATCHDOG_PID names the daemon itself
    } cases[] = {
        {"readiness only", {}, false},
        {"watchdog of 200 ms", {"WATCHDOG_USEC=200000"}, true},
        // The service manager's watchdog belongs to another process.
        {"watchdog of another process", {"WATCHDOG_USEC=200000", "WATCHDOG_PID=1"}, false},
        {"watchdog of this process by its pid", {"WATCHDOG_USEC=200000"}, true, false, true},
        {"an interval that is not a number", {"WATCHDOG_USEC=200ms"}, false},
        {"an abstract socket name", {"WATCHDOG_USEC=200000"}, true, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.writeUnreachableLinks();
        NotifySocket sock(c.abstractName ? "@sorel-notify-" + std::to_string(::getpid()) + "-" + std::to_string(n++)
                                         : root.path() + "/notify");
        std::vector<std::string> env = c.env;
        env.push_back(sock.env());
        Daemon d("SorelMarlo", root.path());
        if (c.ownPid) // set in the child: exec keeps the pid
            d.preExec = [] { ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1); };
        d.start({}, env);

        EXPECT_EQ("READY=1", sock.next(15000)) << d.stderrText();
        EXPECT_TRUE(d.waitForLog("SorelMarlo acquired.", 5000)) << d.stderrText();
        // The status line comes after readiness: both links are down here,
        // and the hub's reason, once it has one, names what it could not
        // reach.
        std::vector<std::string> early;
        auto hubReason = [](const std::string &d) {
            return isStatus(d) && d.find("Connection refused), cloud down since ") != std::string::npos;
        };
        while (early.empty() || !hubReason(early.back())) {
            const std::string d = sock.next(15000);
            if (d.empty())
                break;
            early.push_back(d);
        }
        const std::vector<std::string> status = startingWith(early, "STATUS=");
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(0u, status.front().find("STATUS=hub down since ")) << status.front();
        EXPECT_TRUE(hubReason(early.back())) << ::testing::PrintToString(early);
        std::vector<std::string> later = sock.receiveFor(1000);
        EXPECT_EQ(0u, count(later, "READY=1"));
        if (c.pings) {
            // Every 100 ms: about ten in a second; allow a slow machine.
            EXPECT_GE(count(later, "WATCHDOG=1"), 4u);
            EXPECT_EQ(later.size(), count(later, "WATCHDOG=1") + statuses(later));
        } else {
            EXPECT_EQ(later.size(), statuses(later)) << later.front();
        }
        EXPECT_TRUE(d.running());
    }
}

TEST(ServiceNotify, FailedStartUpNeverReportsReady)
{
    TempRoot root;
    root.writeCcuId("0123"); // no configuration file
    NotifySocket sock(root.path() + "/notify");
    Daemon d("SorelMarlo", root.path());
    d.start({}, {sock.env(), "WATCHDOG_USEC=200000"});
    EXPECT_EQ(1, d.waitExit(15000));
    EXPECT_TRUE(sock.receiveFor(200).empty());
}

TEST(ServiceNotify, WatchdogKeepsPingingWhileTheGatewayWorks)
{
    TempRoot scratch;
    NotifySocket sock(scratch.path() + "/notify");
    GatewayOptions o;
    o.env = {sock.env(), "WATCHDOG_USEC=300000"};
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    // Logged in to the hub and announced to the cloud; ready came first,
    // then the pings, with the hub and cloud threads busy beside the loop.
    std::vector<std::string> got = sock.receiveFor(1500);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("READY=1", got.front());
    EXPECT_EQ(1u, count(got, "READY=1"));
    EXPECT_GE(count(got, "WATCHDOG=1"), 4u);
    EXPECT_TRUE(gw.daemon->running());
}

// The status line follows the links: logged in and connected with the
// sample home's devices, the cloud down while the broker is, and up again.
// A stop signal says STOPPING=1 before the process ends.
TEST(ServiceNotify, StatusFollowsTheLinksAndStopIsAnnounced)
{
    TempRoot scratch;
    NotifySocket sock(scratch.path() + "/notify");
    GatewayOptions o;
    o.env = {sock.env()};
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();

    std::vector<std::string> got;
    auto waitStatus = [&](const std::string &prefix, const std::string &part) {
        for (int i = 0; i < 200; ++i) {
            const std::string d = sock.next(30000);
            if (d.empty())
                return std::string();
            got.push_back(d);
            if (d.compare(0, prefix.size(), prefix) == 0 && d.find(part) != std::string::npos)
                return d;
        }
        return std::string();
    };
    const std::string up = waitStatus("STATUS=hub logged in, cloud connected, ", " devices (");
    ASSERT_FALSE(up.empty()) << ::testing::PrintToString(got);
    EXPECT_EQ(std::string::npos, up.find(", 0 devices")) << up << ": the sample home has devices";
    EXPECT_EQ("READY=1", got.front()) << "readiness first";

    gw.cloud.reset();
    gw.broker->stop();
    EXPECT_FALSE(waitStatus("STATUS=hub logged in, cloud down since ", "").empty()) << ::testing::PrintToString(got);
    gw.broker->start();
    EXPECT_FALSE(waitStatus("STATUS=hub logged in, cloud connected, ", "").empty()) << ::testing::PrintToString(got);

    gw.daemon->signal(SIGTERM);
    EXPECT_FALSE(waitStatus("STOPPING=1", "").empty()) << ::testing::PrintToString(got);
    EXPECT_NE(-1, gw.daemon->waitExit(30000));
    // The stop's own lines are still written after the notice.
    EXPECT_TRUE(gw.daemon->waitForLog("Process received 15! Stack trace:", 5000)) << gw.daemon->stderrText();
}
