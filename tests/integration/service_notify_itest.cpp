// Reports to the service manager: readiness once both clients are started,
// watchdog pings from the main loop, and nothing unless asked for. The test
// plays the service manager's notification socket.
#include "Daemon.h"
#include "Gateway.h"
#include "NotifySocket.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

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
        std::vector<std::string> later = sock.receiveFor(1000);
        EXPECT_EQ(0u, count(later, "READY=1"));
        if (c.pings) {
            // Every 100 ms: about ten in a second; allow a slow machine.
            EXPECT_GE(count(later, "WATCHDOG=1"), 4u);
            EXPECT_EQ(later.size(), count(later, "WATCHDOG=1"));
        } else {
            EXPECT_TRUE(later.empty()) << later.front();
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
