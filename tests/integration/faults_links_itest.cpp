// Fault cycles on the two links of the real daemon: the hub dropping the
// connection, the broker restarting, the broker turning the gateway's account
// away and then letting it in, and a hub that accepts the connection and
// never answers. After every cycle the daemon must have logged in and
// synchronised again (hub) or subscribed and announced again (cloud), carry
// a state change end to end, and hold no more descriptors or threads than
// after the warm-up. Its status view is scraped throughout: each cycle moves
// the link's counts by one, and /healthz follows the broker down and up.
// SOREL_FAULT_CYCLES sets the number of cycles.
#include "fault_cycles.h"
#include "EH_Json.h"
#include "HostKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using faults::kWait;

const char kGatewayUser[] = "Dev&sorelGateway&SOREL-CCU:9:0123";
const char kGatewayPassword[] = "5b0e7d2c9a41f8e3d6b2c0a9e7f41d38";

// The hub's side after a re-login: the login frame first on the new
// connection, then the device-list query and, once it is answered, SYNC_INFO,
// whose answer the daemon handles.
void expectResynchronised(Gateway &gw, int login, int syncsBefore)
{
    ASSERT_TRUE(gw.hub->waitForLogin(kWait, login)) << gw.daemon->stderrText().substr(0, 4000);
    Json::Value sync = gw.hub->waitForRequest("SYNC_INFO", kWait);
    ASSERT_FALSE(sync.isNull()) << "SYNC_INFO not asked again";
    std::vector<std::string> onConn;
    for (const Json::Value &r : gw.hub->requests())
        if (r["conn"] == sync["conn"])
            onConn.push_back(r["opcode"].asString());
    ASSERT_GE(onConn.size(), 3u);
    EXPECT_EQ("LC_LOGIN", onConn[0]);
    EXPECT_EQ("GET_ZIGBEE_DEVS_HW_INFO", onConn[1]);
    EXPECT_TRUE(waitFor([&] { return faults::handled(gw, "SYNC_INFO") > syncsBefore; }, kWait))
        << "the SYNC_INFO answer was not handled";
}

// The cloud's side after a reconnection: the broker saw the gateway
// subscribe to its command topic and publish its announcement, the daemon
// asked the hub for its devices again, and a state change reaches the new
// watcher.
void expectReannounced(Gateway &gw, size_t brokerFrom, int subscriptionsBefore)
{
    EXPECT_TRUE(gw.broker->waitForLog("\t" + gw.T() + "/downward (QoS 0)", 60000, brokerFrom))
        << gw.broker->logText().substr(brokerFrom);
    EXPECT_TRUE(gw.broker->waitForLog("Received PUBLISH from 111 (d0, q0, r0, m0, '" + gw.T() + "/offline'", kWait,
                                      brokerFrom))
        << gw.broker->logText().substr(brokerFrom);
    EXPECT_TRUE(waitFor(
        [&] { return gw.daemon->countLog("sub topic Many success,ready to work.") > subscriptionsBefore; }, kWait));
    EXPECT_FALSE(gw.hub->waitForRequest("GET_ZIGBEE_DEVS_HW_INFO", kWait).isNull()) << "no device-list query";
}

// A hub that accepts connections, reads and keeps what it is sent, and never
// writes a byte: a hub process that hangs with its socket open.
class SilentHub
{
public:
    explicit SilentHub(int port)
    {
        m_fd = listenOnLoopback(port, 8, nullptr);
        m_ok = m_fd >= 0;
        if (m_ok)
            m_thread = std::thread([this] { run(); });
    }
    ~SilentHub() { close(); }
    SilentHub(const SilentHub &) = delete;
    SilentHub &operator=(const SilentHub &) = delete;

    bool listening() const { return m_ok; }
    int accepted() const { return m_accepted; }
    std::string received() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_bytes;
    }
    // Closes the listener and every connection (the hung hub is restarted).
    void close()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_conns)
            ::close(fd);
        m_conns.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
            for (int c : m_conns)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> g(m_mutex);
                    m_bytes.append(buf, static_cast<size_t>(n));
                }
            }
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    m_conns.push_back(c);
                    ++m_accepted;
                }
            }
        }
    }

    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_conns;
    mutable std::mutex m_mutex;
    std::string m_bytes;
    std::thread m_thread;
};

int countOf(const std::string &hay, const std::string &needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        ++n;
    return n;
}

} // namespace

TEST(FaultCycles, HubDropsReloginResynchroniseAndLeakNothing)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(waitFor([&] { return faults::handled(gw, "SYNC_INFO") >= 1; }, kWait));
    ASSERT_TRUE(faults::stateChangeGetsThrough(gw)) << gw.daemon->stderrText().substr(0, 4000);

    using faults::link;
    using faults::metric;
    EXPECT_EQ(200, faults::health(gw).status) << faults::health(gw).body;
    EXPECT_GT(metric(gw, "sorel_devices"), 0) << faults::metrics(gw);
    EXPECT_GT(metric(gw, "sorel_channels"), metric(gw, "sorel_devices") - 1);

    faults::Resources res;
    const int n = faults::cycles(20);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("hub drop " + std::to_string(i));
        gw.hub->clearRequests();
        const int syncs = faults::handled(gw, "SYNC_INFO");
        const std::string before = faults::metrics(gw);
        ASSERT_TRUE(gw.hub->closeConnection()["ok"].asBool());
        expectResynchronised(gw, i + 1, syncs);
        if (HasFatalFailure())
            return;
        const double changes = metric(gw, "sorel_state_changes_published_total");
        ASSERT_TRUE(faults::stateChangeGetsThrough(gw)) << "no state change after re-login";
        const std::string after = faults::metrics(gw);
        EXPECT_EQ(metricValue(before, "sorel_link_disconnects_total" + link("hub")) + 1,
                  metricValue(after, "sorel_link_disconnects_total" + link("hub")));
        EXPECT_EQ(metricValue(before, "sorel_link_connects_total" + link("hub")) + 1,
                  metricValue(after, "sorel_link_connects_total" + link("hub")));
        EXPECT_EQ(1, metricValue(after, "sorel_link_up" + link("hub")));
        EXPECT_EQ(metricValue(before, "sorel_link_disconnects_total" + link("cloud")),
                  metricValue(after, "sorel_link_disconnects_total" + link("cloud")))
            << "the cloud link stayed up";
        // The login, the device-list query and SYNC_INFO went out; their
        // answers and the switch reports came in.
        EXPECT_GE(metricValue(after, "sorel_hub_frames_sent_total"),
                  metricValue(before, "sorel_hub_frames_sent_total") + 3);
        EXPECT_GE(metricValue(after, "sorel_hub_frames_received_total"),
                  metricValue(before, "sorel_hub_frames_received_total") + 4);
        EXPECT_GT(metricValue(after, "sorel_state_changes_published_total"), changes);
        EXPECT_EQ(200, faults::health(gw).status);
        ASSERT_TRUE(gw.daemon->running());
        res.sample(gw.daemon->pid());
    }
    res.expectNoGrowth("hub drops");
}

TEST(FaultCycles, BrokerRestartsResubscribeReannounceAndLeakNothing)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("sub topic Many success,ready to work.") == 1; }, kWait));

    using faults::link;
    using faults::metric;
    ASSERT_TRUE(waitFor([&] { return faults::health(gw).status == 200; }, kWait)) << faults::health(gw).body;

    faults::Resources res;
    const int n = faults::cycles(5);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("broker restart " + std::to_string(i));
        const int subs = gw.daemon->countLog("sub topic Many success,ready to work.");
        const int lost = gw.daemon->countLog("onCloudDisConnect,reconnect in seconds.");
        const std::string before = faults::metrics(gw);
        gw.cloud.reset();
        gw.broker->stop();
        ASSERT_TRUE(waitFor(
            [&] { return gw.daemon->countLog("onCloudDisConnect,reconnect in seconds.") > lost; }, kWait));

        // Down: 503, naming the cloud, since when and why.
        HttpReply down = faults::health(gw);
        EXPECT_EQ(503, down.status) << down.body;
        Json::Value body;
        ASSERT_TRUE(EH::parseJson(down.body, body)) << down.body;
        EXPECT_EQ(Json::Value("cloud"), body["down"][0]) << down.body;
        EXPECT_EQ(1u, body["down"].size()) << down.body;
        EXPECT_FALSE(body["cloud"]["last_error"].asString().empty()) << down.body;
        EXPECT_FALSE(body["cloud"]["since"].asString().empty()) << down.body;
        EXPECT_EQ(0, metric(gw, "sorel_link_up" + link("cloud")));
        EXPECT_EQ(metricValue(before, "sorel_link_disconnects_total" + link("cloud")) + 1,
                  metric(gw, "sorel_link_disconnects_total" + link("cloud")));
        // A state change meanwhile cannot be published, and says so.
        const double failed = metric(gw, "sorel_state_changes_failed_total");
        ASSERT_TRUE(gw.hub->push("SWITCH", "11", Json::Value("OFF"))["ok"].asBool());
        ASSERT_TRUE(gw.hub->push("SWITCH", "11", Json::Value("ON"))["ok"].asBool());
        EXPECT_TRUE(waitFor([&] { return metric(gw, "sorel_state_changes_failed_total") > failed; }, kWait))
            << faults::metrics(gw);

        gw.hub->clearRequests();
        const size_t from = gw.broker->logText().size();
        gw.broker->start();
        faults::newWatcher(gw);
        ASSERT_TRUE(gw.cloud->connected());
        expectReannounced(gw, from, subs);
        ASSERT_TRUE(faults::stateChangeGetsThrough(gw)) << "no state change after reconnecting";
        // Up again: 200, and one more connection counted.
        EXPECT_TRUE(waitFor([&] { return faults::health(gw).status == 200; }, kWait)) << faults::health(gw).body;
        EXPECT_EQ(metricValue(before, "sorel_link_connects_total" + link("cloud")) + 1,
                  metric(gw, "sorel_link_connects_total" + link("cloud")));
        EXPECT_GT(metric(gw, "sorel_cloud_publishes_total"), metricValue(before, "sorel_cloud_publishes_total"));
        ASSERT_TRUE(gw.daemon->running());
        res.sample(gw.daemon->pid());
    }
    res.expectNoGrowth("broker restarts");
}

// The broker comes back without the gateway's account (a cloud-side
// provisioning fault) and turns it away; restarted with the account, it lets
// the daemon in again, which subscribes and announces itself as after any
// reconnection. The library's retries go on throughout.
TEST(FaultCycles, AccountRefusedThenAcceptedReconnectsAndAnnounces)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("sub topic Many success,ready to work.") == 1; }, kWait));
    const std::vector<std::pair<std::string, std::string>> without = {
        {Gateway::kWatcherUser, Gateway::kWatcherPassword}};
    const std::vector<std::pair<std::string, std::string>> with = {
        {kGatewayUser, kGatewayPassword}, {Gateway::kWatcherUser, Gateway::kWatcherPassword}};

    faults::Resources res;
    const int n = faults::cycles(3);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("refused then accepted " + std::to_string(i));
        const int subs = gw.daemon->countLog("sub topic Many success,ready to work.");
        gw.cloud.reset();
        gw.broker->stop();
        gw.broker->setUsers(without);
        size_t from = gw.broker->logText().size();
        gw.broker->start();
        // The daemon retries and is refused, more than once.
        ASSERT_TRUE(waitFor(
            [&] { return countOf(gw.broker->logText().substr(from), "not authorised") >= 2; }, 60000))
            << gw.broker->logText().substr(from);
        EXPECT_EQ(subs, gw.daemon->countLog("sub topic Many success,ready to work."));
        ASSERT_TRUE(gw.daemon->running());

        gw.broker->stop();
        gw.broker->setUsers(with);
        gw.hub->clearRequests();
        from = gw.broker->logText().size();
        gw.broker->start();
        faults::newWatcher(gw);
        ASSERT_TRUE(gw.cloud->connected());
        EXPECT_TRUE(gw.broker->waitForLog("u'" + std::string(kGatewayUser) + "'", 90000, from))
            << gw.broker->logText().substr(from);
        expectReannounced(gw, from, subs);
        ASSERT_TRUE(faults::stateChangeGetsThrough(gw)) << "no state change after the account was accepted";
        res.sample(gw.daemon->pid());
    }
    res.expectNoGrowth("account refused then accepted");
}

// A hub that takes the connection and never answers: the daemon logs in (it
// does not wait for the answer), asks for its devices once and then waits,
// on one connection, without flooding it. When the hung hub goes away and a
// working one takes the port, the daemon logs in there and synchronises.
TEST(FaultCycles, SilentHubThenWorkingHubOnTheSamePort)
{
    GatewayOptions o;
    o.hub.hubPort = freeLoopbackPort();
    const int port = o.hub.hubPort;
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_FALSE(gw.hub->waitForRequest("SYNC_INFO", kWait).isNull());

    faults::Resources res;
    const int n = faults::cycles(3);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("silent hub " + std::to_string(i));
        const int broken = gw.daemon->countLog("ccu client status:LINK_BROKEN");
        gw.hub.reset();
        ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("ccu client status:LINK_BROKEN") > broken; }, kWait));
        const int working = gw.daemon->countLog("ccu client status:WORKING");
        std::unique_ptr<SilentHub> silent(new SilentHub(port));
        ASSERT_TRUE(silent->listening()) << "port " << port << " taken";
        ASSERT_TRUE(waitFor([&] { return silent->received().find("\"opcode\":\"LC_LOGIN\"") != std::string::npos; },
                              kWait))
            << "the daemon did not try the hung hub";
        ASSERT_TRUE(waitFor(
            [&] { return silent->received().find("\"opcode\":\"GET_ZIGBEE_DEVS_HW_INFO\"") != std::string::npos; },
            kWait));
        // Its log is written behind it: the login's state lines first.
        ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("ccu client status:WORKING") > working; }, kWait));
        // Two of the daemon's receive time-outs (2 s each) go by, and nothing
        // shows them: a check that nothing happens needs this window. It ends
        // early at the first sign of a fault.
        const size_t bytes = silent->received().size();
        const int states = gw.daemon->countLog("ccu client status:");
        EXPECT_FALSE(waitFor(
            [&] {
                return silent->accepted() != 1 || silent->received().size() != bytes ||
                       gw.daemon->countLog("ccu client status:") != states;
            },
            4500));
        EXPECT_EQ(1, silent->accepted()) << "the daemon opened more connections";
        EXPECT_EQ(bytes, silent->received().size()) << "the daemon kept writing to a hub that never answers";
        EXPECT_EQ(states, gw.daemon->countLog("ccu client status:")) << "the link changed state";
        EXPECT_EQ(1, countOf(silent->received(), "\"opcode\":\"LC_LOGIN\""));
        ASSERT_TRUE(gw.daemon->running());
        res.sample(gw.daemon->pid());

        // The hung hub is restarted: a working one takes the port.
        silent.reset();
        HubSimOptions ho;
        ho.hubPort = port;
        gw.hub.reset(new HubSim(ho));
        ASSERT_TRUE(gw.hub->started()) << gw.hub->error();
        const int syncs = faults::handled(gw, "SYNC_INFO");
        expectResynchronised(gw, 1, syncs);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(faults::stateChangeGetsThrough(gw));
    }
    res.expectNoGrowth("silent hub");
}
