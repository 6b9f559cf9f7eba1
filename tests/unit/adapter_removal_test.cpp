// Device removal in both directions: the paced hub deletion, the
// child-removed events on "/upward", and the rule that keeps a deletion the
// cloud asked for from being reported back.
#include "adapter_fixture.h"

#include "EH_ToolKit.h"
#include "SR_Util.h"

#include <cstdlib>

using namespace adaptertest;

namespace {

const char kMac[] = "00:15:8D:00:01:02:03:04";
const char kSn[] = "00158D0001020304";
const char kMac4[] = "00:15:8D:00:0A:0B:0C:0D";
const char kSn4[] = "00158D000A0B0C0D";

class Removal : public AdapterTest
{
protected:
    void addRecord(const std::string &mac, const std::string &model, const std::string &type)
    {
        const std::string sn = Replace(mac, ":", "");
        sr_handleDeviceInfo::HwSubDevPtr d(new sr_handleDeviceInfo::HwSubDev());
        d->dev_model_id = model;
        d->dev_type = type;
        d->sn = sn;
        d->mac = mac;
        d->online = true;
        a->hwSubDevs[sn] = std::move(d);
        sr_handleDeviceInfo::SRDevmapinfo bind;
        bind.dev_model_id = model;
        bind.dev_type = type;
        bind.sn = sn;
        bind.mac = mac;
        a->hwBindDevMap[mac] = bind;
    }

    static std::string removeCmd(const std::string &sn) { return gatewayCmd("_RemoveChild", sn); }

    // The child-removed events published, checked byte for byte around
    // their time stamps; returns the removed ids in order.
    std::vector<std::string> removedIds()
    {
        std::vector<std::string> ids;
        for (const CloudMsg &m : published()) {
            EXPECT_EQ(T("/upward"), m.topic);
            Json::Value v = J(m.payload);
            const std::string tms = v["tms"].asString();
            const uint64_t now = std::strtoull(EH_ToolKit::GetTimestamp().c_str(), nullptr, 10);
            const uint64_t at = std::strtoull(tms.c_str(), nullptr, 10);
            EXPECT_TRUE(at <= now && now - at < 10000) << tms;
            const std::string id = v["data"]["svcs"][0]["evts"].isString()
                                       ? J(v["data"]["svcs"][0]["evts"].asString())[0]["val"].asString()
                                       : std::string();
            EXPECT_EQ("{\"data\":{\"devID\":\"\",\"prodID\":\"\",\"svcs\":[{\"attrs\":\"[]\",\"evts\":\"[{\\\"key\\\":"
                      "\\\"_ChildRemoved\\\",\\\"val\\\":\\\"" + id + "\\\"}]\",\"sid\":\"_RemoveChild\"}]},\"tms\":\"" +
                          tms + "\",\"typ\":0}\n",
                      m.payload);
            ids.push_back(id);
        }
        return ids;
    }
};

TEST_F(Removal, CloudRemovalOfASwitchDeletesOnTheHubAndConfirmsOnce)
{
    addRecord(kMac, "APAK02", "400100");
    startWorker();
    cloudCmd(removeCmd(kSn));
    ASSERT_TRUE(waitHub(1));
    EXPECT_EQ(std::vector<HubReq>({{"*", "DEL_DEVICE", "{\"mac\":\"00:15:8D:00:01:02:03:04\"}", "NV_Server"}}),
              hubSent());
    EXPECT_EQ(std::vector<std::string>({kSn}), removedIds());
    EXPECT_FALSE(hasDevice(kSn));
    EXPECT_EQ(0u, a->hwBindDevMap.count(kMac));
    EXPECT_EQ(kSn, a->Deletesn);

    // The hub's report of that deletion is not passed on.
    clearSent();
    LogCapture log;
    hubMsg("*", "DEL_DEV", "\"" + std::string(kMac) + "\"", "success");
    EXPECT_TRUE(published().empty());
    EXPECT_EQ("", a->Deletesn);
    EXPECT_EQ(0, log.count("WARNING 这个设备已删除，不推送.\n"));
    // A second report is: the device is gone.
    hubMsg("*", "DEL_DEV", "\"" + std::string(kMac) + "\"", "success");
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(1, log.count("WARNING 这个设备已删除，不推送.\n")) << log.dump();
}

TEST_F(Removal, EventIdsPerModelAndDirection)
{
    struct Case {
        const char *model, *type;
        bool fromCloud;
        std::vector<std::string> ids;
    };
    // Multi-gang ids from the cloud side are built on the first 15
    // characters of the sn, from the hub side on the whole sn.
    const Case cases[] = {
        {"APAK02", "400100", true, {kSn4}},
        {"APAK02", "400100", false, {kSn4}},
        {"APAK03", "400200", true, {"00158D000A0B0C001", "00158D000A0B0C002"}},
        {"APAK03", "400200", false, {"00158D000A0B0C0D01", "00158D000A0B0C0D02"}},
        {"APAK04", "400300", true, {"00158D000A0B0C001", "00158D000A0B0C002", "00158D000A0B0C003"}},
        {"APAK04", "400300", false, {"00158D000A0B0C0D01", "00158D000A0B0C0D02", "00158D000A0B0C0D03"}},
        {"400201", "400201", true, {kSn4}},
        {"440100", "440100", false, {kSn4}},
        {"450401", "450401", false, {kSn4}},
        {"450400", "450400", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.fromCloud ? " from the cloud" : " from the hub"));
        clearSent();
        a->Deletesn.clear();
        addRecord(kMac4, c.model, c.type);
        LogCapture log;
        if (c.fromCloud) {
            cloudCmd(removeCmd(kSn4));
        } else {
            hubMsg("*", "DEL_DEV", "\"" + std::string(kMac4) + "\"", "success");
            EXPECT_EQ(1, log.count("INFO    本地删除设备sn:" + std::string(kSn4) + "    推送设备离线:" + kSn4 + ".\n"))
                << log.dump();
        }
        EXPECT_EQ(c.ids, removedIds());
        EXPECT_FALSE(hasDevice(kSn4));
        EXPECT_EQ(0u, a->hwBindDevMap.count(kMac4));
    }
    // Without the worker the cloud-side deletions wait in the queue.
    EXPECT_EQ(4u, a->msg_queue()->message_count());
}

TEST_F(Removal, CloudRemovalOfAirConditioningRecordsSendsNothing)
{
    const char unitMac[] = "AA:BB:CC:DD:EE:FF07";
    const char gwMac[] = "AA:BB:CC:DD:EE:FF";
    addRecord(unitMac, "450401", "450401");
    addRecord(gwMac, "450400", "450400");
    startWorker();
    LogCapture log;
    // The indoor unit is only forgotten; its catalogue match stays.
    cloudCmd(removeCmd("AABBCCDDEEFF07"));
    EXPECT_FALSE(hasDevice("AABBCCDDEEFF07"));
    EXPECT_EQ(1u, a->hwBindDevMap.count(unitMac));
    EXPECT_EQ(1, log.count("DEBUG   删除内机设备:AABBCCDDEEFF07 .\n")) << log.dump();
    // The gateway is forgotten in both maps.
    cloudCmd(removeCmd("AABBCCDDEEFF"));
    EXPECT_FALSE(hasDevice("AABBCCDDEEFF"));
    EXPECT_EQ(0u, a->hwBindDevMap.count(gwMac));
    EXPECT_EQ("AABBCCDDEEFF", a->Deletesn);
    // A paced request would be out by now.
    EXPECT_FALSE(waitHub(1, 300));
    EXPECT_TRUE(published().empty());
}

TEST_F(Removal, UnknownDevicesAreLoggedAndNothingElseHappens)
{
    addRecord(kMac, "APAK02", "400100");
    LogCapture log;
    cloudCmd(removeCmd("00FFFF"));
    EXPECT_EQ(1, log.count("WARNING not found hw dev:00FFFF in local triple cache.\n")) << log.dump();
    EXPECT_EQ(0u, a->msg_queue()->message_count());
    // The requested sn is remembered even so: the hub's report is swallowed.
    EXPECT_EQ("00FFFF", a->Deletesn);
    hubMsg("*", "DEL_DEV", "\"00:FF:FF\"", "success");
    EXPECT_EQ("", a->Deletesn);
    EXPECT_EQ(0, log.count("WARNING 这个设备已删除，不推送.\n"));

    hubMsg("*", "DEL_DEV", "\"00:EE:EE\"", "success");
    EXPECT_EQ(1, log.count("WARNING 这个设备已删除，不推送.\n")) << log.dump();
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(hasDevice(kSn));
}

TEST_F(Removal, OnlyTheLastCloudRemovalIsSuppressed)
{
    const char macB[] = "00:15:8D:00:01:02:03:0B";
    addRecord(kMac, "APAK02", "400100");
    addRecord(macB, "APAK02", "400100");
    cloudCmd(removeCmd(kSn));
    cloudCmd(removeCmd("00158D000102030B"));
    clearSent();
    LogCapture log;
    // A's report no longer matches; A is gone already, so nothing is pushed.
    hubMsg("*", "DEL_DEV", "\"" + std::string(kMac) + "\"", "success");
    EXPECT_EQ(1, log.count("WARNING 这个设备已删除，不推送.\n")) << log.dump();
    EXPECT_EQ("00158D000102030B", a->Deletesn);
    hubMsg("*", "DEL_DEV", "\"" + std::string(macB) + "\"", "success");
    EXPECT_EQ("", a->Deletesn);
    EXPECT_TRUE(published().empty());
}

TEST_F(Removal, HubRemovalOfAnAirConditioningGatewayForgetsItSilently)
{
    addRecord("AA:BB:CC:DD:EE:FF", "450400", "450400");
    hubMsg("*", "DEL_DEV", "\"AA:BB:CC:DD:EE:FF\"", "success");
    EXPECT_FALSE(hasDevice("AABBCCDDEEFF"));
    EXPECT_EQ(0u, a->hwBindDevMap.count("AA:BB:CC:DD:EE:FF"));
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(hubSent().empty());
}

}
