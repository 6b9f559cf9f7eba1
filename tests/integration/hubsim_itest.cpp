// The hub simulator driven through HubSim, with a plain loopback client in
// the gateway's place: what the gateway relies on from the hub must hold
// here before any gateway test can trust it.
#include "WaitFor.h"
#include "HubSim.h"

#include "EH_Json.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The same account that HubClientSim logs in with, as one complete frame from '!' to '$'.
// HubSimOptions left at its defaults accepts it, so a refusal of these bytes comes from
// refuseNextLogin().
const char *kLogin =
    "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"nv_gateway\",\"password\":\"Tq4mVx8nLp\"},"
    "\"requester\":\"EH_Server\"}$";

// A gateway stand-in: writes bytes, reads '$'-terminated frames.
class Peer {
public:
    // Does not fail the test when the connection is refused: m_fd stays -1 and ok() reports it.
    // The constructor returns only after the connect has succeeded or failed.
    explicit Peer(int port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of programs started later by exec. An inherited
        // copy would hold the connection open after this Peer has closed its own.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(m_fd);
            // Marks the descriptor as gone, so the destructor does not close the same number a
            // second time.
            m_fd = -1;
        }
    }
    // Destruction ends the link, so the tests put a Peer in its own block when the next step needs
    // a new connection.
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // ASSERT_EQ returns from this function only; the calling test is marked failed but runs on.
    void write(const std::string &bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed link into an error return. Without it SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void request(const std::string &opcode, const std::string &nodeid, const std::string &argJson)
    {
        // argJson goes in unquoted, so it must already be JSON: the text "*" is passed with its
        // quotes, an object with its braces. nodeid is quoted here and neither is escaped.
        write("!{\"arg\":" + argJson + ",\"nodeid\":\"" + nodeid + "\",\"opcode\":\"" + opcode +
              "\",\"requester\":\"NV_Config\"}$");
    }

    // The next frame's text between '!' and '$' ("" on time-out or EOF).
    std::string frame(int timeoutMs = 3000)
    {
        // Fixed once for the whole call, so a frame that trickles in over many reads cannot
        // stretch the time-out.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t end;
        // The buffer is searched before the socket is touched: when one read brought two frames,
        // the second is returned by the next call without waiting.
        while ((end = m_buf.find('$')) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Besides ending the wait, this keeps a negative value from poll(), which would take
            // it as "wait for ever".
            if (left <= 0)
                return "";
            pollfd p{m_fd, POLLIN, 0};
            // A time-out and an interrupted poll both go back to the loop head, where the deadline
            // alone decides whether to give up.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[65536];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // End of stream and a receive error are treated alike. Bytes of an unfinished frame
            // stay in m_buf.
            if (n <= 0) {
                m_eof = true;
                return "";
            }
            m_buf.append(chunk, static_cast<size_t>(n));
        }
        std::string f = m_buf.substr(0, end);
        // Removes the frame together with its '$' and keeps what follows. With "!{a}$!{b" in the
        // buffer, end is 4, the call returns "{a}" and "!{b" waits for the rest.
        m_buf.erase(0, end + 1);
        // Text before the first '!' is dropped, such as a line end left over from the previous
        // frame. A frame without '!' is returned whole.
        size_t bang = f.find('!');
        return bang == std::string::npos ? f : f.substr(bang + 1);
    }
    // The next frame parsed; null when there is none.
    Json::Value msg(int timeoutMs = 3000)
    {
        Json::Value v;
        std::string f = frame(timeoutMs);
        // Time-out, closed link and unparsable text all become null. A member looked up in null is
        // null again and reads as "", so a caller's comparison fails instead of throwing.
        if (f.empty() || !EH::parseJson(f, v))
            return Json::Value();
        return v;
    }
    // True when the simulator closed the connection within the time.
    bool closedByPeer(int timeoutMs = 3000)
    {
        // Takes one frame off the stream and discards it. If a complete frame is still waiting,
        // frame() returns before it sees the end of stream and the answer is false, so expected
        // replies must be read first.
        frame(timeoutMs);
        return m_eof;
    }
    // Reads nothing from the socket: it shows only what earlier frame() calls have buffered, with
    // any text before '!' still in place.
    std::string pending() const { return m_buf; }

private:
    int m_fd = -1;
    std::string m_buf;
    bool m_eof = false;
};

// These tests read the hub's messages one by one; the empty NEW_DEVICES
// report after each login is checked on its own below.
HubSimOptions quietOptions()
{
    HubSimOptions o;
    // msg() returns whatever frame comes next, without matching opcodes. With the report switched
    // on, each reply read after a login would be off by one.
    o.extraArgs.push_back("--no-initial-new-devices");
    return o;
}

class HubSimTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every TEST_F has its own HubSim and sees no
    // devices, set-ups or login counts from another test.
    HubSimTest() : sim(quietOptions()) {}

    // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a
    // simulator that did not start.
    void SetUp() override { ASSERT_TRUE(sim.started()) << sim.error(); }

    // A connected, logged-in peer.
    std::unique_ptr<Peer> loggedIn()
    {
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value. A failed login is therefore recorded, and the test goes on with the peer it gets.
        auto p = std::make_unique<Peer>(sim.hubPort());
        EXPECT_TRUE(p->ok());
        p->write(kLogin);
        // Consumes the login reply, so the first msg() of the test belongs to the test's own
        // request.
        Json::Value r = p->msg();
        EXPECT_EQ(r["status"].asString(), "success") << r;
        return p;
    }

    HubSim sim;
};

// ---------------------------------------------------------------- login

TEST_F(HubSimTest, LoginAcceptedThenRefusedOnDemandAndForWrongAccount)
{
    {
        auto p = loggedIn();
        EXPECT_TRUE(sim.waitForLogin(2000));
    }
    sim.refuseNextLogin();
    {
        Peer p(sim.hubPort());
        p.write(kLogin);
        Json::Value r = p.msg();
        EXPECT_EQ(r["opcode"].asString(), "LC_LOGIN");
        EXPECT_EQ(r["status"].asString(), "failed");
        // Not logged in: a request gets no answer.
        p.request("GET_CCU_INFO", "*", "\"*\"");
        // Silence can only be shown by waiting, so this costs the full 300 ms when the test
        // passes.
        EXPECT_TRUE(p.frame(300).empty());
    }
    {
        // The refusal was for one login only.
        auto p = loggedIn();
    }
    {
        Peer p(sim.hubPort());
        // Only the password differs from kLogin, and no refusal is pending, so the account check
        // itself must produce the failure.
        p.write("!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"nv_gateway\",\"password\":"
                "\"wrongpass1\"},\"requester\":\"EH_Server\"}$");
        EXPECT_EQ(p.msg()["status"].asString(), "failed");
    }
    sim.refuseNextLogin(true);
    Peer p(sim.hubPort());
    p.write(kLogin);
    // The refusal has to be read before closedByPeer(), which would otherwise take this frame and
    // return without having reached the end of stream.
    EXPECT_EQ(p.msg()["status"].asString(), "failed");
    EXPECT_TRUE(p.closedByPeer());
}

TEST_F(HubSimTest, NothingIsAnsweredBeforeLogin)
{
    Peer p(sim.hubPort());
    p.request("GET_ZIGBEE_DEVS_HW_INFO", "*", "{}");
    EXPECT_TRUE(p.frame(300).empty());
    // The frame was still recorded.
    EXPECT_FALSE(sim.waitForRequest("GET_ZIGBEE_DEVS_HW_INFO", 1000).isNull());
}

// Not a HubSimTest, because the access key has to be in the options before the simulator is
// constructed.
TEST(HubSimAccessKey, AccessKeyLoginIsCheckedAndAnsweredAsLogin)
{
    HubSimOptions o = quietOptions();
    o.accessKey = "key-0123";
    HubSim sim(o);
    ASSERT_TRUE(sim.started()) << sim.error();
    // The first pair spells out its type so that the list's element type can be deduced; the
    // second can then be a bare brace list.
    for (auto [key, status] : {std::pair<const char *, const char *>{"key-0123", "success"}, {"other", "failed"}}) {
        Peer p(sim.hubPort());
        p.write(std::string("!{\"arg\":{\"access_key\":\"") + key +
                "\",\"device\":\"sr_c++_sdk\"},\"nodeid\":\"*\",\"opcode\":\"LOGIN_ACCESSKEY\","
                "\"requester\":\"NV_Server\"}$");
        Json::Value r = p.msg();
        // The request is LOGIN_ACCESSKEY but the reply is LOGIN, for a wrong key as well; only the
        // status tells the two outcomes apart.
        EXPECT_EQ(r["opcode"].asString(), "LOGIN");
        EXPECT_EQ(r["status"].asString(), status) << key;
    }
}

// ---------------------------------------------------------------- requests

TEST_F(HubSimTest, EveryRequestIsAnsweredInTheShapeTheGatewayReads)
{
    // One request at a time, each reply read before the next is sent, since msg() does not match
    // replies to requests.
    auto p = loggedIn();

    p->request("GET_ZIGBEE_DEVS_HW_INFO", "*", "{\"conditions\":[{\"condition_arg\":[],\"condition_type\":\"dev_list\"}]}");
    Json::Value hw = p->msg();
    EXPECT_EQ(hw["opcode"].asString(), "GET_ZIGBEE_DEVS_HW_INFO");
    EXPECT_EQ(hw["status"].asString(), "success");
    ASSERT_TRUE(hw["arg"].isArray());
    // A set, because several devices may share a product id; the check below asks only whether
    // each id occurs.
    std::set<int> products;
    for (const auto &d : hw["arg"]) {
        EXPECT_TRUE(d["mac"].isString());
        EXPECT_TRUE(d["product_id"].isInt());
        EXPECT_TRUE(d["online_status"].asInt() == 1 || d["online_status"].asInt() == 2);
        products.insert(d["product_id"].asInt());
    }
    // The sample home holds the whole catalogue.
    for (int id : {3022, 3023, 3024, 3069, 3026, 3027, 3025, 3028, 3051, 3049, 3057, 3054, 3055, 3031, 142, 3032,
                   3029, 3030, 3062})
        EXPECT_EQ(products.count(id), 1U) << id;

    p->request("SYNC_INFO", "*", "\"*\"");
    Json::Value sync = p->msg();
    EXPECT_EQ(sync["opcode"].asString(), "SYNC_INFO");
    const Json::Value &a = sync["arg"];
    ASSERT_TRUE(a["devices"].isArray());
    ASSERT_EQ(a["device_status"].size(), a["devices"].size());
    std::set<std::string> macs;
    for (const auto &d : hw["arg"])
        macs.insert(d["mac"].asString());
    for (const auto &d : a["devices"]) {
        // Every one of these is text, even where it holds a number. In device_status further down,
        // nodeid is an integer instead.
        for (const char *k : {"operate_type", "nodeid", "mac", "channel", "room_id", "name"})
            EXPECT_TRUE(d[k].isString()) << k << " in " << d;
        EXPECT_EQ(macs.count(d["mac"].asString()), 1U) << "channel of a device the hardware list lacks";
    }
    for (const auto &s : a["device_status"])
        EXPECT_TRUE(s["nodeid"].isInt());
    EXPECT_TRUE(a["rooms"][0]["id"].isString());
    ASSERT_EQ(a["central_ac_gws"].size(), 1U);
    EXPECT_EQ(a["central_ac_indoorunits"].size(), 3U);
    for (const auto &u : a["central_ac_indoorunits"])
        EXPECT_EQ(u["central_ac_gw_devid"], a["central_ac_gws"][0]["id"]);

    p->request("GET_CCU_INFO", "*", "\"*\"");
    Json::Value ccu = p->msg();
    std::string z3;
    // Picks the gateway node that the OPEN_NET_CHANNEL requests below are sent to. The search must
    // find one: an empty nodeid is exactly the case expected to be refused.
    for (const auto &g : ccu["arg"]["gw_list"])
        if (g["gw_type"] == "6" && g["gw_link"] == "1")
            z3 = g["gw_nodeid"].asString();
    ASSERT_FALSE(z3.empty()) << ccu;

    // The network flag follows the requests to the Zigbee gateway's node only.
    p->request("OPEN_NET_CHANNEL", "", "\"*\"");
    EXPECT_EQ(p->msg()["status"].asString(), "failed");
    EXPECT_FALSE(sim.home()["net_open"].asBool());
    p->request("OPEN_NET_CHANNEL", z3, "\"*\"");
    Json::Value open = p->msg();
    EXPECT_EQ(open["opcode"].asString(), "OPEN_NET_CHANNEL");
    EXPECT_EQ(open["status"].asString(), "success");
    // home() is asked after the reply has been read, so the request has been handled by then.
    EXPECT_TRUE(sim.home()["net_open"].asBool());
    p->request("CLOSE_NET_CHANNEL", z3, "\"*\"");
    EXPECT_EQ(p->msg()["status"].asString(), "success");
    EXPECT_FALSE(sim.home()["net_open"].asBool());

    p->request("ADD_ROOM", "*",
               "{\"floor_id\":\"3\",\"name\":\"Marlo特定房间不可删\",\"room_icon\":\"a_0\",\"room_pos\":\"10\"}");
    Json::Value room = p->msg();
    EXPECT_EQ(room["opcode"].asString(), "ADD_ROOM");
    ASSERT_TRUE(room["arg"].isInt()) << room;
    // The room stays: the next synchronisation lists it.
    p->request("SYNC_INFO", "*", "\"*\"");
    bool listed = false;
    // A copy, not a reference: msg() returns a temporary, and looping directly over a member of it
    // would read freed memory.
    Json::Value rooms = p->msg()["arg"]["rooms"];
    // The reply gives the new room's id as an integer, while the synchronisation lists ids as
    // text, hence to_string: 12 in the reply would be "12" in the list.
    for (const auto &r : rooms)
        listed |= r["id"].asString() == std::to_string(room["arg"].asInt()) && r["name"] == "Marlo特定房间不可删";
    EXPECT_TRUE(listed);

    // Unknown opcodes are ignored; the link stays usable.
    p->request("NO_SUCH_OPCODE", "*", "\"*\"");
    // If the unknown opcode had drawn a reply, that reply would arrive first and the opcode check
    // below would fail.
    p->request("GET_CCU_INFO", "*", "\"*\"");
    EXPECT_EQ(p->msg()["opcode"].asString(), "GET_CCU_INFO");
}

TEST_F(HubSimTest, SetupRequestsAreStoredAndShowInTheNextSync)
{
    auto p = loggedIn();
    p->write("!{\"arg\":{\"device_icon\":\"l_0\",\"device_pos\":\"1\",\"name\":\"灯控1\",\"room_id\":\"7\"},"
             "\"nodeid\":\"14\",\"opcode\":\"SETUP_NODE\",\"requester\":\"NV_Config\"}$");
    p->write("!{\"arg\":{\"name\":\"中央空调网关\",\"room_id\":\"7\"},\"nodeid\":\"1\","
             "\"opcode\":\"SET_CENTRAL_AC_GW\",\"requester\":\"NV_Config\"}$");
    p->write("!{\"arg\":{\"name\":\"中央空调内机\",\"room_id\":\"7\"},\"nodeid\":\"103\","
             "\"opcode\":\"SET_CENTRAL_AC_INDOOR_UNIT\",\"requester\":\"NV_Config\"}$");
    // Waits for the last of the three frames. They travel in order on one connection, so the first
    // two, whose set-ups are checked next, have been read by then.
    ASSERT_FALSE(sim.waitForRequest("SET_CENTRAL_AC_INDOOR_UNIT", 2000).isNull());
    Json::Value setups = sim.home()["setups"];
    EXPECT_EQ(setups["14"]["name"].asString(), "灯控1");
    EXPECT_EQ(setups["14"]["device_icon"].asString(), "l_0");
    EXPECT_EQ(setups["1"]["opcode"].asString(), "SET_CENTRAL_AC_GW");

    p->request("SYNC_INFO", "*", "\"*\"");
    Json::Value a;
    // With one reply per set-up request, the synchronisation is the fourth message; the limit of
    // five ends the loop if it never comes.
    for (int i = 0; i < 5 && a["opcode"] != "SYNC_INFO"; ++i)
        a = p->msg();  // the set-up replies come first
    // Each flag needs one entry in which all fields match, so a name stored on one device and a
    // room on another do not count.
    bool node = false, gw = false, unit = false;
    for (const auto &d : a["arg"]["devices"])
        node |= d["nodeid"] == "14" && d["name"] == "灯控1" && d["room_id"] == "7";
    for (const auto &g : a["arg"]["central_ac_gws"])
        gw |= g["id"] == "1" && g["room_id"] == "7";
    // The name was sent as "name" but comes back as indoorunit_name.
    for (const auto &u : a["arg"]["central_ac_indoorunits"])
        unit |= u["id"] == "103" && u["indoorunit_name"] == "中央空调内机" && u["room_id"] == "7";
    EXPECT_TRUE(node && gw && unit) << a;
}

// ---------------------------------------------------------------- joining

TEST_F(HubSimTest, JoinNeedsAnOpenNetworkAndSendsTheThreeMessages)
{
    auto p = loggedIn();
    const std::string mac = "00:12:4B:00:1C:A1:B2:82";  // a joinable three-gang switch
    // join() acts on the simulator directly, in place of a device. The peer sees only the messages
    // that result, and none while the network is closed.
    Json::Value refused = sim.join(mac);
    EXPECT_FALSE(refused["ok"].asBool());
    EXPECT_EQ(refused["error"].asString(), "network closed");
    EXPECT_TRUE(p->frame(200).empty());

    p->request("OPEN_NET_CHANNEL", "1", "\"*\"");
    ASSERT_EQ(p->msg()["status"].asString(), "success");
    Json::Value r = sim.join(mac);
    ASSERT_TRUE(r["ok"].asBool()) << r;

    Json::Value notice = p->msg();
    EXPECT_EQ(notice["opcode"].asString(), "ZIGBEE_DEV_JOIN_NOTIFY");
    EXPECT_EQ(notice["arg"]["mac"].asString(), mac);
    // Compared as a JSON value, so the product id must be a number; the text "3024" would not be
    // equal.
    EXPECT_EQ(notice["arg"]["productId"], 3024);
    Json::Value added = p->msg();
    EXPECT_EQ(added["opcode"].asString(), "NEW_DEVICES");
    const Json::Value &list = added["arg"]["new_devices"];
    // One entry per channel of the three-gang switch, all from a single join. The size is asserted
    // because the loop below indexes the list.
    ASSERT_EQ(list.size(), 3U);
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["operate_type"].asString(), "3");
        EXPECT_EQ(list[i]["channel"].asString(), std::to_string(i + 1));
        // The join result lists the new node ids as integers in the order of the entries; the
        // message carries them as text.
        EXPECT_EQ(list[i]["nodeid"].asString(), std::to_string(r["nodeids"][i].asInt()));
        EXPECT_EQ(list[i]["status"]["arg"].asString(), "OFF");
    }
    EXPECT_TRUE(added["arg"]["new_central_ac_gws"].isArray());
    EXPECT_TRUE(added["arg"]["new_central_ac_indoorunits"].isArray());
    // The third message is read here as well, or it would be taken for the reply to the hardware
    // query below.
    EXPECT_EQ(p->msg()["opcode"].asString(), "NEW_DEVICES_NOTIFY");

    // From now on the device is part of the home.
    p->request("GET_ZIGBEE_DEVS_HW_INFO", "*", "{}");
    bool listed = false;
    Json::Value devs = p->msg()["arg"];
    for (const auto &d : devs)
        listed |= d["mac"] == mac;
    EXPECT_TRUE(listed);
    // A device joins once.
    EXPECT_FALSE(sim.join(mac)["ok"].asBool());
}

TEST_F(HubSimTest, ForcedJoinOfAnAirConditioningGatewayBringsItsIndoorUnits)
{
    auto p = loggedIn();
    Json::Value o(Json::objectValue);
    o["product_id"] = 3062;
    // Lets the join succeed although this test never sends OPEN_NET_CHANNEL.
    o["force"] = true;
    Json::Value r = sim.join(o);
    ASSERT_TRUE(r["ok"].asBool()) << r;
    EXPECT_EQ(p->msg()["arg"]["productId"], 3062);
    // Second message of the join: the line above has already consumed the join notice.
    Json::Value a = p->msg()["arg"];
    ASSERT_EQ(a["new_devices"].size(), 1U);
    EXPECT_EQ(a["new_devices"][0]["operate_type"].asString(), "12001");
    ASSERT_EQ(a["new_central_ac_gws"].size(), 1U);
    const Json::Value &gw = a["new_central_ac_gws"][0];
    // The same key means two things: in the gateway entry it holds the node id of the new device,
    // in the indoor unit entries it holds the gateway entry's id.
    EXPECT_EQ(gw["bind_central_ac_gw_node_id"], a["new_devices"][0]["nodeid"]);
    ASSERT_EQ(a["new_central_ac_indoorunits"].size(), 2U);
    for (const auto &u : a["new_central_ac_indoorunits"]) {
        EXPECT_EQ(u["bind_central_ac_gw_node_id"], gw["id"]);  // holds the gateway id
        EXPECT_TRUE(u["indooruint_addr"].isString());
        EXPECT_TRUE(u["status"].isObject());
    }
}

// ---------------------------------------------------------------- pushes and raw bytes

TEST_F(HubSimTest, PushesAndRawBytesArriveAsGiven)
{
    auto p = loggedIn();
    ASSERT_TRUE(sim.push("SWITCH", "11", "OFF")["ok"].asBool());
    Json::Value m = p->msg();
    EXPECT_EQ(m["opcode"].asString(), "SWITCH");
    EXPECT_EQ(m["nodeid"].asString(), "11");
    EXPECT_EQ(m["arg"].asString(), "OFF");
    // A push carries no status member, which sets it apart from a reply with the same opcode.
    EXPECT_FALSE(m.isMember("status"));

    ASSERT_TRUE(sim.syncPush()["ok"].asBool());
    Json::Value s = p->msg();
    EXPECT_EQ(s["opcode"].asString(), "SYNC_INFO_PUSH");
    EXPECT_TRUE(s["arg"]["rooms"].isArray());
    EXPECT_TRUE(s["arg"]["devices"].isArray());

    // A '$' inside a text must not end the frame.
    Json::Value arg(Json::objectValue);
    // frame() cuts at the first '$' byte, before any JSON is parsed. The text survives only if the
    // simulator sends the character as a JSON escape; a raw one would leave half an object that
    // does not parse.
    arg["name"] = "a$b";
    sim.push("X", "*", arg);
    EXPECT_EQ(p->msg()["arg"]["name"].asString(), "a$b");

    const std::string raw = "  !{\"opcode\":\"SPLIT\",\"nodeid\":\"*\"";
    ASSERT_TRUE(sim.sendRaw(raw)["ok"].asBool());
    // This wait also moves the bytes into the peer's buffer, which pending() then shows unchanged,
    // leading spaces included.
    EXPECT_TRUE(p->frame(300).empty());
    EXPECT_EQ(p->pending(), raw);
    // Completes the frame begun above. frame() then drops the two spaces before '!' and leaves the
    // line end after '$' in the buffer.
    sim.sendRaw("}$\r\n");
    EXPECT_EQ(p->frame(), "{\"opcode\":\"SPLIT\",\"nodeid\":\"*\"}");
}

TEST_F(HubSimTest, ReceivedFramesAreRecordedVerbatimWithTheirTime)
{
    auto p = loggedIn();
    // Drops the recorded login frame, so that index 0 below is the first request of this test.
    sim.clearRequests();
    const std::string a = "!{\"arg\":\"*\",\"nodeid\":\"*\",\"opcode\":\"GET_CCU_INFO\",\"requester\":\"NV_Server\"}$";
    const std::string b = "!{\"arg\":\"*\",\"nodeid\":\"*\",\"opcode\":\"SYNC_INFO\",\"requester\":\"NV_Config\"}$";
    // Wall-clock time, since the recorded "t" is compared with milliseconds since the epoch; Clock
    // is steady and has no fixed relation to that. Taken before the first write, so it is a lower
    // bound.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    // Two frames in one write, then one split over two writes.
    p->write(a + b.substr(0, 20));
    // The cut after 20 characters falls inside b, and the junk shares this write. Three records
    // must result, so framing has to follow '$' and not the boundaries of the writes.
    p->write(b.substr(20) + "junk$");
    ASSERT_FALSE(sim.waitForRequest("SYNC_INFO", 2000).isNull());
    // The junk after SYNC_INFO is recorded right after it: wait for it too.
    Json::Value all;
    // The result is not checked here: on a time-out the last snapshot stays in all, and the size
    // assertion prints it.
    waitFor([&] {
        all = sim.requests();
        return all.size() >= 3U;
    }, 2000);
    ASSERT_EQ(all.size(), 3U) << all;
    EXPECT_EQ(all[0]["raw"].asString(), a);
    EXPECT_EQ(all[1]["raw"].asString(), b);
    // Without a '!' there is no message to parse, so the bytes are kept in raw and msg is null.
    EXPECT_EQ(all[2]["raw"].asString(), "junk$");
    EXPECT_TRUE(all[2]["msg"].isNull());
    EXPECT_GE(all[0]["t"].asInt64(), before);
    EXPECT_EQ(all[1]["msg"]["requester"].asString(), "NV_Config");

    // A wait hands each request out once; then it times out with null.
    sim.clearRequests();
    p->request("GET_CCU_INFO", "*", "\"*\"");
    p->request("GET_CCU_INFO", "*", "\"*\"");
    EXPECT_FALSE(sim.waitForRequest("GET_CCU_INFO", 2000).isNull());
    EXPECT_FALSE(sim.waitForRequest("GET_CCU_INFO", 2000).isNull());
    // Two such requests were sent since the list was cleared. Frame a has the same opcode and, had
    // it stayed in the list, could have satisfied this third wait.
    EXPECT_TRUE(sim.waitForRequest("GET_CCU_INFO", 100).isNull());
}

// ---------------------------------------------------------------- removal and the link

TEST_F(HubSimTest, DeletionsOnEitherSideEndInDelDev)
{
    auto p = loggedIn();
    const std::string mac = "00:12:4B:00:1C:A1:B2:01";
    p->request("DEL_DEVICE", "*", "{\"mac\":\"" + mac + "\"}");
    Json::Value reply = p->msg();
    EXPECT_EQ(reply["opcode"].asString(), "DEL_DEVICE");
    EXPECT_EQ(reply["status"].asString(), "success");
    // A deletion asked for by the gateway yields two messages, the reply first and then DEL_DEV.
    Json::Value del = p->msg();
    EXPECT_EQ(del["opcode"].asString(), "DEL_DEV");
    EXPECT_EQ(del["arg"].asString(), mac);
    // Gone for good; deleting it again fails and sends no DEL_DEV.
    p->request("DEL_DEVICE", "*", "{\"mac\":\"" + mac + "\"}");
    EXPECT_EQ(p->msg()["status"].asString(), "failed");
    EXPECT_TRUE(p->frame(300).empty());

    // Deleting the air-conditioning gateway on the hub takes its units along.
    ASSERT_TRUE(sim.hubDelete("00:12:4B:00:1C:A1:B2:13")["ok"].asBool());
    // A deletion made on the hub has no request to answer, so DEL_DEV is the first message to
    // arrive.
    EXPECT_EQ(p->msg()["arg"].asString(), "00:12:4B:00:1C:A1:B2:13");
    p->request("SYNC_INFO", "*", "\"*\"");
    Json::Value a = p->msg()["arg"];
    for (const auto &d : a["devices"])
        EXPECT_NE(d["mac"].asString(), mac) << "deleted device still listed";
    EXPECT_EQ(a["central_ac_gws"].size(), 0U);
    EXPECT_EQ(a["central_ac_indoorunits"].size(), 0U);
}

TEST_F(HubSimTest, CloseConnectionEndsTheLinkAndTheGatewayMayComeBack)
{
    auto p = loggedIn();
    ASSERT_TRUE(sim.closeConnection()["ok"].asBool());
    EXPECT_TRUE(p->closedByPeer());
    // With no connection the push is reported as failed through "ok".
    EXPECT_FALSE(sim.push("SWITCH", "11", "ON")["ok"].asBool());  // nobody to push to
    auto again = loggedIn();
    // The count covers the simulator's whole life, so the login before the close is the first and
    // this one the second.
    EXPECT_TRUE(sim.waitForLogin(2000, 2));
    EXPECT_TRUE(sim.push("SWITCH", "11", "ON")["ok"].asBool());
    EXPECT_EQ(again->msg()["opcode"].asString(), "SWITCH");
}

}  // namespace

// Uses the default options and its own simulator, because the HubSimTest fixture switches this
// report off.
TEST(HubSimNewDevices, EveryLoginIsFollowedByAnEmptyNewDevicesReport)
{
    HubSim sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    // The Peer is destroyed at the end of each round, so the second round is a new connection with
    // its own login.
    for (int round = 0; round < 2; ++round) {
        Peer p(sim.hubPort());
        ASSERT_TRUE(p.ok());
        p.write(kLogin);
        Json::Value login = p.msg();
        EXPECT_EQ("success", login["status"].asString()) << login;
        Json::Value nd = p.msg();
        EXPECT_EQ("NEW_DEVICES", nd["opcode"].asString()) << nd;
        // Compared with an empty array, not by size: a missing member is null, also has size 0,
        // and would pass a size check.
        EXPECT_EQ(Json::Value(Json::arrayValue), nd["arg"]["new_devices"]);
        EXPECT_EQ(Json::Value(Json::arrayValue), nd["arg"]["new_central_ac_gws"]);
        EXPECT_EQ(Json::Value(Json::arrayValue), nd["arg"]["new_central_ac_indoorunits"]);
    }
}
