// Steps shared by the end-to-end tests of inventory, rooms and device state:
// home files derived from the sample home, the fixed room's file, and
// barriers that prove the daemon has finished with everything sent so far
// (so "nothing was published" can be asserted without sleeping).
#ifndef SOREL_TEST_GATEWAY_STEPS_H
#define SOREL_TEST_GATEWAY_STEPS_H

#include "EH_Json.h"
#include "Gateway.h"
#include "hub_probes.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace steps {

const char kFixedRoomName[] = "Marlo特定房间不可删";
// The barrier device, countOf, snOf and the recorded hub requests of
// hub_probes.h.
using namespace hubprobe;


inline Json::Value sampleHome()
{
    std::ifstream in(SOREL_SOURCE_DIR "/tools/hubsim/sample_home.json");
    std::stringstream ss;
    ss << in.rdbuf();
    Json::Value home;
    EXPECT_TRUE(EH::parseJson(ss.str(), home)) << "sample home unreadable";
    return home;
}

// A home file in a private folder, removed with the object.
class HomeFile
{
public:
    explicit HomeFile(const Json::Value &home)
    {
        char tmpl[] = "/tmp/sorel-home-XXXXXX";
        const char *dir = ::mkdtemp(tmpl);
        if (dir)
            m_dir = dir;
        m_path = m_dir + "/home.json";
        std::ofstream(m_path) << EH::toStyled(home);
    }
    ~HomeFile()
    {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    HomeFile(const HomeFile &) = delete;
    HomeFile &operator=(const HomeFile &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

inline const char *roomFilePath() { return "/home/nv/Vela/config/nv_hwroomid.json"; }

// The room file as the daemon writes it once the fixed room is recorded.
inline void writeRoomFile(const Gateway &gw, const std::string &roomId)
{
    Json::Value list(Json::arrayValue);
    Json::Value room(Json::objectValue);
    room["roomid"] = roomId;
    room["name"] = kFixedRoomName;
    list.append(room);
    gw.root.write(roomFilePath(), EH::toStyled(list));
}

inline Json::Value room(const std::string &id, const std::string &name)
{
    Json::Value r(Json::objectValue);
    r["id"] = id;
    r["name"] = name;
    r["room_icon"] = "a_0";
    r["floor_id"] = "3";
    r["room_pos"] = "10";
    return r;
}

// The frame the daemon writes for a hub request: '!', compact JSON, '$'.
inline std::string hubFrame(const std::string &nodeid, const std::string &opcode, const Json::Value &arg,
                            const std::string &requester)
{
    Json::Value msg(Json::objectValue);
    msg["nodeid"] = nodeid;
    msg["opcode"] = opcode;
    msg["arg"] = arg;
    msg["requester"] = requester;
    std::string text = Gateway::compact(msg);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return "!" + text + "$";
}


// Hub barrier: once the daemon has logged it, every hub message written
// before it has been handled.
inline bool hubBarrier(Gateway &gw, int timeoutMs = 10000)
{
    return hubprobe::hubBarrier(gw, "TEST_BARRIER_", timeoutMs);
}

// Cloud barrier: an online push of the barrier device; once its "/online"
// message is at the watcher, every message the daemon published before it
// (while handling earlier hub messages) is there too.
inline bool cloudBarrier(Gateway &gw, int timeoutMs = 10000)
{
    const std::string topic = gw.T() + "/online";
    const std::string id = std::string("\"devID\":\"") + kBarrierSn + "\"";
    auto match = [&](const MqttMessage &m) { return m.topic == topic && m.payload.find(id) != std::string::npos; };
    size_t before = gw.cloud->waitFor(match, 0, 0).size();
    size_t logFrom = gw.daemon->stderrSize();
    Json::Value r = gw.hub->setOnline(kBarrierMac, 1);
    if (!r["ok"].asBool())
        return false;
    if (gw.cloud->waitFor(match, before + 1, timeoutMs).size() < before + 1)
        return false;
    // The log is written by a thread of its own, in order: once the line of
    // the barrier's publish is there, so is every line logged before it.
    return gw.daemon->waitForLog(std::string("\"devID\" : \"") + kBarrierSn + "\"", timeoutMs, logFrom);
}

// Waits until the start-up synchronisation is over: every device-list query
// and "SYNC_INFO" request the daemon wrote has been answered and handled
// (the cloud connection may add a second query at any point of the login
// synchronisation). Then the cloud side is drained and the watcher cleared.
inline bool settle(Gateway &gw, int timeoutMs = 15000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!hubBarrier(gw, timeoutMs))
            return false;
        std::string log = gw.daemon->stderrText();
        int sentQuery = countOf(log, "\"opcode\":\"GET_ZIGBEE_DEVS_HW_INFO\"");
        int gotQuery = countOf(log, "status:success\n   opcode:GET_ZIGBEE_DEVS_HW_INFO \n");
        int sentSync = countOf(log, "\"opcode\":\"SYNC_INFO\"");
        int gotSync = countOf(log, "status:success\n   opcode:SYNC_INFO \n");
        bool cloudUp = log.find("sub topic Many success,ready to work.") != std::string::npos;
        if (cloudUp && sentSync >= 1 && sentQuery == gotQuery && sentSync == gotSync)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!cloudBarrier(gw))
        return false;
    gw.cloud->clear();
    return true;
}

// A hub opens its new-device list once after the login; the simulator leaves
// that list to the test. Without it the first join after a login would be
// handled at once and again on its notice.
inline bool consumeLoginDeviceList(Gateway &gw)
{
    Json::Value arg(Json::objectValue);
    arg["new_devices"] = Json::Value(Json::arrayValue);
    arg["new_central_ac_gws"] = Json::Value(Json::arrayValue);
    arg["new_central_ac_indoorunits"] = Json::Value(Json::arrayValue);
    if (!gw.hub->push("NEW_DEVICES", "*", arg)["ok"].asBool())
        return false;
    return hubBarrier(gw);
}



inline std::vector<std::string> payloads(const std::vector<MqttMessage> &msgs)
{
    std::vector<std::string> out;
    for (const MqttMessage &m : msgs)
        out.push_back(m.payload);
    return out;
}

} // namespace steps

#endif
