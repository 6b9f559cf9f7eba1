// Device removal end to end: the real daemon between the hub simulator and
// a real broker. A removal ordered by the cloud is carried out on the hub
// through the paced queue and confirmed once; a removal on the hub is
// reported to the cloud, per cloud device of a multi-gang switch.
#include "cloud_probe.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

using probe::snOf;

namespace {

const char kOneGangMac[] = "00:12:4B:00:1C:A1:B2:01";   // product 3022, "APAK02"
const char kThreeGangMac[] = "00:12:4B:00:1C:A1:B2:03"; // product 3024, "APAK04"
const char kCurtainMac[] = "00:12:4B:00:1C:A1:B2:05";   // product 3026, one cloud device

// The child-removed event exactly as the cloud receives it, for the "tms"
// the message carries.
std::string childRemoved(const std::string &id, const std::string &tms)
{
    return "{\"data\":{\"devID\":\"\",\"prodID\":\"\",\"svcs\":[{\"attrs\":\"[]\",\"evts\":\"[{\\\"key\\\":\\\"_"
           "ChildRemoved\\\",\\\"val\\\":\\\"" +
           id + "\\\"}]\",\"sid\":\"_RemoveChild\"}]},\"tms\":\"" + tms + "\",\"typ\":0}\n";
}

// Checks one "/upward" message member by member and returns the id it
// removes ("" when it is not a well-formed child-removed event).
std::string checkChildRemoved(const MqttMessage &m, uint64_t notBefore, uint64_t notAfter)
{
    Json::Value v;
    EXPECT_TRUE(EH::parseJson(m.payload, v)) << m.payload;
    EXPECT_TRUE(v.isObject()) << m.payload;
    if (!v.isObject())
        return "";
    EXPECT_EQ(3u, v.size()) << m.payload;
    EXPECT_TRUE(v["typ"].isInt()) << m.payload;
    EXPECT_EQ(0, v["typ"].asInt());
    EXPECT_TRUE(v["tms"].isString()) << m.payload;
    const std::string tms = v["tms"].isString() ? v["tms"].asString() : "";
    bool digits = !tms.empty();
    for (char c : tms)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    EXPECT_TRUE(digits) << "tms: " << tms;
    if (digits) {
        const uint64_t t = std::stoull(tms);
        EXPECT_LE(notBefore, t) << "tms before the command";
        EXPECT_GE(notAfter, t) << "tms after the event arrived";
    }
    const Json::Value &data = v["data"];
    EXPECT_TRUE(data.isObject()) << m.payload;
    if (!data.isObject())
        return "";
    EXPECT_EQ(3u, data.size()) << m.payload;
    EXPECT_EQ(Json::Value(""), data["devID"]);
    EXPECT_EQ(Json::Value(""), data["prodID"]);
    const Json::Value &svcs = data["svcs"];
    EXPECT_TRUE(svcs.isArray() && svcs.size() == 1) << m.payload;
    if (!svcs.isArray() || svcs.size() != 1 || !svcs[0].isObject())
        return "";
    const Json::Value &svc = svcs[0];
    EXPECT_EQ(3u, svc.size()) << m.payload;
    EXPECT_EQ(Json::Value("_RemoveChild"), svc["sid"]);
    // attrs and evts are strings that hold JSON text, not nested JSON.
    EXPECT_EQ(Json::Value("[]"), svc["attrs"]);
    EXPECT_TRUE(svc["evts"].isString()) << m.payload;
    Json::Value evts;
    EXPECT_TRUE(svc["evts"].isString() && EH::parseJson(svc["evts"].asString(), evts));
    EXPECT_TRUE(evts.isArray() && evts.size() == 1) << m.payload;
    if (!evts.isArray() || evts.size() != 1 || !evts[0].isObject())
        return "";
    EXPECT_EQ(Json::Value("_ChildRemoved"), evts[0]["key"]);
    const std::string id = evts[0]["val"].isString() ? evts[0]["val"].asString() : "";
    // And the bytes: member order, escapes and the line end of the compact form.
    EXPECT_EQ(childRemoved(id, tms), m.payload);
    return id;
}

class RemovalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gw.reset(new Gateway());
        ASSERT_TRUE(gw->start()) << gw->error();
        ASSERT_TRUE(probe::settle(*gw)) << "start-up synchronisation did not settle\n" << log();
        gw->cloud->clear();
    }
    std::string log() const { return "--- daemon log ---\n" + gw->daemon->stderrText(); }

    // Publishes "_RemoveChild" for sn from the cloud.
    void removeFromCloud(const std::string &sn)
    {
        ASSERT_EQ(0, gw->command(probe::gatewayCommand("_RemoveChild", sn)));
    }
    // Barriers on both sides: everything caused so far has been published.
    void drain()
    {
        ASSERT_TRUE(probe::hubBarrier(*gw)) << log();
        ASSERT_TRUE(probe::cloudBarrier(*gw)) << log();
    }

    std::unique_ptr<Gateway> gw;
};

TEST_F(RemovalTest, CloudRemovalOfASwitchDeletesItOnTheHubAndConfirmsOnce)
{
    const std::string sn = snOf(kOneGangMac);
    const int seq = probe::lastSeq(*gw);
    const uint64_t before = EH_ToolKit::getSystemTimeInMs();
    size_t logFrom = gw->daemon->stderrSize();
    removeFromCloud(sn);

    Json::Value del = gw->hub->waitForRequest("DEL_DEVICE", 10000);
    ASSERT_FALSE(del.isNull()) << log();
    EXPECT_EQ("DEL_DEVICE", del["msg"]["opcode"].asString());
    EXPECT_EQ("*", del["msg"]["nodeid"].asString());
    EXPECT_EQ("NV_Server", del["msg"]["requester"].asString());
    Json::Value wantArg(Json::objectValue);
    wantArg["mac"] = kOneGangMac;
    EXPECT_EQ(wantArg, del["msg"]["arg"]) << del["raw"].asString();
    // It went through the paced queue, not straight to the hub.
    EXPECT_TRUE(gw->daemon->waitForLog("SR_IotHandler rec a msg.", 5000, logFrom)) << log();

    // The simulator answers with DEL_DEV for the same mac: the cloud asked
    // for this removal and must not hear of it a second time.
    EXPECT_TRUE(gw->daemon->waitForLog("   opcode:DEL_DEV \n", 10000, logFrom)) << log();
    drain();
    const uint64_t after = EH_ToolKit::getSystemTimeInMs();

    std::vector<MqttMessage> msgs = probe::published(*gw);
    ASSERT_EQ(1u, msgs.size()) << ::testing::PrintToString(probe::lines(*gw, msgs));
    EXPECT_EQ(gw->T() + "/upward", msgs[0].topic);
    EXPECT_EQ(sn, checkChildRemoved(msgs[0], before, after));
    EXPECT_EQ(1u, probe::requestsAfter(*gw, "DEL_DEVICE", seq).size());
    EXPECT_EQ(0, gw->daemon->countLog("这个设备已删除，不推送.", logFrom)) << "DEL_DEV not taken as the confirmation";
    EXPECT_TRUE(gw->hub->home()["devices"].isArray());
    for (const Json::Value &d : gw->hub->home()["devices"])
        EXPECT_NE(kOneGangMac, d["mac"].asString()) << "the hub still has the device";

    // The gateway has forgotten the device: its state reports go nowhere.
    gw->cloud->clear();
    ASSERT_TRUE(gw->hub->push("SWITCH", "11", Json::Value("OFF"))["ok"].asBool());
    drain();
    EXPECT_TRUE(probe::published(*gw).empty()) << ::testing::PrintToString(probe::lines(*gw, probe::published(*gw)));
}

TEST_F(RemovalTest, TwoCloudRemovalsInQuickSuccessionArePacedOnTheHubLink)
{
    const int seq = probe::lastSeq(*gw);
    size_t logFrom = gw->daemon->stderrSize();
    removeFromCloud(snOf(kOneGangMac));
    removeFromCloud(snOf(kCurtainMac));
    ASSERT_FALSE(gw->hub->waitForRequest("DEL_DEVICE", 10000).isNull()) << log();
    ASSERT_FALSE(gw->hub->waitForRequest("DEL_DEVICE", 10000).isNull()) << log();
    // Both confirmations back from the hub (the first no longer matches the
    // pending removal, but its device is gone already).
    EXPECT_TRUE(probe::waitForLogCount(*gw, "   opcode:DEL_DEV \n", 2, 10000, logFrom)) << log();
    drain();

    std::vector<Json::Value> dels = probe::requestsAfter(*gw, "DEL_DEVICE", seq);
    ASSERT_EQ(2u, dels.size());
    // Requests keep their order.
    EXPECT_EQ(kOneGangMac, dels[0]["msg"]["arg"]["mac"].asString());
    EXPECT_EQ(kCurtainMac, dels[1]["msg"]["arg"]["mac"].asString());
    // Paced writes never follow each other within 100 ms: either the second
    // was taken up later than that, or it waited 200 ms after the warning.
    // (Receive times at the simulator carry a few ms of jitter.)
    const int64_t gap = dels[1]["t"].asInt64() - dels[0]["t"].asInt64();
    const int warned = gw->daemon->countLog("send req to ccu too fast,wait 100ms.", logFrom);
    EXPECT_LE(warned, 1);
    EXPECT_GE(gap, warned == 1 ? 180 : 90) << "warned " << warned << " times";

    std::vector<MqttMessage> msgs = probe::published(*gw);
    ASSERT_EQ(2u, msgs.size()) << ::testing::PrintToString(probe::lines(*gw, msgs));
    const uint64_t now = EH_ToolKit::getSystemTimeInMs();
    EXPECT_EQ(snOf(kOneGangMac), checkChildRemoved(msgs[0], 0, now));
    EXPECT_EQ(snOf(kCurtainMac), checkChildRemoved(msgs[1], 0, now));
}

TEST_F(RemovalTest, HubDeletionOfAThreeGangSwitchReportsEachCloudDevice)
{
    const std::string sn = snOf(kThreeGangMac);
    const int seq = probe::lastSeq(*gw);
    const uint64_t before = EH_ToolKit::getSystemTimeInMs();
    size_t logFrom = gw->daemon->stderrSize();
    ASSERT_TRUE(gw->hub->hubDelete(kThreeGangMac)["ok"].asBool());
    drain();
    const uint64_t after = EH_ToolKit::getSystemTimeInMs();

    std::vector<MqttMessage> msgs = probe::published(*gw);
    ASSERT_EQ(3u, msgs.size()) << ::testing::PrintToString(probe::lines(*gw, msgs));
    const char *suffix[] = {"01", "02", "03"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gw->T() + "/upward", msgs[i].topic);
        EXPECT_EQ(sn + suffix[i], checkChildRemoved(msgs[i], before, after));
    }
    EXPECT_TRUE(gw->daemon->waitForLog("本地删除设备sn:" + sn + "    推送设备离线:" + sn + ".", 1000, logFrom));
    // The hub did the deleting: nothing goes back to it.
    EXPECT_TRUE(probe::requestsAfter(*gw, "DEL_DEVICE", seq).empty());

    // A second report of the same deletion finds nothing to remove.
    gw->cloud->clear();
    logFrom = gw->daemon->stderrSize();
    Json::Value again(Json::objectValue);
    again["cmd"] = "hub_delete";
    again["mac"] = kThreeGangMac;
    again["force"] = true;
    ASSERT_TRUE(gw->hub->command(again)["ok"].asBool());
    drain();
    EXPECT_TRUE(probe::published(*gw).empty()) << ::testing::PrintToString(probe::lines(*gw, probe::published(*gw)));
    EXPECT_EQ(1, gw->daemon->countLog("这个设备已删除，不推送.", logFrom));
}

TEST_F(RemovalTest, RemovalsOfUnknownDevicesPublishAndSendNothing)
{
    const int seq = probe::lastSeq(*gw);
    size_t logFrom = gw->daemon->stderrSize();

    // From the hub: a DEL_DEV for a device the gateway never had.
    Json::Value unknown(Json::objectValue);
    unknown["cmd"] = "hub_delete";
    unknown["mac"] = "00:12:4B:00:1C:A1:EE:EE";
    unknown["force"] = true;
    ASSERT_TRUE(gw->hub->command(unknown)["ok"].asBool());
    // From the cloud: an sn the gateway does not know.
    removeFromCloud("00124B001CA1DDDD");
    EXPECT_TRUE(gw->daemon->waitForLog("not found hw dev:00124B001CA1DDDD in local triple cache.", 10000, logFrom))
        << log();
    drain();

    EXPECT_TRUE(probe::published(*gw).empty()) << ::testing::PrintToString(probe::lines(*gw, probe::published(*gw)));
    EXPECT_EQ(1, gw->daemon->countLog("这个设备已删除，不推送.", logFrom));
    EXPECT_TRUE(probe::requestsAfter(*gw, "DEL_DEVICE", seq).empty());
}

} // namespace
