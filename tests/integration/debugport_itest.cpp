// The debug command port of the running daemon ("-d") driving its MQTT
// connection against a real broker.
#include "Broker.h"
#include "Daemon.h"
#include "MqttWatcher.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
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

    void command(const std::string &text)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(debugPort));
        // Sends exactly the bytes of the text, with no terminating zero: "con_mqtt_1\n" is 11
        // bytes and "con_mqtt_1" is 10, the difference between a refused and an accepted command
        // below.
        EXPECT_EQ(static_cast<ssize_t>(text.size()),
                  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
        ::close(fd);
    }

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
    command("con_mqtt_1\n");
    ASSERT_TRUE(d.waitForLog("# not support req:con_mqtt_1\n.\n", 5000, mark)) << d.stderrText().substr(mark);
    EXPECT_TRUE(d.waitForLog("]:  con_mqtt_1\n", 1000, mark));

    // Taken before sending, so a quick answer is not missed, and after the refused command was
    // logged, so that line cannot satisfy the con_mqtt_1 search at the end.
    mark = d.stderrSize();
    command("del_mqtt");
    ASSERT_TRUE(d.waitForLog("MQTTAsync_destroy  client:0x", 5000, mark)) << d.stderrText().substr(mark);
    command("new_mqtt_tcp");
    ASSERT_TRUE(d.waitForLog("MQTT 重新 初始化.", 5000, mark)) << d.stderrText().substr(mark);
    EXPECT_EQ(std::string::npos, d.stderrText().find("MQTTAsync handle not NULL.", mark));
    // Drops the first announcement, which would otherwise satisfy both waits that follow.
    watcher.clear();
    // Re-created but not connected: nothing announces yet.
    EXPECT_TRUE(watcher.waitFor(isAnnouncement, 1, 300).empty());
    command("con_mqtt_1");

    // The re-created client connects to the test broker and announces again.
    std::vector<MqttMessage> again = watcher.waitFor(isAnnouncement, 1, 15000);
    ASSERT_EQ(1u, again.size()) << d.stderrText().substr(mark);
    EXPECT_NE(std::string::npos, d.stderrText().find("]:  con_mqtt_1\n", mark));
    EXPECT_TRUE(d.running());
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
