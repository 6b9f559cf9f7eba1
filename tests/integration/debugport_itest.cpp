// The debug command port of the running daemon ("-d") driving its MQTT
// connection against a real broker.
#include "Broker.h"
#include "Daemon.h"
#include "ForeignSender.h"
#include "MqttWatcher.h"
#include "TempRoot.h"
#include "TestTime.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Runs the daemon against a broker and steers it with plain-text UDP datagrams on loopback,
// judging the effect from two sides: what a subscriber receives and what the daemon writes to
// stderr. The fixture picks the port and writes the configuration before each test body. Each test
// then connects its watcher before it starts the daemon, so that the first announcement cannot be
// missed. Commands get no reply, so the tests wait for a log text after one before they send the
// next.
const char kTopicBase[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";

// The topic alone is not enough: a message on "/offline" without the quoted gw_id key in its
// payload does not end a wait.
bool isAnnouncement(const MqttMessage &m)
{
    return m.topic == std::string(kTopicBase) + "/offline" && m.payload.find("\"gw_id\"") != std::string::npos;
}

// Log lines from byte `from` on that begin with the level tag and hold the
// text (which may end with the line end).
int linesWith(const Daemon &d, size_t from, const std::string &level, const std::string &text)
{
    const std::string log = d.stderrText().substr(from);
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t begin = log.rfind('\n', at);
        if (log.compare(begin == std::string::npos ? 0 : begin + 1, level.size(), level) == 0)
            ++n;
    }
    return n;
}

class DebugPortDaemon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept in the fixture because the configuration, command() and the sockets the tests bind
        // themselves must all use the same number.
        debugPort = freeLoopbackPort(true);
        root.writeCcuId("0123");
        Json::Value cfg(Json::objectValue);
        cfg["hub_port"] = freeLoopbackPort(); // no hub: the hub client keeps retrying
        cfg["cloud_broker"] = broker.hostPort();
        cfg["debug_port"] = debugPort;
        // The same broker as cloud_broker, in URL form, so the watcher also sees what the client
        // re-created by new_mqtt_tcp publishes.
        cfg["debug_tcp_broker"] = broker.url();
        cfg["syslog_to_stderr"] = true;
        root.writeConfig(cfg);
    }

    // Sends as the test's own user. The socket stays open until the daemon
    // has logged the datagram, by which time it has found the owner.
    void command(const std::string &text, const Daemon &d)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(me);
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof(me)));
        ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len));
        const size_t mark = d.stderrSize();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(debugPort));
        EXPECT_EQ(static_cast<ssize_t>(text.size()),
                  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
        EXPECT_TRUE(d.waitForLog("recv from " + from(ntohs(me.sin_port)) + ":  ", 5000, mark)) << d.stderrText();
        ::close(fd);
    }

    static std::string from(int port) { return "[127.0.0.1 : " + std::to_string(port) + "]"; }

    Broker broker;
    TempRoot root;
    int debugPort = 0;
};

TEST_F(DebugPortDaemon, DestroyRecreateAndReconnect)
{
    MqttWatcher watcher(broker.url(), std::string(kTopicBase) + "/#");
    ASSERT_TRUE(watcher.connected());

    Daemon d("SorelMarlo", root.path());
    d.start({"-d"});
    ASSERT_EQ(1u, watcher.waitFor(isAnnouncement, 1, 15000).size()) << d.stderrText();

    // Not a command: only a warning, the connection stays.
    size_t mark = d.stderrSize();
    command("con_mqtt_1\n", d);
    ASSERT_TRUE(d.waitForLog("# not support req:con_mqtt_1\n.\n", 5000, mark)) << d.stderrText().substr(mark);
    EXPECT_TRUE(d.waitForLog("]:  con_mqtt_1\n", 1000, mark));

    mark = d.stderrSize();
    command("del_mqtt", d);
    ASSERT_TRUE(d.waitForLog("MQTTAsync_destroy  client:0x", 5000, mark)) << d.stderrText().substr(mark);
    command("new_mqtt_tcp", d);
    ASSERT_TRUE(d.waitForLog("MQTT 重新 初始化.", 5000, mark)) << d.stderrText().substr(mark);
    EXPECT_EQ(std::string::npos, d.stderrText().find("MQTTAsync handle not NULL.", mark));
    watcher.clear();
    // Re-created but not connected: nothing announces yet.
    EXPECT_TRUE(watcher.waitFor(isAnnouncement, 1, 300).empty());
    command("con_mqtt_1", d);

    // The re-created client connects to the test broker and announces again.
    std::vector<MqttMessage> again = watcher.waitFor(isAnnouncement, 1, 15000);
    ASSERT_EQ(1u, again.size()) << d.stderrText().substr(mark);
    EXPECT_NE(std::string::npos, d.stderrText().find("]:  con_mqtt_1\n", mark));
    EXPECT_TRUE(d.running());
}

TEST_F(DebugPortDaemon, OnlyTheDaemonsOwnUserIsObeyed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    // A listener as the test broker: what any local user can set up on a
    // loopback port to catch the gateway's login.
    int trap = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(trap, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(0, ::bind(trap, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    ASSERT_EQ(0, ::listen(trap, 4));
    ASSERT_EQ(0, ::getsockname(trap, reinterpret_cast<sockaddr *>(&a), &len));
    Json::Value cfg(Json::objectValue);
    cfg["hub_port"] = freeLoopbackPort();
    cfg["cloud_broker"] = broker.hostPort();
    cfg["debug_port"] = debugPort;
    cfg["debug_tcp_broker"] = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    cfg["syslog_to_stderr"] = true;
    root.writeConfig(cfg);

    MqttWatcher watcher(broker.url(), std::string(kTopicBase) + "/#");
    ASSERT_TRUE(watcher.connected());
    Daemon d("SorelMarlo", root.path());
    d.start({"-d"});
    ASSERT_EQ(1u, watcher.waitFor(isAnnouncement, 1, 15000).size()) << d.stderrText();

    // Another user's commands are each logged and ignored.
    ForeignSender nobody(65534, 65534);
    ASSERT_TRUE(nobody.ok());
    size_t mark = d.stderrSize();
    const char *cmds[] = {"del_mqtt", "new_mqtt_tcp", "con_mqtt_1", "discon_mqtt"};
    for (const char *c : cmds)
        ASSERT_TRUE(nobody.send(debugPort, c));
    const std::string why = "# ignored debug command from " + from(nobody.port()) +
                            ": uid 65534 is neither root nor the daemon's user (uid 0).\n";
    ASSERT_TRUE(waitFor([&] { return d.countLog(why, mark) >= 4; }, 5000)) << d.stderrText().substr(mark);
    EXPECT_EQ(4, linesWith(d, mark, "WARNING ", why)) << d.stderrText().substr(mark);
    for (const char *c : cmds)
        EXPECT_EQ(1, d.countLog("recv from " + from(nobody.port()) + ":  " + c + "\n", mark)) << c;
    const std::string after = d.stderrText().substr(mark);
    EXPECT_EQ(std::string::npos, after.find("MQTTAsync_destroy  client:0x")) << after;
    EXPECT_EQ(std::string::npos, after.find("MQTT 重新 初始化.")) << after;
    EXPECT_EQ(std::string::npos, after.find("MQTTAsync_connect for client")) << after;

    // The daemon's own user is obeyed: the client is destroyed, re-created
    // against the test broker and connected there.
    mark = d.stderrSize();
    command("del_mqtt", d);
    ASSERT_TRUE(d.waitForLog("MQTTAsync_destroy  client:0x", 5000, mark)) << d.stderrText().substr(mark);
    command("new_mqtt_tcp", d);
    ASSERT_TRUE(d.waitForLog("MQTT 重新 初始化.", 5000, mark)) << d.stderrText().substr(mark);
    command("con_mqtt_1", d);
    pollfd p{trap, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, scaledMs(5000))) << "the daemon's own command did not connect";
    EXPECT_EQ(0, linesWith(d, mark, "WARNING ", "# ignored debug command from ")) << d.stderrText().substr(mark);
    EXPECT_TRUE(d.running());
    ::close(trap);
}

TEST_F(DebugPortDaemon, PortIsClosedWithoutTheFlag)
{
    MqttWatcher watcher(broker.url(), std::string(kTopicBase) + "/#");
    ASSERT_TRUE(watcher.connected());
    Daemon d("SorelMarlo", root.path());
    d.start();
    // Past the point where "-d" would have opened the port.
    ASSERT_EQ(1u, watcher.waitFor(isAnnouncement, 1, 15000).size()) << d.stderrText();
    // The port is free for anyone else to take.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(debugPort));
    // No address reuse is set, so this bind would fail if the daemon held the UDP port.
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    ::close(fd);
}

TEST_F(DebugPortDaemon, BusyPortLeavesStartUpGoing)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(debugPort));
    // Has to succeed before the daemon starts, and the socket stays open to the end, or the
    // daemon's own bind would not fail.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));

    MqttWatcher watcher(broker.url(), std::string(kTopicBase) + "/#");
    ASSERT_TRUE(watcher.connected());
    Daemon d("SorelMarlo", root.path());
    d.start({"-d"});
    ASSERT_TRUE(d.waitForLog("# bind mqtt debug server to local port failed. \n", 10000)) << d.stderrText();
    // The daemon still goes on to the cloud.
    EXPECT_EQ(1u, watcher.waitFor(isAnnouncement, 1, 15000).size()) << d.stderrText();
    EXPECT_TRUE(d.running());
    ::close(fd);
}

} // namespace
