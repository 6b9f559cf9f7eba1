// The cloud link of the real daemon against a real mosquitto: account and
// TLS checks at the broker, subscription and announcement, the will, a
// broker restart, an unanswered subscription, and hostile payloads.
#include "WaitFor.h"
#include "EH_Limits.h"
#include "FakeBroker.h"
#include "Gateway.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Deadline for what the daemon does next: generous, since its logging can
// stall for seconds on a busy machine (the system log falls back to the
// console).
const int kWait = 20000;

// A gateway command as the cloud sends it.
std::string gatewayCommand(const std::string &key, const std::string &val)
{
    return "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"" + key + "\",\"val\":\"" + val + "\"}]}]}}";
}

std::string announcement(const Gateway &gw)
{
    return "{\"gw_id\":\"" + gw.gwId() + "\"}";
}

// A folder removed at the end of the test.
struct TempDir {
    std::string path = makeTempDir("cloud-link");
    ~TempDir() { removeTree(path); }
};

// The daemon still carries out gateway commands: opening the network makes it
// ask the hub for its gateways.
void expectStillServesCommands(Gateway &gw)
{
    gw.hub->clearRequests();
    ASSERT_EQ(0, gw.command(gatewayCommand("Set_Zigbee_Net", "1")));
    EXPECT_FALSE(gw.hub->waitForRequest("GET_CCU_INFO", kWait).isNull()) << gw.daemon->stderrText();
    EXPECT_TRUE(gw.daemon->running());
}

} // namespace

// The broker checks the gateway's account; the daemon subscribes to the
// command topic and announces itself with the exact bytes, then commands
// published there reach it.
// The gateway's announcements among what arrived on T + "/offline": device
// offline notices of the synchronisation share that topic.
std::vector<MqttMessage> announcements(Gateway &gw)
{
    const std::string topic = gw.T() + "/offline";
    auto isAnnouncement = [&](const MqttMessage &m) {
        return m.topic == topic && m.payload.compare(0, 8, "{\"gw_id\"") == 0;
    };
    return gw.cloud->waitFor(isAnnouncement, 1, kWait);
}

// The daemon's TCP sockets to the broker's port, and how many of them have
// Nagle's algorithm off; -1 where this process may not look at another's
// sockets.
int brokerSocketsWithoutNagle(pid_t pid, int port, int &total)
{
    total = 0;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    int noDelay = 0;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dir) {
        struct dirent *e = readdir(dir);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::atoi(e->d_name), 0));
        if (fd < 0) {
            if (errno == EPERM || errno == ENOSYS) {
                noDelay = -1;
                break;
            }
            continue;
        }
        int type = 0, one = 0;
        socklen_t len = sizeof(type);
        sockaddr_storage peer{};
        socklen_t plen = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM &&
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) == 0 && peer.ss_family == AF_INET &&
            ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port) == port) {
            ++total;
            len = sizeof(one);
            if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, &len) == 0 && one)
                ++noDelay;
        }
        close(fd);
    }
    if (dir)
        closedir(dir);
    close(pidfd);
    return noDelay;
}

// A publish must not wait for the broker's delayed acknowledgement of the
// one before it (tens of milliseconds): the connection has Nagle's algorithm
// off, over plain TCP and TLS alike. While a backlog of the start-up's
// publishes waits, Nagle carries it; it is off again once they are written.
void expectNoNagleTowardsTheBroker(Gateway &gw, int port, bool off = true)
{
    int total = 0;
    int without = 0;
    waitFor(
        [&] {
            without = brokerSocketsWithoutNagle(gw.daemon->pid(), port, total);
            return without < 0 || without == (off ? total : 0);
        },
        kWait);
    if (without < 0) {
        std::cout << "[ note ] cannot look at the daemon's sockets here; Nagle check skipped\n";
        return;
    }
    EXPECT_EQ(1, total);
    EXPECT_EQ(off ? total : 0, without);
}

TEST(CloudLink, PlainTcpAccountSubscriptionAnnouncementAndCommands)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();

    std::string blog = gw.broker->logText();
    EXPECT_NE(std::string::npos, blog.find(" as 111 (")) << blog;
    EXPECT_NE(std::string::npos, blog.find("u'Dev&sorelGateway&SOREL-CCU:9:0123'")) << blog;
    EXPECT_TRUE(gw.broker->waitForLog("Received SUBSCRIBE from 111", kWait)) << gw.broker->logText();
    EXPECT_TRUE(gw.broker->waitForLog("\t" + gw.T() + "/downward (QoS 0)", kWait)) << gw.broker->logText();

    std::vector<MqttMessage> hello = announcements(gw);
    ASSERT_EQ(1u, hello.size());
    EXPECT_EQ(announcement(gw), hello[0].payload); // no newline
    EXPECT_FALSE(hello[0].retained);
    EXPECT_TRUE(gw.daemon->waitForLog("connect to broker use tcp.", kWait));
    EXPECT_EQ(std::string::npos, gw.daemon->stderrText().find("5b0e7d2c9a41f8e3d6b2c0a9e7f41d38")) << "password logged";
    expectNoNagleTowardsTheBroker(gw, gw.broker->port());

    std::string cmd = "{\"data\":{\"devID\":\"\",\"svcs\":[]},\"probe\":\"plain-1\"}";
    ASSERT_EQ(0, gw.command(cmd));
    EXPECT_TRUE(gw.daemon->waitForLog("onCloudMsgRecv is: " + cmd + "  topicName: " + gw.T() + "/downward", kWait))
        << gw.daemon->stderrText();
    expectStillServesCommands(gw);
}

TEST(CloudLink, TlsWithTheBrokersCaConnectsAndAnnounces)
{
    GatewayOptions o;
    o.tls = true;
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    EXPECT_TRUE(gw.daemon->waitForLog("connect to broker use ssl.", kWait));
    std::vector<MqttMessage> hello = announcements(gw);
    ASSERT_EQ(1u, hello.size());
    EXPECT_EQ(announcement(gw), hello[0].payload);
    expectNoNagleTowardsTheBroker(gw, gw.broker->tlsPort());
    // The daemon came in over the TLS listener, not the plain one.
    EXPECT_NE(std::string::npos, gw.broker->logText().find(" as 111 (")) << gw.broker->logText();
    expectStillServesCommands(gw);
}

// A broker that asks for the gateway's certificate: the daemon shows the one
// its settings name, opening its key with the passphrase, which it never
// logs.
TEST(CloudLink, MutualTlsWithTheGatewaysCertificateConnectsAndAnnounces)
{
    GatewayOptions o;
    o.tls = true;
    o.requireClientCert = true;
    o.clientCert = true;
    o.clientKeyPassphrase = "gw-Key-Pass-31";
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_EQ(1u, announcements(gw).size());
    EXPECT_NE(std::string::npos, gw.broker->logText().find(" as 111 (")) << gw.broker->logText();
    EXPECT_EQ(0, gw.daemon->countLog("ERROR   "));
    EXPECT_EQ(std::string::npos, gw.daemon->stderrText().find(o.clientKeyPassphrase)) << "passphrase logged";
    expectStillServesCommands(gw);
}

// The setting that leaves Nagle's algorithm on, for long bursts.
TEST(CloudLink, NagleStaysOnWhenTheSettingSaysSo)
{
    GatewayOptions o;
    o.settings["mqtt_tcp_nodelay"] = false;
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_EQ(1u, gw.waitAnnouncements().size());
    expectNoNagleTowardsTheBroker(gw, gw.broker->port(), false);
}

// Connections the broker or the daemon must refuse: the daemon announces
// nothing, logs the failure and keeps running (its hub side still works).
struct RefusedCase {
    const char *name;
    bool tls;
    bool foreignCa;
    const char *password;
    bool requireClientCert;
    // What the line after the fixed one says of the failure: how it begins,
    // and how it ends (nullptr: anyhow).
    const char *reason;
    const char *ending;
};

class CloudLinkRefused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(CloudLinkRefused, NoAnnouncementDaemonKeepsRunning)
{
    const RefusedCase &c = GetParam();
    TempDir tmp;
    GatewayOptions o;
    o.tls = c.tls;
    o.waitReady = false;
    if (c.foreignCa)
        o.settings["cloud_trust_store"] = makeTestCa(tmp.path, "foreign");
    if (c.password)
        o.settings["cloud_password"] = c.password;
    o.requireClientCert = c.requireClientCert;
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.hub->waitForLogin(kWait)) << gw.daemon->stderrText();

    EXPECT_TRUE(gw.daemon->waitForLog("onConnectFailure, return: ", kWait)) << gw.daemon->stderrText();
    const std::string url = c.tls ? gw.broker->tlsUrl() : gw.broker->hostPort();
    EXPECT_TRUE(gw.daemon->waitForLog("connect to broker " + url + " failed: " + c.reason, kWait))
        << gw.daemon->stderrText();
    if (c.ending) {
        EXPECT_TRUE(gw.daemon->waitForLog(std::string(c.ending) + "\n", kWait)) << gw.daemon->stderrText();
    }
    if (!c.tls) {
        // The broker saw the gateway's account and turned it away.
        EXPECT_TRUE(gw.broker->waitForLog("not authorised", kWait)) << gw.broker->logText();
    }
    // Long enough for a retry of the library to have announced, had it got in.
    std::vector<MqttMessage> hello = gw.waitOn("/offline", 1, 2500);
    EXPECT_TRUE(hello.empty()) << hello[0].payload;
    EXPECT_EQ(0, gw.daemon->countLog("sub topic Many success"));
    EXPECT_TRUE(gw.daemon->running());
    // The hub side is unaffected.
    EXPECT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull()) << gw.daemon->stderrText();
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudLinkRefused,
                         ::testing::Values(RefusedCase{"WrongPassword", false, false,
                                                       "00000000000000000000000000000000", false,
                                                       "CONNACK_NOT_AUTHORIZED (5, not authorized), CONNACK return code.", nullptr},
                                           RefusedCase{"TlsForeignTrustStore", true, true, nullptr, false,
                                                       "MQTTASYNC_FAILURE (-1, Failure), TCP/TLS connect failure, "
                                                       "TLS: certificate verify failed",
                                                       "; alert to the broker: unknown CA."},
                                           RefusedCase{"TlsWithoutTheClientCertificateTheBrokerWants", true,
                                                       false, nullptr, true, "MQTTASYNC_FAILURE (-1, Failure), ",
                                                       " (no client certificate is configured; the broker may "
                                                       "require one)."}),
                         [](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

// The broker publishes the will when the daemon dies without a word.
TEST(CloudLink, WillOnSigkill)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_EQ(1u, gw.waitAnnouncements().size());
    // T + "/offline" also carries device offline notices (the sample home
    // has an offline sensor): look for the will itself.
    const std::string topic = gw.T() + "/offline";
    auto isWill = [&](const MqttMessage &x) { return x.topic == topic && x.payload == "offline"; };
    EXPECT_TRUE(gw.cloud->waitFor(isWill, 1, 300).empty()); // not before the daemon dies
    gw.daemon->kill();
    std::vector<MqttMessage> m = gw.cloud->waitFor(isWill, 1, kWait);
    ASSERT_EQ(1u, m.size());
    EXPECT_FALSE(m[0].retained);
}

// A broker restart on the same port: the daemon reconnects by itself,
// subscribes and announces again and asks the hub for its devices again.
TEST(CloudLink, BrokerRestartReconnectsResubscribesAnnouncesAndQueriesHub)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());
    ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("sub topic Many success,ready to work.") == 1; }, kWait));

    gw.cloud.reset();
    gw.broker->stop();
    ASSERT_TRUE(gw.daemon->waitForLog("onCloudDisConnect,reconnect in seconds.", kWait)) << gw.daemon->stderrText();
    gw.hub->clearRequests();
    size_t from = gw.broker->logText().size();
    gw.broker->start();
    MqttWatcher::Options wo;
    wo.username = Gateway::kWatcherUser;
    wo.password = Gateway::kWatcherPassword;
    gw.cloud.reset(new MqttWatcher(gw.broker->url(), gw.T() + "/#", wo));
    ASSERT_TRUE(gw.cloud->connected());

    // The watcher may come in after the daemon's announcement: the broker's
    // log is the record of what the daemon sent.
    EXPECT_TRUE(gw.broker->waitForLog("u'Dev&sorelGateway&SOREL-CCU:9:0123'", 40000, from)) << gw.broker->logText();
    EXPECT_TRUE(gw.broker->waitForLog("\t" + gw.T() + "/downward (QoS 0)", kWait, from))
        << gw.broker->logText().substr(from) << "\n--- daemon ---\n" << gw.daemon->stderrText();
    EXPECT_TRUE(gw.broker->waitForLog("Received PUBLISH from 111 (d0, q0, r0, m0, '" + gw.T() + "/offline'", kWait,
                                      from))
        << gw.broker->logText();
    EXPECT_TRUE(waitFor([&] { return gw.daemon->countLog("sub topic Many success,ready to work.") == 2; }, kWait));
    EXPECT_FALSE(gw.hub->waitForRequest("GET_ZIGBEE_DEVS_HW_INFO", kWait).isNull()) << gw.daemon->stderrText();
    // Commands get through the new subscription.
    expectStillServesCommands(gw);
}

// A broker that never acknowledges the subscription: after 2000 ms the
// daemon gives up and ends with status 1.
TEST(CloudLink, UnacknowledgedSubscriptionEndsTheProcessWithStatus1)
{
    FakeBroker fake;
    GatewayOptions o;
    o.withHub = false;
    o.waitReady = false;
    o.settings["cloud_broker"] = fake.hostPort();
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.daemon->waitForLog("SUCCESS to start subscribe Many", kWait)) << gw.daemon->stderrText();
    auto subscribed = Clock::now();
    int status = gw.daemon->waitExit(kWait);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - subscribed).count();
    EXPECT_EQ(1, status) << gw.daemon->stderrText();
    EXPECT_GE(waited, 1900); // the 2000 ms wait was not cut short
    EXPECT_EQ(1, gw.daemon->countLog("sub topic:" + gw.T() + " failed,exit now."));
    std::vector<int> types = fake.packetTypes();
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 8)) << "no SUBSCRIBE seen";
}

// A zero byte inside a payload: the text lines stop at it, so the length
// line tells that the handler got every byte; the command before the zero
// byte is carried out and the daemon keeps working.
TEST(CloudLink, PayloadWithZeroByteReachesTheHandlerWhole)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());
    gw.hub->clearRequests();

    std::string cmd = gatewayCommand("Set_Zigbee_Net", "1");
    std::string payload = cmd + std::string(1, '\0') + "tail";
    ASSERT_EQ(0, gw.cloud->publish(gw.T() + "/downward", payload));
    EXPECT_TRUE(gw.daemon->waitForLog("MQTT topic:" + gw.T() + "/downward,   payload:" + cmd + ".", kWait))
        << gw.daemon->stderrText();
    EXPECT_TRUE(gw.daemon->waitForLog("cloud message of " + std::to_string(payload.size()) + " bytes", kWait))
        << gw.daemon->stderrText();
    EXPECT_TRUE(gw.daemon->waitForLog("onCloudMsgRecv is: " + cmd, kWait));
    EXPECT_FALSE(gw.hub->waitForRequest("GET_CCU_INFO", kWait).isNull()) << gw.daemon->stderrText();
    expectStillServesCommands(gw);
}

// 100,000 nested '[': dropped with a line, nothing else, the daemon stays up.
TEST(CloudLink, DeeplyNestedPayloadIsDroppedAndDaemonStaysUp)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());
    size_t from = gw.daemon->stderrSize();
    ASSERT_EQ(0, gw.command(std::string(100000, '[')));
    EXPECT_TRUE(gw.daemon->waitForLog("Message format is wrong.primary msg is: [[[[", kWait, from))
        << gw.daemon->stderrText().substr(from, 4000);
    EXPECT_TRUE(gw.daemon->running());
    expectStillServesCommands(gw);
}

// A command padded to exactly the size limit is carried out; one byte more
// and it is dropped unread with a warning naming topic and size. The drop
// renews the MQTT client (the library would keep a buffer of the message's
// size): the daemon reconnects cleanly, with no will, announces itself again
// and goes on serving commands.
TEST(CloudLink, CommandsUpToTheSizeLimitAreCarriedOutLargerOnesDropped)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());
    const std::string topic = gw.T() + "/downward";
    auto padded = [](size_t size) {
        const std::string head = "{\"pad\":\"";
        const std::string tail = "\"," + gatewayCommand("Set_Zigbee_Net", "1").substr(1);
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    const size_t limit = EH::kMaxMessageBytes;

    gw.hub->clearRequests();
    size_t from = gw.daemon->stderrSize();
    ASSERT_EQ(0, gw.cloud->publish(topic, padded(limit)));
    EXPECT_TRUE(gw.daemon->waitForLog("deliver cloud message of " + std::to_string(limit) + " bytes", kWait, from))
        << gw.daemon->stderrText().substr(from, 3000);
    EXPECT_FALSE(gw.hub->waitForRequest("GET_CCU_INFO", kWait).isNull()) << gw.daemon->stderrText().substr(from, 3000);

    gw.hub->clearRequests();
    const size_t announced = announcements(gw).size();
    from = gw.daemon->stderrSize();
    ASSERT_EQ(0, gw.cloud->publish(topic, padded(limit + 1)));
    EXPECT_TRUE(gw.daemon->waitForLog("cloud message on topic:" + topic + " of " + std::to_string(limit + 1) +
                                          " bytes is over the limit of " + std::to_string(limit) + " bytes, dropped.\n",
                                      kWait, from))
        << gw.daemon->stderrText().substr(from, 3000);
    EXPECT_TRUE(gw.daemon->waitForLog("renew mqtt client:0x", kWait, from));
    // Reconnected: announced once more.
    const std::string announceTopic = gw.T() + "/offline";
    auto isAnnouncement = [&](const MqttMessage &m) {
        return m.topic == announceTopic && m.payload.compare(0, 8, "{\"gw_id\"") == 0;
    };
    EXPECT_EQ(announced + 1, gw.cloud->waitFor(isAnnouncement, announced + 1, kWait).size())
        << gw.daemon->stderrText().substr(from, 6000);
    // The dropped command reached nobody, and the session ended cleanly.
    EXPECT_EQ(0, gw.daemon->countLog("onCloudMsgRecv is:", from));
    EXPECT_TRUE(gw.hub->waitForRequest("GET_CCU_INFO", 0).isNull());
    for (const MqttMessage &m : gw.on("/offline"))
        EXPECT_NE("offline", m.payload);
    expectStillServesCommands(gw);
}
