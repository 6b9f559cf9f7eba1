// The synchronisation reply's two debug lines, and a state report's debug
// and info lines, show the whole argument; it is rendered once for both, and
// the lines that are written stay the same while debug lines are masked.
#include "adapter_fixture.h"

#include "EH_ToolKit.h"

#include <ace/Log_Msg.h>

using namespace adaptertest;

namespace {

// The tests log in, feed a device list and then a synchronisation, and compare captured log lines
// with the argument rendered by the same JSON helper. The order matters: the list carries the
// product ids, which the synchronisation entries lack, and the two are joined by mac. Some tests
// repeat the steps with debug output masked, to show that devices, room placement and info lines
// do not depend on it.
const char kList[] = "[{\"mac\":\"00:12:4B:00:1C:A1:B2:01\",\"product_id\":3022,\"online_status\":1},"
                     "{\"mac\":\"00:12:4B:00:1C:A1:B2:02\",\"product_id\":3022,\"online_status\":1}]";
// Node 11 has room "-1", meaning unplaced, and node 12 is already in room "1". Room 57 is listed,
// so a recorded fixed room 57 counts as present and is not re-created.
const char kSync[] =
    "{\"device_status\":[{\"nodeid\":11,\"arg\":\"ON\"}],\"devices\":["
    "{\"operate_type\":\"3\",\"nodeid\":\"11\",\"mac\":\"00:12:4B:00:1C:A1:B2:01\",\"channel\":\"1\","
    "\"room_id\":\"-1\",\"name\":\"a\"},"
    "{\"operate_type\":\"3\",\"nodeid\":\"12\",\"mac\":\"00:12:4B:00:1C:A1:B2:02\",\"channel\":\"1\","
    "\"room_id\":\"1\",\"name\":\"b\"}],"
    "\"rooms\":[{\"id\":\"57\"}],\"central_ac_gws\":[],\"central_ac_indoorunits\":[]}";

class SyncLog : public AdapterTest
{
protected:
    void TearDown() override
    {
        // The process mask outlives the test, so leaving debug masked would make later tests miss
        // their debug lines.
        ACE_Log_Msg::instance()->priority_mask(savedProcess, ACE_Log_Msg::PROCESS);
        ACE_Log_Msg::instance()->priority_mask(savedThread, ACE_Log_Msg::THREAD);
        AdapterTest::TearDown();
    }
    void maskDebug()
    {
        // ACE writes a record when either the process mask or the thread mask allows its priority,
        // so clearing the bit in one of them would not silence it.
        ACE_Log_Msg::instance()->priority_mask(savedProcess & ~LM_DEBUG, ACE_Log_Msg::PROCESS);
        ACE_Log_Msg::instance()->priority_mask(savedThread & ~LM_DEBUG, ACE_Log_Msg::THREAD);
    }
    // Both masks are read while the fixture is constructed, before a test can change them.
    unsigned long savedProcess = ACE_Log_Msg::instance()->priority_mask(ACE_Log_Msg::PROCESS);
    unsigned long savedThread = ACE_Log_Msg::instance()->priority_mask(ACE_Log_Msg::THREAD);
};

TEST_F(SyncLog, BothLinesShowTheWholeArgument)
{
    writeRoomFile("57");
    a->onClientStatusChanged(EH_Client::WORKING);
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", kList, "success");
    for (const char *opcode : {"SYNC_INFO", "SYNC_INFO_PUSH"}) {
        LogCapture log;
        hubMsg("*", opcode, kSync, "success");
        // Parsing and rendering kSync again gives the helper's own layout, which need not match
        // the literal's spacing or member order.
        const std::string text = EH_ToolKit::JsonToString(J(kSync));
        EXPECT_EQ(1, log.count("DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:*\n   status:success\n"
                               "   opcode:" + std::string(opcode) + " \n   arg:" + text + ".\n"))
            << log.dump();
        EXPECT_EQ(1, log.count("DEBUG   handleSyncInfo:\n   opcode:" + std::string(opcode) + " \n   arg:" + text +
                               ".\n"))
            << log.dump();
    }
    EXPECT_TRUE(hasDevice("00124B001CA1B201"));
    EXPECT_TRUE(hasDevice("00124B001CA1B202"));
}

TEST_F(SyncLog, MaskedDebugStillBuildsAndPlaces)
{
    writeRoomFile("57");
    a->onClientStatusChanged(EH_Client::WORKING);
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", kList, "success");
    // Drops the requests sent during login, so the SETUP_NODE check below sees what the
    // synchronisation caused.
    clearSent();
    maskDebug();
    LogCapture log;
    hubMsg("*", "SYNC_INFO", kSync, "success");
    for (const std::string &line : log.lines())
        EXPECT_NE(0u, line.find("DEBUG")) << line;
    EXPECT_TRUE(hasDevice("00124B001CA1B201"));
    EXPECT_TRUE(hasDevice("00124B001CA1B202"));
    // Only the unplaced channel is put into the fixed room.
    std::vector<HubReq> setups = hubSentOp("SETUP_NODE");
    // Of the two channels, node 11 with room "-1" is moved into 57, the id from the room file;
    // node 12 keeps room "1" and gets no request.
    ASSERT_EQ(1u, setups.size());
    EXPECT_EQ("11", setups[0].nodeid);
    EXPECT_NE(std::string::npos, setups[0].arg.find("\"room_id\":\"57\"")) << setups[0].arg;
}

TEST_F(SyncLog, UnreadableArgumentFailsAsBefore)
{
    a->onClientStatusChanged(EH_Client::WORKING);
    LogCapture log;
    // The argument is valid JSON but a plain string, so the failure comes from asking it for a
    // member, not from parsing.
    hubMsg("*", "SYNC_INFO", "\"text\"", "success");
    EXPECT_FALSE(a->ccuSyncOK);
    // The adapter's own warning, with the library's message for an object
    // member asked of a text.
    EXPECT_EQ(1, log.count("WARNING in Json::Value::resolveReference(key, end): requires objectValue.\n"))
        << log.dump();
}

TEST_F(SyncLog, StateReportLinesShowTheArgument)
{
    a->onClientStatusChanged(EH_Client::WORKING);
    hubMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", kList, "success");
    hubMsg("*", "SYNC_INFO", kSync, "success");
    const std::string report = "{\"on\":true,\"bri\":80}";
    const std::string text = EH_ToolKit::JsonToString(J(report));
    const std::string info = "INFO    handleDeviceStatusChanged \xef\xbc\x8c nodeId:11 opcode:SWITCH \n      arg:" + text +
                             ".\n";
    // The unmasked round has to come first, because maskDebug is not undone until TearDown.
    for (bool masked : {false, true}) {
        if (masked)
            maskDebug();
        LogCapture log;
        hubMsg("11", "SWITCH", report, "success");
        EXPECT_EQ(1, log.count(info)) << log.dump();
        // With the mask set the debug line must vanish, while the info line above is still
        // expected once with the full argument.
        EXPECT_EQ(masked ? 0 : 1, log.count("DEBUG   SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:11\n   status:success\n"
                                            "   opcode:SWITCH \n   arg:" + text + ".\n"))
            << log.dump();
    }
}
}
