// The fixed room read once per pass over a device list: inside a pass every
// answer and warning is the one a fresh reading would give, a save is seen
// at once, and nothing is kept past the pass or shared with other threads.
#include "LogCapture.h"
#include "TempRoot.h"

#include "SR_HwDevManager.h"
#include "SR_RoomIdPass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

namespace {

const char kRooms[] = "/home/nv/Vela/config/nv_hwroomid.json";

std::string roomFile(const std::string &id)
{
    return "[{\"roomid\":\"" + id + "\",\"name\":\"r\"}]";
}

class RoomIdPass : public ::testing::Test
{
protected:
    void SetUp() override { root.activate(); }
    TempRoot root;
    SR_HwDevManager *mgr = SR_HwDevManager::GetInstance();
};

TEST_F(RoomIdPass, WarningsRepeatOnEveryCall)
{
    struct Case {
        const char *content; // nullptr: no file
        std::string answer;
        std::string warning;
    } cases[] = {
        {nullptr, "", "WARNING open dev info file:" + root.file(kRooms) + " failed.\n"},
        {"{}", "-1", "WARNING Message format is wrong.\n"},
        {"[{\"roomid\":7}]", "-1", "WARNING Message format is wrong.\n"},
        {"[{\"roomid\":\"4\"},{\"roomid\":\"9\"}]", "9", ""},
    };
    for (const Case &c : cases) {
        if (c.content)
            root.write(kRooms, c.content);
        LogCapture log;
        {
            SR_RoomIdPass pass;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(c.answer, mgr->GetRoomId()) << (c.content ? c.content : "(none)");
        }
        if (c.warning.empty())
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        else
            EXPECT_EQ(3, log.count(c.warning)) << log.dump();
    }
}

TEST_F(RoomIdPass, ASaveInsideThePassIsSeen)
{
    root.write(kRooms, roomFile("5"));
    SR_RoomIdPass pass;
    EXPECT_EQ("5", mgr->GetRoomId());
    std::map<std::string, SR_HwDevManager::SRRoomId> rooms;
    rooms["8"] = SR_HwDevManager::SRRoomId("8", "new");
    ASSERT_EQ(0, mgr->saveroomid(rooms));
    EXPECT_EQ("8", mgr->GetRoomId());
}

TEST_F(RoomIdPass, NothingIsKeptAfterThePass)
{
    root.write(kRooms, roomFile("5"));
    {
        SR_RoomIdPass outer;
        {
            SR_RoomIdPass inner;
            EXPECT_EQ("5", mgr->GetRoomId());
        }
        // The inner end is not the end of the pass; the outer one is.
        EXPECT_EQ("5", mgr->GetRoomId());
    }
    root.write(kRooms, roomFile("6"));
    EXPECT_EQ("6", mgr->GetRoomId());
    {
        SR_RoomIdPass next;
        EXPECT_EQ("6", mgr->GetRoomId());
    }
}

TEST_F(RoomIdPass, OtherThreadsReadTheFile)
{
    root.write(kRooms, roomFile("5"));
    SR_RoomIdPass pass;
    EXPECT_EQ("5", mgr->GetRoomId());
    root.write(kRooms, roomFile("6"));
    std::string seen;
    std::thread([&] { seen = mgr->GetRoomId(); }).join();
    EXPECT_EQ("6", seen);
}
}
