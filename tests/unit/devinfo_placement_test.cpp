// Automatic room placement: the exact hub requests sent through the sink for
// each model, and which records remember their room.
#include "sr_DeviceTables.h"

#include "EH_Settings.h"
#include "LogCapture.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Builds a map with one device, runs addCCuDevicesToRoom on it and compares the requests collected
// by a recording sink with the exact expected list. The room id comes from a temporary file that
// the settings point to for the whole suite; the file is rewritten and the sink attached before
// each test. Afterwards the tests look at the log lines and at the room stored in the channel.
// Zigbee models leave that room alone and are sent again on a later call, while the central
// air-conditioning models store it and are not.
typedef sr_handleDeviceInfo Dev;
using Sent = RecordingSink::Setup;

// The key serves both as map key and as channel number. Room "-1" stands for a channel not yet
// placed.
struct Chan {
    const char *key, *node, *room;
};

// The channel record class does not matter to placement; a switch will do.
Dev::HwSubDevMap deviceMap(const std::string &model, std::initializer_list<Chan> channels)
{
    // Holds exactly one device, since placement works on the single iterator it is given.
    Dev::HwSubDevMap map;
    Dev::HwSubDevPtr d(new Dev::HwSubDev());
    d->dev_model_id = model;
    d->dev_type = model;
    d->sn = "AABBCC";
    d->mac = "AA:BB:CC";
    for (const Chan &c : channels) {
        Dev::ChannelPtr ch(new Dev::HwSwitch());
        ch->channel = c.key;
        ch->nodeId = c.node;
        ch->devroomid = c.room;
        d->channelDevs[c.key] = std::move(ch);
    }
    // The device is moved into the map, so d must not be used after this line.
    map["AABBCC"] = std::move(d);
    return map;
}

// The lines this component wrote (the room file reader may log its own).
std::vector<std::string> placementLines(const LogCapture &log)
{
    std::vector<std::string> out;
    // Relies on lines() and records() having the same order and length: index i picks the message
    // from one and its source file name from the other.
    const std::vector<std::string> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (log.records()[i].find("sr_RoomPlacement.cpp:") != std::string::npos)
            out.push_back(lines[i]);
    return out;
}

// The expected opening line of a placement call, written even when nothing is sent.
const char *const kStart = "DEBUG    addCCuDevicesToRoom 开始，自动添加到房间\n";

class Placement : public ::testing::Test
{
protected:
    // The settings are pointed at a temporary room file once per program.
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/devinfo_placement_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        s_dir = tmpl;
        s_saved = new EH_SettingsData(EH_Settings::get());
        EH_SettingsData s = *s_saved;
        s.roomIdFile = s_dir + "/nv_hwroomid.json";
        EH_Settings::set(s);
    }
    static void TearDownTestSuite()
    {
        EH_Settings::set(*s_saved);
        delete s_saved;
        std::remove((s_dir + "/nv_hwroomid.json").c_str());
        rmdir(s_dir.c_str());
    }
    void SetUp() override
    {
        writeRooms("[{\"name\":\"Sorel\",\"roomid\":\"R9\"}]");
    }
    void writeRooms(const std::string &text)
    {
        std::ofstream(s_dir + "/nv_hwroomid.json") << text;
    }
    void place(Dev::HwSubDevMap &map, std::map<std::string, std::string> gw = {})
    {
        Dev::GetInstance()->addCCuDevicesToRoom(m_sink, map.begin(), gw);
    }
    static std::string roomOf(Dev::HwSubDevMap &map, const std::string &key)
    {
        return map.begin()->second->channelDevs.at(key)->devroomid;
    }

    static std::string s_dir;
    static EH_SettingsData *s_saved;
    // New for each test but kept across several place() calls within one, so requests add up.
    RecordingSink m_sink;
};
std::string Placement::s_dir;
EH_SettingsData *Placement::s_saved = nullptr;

TEST_F(Placement, EveryZigbeeModelGetsItsNameIconAndLogLine)
{
    // Names ending in 1 carry the number of the channel, which is "1" here. The label belongs to
    // the log line and can differ from the name, as for model 450101.
    struct Case { const char *model, *name, *icon, *label; } cases[] = {
        {"APAK02", "灯控1", "l_0", "灯控设备"},
        {"APAK03", "灯控1", "l_0", "灯控设备"},
        {"APAK04", "灯控1", "l_0", "灯控设备"},
        {"400201", "灯控1", "l_0", "灯控设备"},
        {"410100", "窗帘面板1", "m_0", "窗帘面板设备"},
        {"410200", "窗帘面板1", "m_0", "窗帘面板设备"},
        {"420100", "快捷按键设备", "q_0", "快捷按键设备"},
        {"440500", "水浸探测器", "t_16", "水浸探测器设备"},
        {"440200", "人体传感器", "t_2", "人体传感器设备"},
        {"440100", "门窗传感器", "t_3", "门窗传感器设备"},
        {"440400", "SOS按钮", "SOS", "SOS按钮设备"},
        {"440300", "声光报警器", "icon_edit_alarm_bangde", "声光报警器 设备"},
        {"430100", "Largo调光面板", "l_0", "Largo调光面板设备"},
        {"450300", "地暖设备", "icon_xinf_s", "地暖设备"},
        {"450301", "地暖设备", "icon_xinf_s", "地暖设备"},
        {"450200", "新风控制面板", "icon_xinf_s", "新风控制面板设备"},
        {"450100", "Largo风机盘管面板", "ac", "Largo风机盘管面板设备"},
        {"450101", "大金中央空调线控器", "ac", "Largo中央空调线控器"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // The sink is shared by all rows, so requests of the previous model must be dropped.
        m_sink.setups.clear();
        Dev::HwSubDevMap map = deviceMap(c.model, {{"1", "N1", "-1"}});
        LogCapture log;
        place(map);
        // The order is name, icon, node, room, command. R9 comes from the room file written in
        // SetUp.
        EXPECT_EQ((std::vector<Sent>{{c.name, c.icon, "N1", "R9", "SETUP_NODE"}}), m_sink.setups);
        EXPECT_EQ((std::vector<std::string>{kStart, std::string("DEBUG   ") + c.label +
                                                        "nodeID:N1 自动添加到房间roomid:R9 \n"}),
                  placementLines(log));
        // Zigbee channels do not remember the room.
        EXPECT_EQ("-1", roomOf(map, "1"));
    }
}

TEST_F(Placement, ThreeGangSwitchSendsOneNumberedRequestPerUnplacedChannel)
{
    // Each channel has its own node, so the three gangs need separate requests; the number in the
    // name follows the channel.
    Dev::HwSubDevMap map = deviceMap("APAK04", {{"1", "N1", "-1"}, {"2", "N2", "-1"}, {"3", "N3", "-1"}});
    place(map);
    EXPECT_EQ((std::vector<Sent>{{"灯控1", "l_0", "N1", "R9", "SETUP_NODE"},
                                 {"灯控2", "l_0", "N2", "R9", "SETUP_NODE"},
                                 {"灯控3", "l_0", "N3", "R9", "SETUP_NODE"}}),
              m_sink.setups);
}

TEST_F(Placement, PlacedChannelsAreSkippedAndNumbersAreReadAsIntegers)
{
    // Keys in map order; "02" is numbered 2; "1" already has a room.
    Dev::HwSubDevMap map = deviceMap("410200", {{"1", "N1", "5"}, {"02", "N2", "-1"}, {"10", "N10", "-1"}});
    // Node N1 must be missing from the result. "02" gives the name ending in 2, so the leading
    // zero is lost.
    place(map);
    EXPECT_EQ((std::vector<Sent>{{"窗帘面板2", "m_0", "N2", "R9", "SETUP_NODE"},
                                 {"窗帘面板10", "m_0", "N10", "R9", "SETUP_NODE"}}),
              m_sink.setups);
}

TEST_F(Placement, CurtainAlreadyInARoomSendsNothing)
{
    // A skipped channel leaves no trace in the log beyond the opening line.
    Dev::HwSubDevMap map = deviceMap("410100", {{"1", "N1", "3"}});
    LogCapture log;
    place(map);
    EXPECT_TRUE(m_sink.setups.empty());
    EXPECT_EQ((std::vector<std::string>{kStart}), placementLines(log));
}

TEST_F(Placement, ZigbeeDeviceIsPlacedAgainOnEveryCall)
{
    // The channel still has room "-1" after the first call, so the second one sends the same
    // request again.
    Dev::HwSubDevMap map = deviceMap("440200", {{"1", "N1", "-1"}});
    place(map);
    place(map);
    EXPECT_EQ(2u, m_sink.setups.size());
}

TEST_F(Placement, IndoorUnitIsPlacedOnceAndRemembersTheRoom)
{
    Dev::HwSubDevMap map = deviceMap("450401", {{"1", "IU1", "-1"}});
    LogCapture log;
    place(map);
    EXPECT_EQ((std::vector<Sent>{{"中央空调内机", "ac", "IU1", "R9", "SET_CENTRAL_AC_INDOOR_UNIT"}}), m_sink.setups);
    EXPECT_EQ("R9", roomOf(map, "1"));
    EXPECT_EQ((std::vector<std::string>{kStart, "DEBUG   空调内机devroomid:-1\n",
                                        "DEBUG   中央空调内机设备nodeID:IU1 自动添加到房间roomid:R9 \n"}),
              placementLines(log));
    // Emptied so that the second check sees only the lines of the second call, which logs the
    // stored R9 and sends nothing.
    log.clear();
    place(map);
    EXPECT_EQ(1u, m_sink.setups.size());
    EXPECT_EQ((std::vector<std::string>{kStart, "DEBUG   空调内机devroomid:R9\n"}), placementLines(log));
}

TEST_F(Placement, CentralAcGatewaySendsItsGatewayId)
{
    Dev::HwSubDevMap map = deviceMap("450400", {{"1", "G7", "-1"}});
    LogCapture log;
    // The request carries the value found under the channel's node id, gw-7, not G7 itself. The
    // extra G6 entry shows that the lookup uses the key and does not take the first entry.
    place(map, {{"G6", "gw-6"}, {"G7", "gw-7"}});
    EXPECT_EQ((std::vector<Sent>{{"中央空调网关", "ac", "gw-7", "R9", "SET_CENTRAL_AC_GW"}}), m_sink.setups);
    EXPECT_EQ("R9", roomOf(map, "1"));
    EXPECT_EQ((std::vector<std::string>{kStart, "DEBUG   中央空调网关设备 devroomid:-1\n",
                                        "DEBUG   中央空调网关设备nodeID:G7 自动添加到房间roomid:R9 \n"}),
              placementLines(log));
}

TEST_F(Placement, CentralAcGatewayWithoutGatewayIdIsStillSentWithEmptyNode)
{
    Dev::HwSubDevMap map = deviceMap("450400", {{"1", "G7", "-1"}});
    LogCapture log;
    // G7 has no entry, so the lookup fails: a warning is written and the node is sent empty. The
    // room is still stored afterwards.
    place(map, {{"G6", "gw-6"}});
    EXPECT_EQ((std::vector<Sent>{{"中央空调网关", "ac", "", "R9", "SET_CENTRAL_AC_GW"}}), m_sink.setups);
    EXPECT_EQ((std::vector<std::string>{kStart, "DEBUG   中央空调网关设备 devroomid:-1\n",
                                        "WARNING centralACnodeId:G7 not in gwId2NodeId.\n",
                                        "DEBUG   中央空调网关设备nodeID:G7 自动添加到房间roomid:R9 \n"}),
              placementLines(log));
    EXPECT_EQ("R9", roomOf(map, "1"));
}

TEST_F(Placement, ChannelOneOnlyModelsIgnoreOtherChannels)
{
    for (const char *model : {"450401", "450400"}) {
        Dev::HwSubDevMap map = deviceMap(model, {{"2", "N2", "-1"}});
        LogCapture log;
        // N2 does have a gateway id here, so the silence comes from the channel key "2" and not
        // from a failed lookup.
        place(map, {{"N2", "gw"}});
        EXPECT_TRUE(m_sink.setups.empty()) << model;
        EXPECT_EQ((std::vector<std::string>{kStart}), placementLines(log)) << model;
        EXPECT_EQ("-1", roomOf(map, "2"));
    }
}

TEST_F(Placement, UnknownModelIsWarnedAndNothingSent)
{
    // A model outside the known list ends in one warning after the opening line.
    Dev::HwSubDevMap map = deviceMap("-1", {{"1", "N1", "-1"}});
    LogCapture log;
    place(map);
    EXPECT_TRUE(m_sink.setups.empty());
    EXPECT_EQ((std::vector<std::string>{kStart, "WARNING dev_model_id:-1 not .\n"}), placementLines(log));
}

TEST_F(Placement, RoomIdIsWhateverTheRoomFileGives)
{
    // The last room of the file is the gateway's room; no file gives "".
    writeRooms("[{\"name\":\"a\",\"roomid\":\"3\"},{\"name\":\"b\",\"roomid\":\"14\"}]");
    // Uses a model that stores its room, though the check reads the request: the second entry, 14,
    // wins over 3.
    Dev::HwSubDevMap map = deviceMap("450401", {{"1", "IU", "-1"}});
    place(map);
    ASSERT_EQ(1u, m_sink.setups.size());
    EXPECT_EQ("14", m_sink.setups[0].room);

    // With the file gone the room id is empty, yet the request is still sent. SetUp writes the
    // file again for the next test.
    std::remove((s_dir + "/nv_hwroomid.json").c_str());
    Dev::HwSubDevMap sensor = deviceMap("440100", {{"1", "N1", "-1"}});
    LogCapture log;
    place(sensor);
    // The count includes the request of the first half, so the new one is at index 1.
    ASSERT_EQ(2u, m_sink.setups.size());
    EXPECT_EQ("", m_sink.setups[1].room);
}
}
