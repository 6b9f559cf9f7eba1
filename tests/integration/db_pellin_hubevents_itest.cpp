// The alternate edition end to end, from the hub's side: state changes,
// online pushes and deletions reported by the hub reach the cloud under the
// bound device name, and the gateway's fixed room is created on the hub.
// Real SorelPellin, hub simulator mirroring the sample home into a real
// PostgreSQL database, real mosquitto; everything on loopback.
#include "PellinGateway.h"

#include "EH_Json.h"
#include "TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

PellinOptions boundOptions()
{
    PellinOptions o;
    o.bound = true;
    o.clientId = "cid-hub-5";
    o.deviceName = "gw-cellar";
    return o;
}

Json::Value onlinePush(const std::string &mac, int productId, int status)
{
    Json::Value a(Json::objectValue);
    a["mac"] = mac;
    a["product_id"] = productId;
    a["online_status"] = status;
    return a;
}

const char kRoomName[] = "Vela特定房间不可删";
const char kRecordedRoomName[] = "Rodudo特定房间不可删";

Json::Value roomList(const std::string &id)
{
    Json::Value list(Json::arrayValue);
    Json::Value room(Json::objectValue);
    room["roomid"] = id;
    room["name"] = kRecordedRoomName;
    list.append(room);
    return list;
}

// The hub's id of the room named so, or empty.
std::string hubRoomId(PellinGateway &gw, const std::string &name)
{
    const Json::Value home = gw.hub->home();
    for (const Json::Value &r : home["rooms"])
        if (r["name"].asString() == name)
            return EH::textOf(r["id"]);
    return std::string();
}

} // namespace

TEST(DbPellinHubEvents, HubReportsReachTheCloudUnderTheBoundName)
{
    PellinGateway gw(boundOptions());
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    const std::string G = gw.gwId();

    struct Step {
        const char *what;
        std::function<Json::Value()> act;
        std::vector<std::string> want;
    };
    HubSim &hub = *gw.hub;
    const std::vector<Step> steps = {
        {"a switch turned off", [&] { return hub.push("SWITCH", "11", Json::Value("OFF")); },
         {"/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B001CA1B201\",\"dev_type\":\"APAK02\",\"gw_id\":\"" + G +
          "\",\"state\":{\"State\":\"0\"}}\n"}},
        {"the same again: no change", [&] { return hub.push("SWITCH", "11", Json::Value("OFF")); }, {}},
        {"the second gang of a two-gang switch", [&] { return hub.push("SWITCH", "13", Json::Value("OFF")); },
         {"/devicestatechange {\"dev_ep_id\":2,\"dev_id\":\"00124B001CA1B202\",\"dev_type\":\"APAK03\",\"gw_id\":\"" + G +
          "\",\"state\":{\"State\":\"0\"}}\n"}},
        {"a curtain offline", [&] { return hub.setOnline("00:12:4B:00:1C:A1:B2:05", 2); },
         {"/deviceoffline {\"dev_id\":\"00124B001CA1B205\"}\n"}},
        {"and online again", [&] { return hub.setOnline("00:12:4B:00:1C:A1:B2:05", 1); },
         {"/deviceonline {\"dev_id\":\"00124B001CA1B205\",\"dev_type\":\"410100\",\"gw_id\":\"" + G + "\"}\n"}},
        {"a wall switch online: its device type, not its model",
         [&] { return hub.setOnline("00:12:4B:00:1C:A1:B2:03", 1); },
         {"/deviceonline {\"dev_id\":\"00124B001CA1B203\",\"dev_type\":\"400300\",\"gw_id\":\"" + G + "\"}\n"}},
        {"a device the gateway does not hold",
         [&] { return hub.push("ZIGBEE_DEV_HW_INFO_PUSH", "*", onlinePush("00:12:4B:00:1C:A1:FF:01", 3022, 2)); }, {}},
        {"the hub deletes a device", [&] { return hub.hubDelete("00:12:4B:00:1C:A1:B2:06"); },
         {"/deviceoffline {\"dev_id\":\"00124B001CA1B206\"}\n"}},
        {"its deletion reported again", [&] {
             Json::Value c(Json::objectValue);
             c["cmd"] = "hub_delete";
             c["mac"] = "00:12:4B:00:1C:A1:B2:06";
             c["force"] = true;
             return hub.command(c);
         },
         {}},
        {"a report of the deleted device", [&] { return hub.push("SWITCH", "20", Json::Value("OPEN")); }, {}},
        {"a door opened", [&] { return hub.push("SENSOR_BOOL", "24", Json::Value("1")); },
         {"/devicestatechange {\"dev_ep_id\":1,\"dev_id\":\"00124B001CA1B209\",\"dev_type\":\"440100\",\"gw_id\":\"" + G +
          "\",\"state\":{\"Alarm\":\"1\"}}\n"}},
        {"a dimmer's report: not among this edition's state reports", [&] {
             Json::Value a(Json::objectValue);
             a["on"] = false;
             return hub.push("DIMMABLE_LIGHT_STATUS", "23", a);
         },
         {}},
    };
    for (const Step &s : steps) {
        gw.cloud->clear();
        size_t from = gw.logSize();
        ASSERT_TRUE(s.act()["ok"].asBool()) << s.what;
        ASSERT_TRUE(gw.cloudBarrier()) << s.what << "\n" << gw.log();
        EXPECT_EQ(s.want, gw.publishedLines()) << s.what;
        if (std::string(s.what) == "its deletion reported again") {
            EXPECT_EQ(1, gw.countLines("WARNING 这个设备已删除，不推送.", from)) << gw.log();
        }
    }
    EXPECT_TRUE(gw.daemon->running());
}

// The fixed room, by what the room file holds at start-up. Hub rooms are
// not the gateway's business, so the daemon runs unbound here.
struct RoomCase {
    const char *name;
    bool writeFile;
    const char *content;
    // The room is requested at start-up (else only when a synchronisation
    // push shows it missing).
    bool atStart;
};

void PrintTo(const RoomCase &c, std::ostream *os)
{
    *os << c.name;
}

class DbPellinRooms : public ::testing::TestWithParam<RoomCase>
{
};

TEST_P(DbPellinRooms, FixedRoomIsCreatedOnceAndRecordedUnderItsOwnName)
{
    const RoomCase &c = GetParam();
    PellinOptions o;
    o.writeRoomFile = c.writeFile;
    o.roomFile = c.content;
    PellinGateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();

    // Start-up is over once the saved state was read (the room step comes
    // before it); every hub write shows in the daemon's log.
    ASSERT_TRUE(gw.waitForLine("WARNING init mqtt sdk failed ", 10000)) << gw.log();
    if (!c.atStart) {
        EXPECT_EQ(0, gw.daemon->countLog("\"opcode\":\"ADD_ROOM\"")) << gw.log();
        EXPECT_TRUE(gw.requestsAfter(0, "ADD_ROOM").empty());
        // The synchronisation push does not list the gateway's room.
        ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    }
    ASSERT_FALSE(gw.waitRequest("ADD_ROOM", 0).isNull()) << gw.log();
    std::vector<Json::Value> rooms = gw.requestsAfter(0, "ADD_ROOM");
    ASSERT_EQ(1u, rooms.size()) << gw.log();
    Json::Value want(Json::objectValue);
    want["roomname"] = kRoomName;
    want["room_icon"] = "a_0";
    want["floor_id"] = "3";
    want["room_pos"] = "10";
    EXPECT_EQ(want, PellinGateway::argOf(rooms[0]));
    EXPECT_EQ("*", rooms[0]["nodeid"].asString());
    EXPECT_EQ("NV_Config", rooms[0]["msg"]["requester"].asString());

    // The hub's answer carries the new room's id; the file records it.
    ASSERT_TRUE(gw.waitReceived("ADD_ROOM", 1)) << gw.log();
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();
    const std::string id = hubRoomId(gw, kRoomName);
    ASSERT_FALSE(id.empty()) << EH::toStyled(gw.hub->home()["rooms"]);
    Json::Value file;
    ASSERT_TRUE(EH::parseJson(gw.root.read(PellinGateway::roomFilePath()), file)) << gw.root.read(PellinGateway::roomFilePath());
    EXPECT_EQ(roomList(id), file);

    // Once recorded, a synchronisation that lists it asks for nothing more:
    // the room was requested once in all.
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();
    EXPECT_EQ(1, gw.daemon->countLog("\"opcode\":\"ADD_ROOM\"")) << gw.log();
    EXPECT_EQ(1u, gw.requestsAfter(0, "ADD_ROOM").size());
}

INSTANTIATE_TEST_SUITE_P(RoomFile, DbPellinRooms,
                         ::testing::Values(RoomCase{"Missing", false, "", false},
                                           RoomCase{"EmptyList", true, "[]", true},
                                           RoomCase{"Empty", true, "", true},
                                           RoomCase{"NotAList", true, "{\"roomid\":\"9\"}", true}),
                         [](const ::testing::TestParamInfo<RoomCase> &info) { return std::string(info.param.name); });

TEST(DbPellinRoomsKept, RecordedRoomThatTheHubHasIsLeftAlone)
{
    PellinOptions o;
    o.writeRoomFile = true;
    // Room 1 of the sample home, as the gateway would have recorded it.
    o.roomFile = EH::toStyled(roomList("1"));
    PellinGateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();
    EXPECT_TRUE(gw.requestsAfter(0, "ADD_ROOM").empty()) << gw.log();
    Json::Value file;
    ASSERT_TRUE(EH::parseJson(gw.root.read(PellinGateway::roomFilePath()), file));
    EXPECT_EQ(roomList("1"), file);

    // Deleted on the hub: the next synchronisation push re-creates it.
    Json::Value sync(Json::objectValue);
    sync["cmd"] = "sync_push";
    Json::Value content(Json::objectValue);
    content["rooms"] = Json::Value(Json::arrayValue);
    content["devices"] = Json::Value(Json::arrayValue);
    content["device_status"] = Json::Value(Json::arrayValue);
    sync["arg"] = content;
    ASSERT_TRUE(gw.hub->command(sync)["ok"].asBool());
    Json::Value add = gw.waitRequest("ADD_ROOM", 0);
    ASSERT_FALSE(add.isNull()) << gw.log();
    EXPECT_EQ(kRoomName, PellinGateway::argOf(add)["roomname"].asString());
    ASSERT_TRUE(gw.waitReceived("ADD_ROOM", 1)) << gw.log();
    ASSERT_TRUE(gw.hubBarrier()) << gw.log();
    const std::string id = hubRoomId(gw, kRoomName);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(EH::parseJson(gw.root.read(PellinGateway::roomFilePath()), file));
    EXPECT_EQ(roomList(id), file);
}

// The alternate edition clears the temporary files of interrupted state-file
// writes at start-up as well, before its bind listener may write.
TEST(DbPellinRoomsKept, StartRemovesTheTemporaryFilesOfInterruptedWrites)
{
    PellinOptions o;
    o.writeRoomFile = true;
    o.roomFile = EH::toStyled(roomList("1"));
    PellinGateway gw(o);
    const std::string dir = "/home/nv/Vela/config/";
    const std::vector<std::string> leftovers = {"nv_hwroomid.json.tmpQ7w8E9", "nv_hwconnectstate.json.tmpR4t5Y6"};
    for (const std::string &f : leftovers)
        gw.root.write(dir + f, "{\n\t\"result\"");
    gw.root.write(dir + "nv_hwroomid.json.tmp", "kept");
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.settle()) << gw.error();
    for (const std::string &f : leftovers)
        EXPECT_FALSE(gw.root.exists(dir + f)) << f;
    EXPECT_EQ("kept", gw.root.read(dir + "nv_hwroomid.json.tmp"));
    Json::Value file;
    ASSERT_TRUE(EH::parseJson(gw.root.read(PellinGateway::roomFilePath()), file));
    EXPECT_EQ(roomList("1"), file);
}
