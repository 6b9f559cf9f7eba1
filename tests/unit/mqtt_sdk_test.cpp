// SR_MQTTSDK against a real mosquitto (and a peer that never acknowledges a
// subscription), all on loopback. SR_MQTTSDK is a process singleton: every
// case destroys its client at the end; ctest runs each case in a process of
// its own anyway.
#include "Broker.h"
#include "EH_Settings.h"
#include "FakeBroker.h"
#include "MqttWatcher.h"
#include "SR_MqttSdk.h"
#include "TempRoot.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>
#include <ace/Reactor.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kHubId = "0123";
const std::string kDevice = "SOREL-CCU:9:" + kHubId;
const std::string kUser = "Dev&sorelGateway&" + kDevice;
const std::string kPassword = "5b0e7d2c9a41f8e3d6b2c0a9e7f41d38";
const std::string kTopic = "v3/dev/sorelGateway/" + kDevice;
const std::string kWillTopic = kTopic + "/offline";
const std::string kWatcherUser = "watcher";
const std::string kWatcherPassword = "watcher-pw";

bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Collects every log record of the process (all threads).
class LogCapture : public ACE_Log_Msg_Backend
{
public:
    static LogCapture &instance()
    {
        static LogCapture *c = [] {
            auto *cap = new LogCapture();
            ACE_Log_Msg::msg_backend(cap);
            ACE_Log_Msg::instance()->set_flags(ACE_Log_Msg::CUSTOM);
            return cap;
        }();
        return *c;
    }
    int open(const ACE_TCHAR *) override { return 0; }
    int reset() override { return 0; }
    int close() override { return 0; }
    ssize_t log(ACE_Log_Record &rec) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_text += rec.msg_data();
        return 0;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text;
    }
    size_t size() { return text().size(); }
    bool contains(const std::string &s, size_t from = 0)
    {
        std::string t = text();
        return t.size() > from && t.find(s, from) != std::string::npos;
    }
    bool waitFor(const std::string &s, int timeoutMs, size_t from = 0)
    {
        return waitUntil([&] { return contains(s, from); }, timeoutMs);
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// Plays the adapter: subscribes to the command topic from onCloudConnect
// (on the thread that delivers the callback) and records everything.
class TestHandler : public SR_MQTTSDK::EH_SDKCallbackHandler
{
public:
    struct Received {
        std::string payload;
        std::string topic;
    };

    std::string subscribeTo = kTopic;
    int subscribeWaitMs = 2000;

    void onCloudConnect() override
    {
        int rc = 0;
        auto t0 = Clock::now();
        if (!subscribeTo.empty())
            rc = SR_MQTTSDK::GetInstance()->subTopic(subscribeTo, 0, subscribeWaitMs);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        std::lock_guard<std::mutex> g(m_mutex);
        m_subResults.push_back(rc);
        m_subMillis.push_back(static_cast<long>(ms));
        ++m_connects;
        m_cond.notify_all();
    }
    void onCloudDisConnect() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_disconnects;
        m_cond.notify_all();
    }
    void onCloudMsgRecv(std::string payload, std::string topicName) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_messages.push_back({payload, topicName});
        m_cond.notify_all();
    }

    bool waitConnects(int n, int timeoutMs) { return waitCount([&] { return m_connects >= n; }, timeoutMs); }
    bool waitDisconnects(int n, int timeoutMs) { return waitCount([&] { return m_disconnects >= n; }, timeoutMs); }
    bool waitMessages(size_t n, int timeoutMs) { return waitCount([&] { return m_messages.size() >= n; }, timeoutMs); }

    int connects()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_connects;
    }
    int disconnects()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_disconnects;
    }
    std::vector<int> subResults()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_subResults;
    }
    std::vector<long> subMillis()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_subMillis;
    }
    std::vector<Received> messages()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_messages;
    }

private:
    bool waitCount(const std::function<bool()> &pred, int timeoutMs)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_connects = 0;
    int m_disconnects = 0;
    std::vector<int> m_subResults;
    std::vector<long> m_subMillis;
    std::vector<Received> m_messages;
};

// Handlers outlive their case on purpose: the dispatcher may still be
// delivering a late event. Kept reachable until the process ends.
TestHandler *newHandler()
{
    static std::mutex m;
    static auto *kept = new std::vector<TestHandler *>();
    std::lock_guard<std::mutex> g(m);
    kept->push_back(new TestHandler());
    return kept->back();
}

Broker::Options accounts(bool tls = false)
{
    Broker::Options o;
    o.anonymous = false;
    o.users = {{kUser, kPassword}, {kWatcherUser, kWatcherPassword}};
    o.tls = tls;
    return o;
}

MqttWatcher::Options watcherAccount()
{
    MqttWatcher::Options o;
    o.username = kWatcherUser;
    o.password = kWatcherPassword;
    return o;
}

class MqttSdk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::instance();
        EH_Settings::set(EH_SettingsData());
        handler = newHandler();
        sdk = SR_MQTTSDK::GetInstance();
        sdk->setSdkCallbackHandler(handler);
    }
    void TearDown() override
    {
        sdk->destroy();
        sdk->setSdkCallbackHandler(nullptr);
    }

    int initFor(const std::string &addr, const std::string &password = kPassword)
    {
        return sdk->init(addr, "111", kUser, password, kWillTopic, kTopic + "/heartbeat", "0A1B2C3D4E5F");
    }

    TestHandler *handler = nullptr;
    SR_MQTTSDK *sdk = nullptr;
};

// ---------------------------------------------------------------------------
// Plain TCP: identity, subscription, messages both ways.

TEST_F(MqttSdk, PlainTcpWithAccountSubscribesToDownwardAndCarriesExactBytes)
{
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());

    // The default broker setting has no scheme: host and port only.
    ASSERT_EQ(0, initFor(broker.hostPort()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    // The handler's blocking subscription completed (it runs off the
    // library's thread).
    EXPECT_EQ(std::vector<int>{0}, handler->subResults());
    EXPECT_TRUE(sdk->isWorking());

    // The broker checked the account and logged id, user name and keep-alive.
    std::string log = broker.logText();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(as 111 \(p2, c1, k(\d+), u'([^']*)'\))"))) << log;
    int keepAlive = std::stoi(m[1]);
    EXPECT_GE(keepAlive, 60);
    EXPECT_LE(keepAlive, 179);
    EXPECT_EQ(kUser, m[2].str());
    EXPECT_TRUE(broker.waitForLog("111 0 " + kTopic + "/downward", 2000)) << "subscribed topic";

    // Only T + "/downward" is subscribed, not T.
    ASSERT_EQ(0, watcher.publish(kTopic, "not for the gateway"));
    const std::string withZero("{\"a\":\"x\0y\"}", 11);
    ASSERT_EQ(0, watcher.publish(kTopic + "/downward", withZero));
    // Delivered in order: had T been subscribed, its message came first.
    ASSERT_TRUE(handler->waitMessages(1, 5000));
    auto got = handler->messages();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(withZero, got[0].payload);
    EXPECT_EQ(11u, got[0].payload.size());
    EXPECT_EQ(kTopic + "/downward", got[0].topic);

    // Publishing: the payload's bytes, no terminator, not retained.
    const std::string payload = "{\"gw_id\":\"0A1B2C3D4E5F\"}\n";
    ASSERT_EQ(0, sdk->sendMsg(kTopic + "/devicestatechange", payload, 0));
    auto pub = watcher.waitFor(kTopic + "/devicestatechange", 1, 5000);
    ASSERT_EQ(1u, pub.size());
    EXPECT_EQ(payload, pub[0].payload);
    EXPECT_FALSE(pub[0].retained);
}

TEST_F(MqttSdk, WrongPasswordIsRefusedByTheBroker)
{
    Broker broker(accounts());
    size_t from = LogCapture::instance().size();
    ASSERT_EQ(0, initFor(broker.url(), "0000000000000000000000000000000f"));
    ASSERT_EQ(0, sdk->con(0, 3));
    EXPECT_TRUE(LogCapture::instance().waitFor("onConnectFailure", 8000, from));
    EXPECT_TRUE(broker.waitForLog("not authorised", 5000)) << broker.logText();
    EXPECT_EQ(0, handler->connects());
    EXPECT_FALSE(sdk->isWorking());
    EXPECT_EQ(-1, sdk->sendMsg(kTopic + "/online", "{}", 0));
}

// ---------------------------------------------------------------------------
// TLS: the broker's certificate must chain to the configured trust store.

TEST_F(MqttSdk, TlsVerifiesTheBrokerAgainstTheTrustStore)
{
    Broker broker(accounts(true));
    std::string otherDir = makeTempDir("sorel-otherca-");
    std::string otherCa = makeTestCa(otherDir, "other");

    struct Case {
        const char *name;
        std::string trustStore;
        bool connects;
    };
    const Case cases[] = {
        {"the broker's CA", broker.caFile(), true},
        {"an unrelated CA", otherCa, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EH_SettingsData s;
        s.cloudTrustStore = c.trustStore;
        EH_Settings::set(s);
        TestHandler *h = newHandler();
        sdk->setSdkCallbackHandler(h);
        size_t from = LogCapture::instance().size();
        ASSERT_EQ(0, initFor(broker.tlsUrl()));
        ASSERT_EQ(0, sdk->con(0, 3));
        EXPECT_TRUE(LogCapture::instance().contains("connect to broker use ssl.", from));
        if (c.connects) {
            ASSERT_TRUE(h->waitConnects(1, 10000));
            EXPECT_EQ(std::vector<int>{0}, h->subResults());
        } else {
            EXPECT_TRUE(LogCapture::instance().waitFor("onConnectFailure", 8000, from));
            EXPECT_EQ(0, h->connects());
        }
        sdk->destroy();
    }
    removeTree(otherDir);
}

// ---------------------------------------------------------------------------
// Last will: the broker publishes "offline" when the gateway dies.

// Runs in a child process started by the case below; skipped otherwise.
TEST(MqttSdkWillChild, ConnectsAndWaitsToBeKilled)
{
    const char *url = std::getenv("SOREL_WILL_CHILD_URL");
    if (!url)
        GTEST_SKIP() << "helper for MqttSdk.WillIsPublishedWhenTheGatewayDies";
    TestHandler *h = newHandler();
    SR_MQTTSDK *sdk = SR_MQTTSDK::GetInstance();
    sdk->setSdkCallbackHandler(h);
    ASSERT_EQ(0, sdk->init(url, "111", kUser, kPassword, kWillTopic, kTopic + "/heartbeat", "0A1B2C3D4E5F"));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(h->waitConnects(1, 10000));
    // The parent kills us once the broker has seen the connection.
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST_F(MqttSdk, WillIsPublishedWhenTheGatewayDies)
{
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), kWillTopic, watcherAccount());
    ASSERT_TRUE(watcher.connected());

    std::string out = broker.dir() + "/child.log";
    std::string envUrl = "SOREL_WILL_CHILD_URL=" + broker.url();
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=MqttSdkWillChild.*"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envs = {envUrl, "PATH=/usr/bin:/bin"};
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    bool seen = broker.waitForLog("u'" + kUser + "'", 15000);
    // Give the child's subscription a moment to be logged too.
    broker.waitForLog(kTopic + "/downward", 5000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(seen) << broker.logText();

    auto will = watcher.waitFor(kWillTopic, 1, 10000);
    ASSERT_EQ(1u, will.size()) << broker.logText();
    EXPECT_EQ("offline", will[0].payload);
    EXPECT_FALSE(will[0].retained);
}

// ---------------------------------------------------------------------------
// Reconnection: the library reconnects by itself, the handler subscribes
// again, and nothing is handed over while the link is down.

TEST_F(MqttSdk, ReconnectsAfterBrokerRestartAndSubscribesAgain)
{
    Broker broker(accounts());
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));

    broker.stop();
    ASSERT_TRUE(handler->waitDisconnects(1, 10000));
    EXPECT_FALSE(sdk->isWorking());
    size_t from = LogCapture::instance().size();
    EXPECT_EQ(-1, sdk->sendMsg(kTopic + "/online", "{\"lost\":1}", 0));
    EXPECT_EQ(-1, sdk->subTopic(kTopic, 0, 100));
    EXPECT_TRUE(LogCapture::instance().contains("No Connection build to MQ Server.", from));

    broker.start();
    ASSERT_TRUE(handler->waitConnects(2, 20000));
    EXPECT_EQ((std::vector<int>{0, 0}), handler->subResults());

    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    ASSERT_EQ(0, watcher.publish(kTopic + "/downward", "after restart"));
    ASSERT_TRUE(handler->waitMessages(1, 5000));
    EXPECT_EQ("after restart", handler->messages()[0].payload);

    // What was refused while down never reaches the broker.
    ASSERT_EQ(0, sdk->sendMsg(kTopic + "/online", "{\"back\":1}", 0));
    auto online = watcher.waitFor(kTopic + "/online", 1, 5000);
    ASSERT_EQ(1u, online.size());
    EXPECT_EQ("{\"back\":1}", online[0].payload);
}

TEST_F(MqttSdk, NothingIsSentOrSubscribedBeforeTheFirstConnection)
{
    Broker broker;
    MqttWatcher watcher(broker.url(), "#");
    ASSERT_TRUE(watcher.connected());
    ASSERT_EQ(0, initFor(broker.url()));
    size_t from = LogCapture::instance().size();
    EXPECT_EQ(-1, sdk->sendMsg(kTopic + "/online", "{}", 0));
    EXPECT_EQ(-1, sdk->subTopic(kTopic, 0, 100));
    EXPECT_TRUE(LogCapture::instance().contains("No Connection build to MQ Server.", from));
    // The anonymous watcher's own round trip shows the broker works.
    ASSERT_EQ(0, watcher.publish("probe", "p"));
    ASSERT_EQ(1u, watcher.waitFor("probe", 1, 5000).size());
    EXPECT_TRUE(watcher.messagesOn(kTopic + "/online").empty());
}

// ---------------------------------------------------------------------------
// A subscription that is never acknowledged.

TEST_F(MqttSdk, UnacknowledgedSubscriptionFailsAfterTheWait)
{
    FakeBroker fake;
    ASSERT_EQ(0, initFor(fake.url()));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    auto rc = handler->subResults();
    ASSERT_EQ(1u, rc.size());
    EXPECT_NE(0, rc[0]);
    long ms = handler->subMillis()[0];
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 6000);
    auto types = fake.packetTypes();
    EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 8)) << "a SUBSCRIBE was sent";
}

// ---------------------------------------------------------------------------
// Re-creating the client.

TEST_F(MqttSdk, ReinitNeedsDestroyAndKeepsOrReplacesTheAddress)
{
    Broker first;
    Broker second;

    sdk->setSdkCallbackHandler(nullptr);
    EXPECT_EQ(-1, initFor(first.url()));
    sdk->setSdkCallbackHandler(handler);
    EXPECT_EQ(-1, sdk->con(1, 3)) << "no client yet";

    ASSERT_EQ(0, initFor(first.url()));
    size_t from = LogCapture::instance().size();
    EXPECT_EQ(-1, sdk->reinit(second.url()));
    EXPECT_TRUE(LogCapture::instance().contains("MQTTAsync handle not NULL.", from));
    // The existing client is untouched: it still goes to the first broker.
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    EXPECT_TRUE(first.waitForLog("as 111", 2000));

    // Empty address: the previous one is kept.
    sdk->destroy();
    EXPECT_FALSE(sdk->isWorking());
    size_t firstLog = first.logText().size();
    ASSERT_EQ(0, sdk->reinit(""));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(2, 10000));
    EXPECT_TRUE(first.waitForLog("as 111", 2000, firstLog));

    // A new address replaces it.
    sdk->destroy();
    ASSERT_EQ(0, sdk->reinit(second.url()));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(3, 10000));
    EXPECT_TRUE(second.waitForLog("as 111", 2000));
    EXPECT_EQ(0, sdk->discon());
    EXPECT_FALSE(sdk->isWorking());
}

TEST_F(MqttSdk, ReconTimerRecreatesAndReconnects)
{
    Broker broker;
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));

    size_t from = LogCapture::instance().size();
    sdk->recon(1);
    EXPECT_TRUE(LogCapture::instance().contains("set recon timer:", from));
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (handler->connects() < 2 && Clock::now() < deadline) {
        ACE_Time_Value slice(0, 50 * 1000);
        ACE_Reactor::instance()->handle_events(slice);
    }
    EXPECT_EQ(2, handler->connects());
    EXPECT_TRUE(LogCapture::instance().contains("MQTTAsync_destroy  client:0x", from));
    EXPECT_TRUE(LogCapture::instance().contains("connect to broker use tcp.", from));
}

// ---------------------------------------------------------------------------
// Publishing from other threads while the debug port re-creates the client.

TEST_F(MqttSdk, PublishingSurvivesConcurrentDestroyAndReinit)
{
    Broker broker;
    handler->subscribeTo.clear();
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> publishers;
    for (int t = 0; t < 3; ++t)
        publishers.emplace_back([&] {
            while (!stop) {
                int rc = sdk->sendMsg(kTopic + "/devicestatechange", "{\"n\":1}\n", 0);
                EXPECT_TRUE(rc == 0 || rc == -1);
                if (rc == 0)
                    ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sdk->discon();
        sdk->destroy();
        ASSERT_EQ(0, sdk->reinit(""));
        ASSERT_EQ(0, sdk->con(1, 3));
        ASSERT_TRUE(handler->waitConnects(round + 2, 10000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto &t : publishers)
        t.join();
    EXPECT_GT(sent.load(), 0);
}

} // namespace
