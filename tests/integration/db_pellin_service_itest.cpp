// The alternate edition under a service manager: ready once its clients are
// started, whether or not a binding lets the cloud client connect, and its
// main loop pings the watchdog while it waits for a binding as well as while
// it serves the cloud. Real SorelPellin against the hub simulator on a real
// PostgreSQL database and a real mosquitto, all on loopback.
#include "NotifySocket.h"
#include "PellinGateway.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

TEST(PellinService, ReadyAndWatchdogBoundAndUnbound)
{
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        TempRoot scratch;
        NotifySocket sock(scratch.path() + "/notify");
        PellinOptions o;
        o.bound = bound;
        o.env = {sock.env(), "WATCHDOG_USEC=300000"};
        PellinGateway gw(o);
        ASSERT_TRUE(gw.start()) << gw.error();
        EXPECT_EQ("READY=1", sock.next(20000)) << gw.log();
        if (bound) {
            ASSERT_TRUE(gw.settle()) << gw.log();
        }
        std::vector<std::string> later = sock.receiveFor(1500);
        EXPECT_EQ(0u, count(later, "READY=1"));
        EXPECT_GE(count(later, "WATCHDOG=1"), 4u);
        EXPECT_TRUE(gw.daemon->running());
    }
}
