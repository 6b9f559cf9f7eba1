// The hub simulator's database mode: the hub tables must say what the wire
// says, at start and after every change, because the gateway reads facts
// from both (an air-conditioning gateway's mac by node id, for one).
#include "HubSim.h"
#include "PgDatabase.h"

#include "EH_Json.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Minimal logged-in gateway stand-in: one request, one parsed reply.
class Gateway {
public:
    // Connecting and logging in both happen here, and the first frame received is taken as the
    // login reply. If the connect fails nothing is sent, next() gives a null value, its status
    // does not equal "success", and loggedIn() stays false for the fixture to assert on.
    explicit Gateway(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            send("!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"nv_gateway\","
                 "\"password\":\"Tq4mVx8nLp\"},\"requester\":\"EH_Server\"}$");
        m_loggedIn = next()["status"] == "success";
    }
    ~Gateway() { ::close(m_fd); }
    bool loggedIn() const { return m_loggedIn; }

    // MSG_NOSIGNAL turns a write to a connection the hub has closed into an error return;
    // otherwise SIGPIPE would end the whole test process.
    void send(const std::string &bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // arg is pasted in as raw JSON, so a string must bring its own quotes: "\"*\"" becomes
    // "arg":"*". nodeid and opcode get their quotes here. The reply is simply the next frame,
    // whatever its opcode, so pushes still unread must be taken with next() before asking.
    Json::Value ask(const std::string &opcode, const std::string &nodeid, const std::string &arg)
    {
        send("!{\"arg\":" + arg + ",\"nodeid\":\"" + nodeid + "\",\"opcode\":\"" + opcode +
             "\",\"requester\":\"NV_Config\"}$");
        return next();
    }
    // Frames run from '!' to '$'. Bytes after the '$' stay in m_buf for the next call: from
    // "!{}$!{" the text "{}" is cut out (start 1, length 3 - 0 - 1 = 2) and "!{" remains. A null
    // value comes back after five seconds without a full frame, or when the connection closes or
    // fails.
    Json::Value next()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t end;
        // The buffer is searched before the clock is checked, so a frame that arrived along with
        // an earlier one is returned without polling, and end is set even when the deadline has
        // passed.
        while ((end = m_buf.find('$')) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline again; a timeout and
            // an interrupted poll are both just retried.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[65536];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return Json::Value();
            m_buf.append(chunk, static_cast<size_t>(n));
        }
        if (end == std::string::npos)
            return Json::Value();
        std::string f = m_buf.substr(m_buf.find('!') + 1, end - m_buf.find('!') - 1);
        m_buf.erase(0, end + 1);
        Json::Value v;
        EH::parseJson(f, v);
        return v;
    }

private:
    int m_fd = -1;
    std::string m_buf;
    bool m_loggedIn = false;
};

// Each test gets its own database object, simulator and connection. The members are declared in
// the order they depend on each other, so destruction runs backwards: the connection closes first,
// then the simulator goes, and the database last.
class HubSimDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<PgDatabase>();
        HubSimOptions o;
        o.pgConninfo = db->adminConnectionString();
        // ask() takes the next frame as its answer, so device lists sent unasked after the login
        // would be mistaken for replies.
        o.extraArgs.push_back("--no-initial-new-devices");
        sim = std::make_unique<HubSim>(o);
        ASSERT_TRUE(sim->started()) << sim->error();
        gw = std::make_unique<Gateway>(sim->hubPort());
        ASSERT_TRUE(gw->loggedIn());
    }

    // all_node_config by node id: mac, channel, operate_id, gw_mac, name, room_id.
    std::map<std::string, std::vector<std::string>> nodes()
    {
        // The id becomes the key and is dropped from the value, so indexes are one less than in
        // the SELECT: mac 0, channel 1, operate_id 2, gw_mac 3, name 4, room_id 5.
        std::map<std::string, std::vector<std::string>> m;
        for (auto &r : db->query("SELECT id, mac, channel, operate_id, gw_mac, name, room_id FROM all_node_config")) {
            // Checked before the assignment, which would silently overwrite the earlier row. It is
            // an EXPECT because gtest's ASSERT macros need a function returning void.
            EXPECT_EQ(m.count(r[0]), 0U) << "node " << r[0] << " twice";
            m[r[0]] = {r.begin() + 1, r.end()};
        }
        return m;
    }

    std::unique_ptr<PgDatabase> db;
    std::unique_ptr<HubSim> sim;
    std::unique_ptr<Gateway> gw;
};

TEST_F(HubSimDbTest, TablesAgreeWithTheWireAtStart)
{
    Json::Value hw = gw->ask("GET_ZIGBEE_DEVS_HW_INFO", "*", "{}")["arg"];
    Rows devs = db->query("SELECT mac, product_id, online_status, version FROM all_devs_info ORDER BY mac");
    ASSERT_EQ(devs.size(), hw.size());
    std::map<std::string, Json::Value> byMac;
    for (const auto &d : hw)
        byMac[d["mac"].asString()] = d;
    for (const auto &r : devs) {
        // operator[] below would insert a null value for an unknown mac, and its numbers would
        // then be compared as 0.
        ASSERT_EQ(byMac.count(r[0]), 1U) << r[0];
        EXPECT_EQ(r[1], std::to_string(byMac[r[0]]["product_id"].asInt()));
        EXPECT_EQ(r[2], std::to_string(byMac[r[0]]["online_status"].asInt()));
        EXPECT_FALSE(r[3].empty());
    }

    // The Zigbee gateway: gw_type 6 in all_gw_config, its node (operate 2501)
    // is the one GET_CCU_INFO names.
    Rows z3 = db->query("SELECT gw_mac FROM all_gw_config WHERE gw_type = 6");
    ASSERT_EQ(z3.size(), 1U);
    Json::Value ccu = gw->ask("GET_CCU_INFO", "*", "\"*\"")["arg"]["gw_list"];
    Rows z3node = db->query("SELECT id FROM all_node_config WHERE operate_id = 2501 AND gw_mac = '" + z3[0][0] + "'");
    ASSERT_EQ(z3node.size(), 1U);
    EXPECT_EQ(ccu[0]["gw_type"].asString(), "6");
    EXPECT_EQ(ccu[0]["gw_nodeid"].asString(), z3node[0][0]);

    Json::Value sync = gw->ask("SYNC_INFO", "*", "\"*\"")["arg"];
    auto n = nodes();
    for (const auto &d : sync["devices"]) {
        auto it = n.find(d["nodeid"].asString());
        // Stops the test before an end iterator is dereferenced.
        ASSERT_NE(it, n.end()) << d;
        EXPECT_EQ(it->second[0], d["mac"].asString());
        EXPECT_EQ(it->second[1], d["channel"].asString());
        EXPECT_EQ(it->second[2], d["operate_type"].asString());
        EXPECT_EQ(it->second[3], z3[0][0]);
        EXPECT_EQ(it->second[4], d["name"].asString());
        EXPECT_EQ(it->second[5], d["room_id"].asString());
    }
    // The loop shows that the synced devices are in the table; the count shows that the table
    // holds no others. With 20 synced devices it must have 21 rows.
    EXPECT_EQ(n.size(), sync["devices"].size() + 1);  // plus the Zigbee gateway's node

    // The air-conditioning gateway's node row holds its mac.
    const Json::Value &acgw = sync["central_ac_gws"][0];
    Rows bound = db->query("SELECT n.mac FROM all_central_ac_gw g JOIN all_node_config n ON g.bind_gw_node_id = n.id "
                           "WHERE g.id = " + acgw["id"].asString());
    ASSERT_EQ(bound.size(), 1U);
    EXPECT_EQ(bound[0][0], "00:12:4B:00:1C:A1:B2:13");
    // The same mac is reached a second way, through the node id the wire names instead of the
    // table's bind_gw_node_id.
    EXPECT_EQ(n[acgw["bind_central_ac_gw_node_id"].asString()][0], bound[0][0]);

    // Rows and wire entries are paired by position below, so the order matters.
    Rows units = db->query("SELECT id, status FROM all_central_ac_indoorunit ORDER BY id");
    ASSERT_EQ(units.size(), sync["central_ac_indoorunits"].size());
    for (Json::ArrayIndex i = 0; i < units.size(); ++i) {
        const Json::Value &u = sync["central_ac_indoorunits"][i];
        EXPECT_EQ(units[i][0], u["id"].asString());
        Json::Value status;
        // The status column holds JSON text; comparing parsed values keeps key order and spacing
        // from mattering.
        ASSERT_TRUE(EH::parseJson(units[i][1], status));
        EXPECT_EQ(status, u["indoorunit_state"]);
    }
    EXPECT_EQ(db->query("SELECT current_version FROM all_ccu_version").size(), 1U);
}

TEST_F(HubSimDbTest, ChangesReachTheTablesBeforeTheHubTellsOfThem)
{
    // Set-up of a node: stored before the reply.
    gw->ask("SETUP_NODE", "14", "{\"device_icon\":\"l_0\",\"device_pos\":\"1\",\"name\":\"灯控1\",\"room_id\":\"5\"}");
    auto n = nodes();
    EXPECT_EQ(n["14"][4], "灯控1");
    EXPECT_EQ(n["14"][5], "5");

    // A join: the device is in the tables when ZIGBEE_DEV_JOIN_NOTIFY comes.
    Json::Value o(Json::objectValue);
    o["mac"] = "00:12:4B:00:1C:A1:B2:83";
    o["force"] = true;
    Json::Value r = sim->join(o);
    ASSERT_TRUE(r["ok"].asBool()) << r;
    // The notice is read first and the tables are queried at once, with no retry, so a row written
    // after the notice could be missed and fail the test.
    ASSERT_EQ(gw->next()["opcode"].asString(), "ZIGBEE_DEV_JOIN_NOTIFY");
    EXPECT_EQ(db->query("SELECT product_id FROM all_devs_info WHERE mac = '00:12:4B:00:1C:A1:B2:83'"),
              (Rows{{"3051"}}));
    // Index 2 is operate_id, looked up by the first node id the join returned.
    EXPECT_EQ(nodes()[std::to_string(r["nodeids"][0].asInt())][2], "3497");
    // Two more frames follow the notice. Left unread, the first would be taken as the reply to
    // DEL_DEVICE below.
    gw->next();
    gw->next();

    // A deletion: gone from the tables when DEL_DEV comes; an air-conditioning
    // gateway takes its bus entry and indoor units along.
    gw->ask("DEL_DEVICE", "*", "{\"mac\":\"00:12:4B:00:1C:A1:B2:13\"}");
    // ask() has already used up the direct reply, so this is the push that follows it.
    ASSERT_EQ(gw->next()["opcode"].asString(), "DEL_DEV");
    EXPECT_TRUE(db->query("SELECT 1 FROM all_devs_info WHERE mac = '00:12:4B:00:1C:A1:B2:13'").empty());
    EXPECT_TRUE(db->query("SELECT 1 FROM all_node_config WHERE mac = '00:12:4B:00:1C:A1:B2:13'").empty());
    // No WHERE clause here: after the deletion no bus entry at all may remain, and the same goes
    // for the indoor units.
    EXPECT_TRUE(db->query("SELECT 1 FROM all_central_ac_gw").empty());
    EXPECT_TRUE(db->query("SELECT 1 FROM all_central_ac_indoorunit").empty());

    // An online change.
    sim->setOnline("00:12:4B:00:1C:A1:B2:01", 2);
    EXPECT_EQ(gw->next()["opcode"].asString(), "ZIGBEE_DEV_HW_INFO_PUSH");
    EXPECT_EQ(db->query("SELECT online_status FROM all_devs_info WHERE mac = '00:12:4B:00:1C:A1:B2:01'"),
              (Rows{{"2"}}));
}

}  // namespace
