// The alternate edition's status view: its build facts, its third link (the
// binding) beside the hub and the cloud, and /healthz following the binding
// that brings the cloud link up. Real SorelPellin against the hub simulator
// on PostgreSQL and a real mosquitto, scraped over loopback.
#include "PellinGateway.h"

#include "EH_Json.h"
#include "SorelVersion.h"
#include "StatusClient.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string metricsOf(PellinGateway &gw)
{
    return httpRequest(gw.root.statusPort(), "/metrics").body;
}

double metricOf(PellinGateway &gw, const std::string &series)
{
    return metricValue(metricsOf(gw), series);
}

} // namespace

TEST(DbPellinStatus, TheBindingIsALinkAndBringsHealthUp)
{
    PellinGateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();

    std::string text = metricsOf(gw);
    EXPECT_EQ(1, metricValue(text, "sorel_build_info{program=\"SorelPellin\",edition=\"alternate\",version=\"" SOREL_PELLIN_VERSION
                                   "\"}"))
        << text;
    EXPECT_EQ(1, metricValue(text, "sorel_link_up{link=\"hub\"}")) << text;
    EXPECT_EQ(0, metricValue(text, "sorel_link_up{link=\"binding\"}")) << text;
    EXPECT_EQ(0, metricValue(text, "sorel_link_up{link=\"cloud\"}")) << text;
    HttpReply h = httpRequest(gw.root.statusPort(), "/healthz");
    EXPECT_EQ(503, h.status);
    Json::Value body;
    ASSERT_TRUE(EH::parseJson(h.body, body)) << h.body;
    Json::Value down(Json::arrayValue);
    down.append("cloud");
    down.append("binding");
    EXPECT_EQ(down, body["down"]) << h.body;
    EXPECT_EQ("not bound", body["binding"]["last_error"].asString()) << h.body;

    ToolRun bind = gw.bind("cid-77aa", "gw-status");
    ASSERT_EQ(0, bind.status) << bind.err << gw.log();
    gw.useIdentity("cid-77aa", "gw-status");
    ASSERT_TRUE(gw.waitForBrokerConnect("cid-77aa")) << gw.log();
    EXPECT_TRUE(waitFor([&] { return httpRequest(gw.root.statusPort(), "/healthz").status == 200; }, 30000))
        << httpRequest(gw.root.statusPort(), "/healthz").body;
    text = metricsOf(gw);
    EXPECT_EQ(1, metricValue(text, "sorel_link_up{link=\"binding\"}")) << text;
    EXPECT_EQ(1, metricValue(text, "sorel_link_connects_total{link=\"binding\"}")) << text;
    EXPECT_EQ(1, metricValue(text, "sorel_link_connects_total{link=\"cloud\"}")) << text;
    EXPECT_GT(metricOf(gw, "sorel_devices"), 0);
}
