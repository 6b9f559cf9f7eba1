// The gateway's fixed room: created on login when the room file held none,
// recorded from the hub's answer only while awaited, re-created when a room
// synchronisation lacks it.
#include "adapter_fixture.h"

#include "EH_Settings.h"

#include <chrono>

#include <sys/stat.h>

using namespace adaptertest;

namespace {

// The tests play the hub: they feed logins and answers to the adapter's handlers and compare the
// requests it sends, the room file and the map onlyroomid. SaveRoomEnable links the two halves of
// a creation. A room synchronisation without the recorded id drops that id, sets the flag and
// sends ADD_ROOM; the next ADD_ROOM answer is then saved and clears the flag. The answer carries
// just an id, so the name in the file comes from the adapter and must equal this text.
const char kFixedName[] = "Marlo特定房间不可删";
const HubReq kAddRoom = {"*", "ADD_ROOM",
                         "{\"floor_id\":\"3\",\"name\":\"Marlo\\u7279\\u5b9a\\u623f\\u95f4\\u4e0d\\u53ef\\u5220\","
                         "\"room_icon\":\"a_0\",\"room_pos\":\"10\"}",
                         "NV_Config"};

typedef AdapterTest Rooms;

Json::Value roomFile(const TempRoot &root)
{
    return J(root.read(kRoomFile));
}

TEST_F(Rooms, LoginWithoutRecordedRoomRequestsItAfterASecond)
{
    a->roomidok = -1;
    a->SaveRoomEnable = true;
    LogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    a->onClientStatusChanged(EH_Client::WORKING);
    // The handler itself waits before it returns, so the time is taken around the call; 950 leaves
    // 50 ms of slack below the full second.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
    EXPECT_EQ(std::vector<HubReq>({{"*", "GET_ZIGBEE_DEVS_HW_INFO", kDeviceListArg, "NV_Config"}, kAddRoom}), hubSent());
    EXPECT_EQ(1, log.count("WARNING 未创建房间，开始创建.\n")) << log.dump();

    // The hub's answer records the room; the next login requests nothing.
    hubMsg("*", "ADD_ROOM", "57", "success");
    EXPECT_EQ(1, a->roomidok.load());
    clearSent();
    t0 = std::chrono::steady_clock::now();
    a->onClientStatusChanged(EH_Client::WORKING);
    // Well under the one-second wait, so a login with a recorded room that still waited would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(std::vector<HubReq>({{"*", "GET_ZIGBEE_DEVS_HW_INFO", kDeviceListArg, "NV_Config"}}), hubSent());
}

TEST_F(Rooms, AddRoomIsRecordedOnlyWhileAwaited)
{
    // Not awaited: nothing changes, no file is written.
    hubMsg("*", "ADD_ROOM", "41", "success");
    EXPECT_FALSE(root.exists(kRoomFile));
    EXPECT_TRUE(a->onlyroomid.empty());
    EXPECT_EQ(0, a->roomidok.load());

    a->SaveRoomEnable = true;
    hubMsg("*", "ADD_ROOM", "57", "success");
    EXPECT_FALSE(a->SaveRoomEnable);
    EXPECT_EQ(1, a->roomidok.load());
    // Stops the test when the id is missing, because operator[] below would insert a new entry
    // instead of reporting the gap.
    ASSERT_EQ(1u, a->onlyroomid.count("57"));
    EXPECT_EQ("57", a->onlyroomid["57"].roonid);
    EXPECT_EQ(kFixedName, a->onlyroomid["57"].name);
    Json::Value file = roomFile(root);
    ASSERT_TRUE(file.isArray());
    ASSERT_EQ(1u, file.size());
    EXPECT_EQ("57", file[0]["roomid"].asString());
    EXPECT_EQ(kFixedName, file[0]["name"].asString());
    EXPECT_EQ("57", SR_HwDevManager::GetInstance()->GetRoomId());

    // A room created by anyone else afterwards is not recorded.
    hubMsg("*", "ADD_ROOM", "58", "success");
    EXPECT_EQ(1u, roomFile(root).size());
    EXPECT_EQ("57", SR_HwDevManager::GetInstance()->GetRoomId());
    EXPECT_TRUE(hubSent().empty());
}

TEST_F(Rooms, RoomSynchronisationRecreatesAMissingFixedRoom)
{
    struct Case {
        const char *rooms;   // the "rooms" member, or nullptr for none
        bool recreate;
    };
    // Text ids must match exactly, so "57 " and "057" count as missing, while the number 57 is
    // read as "57" and matches; 570 does not. An object in place of the array holds no rooms, even
    // with a fitting id inside.
    const Case cases[] = {
        {"[{\"id\":\"57\"}]", false},
        {"[{\"id\":\"3\",\"name\":\"x\"},{\"id\":\"57\"}]", false},
        // Numeric ids are read in decimal.
        {"[{\"id\":57}]", false},
        {"[{\"id\":3},{\"id\":57}]", false},
        // Elements without a readable id are skipped.
        {"[5,\"57\",{\"id\":null},{\"id\":[57]},{\"id\":{\"v\":57}},{\"id\":\"57\"}]", false},
        {"[{\"id\":\"3\"}]", true},
        {"[]", true},
        {nullptr, true},
        {"[{\"id\":\"57 \"}]", true},
        {"[{\"id\":\"057\"}]", true},
        {"[{\"id\":570}]", true},
        {"[{\"id\":[57]},{\"id\":true}]", true},
        {"{\"id\":\"57\"}", true},
    };
    for (const Case &c : cases) {
        // Building a std::string from a null pointer is undefined, so the row without rooms gets a
        // label of its own.
        const std::string what = c.rooms ? c.rooms : "(none)";
        // Each row starts from room 57 in file and map with the flag off, since a row that
        // re-creates the room leaves the id dropped and the flag set.
        writeRoomFile("57");
        a->onlyroomid.clear();
        a->onlyroomid["57"] = SR_HwDevManager::SRRoomId("57", kFixedName);
        a->SaveRoomEnable = false;
        clearSent();
        LogCapture log;
        const std::string arg = c.rooms ? std::string("{\"rooms\":") + c.rooms + "}" : std::string("{}");
        hubMsg("*", "SYNC_INFO_PUSH", arg, "success");
        if (c.recreate) {
            EXPECT_EQ(std::vector<HubReq>({kAddRoom}), hubSent()) << what;
            EXPECT_TRUE(a->SaveRoomEnable) << what;
            EXPECT_EQ(0u, a->onlyroomid.count("57")) << what;
            EXPECT_EQ(1, log.count("WARNING Marlo特定的房间被删除，开始重新创建，Pico重新进入才会显示.\n"))
                << what << "\n" << log.dump();
        } else {
            EXPECT_TRUE(hubSent().empty()) << what;
            EXPECT_FALSE(a->SaveRoomEnable) << what;
            EXPECT_EQ(1u, a->onlyroomid.count("57")) << what;
            for (const std::string &l : log.lines())
                EXPECT_NE(0u, l.find("WARNING ")) << what << "\n" << log.dump();
        }
    }
}

// A room the file could not hold is not kept in memory either: the next
// save writes the new room alone, not beside the lost one.
TEST_F(Rooms, ARoomWhoseSaveFailedIsNotKeptAndTheNextSaveHoldsOnlyTheNewRoom)
{
    // The folder does not exist yet, so the first save cannot open its file; creating it later
    // lets the second save succeed at the same path.
    const std::string folder = "/state";
    const std::string file = folder + "/nv_hwroomid.json";
    EH_SettingsData s = EH_Settings::get();
    s.roomIdFile = root.file(file);
    EH_Settings::set(s);

    LogCapture log;
    a->SaveRoomEnable = true;
    hubMsg("*", "ADD_ROOM", "57", "success");
    EXPECT_EQ(1, log.count("WARNING open dev info file:" + root.file(file) + " failed.\n")) << log.dump();
    EXPECT_FALSE(root.exists(file));
    EXPECT_TRUE(a->onlyroomid.empty());

    ASSERT_EQ(0, ::mkdir(root.file(folder).c_str(), 0755));
    // With no room left in memory, a list from the hub leads to a new request, and the answer for
    // 60 is then recorded.
    hubMsg("*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"1\"}],\"devices\":[]}", "");
    ASSERT_EQ(1u, hubSentOp("ADD_ROOM").size());
    hubMsg("*", "ADD_ROOM", "60", "success");
    Json::Value rooms = J(root.read(file));
    // Had 57 stayed in the map, this save would have written two entries.
    ASSERT_TRUE(rooms.isArray() && rooms.size() == 1u) << root.read(file);
    EXPECT_EQ("60", rooms[0]["roomid"].asString());
    EXPECT_EQ(1u, a->onlyroomid.size());
    EXPECT_EQ(1u, a->onlyroomid.count("60"));
}

TEST_F(Rooms, RecreatedRoomReplacesTheOldIdInTheFile)
{
    writeRoomFile("57");
    a->onlyroomid["57"] = SR_HwDevManager::SRRoomId("57", kFixedName);
    // This sets the awaited flag, so the test need not do so before the answer for 60.
    hubMsg("*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"3\"}]}", "success");
    hubMsg("*", "ADD_ROOM", "60", "success");
    Json::Value file = roomFile(root);
    ASSERT_EQ(1u, file.size());
    EXPECT_EQ("60", file[0]["roomid"].asString());
    clearSent();
    // The new room is now the fixed one.
    hubMsg("*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"3\"},{\"id\":\"60\"}]}", "success");
    EXPECT_TRUE(hubSent().empty());
}

TEST_F(Rooms, WithoutRoomFileTheFirstRoomSynchronisationCreatesTheRoom)
{
    hubMsg("*", "SYNC_INFO_PUSH", "{\"rooms\":[{\"id\":\"1\"},{\"id\":\"2\"}]}", "success");
    EXPECT_EQ(std::vector<HubReq>({kAddRoom}), hubSent());
    // Asking for the room writes nothing; the file appears with the hub's answer, which brings the
    // id.
    EXPECT_FALSE(root.exists(kRoomFile));
    hubMsg("*", "ADD_ROOM", "57", "success");
    ASSERT_TRUE(root.exists(kRoomFile));
    EXPECT_EQ("57", SR_HwDevManager::GetInstance()->GetRoomId());
}

}
