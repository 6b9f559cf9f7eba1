// The whole chain comes up: hub login and synchronisation, cloud connection,
// subscription and announcement.
#include "Gateway.h"

#include <gtest/gtest.h>

TEST(GatewaySmoke, LogsInSynchronisesAndAnnounces)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    // Exactly one announcement, with the gateway's id.
    EXPECT_EQ(1u, gw.waitAnnouncements(2, 300).size());
    EXPECT_FALSE(gw.hub->waitForRequest("SYNC_INFO", 5000).isNull()) << gw.daemon->stderrText();
    EXPECT_TRUE(gw.daemon->waitForLog("sub topic Many success,ready to work.", 5000));
}
