// The whole chain comes up: hub login and synchronisation, cloud connection,
// subscription and announcement.
#include "Gateway.h"

#include <gtest/gtest.h>

TEST(GatewaySmoke, LogsInSynchronisesAndAnnounces)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    std::vector<MqttMessage> hello = gw.waitOn("/offline", 1);
    ASSERT_EQ(1u, hello.size());
    EXPECT_EQ("{\"gw_id\":\"" + gw.gwId() + "\"}", hello[0].payload);
    EXPECT_FALSE(gw.hub->waitForRequest("SYNC_INFO", 5000).isNull()) << gw.daemon->stderrText();
    EXPECT_TRUE(gw.daemon->waitForLog("sub topic Many success,ready to work.", 5000));
}
