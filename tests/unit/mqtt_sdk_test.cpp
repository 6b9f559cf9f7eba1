// SR_MQTTSDK against a real mosquitto (and a peer that never acknowledges a
// subscription), all on loopback. SR_MQTTSDK is a process singleton: every
// case destroys its client at the end; ctest runs each case in a process of
// its own anyway.
#include "WaitFor.h"
#include "HostKit.h"
#include "Broker.h"
#include "FakeClock.h"
#include "FakeBroker.h"
#include "MqttWire.h"
#include "StallPeer.h"
#include "MqttWatcher.h"
#include "SR_MqttSdk.h"
#include "LSC_Logger.h"
#include "EH_Limits.h"
#include "TempRoot.h"
#include "TestTime.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>
#include <ace/Reactor.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <sstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>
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

// The client subscribes, beats and logs as its program tells it. Two sets
// of options the cases give it: commands on one topic below the base, and
// two topics with a heartbeat and other levels (as the two programs do).
SR_MqttOptions downwardOptions()
{
    SR_MqttOptions o;
    o.subscriptions = {{"/downward", -1}};
    return o;
}

SR_MqttOptions twoTopicOptions()
{
    SR_MqttOptions o;
    o.subscriptions = {{"/publishstate", 0}, {"/commands", 0}};
    o.heartbeat = true;
    o.initLevel = LM_ERROR;
    o.connectOptionsLevel = LM_INFO;
    o.sendTrace = [](int connected, int payloadLength, int qos) {
        LOGI("客户机当前连接服务器状态 :%d.\n", connected);
        LOGI("mqtt send payload len:%d, QOS:%d.\n", payloadLength, qos);
    };
    return o;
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
        return ::waitFor([&] { return contains(s, from); }, timeoutMs);
    }
    // The lines from byte offset `from` on, each as "<level tag><text after
    // the prefix>" (the variable part of the prefix removed), for lines that
    // contain `needle`.
    std::vector<std::string> linesWith(const std::string &needle, size_t from = 0)
    {
        std::string t = text();
        std::vector<std::string> out;
        size_t pos = std::min(from, t.size());
        while (pos < t.size()) {
            size_t end = t.find('\n', pos);
            if (end == std::string::npos)
                end = t.size();
            std::string line = t.substr(pos, end - pos);
            pos = end + 1;
            if (line.find(needle) == std::string::npos)
                continue;
            size_t mark = line.find("# ");
            out.push_back(line.size() < 8 || mark == std::string::npos ? line
                                                                       : line.substr(0, 8) + line.substr(mark + 2));
        }
        return out;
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
        handler = newHandler();
        sdk = SR_MQTTSDK::GetInstance();
        sdk->setSettings(SR_MqttSettings());
        sdk->setOptions(downwardOptions());
        sdk->setSdkCallbackHandler(handler);
    }
    void TearDown() override
    {
        sdk->destroy();
        sdk->setSdkCallbackHandler(nullptr);
        SR_MQTTSDK::setPublishLimits(SR_MQTTSDK::kDefaultMaxInFlight, SR_MQTTSDK::kDefaultPublishWaitMs);
        SR_MQTTSDK::setEventQueueLimit(SR_MQTTSDK::kDefaultMaxQueuedEvents);
    }

    int initFor(const std::string &addr, const std::string &password = kPassword)
    {
        return sdk->init(addr, "111", kUser, password, kWillTopic, kTopic + "/heartbeat", "0A1B2C3D4E5F");
    }

    // A fresh handler that subscribes to nothing, connected to addr.
    ::testing::AssertionResult connectFresh(const std::string &addr)
    {
        TestHandler *h = newHandler();
        h->subscribeTo.clear();
        sdk->setSdkCallbackHandler(h);
        if (initFor(addr) != 0 || sdk->con(0, 3) != 0)
            return ::testing::AssertionFailure() << "no client for " << addr;
        if (!h->waitConnects(1, 10000))
            return ::testing::AssertionFailure() << "not connected to " << addr;
        return ::testing::AssertionSuccess();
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
    const std::string missing = otherDir + "/none.pem";

    // The library's other name for the same scheme needs the same options.
    std::string mqtts = broker.tlsUrl();
    mqtts.replace(0, mqtts.find("://"), "mqtts");
    struct Case {
        const char *name;
        std::string url;
        std::string trustStore;
        bool connects;
        // Logged by con before the attempt, and by the failure after the
        // fixed line.
        std::string startError, reason;
    };
    const Case cases[] = {
        {"the broker's CA", broker.tlsUrl(), broker.caFile(), true, "", ""},
        {"an unrelated CA", broker.tlsUrl(), otherCa, false, "",
         "TLS: certificate verify failed (tls_post_process_server_certificate); alert to the broker: unknown CA."},
        {"a missing trust store", broker.tlsUrl(), missing, false,
         "ERROR   cannot read the cloud trust store " + missing + ": No such file or directory.", "TLS: "},
        {"mqtts:// with the broker's CA", mqtts, broker.caFile(), true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SR_MqttSettings s;
        s.trustStore = c.trustStore;
        sdk->setSettings(s);
        TestHandler *h = newHandler();
        sdk->setSdkCallbackHandler(h);
        LogCapture &log = LogCapture::instance();
        size_t from = log.size();
        ASSERT_EQ(0, initFor(c.url));
        ASSERT_EQ(0, sdk->con(0, 3));
        EXPECT_TRUE(log.contains("connect to broker use ssl.", from));
        if (c.connects) {
            ASSERT_TRUE(h->waitConnects(1, 10000));
            EXPECT_EQ(std::vector<int>{0}, h->subResults());
        } else {
            const std::string why = "connect to broker " + broker.tlsUrl() + " failed: MQTTASYNC_FAILURE (-1, Failure), ";
            EXPECT_TRUE(log.waitFor("onConnectFailure", 8000, from));
            ASSERT_TRUE(log.waitFor(why, 8000, from)) << log.text().substr(from);
            std::vector<std::string> lines = log.linesWith(why, from);
            ASSERT_EQ(1u, lines.size());
            EXPECT_NE(std::string::npos, lines[0].find(c.reason)) << lines[0];
            EXPECT_EQ(0, h->connects());
        }
        if (!c.startError.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.startError}, log.linesWith("cannot read", from));
        }
        sdk->destroy();
    }
    removeTree(otherDir);
}

// ---------------------------------------------------------------------------
// Mutual TLS: a broker that asks for the gateway's certificate lets in only
// one signed by its CA and still valid; every refusal says why, after the
// fixed line.

TEST_F(MqttSdk, ClientCertificateIsShownToABrokerThatAsksForOne)
{
    Broker::Options bo = accounts(true);
    bo.requireClientCert = true;
    Broker broker(bo);
    std::string dir = makeTempDir("sorel-clientcert-");
    const std::string passphrase = "pass-Zq81";
    TestClientCert encrypted;
    encrypted.passphrase = passphrase;
    TestClientCert expired;
    expired.expired = true;
    // The broker's CA signs the gateway's certificates; another CA signs a
    // foreign one.
    for (const char *f : {"ca.pem", "ca.key"})
        ASSERT_EQ(0, runQuiet({"/bin/cp", broker.dir() + "/" + f, dir + "/" + f}));
    const auto good = makeTestClientCert(dir, "ca", "good", encrypted);
    const auto old = makeTestClientCert(dir, "ca", "old", expired);
    makeTestCa(dir, "other");
    const auto foreign = makeTestClientCert(dir, "other", "foreign");

    struct Case {
        const char *name;
        std::string cert, key, passphrase;
        bool connects;
        // Logged by con before the attempt (empty: nothing).
        std::string startError;
        // What the failure line says of TLS (a pattern). The broker's alert
        // is lost when its reset overtakes it; the line then says that the
        // broker ended the connection after the handshake.
        std::string tlsReason;
    };
    const std::string ended = "|the broker ended the connection after the TLS handshake";
    const Case cases[] = {
        {"signed by the broker's CA, encrypted key", good.first, good.second, passphrase, true, "", ""},
        {"none", "", "", "", false, "",
         "(alert from the broker: unknown" + ended +
             ") \\(no client certificate is configured; the broker may require one\\)"},
        {"signed by another CA", foreign.first, foreign.second, "", false, "",
         "(alert from the broker: unknown CA" + ended + ")"},
        {"expired", old.first, old.second, "", false,
         "ERROR   the cloud client certificate " + old.first + " expired on 2020-02-01 00:00:00 UTC.",
         "(alert from the broker: certificate expired" + ended + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SR_MqttSettings s;
        s.trustStore = broker.caFile();
        s.clientCert = c.cert;
        s.clientKey = c.key;
        s.clientKeyPassword = c.passphrase;
        sdk->setSettings(s);
        TestHandler *h = newHandler();
        sdk->setSdkCallbackHandler(h);
        LogCapture &log = LogCapture::instance();
        size_t from = log.size();
        ASSERT_EQ(0, initFor(broker.tlsUrl()));
        ASSERT_EQ(0, sdk->con(0, 3));
        if (c.connects) {
            ASSERT_TRUE(h->waitConnects(1, 10000)) << log.text().substr(from);
            EXPECT_EQ(std::vector<int>{0}, h->subResults());
            EXPECT_TRUE(log.linesWith("ERROR", from).empty()) << log.text().substr(from);
        } else {
            // The fixed line, then the one that says why: the address, the
            // library's code by name, its message and the broker's alert.
            const std::string why = "connect to broker " + broker.tlsUrl() + " failed: MQTTASYNC_FAILURE (-1, Failure), ";
            ASSERT_TRUE(log.waitFor(why, 8000, from)) << log.text().substr(from);
            std::vector<std::string> lines = log.linesWith("onConnectFailure", from);
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ("WARNING onConnectFailure, return: -1", lines[0]);
            EXPECT_LT(log.text().find("onConnectFailure, return: -1", from), log.text().find(why, from));
            lines = log.linesWith(why, from);
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(0u, lines[0].find("WARNING "));
            EXPECT_TRUE(std::regex_search(lines[0], std::regex("TLS: " + c.tlsReason + "\\.$"))) << lines[0];
            EXPECT_EQ(0, h->connects());
        }
        if (!c.startError.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.startError}, log.linesWith(" expired on ", from));
        }
        sdk->destroy();
    }
    EXPECT_FALSE(LogCapture::instance().contains(passphrase)) << "the key's passphrase was logged";
    removeTree(dir);
}

// A broker that cannot be reached: after each fixed line, the line that
// says why, but for the same failure again only once a minute, with the
// count; the minute is the client's clock, a fake one here.
TEST_F(MqttSdk, RepeatedConnectFailuresAreLoggedOnceAMinuteWithACount)
{
    FakeClock clock;
    sdk->setClock(&clock);
    const int port = freeLoopbackPort();
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    LogCapture &log = LogCapture::instance();
    const size_t from = log.size();
    ASSERT_EQ(0, initFor(url));
    const std::string why = "connect to broker " + url + " failed: MQTTASYNC_FAILURE (-1, Failure), ";
    auto attempt = [&](size_t n) {
        EXPECT_EQ(0, sdk->con(0, 2));
        return ::waitFor([&] { return log.linesWith("onConnectFailure, return: ", from).size() == n; }, 8000);
    };
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(attempt(n));
        clock.advance(20000);
    }
    // 0 s: logged; 20 s, 40 s: held back.
    std::vector<std::string> lines = log.linesWith(why, from);
    ASSERT_EQ(1u, lines.size()) << log.text().substr(from);
    EXPECT_EQ("WARNING " + why + "TCP/TLS connect failure.", lines[0]);
    // 60 s: the three since the first line.
    ASSERT_TRUE(attempt(4));
    ASSERT_TRUE(::waitFor([&] { return log.linesWith(why, from).size() == 2; }, 2000)) << log.text().substr(from);
    EXPECT_NE(std::string::npos, log.linesWith(why, from)[1].find("failure (3 times in 60 s).")) << log.text().substr(from);
    sdk->destroy();
    sdk->setClock(nullptr);
}

// What con says, before the first attempt, of TLS files it cannot use: one
// ERROR line each, naming the file and why; never the passphrase.
TEST(MqttTlsFiles, EachUnusableFileIsNamedWithItsReason)
{
    std::string dir = makeTempDir("sorel-tlsfiles-");
    const std::string ca = makeTestCa(dir, "ca");
    TestClientCert locked;
    locked.passphrase = "right-Pw7";
    const auto plain = makeTestClientCert(dir, "ca", "plain");
    const auto enc = makeTestClientCert(dir, "ca", "enc", locked);
    const auto other = makeTestClientCert(dir, "ca", "other");
    const std::string missing = dir + "/missing.pem";
    // The certificate and its key in one file: the key setting may be empty.
    const std::string both = dir + "/both.pem";
    ASSERT_EQ(0, runQuiet({"/bin/sh", "-c", "cat " + plain.first + " " + plain.second + " > " + both}));

    struct Case {
        const char *name;
        std::string trustStore, cert, key, passphrase;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"all readable", ca, plain.first, plain.second, "", {}},
        {"no client certificate", ca, "", "", "", {}},
        {"key in the certificate's file", ca, both, "", "", {}},
        {"encrypted key with its passphrase", ca, enc.first, enc.second, "right-Pw7", {}},
        {"missing trust store", missing, "", "", "",
         {"cannot read the cloud trust store " + missing + ": No such file or directory"}},
        {"trust store without a certificate", plain.second, "", "", "",
         {"the cloud trust store " + plain.second + " holds no PEM certificate"}},
        {"missing certificate and key", ca, missing, missing, "",
         {"cannot read the cloud client certificate " + missing + ": No such file or directory",
          "cannot read the cloud client key " + missing + ": No such file or directory"}},
        {"a key without a certificate", ca, "", plain.second, "",
         {"the cloud client key " + plain.second +
          " is set without a client certificate (cloud_client_cert): no certificate is shown"}},
        {"encrypted key, no passphrase", ca, enc.first, enc.second, "",
         {"the cloud client key " + enc.second + " is encrypted and no passphrase is set (cloud_client_key_password)"}},
        {"encrypted key, wrong passphrase", ca, enc.first, enc.second, "wrong-Pw0",
         {"the cloud client key " + enc.second + " does not open with the configured passphrase"}},
        {"a certificate as the key", ca, plain.first, plain.first, "",
         {"the cloud client key " + plain.first + " holds no PEM private key"}},
        {"another certificate's key", ca, plain.first, other.second, "",
         {"the cloud client key " + other.second + " does not belong to the certificate " + plain.first}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SR_MqttSettings s;
        s.trustStore = c.trustStore;
        s.clientCert = c.cert;
        s.clientKey = c.key;
        s.clientKeyPassword = c.passphrase;
        EXPECT_EQ(c.problems, SR_MqttTlsFileProblems(s));
    }
    removeTree(dir);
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
    sdk->setOptions(downwardOptions());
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
    // This program again, as the child; through the emulator the daemons
    // run under, where there is one (a cross build's tests).
    std::vector<std::string> args;
    if (const char *emu = std::getenv("SOREL_TEST_EMULATOR")) {
        std::istringstream words(emu);
        for (std::string w; words >> w;)
            args.push_back(w);
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    args.push_back(std::string(self, static_cast<size_t>(n)));
    args.push_back("--gtest_filter=MqttSdkWillChild.*");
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
        ::execvpe(argv[0], argv.data(), envp.data());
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

// The client's owner releases the library's handle with it: an object
// deleted while connected leaves no connection and no link state behind.
TEST_F(MqttSdk, DeletingTheObjectReleasesItsClient)
{
    Broker broker(accounts());
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    ASSERT_TRUE(sdk->isWorking());

    size_t from = LogCapture::instance().size();
    delete sdk;
    EXPECT_TRUE(LogCapture::instance().contains("MQTTAsync_destroy  client:0x", from));
    EXPECT_TRUE(broker.waitForLog("Client 111 ", 5000)) << broker.logText();
    sdk = SR_MQTTSDK::GetInstance();
    sdk->setSdkCallbackHandler(handler);
    EXPECT_FALSE(sdk->isWorking());
    EXPECT_EQ(-1, sdk->sendMsg(kTopic + "/online", "{}", 0));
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
                if (sdk->sendMsg(kTopic + "/devicestatechange", "{\"n\":1}\n", 0) == 0)
                    ++sent;
                // A steady stream rather than a flood: the load's shape.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // Each client in turn takes publishes before it is torn down, the last
    // one included: publishing goes on across every re-creation.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("client " + std::to_string(round + 1));
        const int before = sent.load();
        EXPECT_TRUE(waitFor([&] { return sent.load() >= before + 20; }, 10000)) << sent.load() - before;
        if (round == 4)
            break;
        sdk->discon();
        sdk->destroy();
        ASSERT_EQ(0, sdk->reinit(""));
        ASSERT_EQ(0, sdk->con(1, 3));
        ASSERT_TRUE(handler->waitConnects(round + 2, 10000));
    }
    stop = true;
    for (auto &t : publishers)
        t.join();
}

// ---------------------------------------------------------------------------
// The alternate edition's profile: two command topics, a heartbeat on the
// heartbeat topic, other log levels.


// A peer that accepts every CONNECT and answers every SUBSCRIBE with the
// granted codes it was given, one per topic of the request (0 for topics
// past the list), as a broker with an access list would. One connection at
// a time.
class SubackPeer
{
public:
    explicit SubackPeer(std::vector<unsigned char> codes) : m_codes(std::move(codes))
    {
        int port = 0;
        m_listenFd = listenOnLoopback(0, 4, &port);
        if (m_listenFd < 0)
            throw std::runtime_error("SubackPeer: bind/listen failed");
        m_port = port;
        m_thread = std::thread([this] { run(); });
    }
    ~SubackPeer()
    {
        m_stop = true;
        int fd = m_connFd.exchange(-1);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        if (fd >= 0)
            ::close(fd);
        ::close(m_listenFd);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    // The topics of every SUBSCRIBE, in order.
    std::vector<std::string> topics()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_topics;
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd p{m_listenFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int old = m_connFd.exchange(fd);
            if (old >= 0)
                ::close(old);
            if (m_stop)
                break;
            serve(fd);
        }
    }
    void serve(int fd)
    {
        int type;
        std::string body;
        if (!readPacket(fd, type, body) || type != 1)
            return;
        sendAll(fd, std::string("\x20\x02\x00\x00", 4));
        while (readPacket(fd, type, body)) {
            if (type == 12) { // PINGREQ
                sendAll(fd, std::string("\xD0\x00", 2));
                continue;
            }
            if (type != 8 || body.size() < 2)
                continue;
            // SUBSCRIBE: packet id, then (length, topic, options) per topic.
            std::vector<std::string> topics;
            size_t pos = 2;
            while (pos + 2 <= body.size()) {
                size_t n = (static_cast<unsigned char>(body[pos]) << 8) | static_cast<unsigned char>(body[pos + 1]);
                topics.push_back(body.substr(pos + 2, n));
                pos += 2 + n + 1;
            }
            std::string suback;
            suback += '\x90';
            suback += static_cast<char>(2 + topics.size());
            suback += body.substr(0, 2);
            for (size_t i = 0; i < topics.size(); ++i)
                suback += static_cast<char>(i < m_codes.size() ? m_codes[i] : 0);
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_topics.insert(m_topics.end(), topics.begin(), topics.end());
            }
            sendAll(fd, suback);
        }
    }

    std::vector<unsigned char> m_codes;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connFd{-1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_topics;
};

const std::string kGwId = "0A1B2C3D4E5F";

std::string heartbeatOf(const std::string &gwId)
{
    return "{\"gw_id\":\"" + gwId + "\"}\n";
}

long msBetween(Clock::time_point from, Clock::time_point to)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

class MqttSdkAlternate : public MqttSdk
{
protected:
    void SetUp() override
    {
        MqttSdk::SetUp();
        sdk->setOptions(twoTopicOptions());
    }
    void TearDown() override
    {
        MqttSdk::TearDown();
        // Cases of the main profile may follow in this process.
        sdk->setOptions(downwardOptions());
    }

    int initAs(const std::string &addr, const std::string &clientId, const std::string &heartbeatTopic,
               const std::string &gwId)
    {
        return sdk->init(addr, clientId, kUser, kPassword, kWillTopic, heartbeatTopic, gwId);
    }

    void setHeartbeatInterval(int seconds)
    {
        SR_MqttSettings s;
        s.heartbeatInterval = seconds;
        sdk->setSettings(s);
    }
};

TEST_F(MqttSdkAlternate, SubscribesToPublishstateAndCommandsInsteadOfDownward)
{
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    ASSERT_EQ(0, initFor(broker.url()));
    size_t from = LogCapture::instance().size();
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    EXPECT_EQ(std::vector<int>{0}, handler->subResults());
    EXPECT_TRUE(broker.waitForLog("111 0 " + kTopic + "/publishstate", 2000)) << broker.logText();
    EXPECT_TRUE(broker.waitForLog("111 0 " + kTopic + "/commands", 2000)) << broker.logText();
    EXPECT_EQ((std::vector<std::string>{"INFO    test:" + kTopic + "/publishstate 0",
                                        "INFO    test:" + kTopic + "/commands 0"}),
              LogCapture::instance().linesWith("test:", from));

    // Delivered in order: had "/downward" been subscribed, it came first.
    ASSERT_EQ(0, watcher.publish(kTopic + "/downward", "not for this edition"));
    ASSERT_EQ(0, watcher.publish(kTopic + "/publishstate", "{\"q\":1}"));
    ASSERT_EQ(0, watcher.publish(kTopic + "/commands", "{\"c\":2}"));
    ASSERT_TRUE(handler->waitMessages(2, 5000));
    auto got = handler->messages();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(kTopic + "/publishstate", got[0].topic);
    EXPECT_EQ("{\"q\":1}", got[0].payload);
    EXPECT_EQ(kTopic + "/commands", got[1].topic);
    EXPECT_EQ("{\"c\":2}", got[1].payload);
}

// A topic the broker refuses (granted code 0x80) fails the subscription,
// whichever of the two it is. The main profile's single topic is checked
// too: there the library reports the refusal through another callback.
TEST_F(MqttSdkAlternate, RefusedTopicFailsTheSubscription)
{
    struct Case {
        const char *name;
        SR_MqttOptions options;
        std::vector<unsigned char> codes;
        bool succeeds;
    };
    const Case cases[] = {
        {"both granted", twoTopicOptions(), {0x00, 0x00}, true},
        {"publishstate refused", twoTopicOptions(), {0x80, 0x00}, false},
        {"commands refused", twoTopicOptions(), {0x00, 0x80}, false},
        {"both refused", twoTopicOptions(), {0x80, 0x80}, false},
        {"main profile, downward refused", downwardOptions(), {0x80}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubackPeer peer(c.codes);
        sdk->setOptions(c.options);
        TestHandler *h = newHandler();
        sdk->setSdkCallbackHandler(h);
        ASSERT_EQ(0, initFor(peer.url()));
        ASSERT_EQ(0, sdk->con(0, 3));
        ASSERT_TRUE(h->waitConnects(1, 10000));
        auto rc = h->subResults();
        ASSERT_EQ(1u, rc.size());
        if (c.succeeds)
            EXPECT_EQ(0, rc[0]);
        else
            EXPECT_NE(0, rc[0]);
        // Answered, not timed out.
        EXPECT_LT(h->subMillis()[0], 1500);
        EXPECT_EQ(c.codes.size(), peer.topics().size());
        sdk->destroy();
    }
}

TEST_F(MqttSdkAlternate, HeartbeatCarriesTheGatewayIdEveryInterval)
{
    setHeartbeatInterval(2);
    Broker broker;
    const std::string hbTopic = kTopic + "/heartbeat";
    ASSERT_EQ(0, initAs(broker.url(), "111", hbTopic, kGwId));
    size_t from = LogCapture::instance().size();
    auto started = Clock::now();
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));

    // Not at once: the first one comes an interval after the connect (its
    // line is written as it is sent, and seen here a little later).
    ASSERT_TRUE(LogCapture::instance().waitFor("heartbeat topic:", scaledMs(5000), from));
    const long firstMs = msBetween(started, Clock::now());
    EXPECT_GE(firstMs, 2000);
    EXPECT_LT(firstMs, scaledMs(3000));
    auto logged = LogCapture::instance().linesWith("heartbeat topic:", from);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ("DEBUG   heartbeat topic:" + hbTopic + " payload:{\"gw_id\":\"" + kGwId + "\"}", logged[0]);

    // Watched only now: a second client of the library in this process
    // would have delayed the gateway's connection.
    MqttWatcher watcher(broker.url(), "v3/#");
    ASSERT_TRUE(watcher.connected());
    auto beats = watcher.waitFor(hbTopic, 2, 8000);
    ASSERT_EQ(2u, beats.size());
    for (const auto &b : beats) {
        EXPECT_EQ(heartbeatOf(kGwId), b.payload);
        EXPECT_FALSE(b.retained);
    }
    // An interval apart: a second heartbeat would beat in between.
    EXPECT_GE(msBetween(beats[0].at, beats[1].at), 1000);
}

// However often con is called, and across a re-initialisation with a new
// identity, one heartbeat runs: one message per interval, with the identity
// of the client that exists now.
TEST_F(MqttSdkAlternate, OneHeartbeatFollowsRepeatedConAndReinitialisation)
{
    setHeartbeatInterval(1);
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    const std::string oldTopic = kTopic + "/heartbeat";
    const std::string newTopic = kTopic + "-2/heartbeat";
    const std::string newGwId = "F5E4D3C2B1A0";
    // One beat a second: four beats of one heartbeat span three seconds, less
    // only what the first was late; four of two heartbeats span less than two.
    const size_t beatsLooked = 4;
    const long shortestSpanMs = 2000;

    ASSERT_EQ(0, initAs(broker.url(), "111", oldTopic, kGwId));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    // As the debug port does: con again on the live client. Spaced on
    // purpose, not waiting for anything: a heartbeat started by each con
    // would beat out of step with the first.
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(0, sdk->con(1, 3));
    }
    watcher.clear();
    auto oldBeats = watcher.waitFor(oldTopic, beatsLooked, 6000);
    ASSERT_EQ(beatsLooked, oldBeats.size());
    EXPECT_GE(msBetween(oldBeats.front().at, oldBeats.back().at), shortestSpanMs);
    for (const auto &b : oldBeats)
        EXPECT_EQ(heartbeatOf(kGwId), b.payload);

    // The program's re-initialisation with a new identity.
    int connects = handler->connects();
    ASSERT_EQ(0, sdk->destroy());
    ASSERT_EQ(0, initAs(broker.url(), "222", newTopic, newGwId));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(connects + 1, 10000));
    EXPECT_TRUE(broker.waitForLog("as 222", 2000)) << broker.logText();
    EXPECT_EQ(0, handler->subResults().back());
    // What the old client had on its way is in once a message sent after it
    // is: the broker passes them on in order.
    const std::string mark = kTopic + "-2/mark";
    ASSERT_EQ(0, sdk->sendMsg(mark, "{}", 0));
    ASSERT_EQ(1u, watcher.waitFor(mark, 1, 5000).size());
    watcher.clear();
    auto beats = watcher.waitFor(newTopic, beatsLooked, 6000);
    ASSERT_EQ(beatsLooked, beats.size());
    EXPECT_GE(msBetween(beats.front().at, beats.back().at), shortestSpanMs);
    for (const auto &b : beats)
        EXPECT_EQ(heartbeatOf(newGwId), b.payload);
    // Over the same seconds, a heartbeat left with the old identity would
    // have beaten too.
    EXPECT_TRUE(watcher.messagesOn(oldTopic).empty()) << "nothing more for the old identity";
}

// init on a live client (no destroy first) replaces it: the old one is
// destroyed, and the tokens it left waiting do not swallow the new client's
// answers.
TEST_F(MqttSdkAlternate, InitOnALiveClientReplacesIt)
{
    FakeBroker fake;
    Broker broker(accounts());
    handler->subscribeWaitMs = 300;
    ASSERT_EQ(0, initAs(fake.url(), "111", kTopic + "/heartbeat", kGwId));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    ASSERT_NE(0, handler->subResults()[0]) << "the fake never acknowledges";

    handler->subscribeWaitMs = 2000;
    size_t from = LogCapture::instance().size();
    ASSERT_EQ(0, initAs(broker.url(), "222", kTopic + "/heartbeat", kGwId));
    EXPECT_TRUE(LogCapture::instance().contains("MQTTAsync_destroy  client:0x", from));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(2, 10000));
    EXPECT_EQ(0, handler->subResults()[1]);
    EXPECT_TRUE(broker.waitForLog("as 222", 2000)) << broker.logText();
    // One dispatcher: each connection reaches the handler once. A second
    // delivery would follow at once; nothing later marks its absence, so a
    // short look (a check that something does not happen needs a window).
    EXPECT_FALSE(handler->waitConnects(3, 300));
    EXPECT_EQ(2, handler->connects());
    EXPECT_EQ(0, sdk->sendMsg(kTopic + "/online", "{}", 0));
}

// The singleton is never deleted by the programs; an object that is deleted
// takes its heartbeat with it rather than leave it running on freed memory.
TEST_F(MqttSdkAlternate, DeletingTheObjectEndsItsHeartbeat)
{
    setHeartbeatInterval(1);
    Broker broker;
    handler->subscribeTo.clear();
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    ASSERT_TRUE(LogCapture::instance().waitFor("heartbeat topic:", 3000));
    sdk->destroy();

    auto t0 = Clock::now();
    delete sdk;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_LT(ms, 500) << "woken, not left to finish its wait";
    size_t from = LogCapture::instance().size();
    sdk = SR_MQTTSDK::GetInstance();
    sdk->setSdkCallbackHandler(handler);
    // Nothing marks that a heartbeat has ended: two of its intervals go by
    // without a beat (a check that something does not happen needs a window).
    EXPECT_FALSE(LogCapture::instance().waitFor("heartbeat topic:", 2500, from));
}

// The levels of the lines that the options choose.
TEST_F(MqttSdkAlternate, LogLevelsFollowTheProfile)
{
    struct Case {
        const char *name;
        SR_MqttOptions given;
        std::string init;
        std::string options; // level tag of the connect-options line
        std::vector<std::string> send;
    };
    const Case cases[] = {
        {"main",
         downwardOptions(),
         "DEBUG   MQTT 初始化.",
         "DEBUG   ",
         {"DEBUG   客户机当前连接服务器状态 :1  mqtt send payload len:7, QOS:0."}},
        {"alternate",
         twoTopicOptions(),
         "ERROR   MQTT 初始化.",
         "INFO    ",
         {"INFO    客户机当前连接服务器状态 :1.", "INFO    mqtt send payload len:7, QOS:0."}},
    };
    Broker broker;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sdk->setOptions(c.given);
        TestHandler *h = newHandler();
        h->subscribeTo.clear();
        sdk->setSdkCallbackHandler(h);
        size_t from = LogCapture::instance().size();
        ASSERT_EQ(0, initFor(broker.url()));
        ASSERT_EQ(0, sdk->con(1, 3));
        ASSERT_TRUE(h->waitConnects(1, 10000));
        EXPECT_EQ(std::vector<std::string>{c.init}, LogCapture::instance().linesWith("MQTT 初始化.", from));
        auto options = LogCapture::instance().linesWith("MQTTAsync_connectOptions [keepAliveInterval:", from);
        ASSERT_EQ(1u, options.size());
        EXPECT_EQ(c.options, options[0].substr(0, 8));

        size_t sendFrom = LogCapture::instance().size();
        ASSERT_EQ(0, sdk->sendMsg(kTopic + "/online", "{\"a\":1}", 0));
        std::vector<std::string> send = LogCapture::instance().linesWith("客户机当前连接服务器状态", sendFrom);
        for (const std::string &l : LogCapture::instance().linesWith("mqtt send payload len:", sendFrom))
            if (std::find(send.begin(), send.end(), l) == send.end())
                send.push_back(l);
        EXPECT_EQ(c.send, send);
        sdk->destroy();
    }
}

// A message larger than the limit is dropped unread with one warning, and
// the client is renewed: the library keeps a read buffer as large as the
// message for as long as the client lives. The renewal ends the session
// cleanly (no will) and comes back subscribed; a message of exactly the
// limit is delivered whole. Both profiles, on a command topic each.
TEST_F(MqttSdk, MessagesOverTheSizeLimitAreDroppedAndTheClientRenewed)
{
    struct Case {
        const char *name;
        SR_MqttOptions options;
        std::string topic;
    };
    const Case cases[] = {
        {"main", downwardOptions(), kTopic + "/downward"},
        {"alternate", twoTopicOptions(), kTopic + "/commands"},
    };
    const size_t limit = EH::kMaxMessageBytes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(accounts());
        MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
        ASSERT_TRUE(watcher.connected());
        TestHandler *h = newHandler();
        sdk->setSdkCallbackHandler(h);
        sdk->setOptions(c.options);
        ASSERT_EQ(0, initFor(broker.url()));
        ASSERT_EQ(0, sdk->con(1, 3));
        ASSERT_TRUE(h->waitConnects(1, 10000));

        const std::string atLimit(limit, 'a');
        ASSERT_EQ(0, watcher.publish(c.topic, atLimit));
        ASSERT_TRUE(h->waitMessages(1, 10000));
        EXPECT_TRUE(h->messages()[0].payload == atLimit) << h->messages()[0].payload.size();

        size_t from = LogCapture::instance().size();
        ASSERT_EQ(0, watcher.publish(c.topic, std::string(limit + 1, 'b')));
        ASSERT_TRUE(h->waitDisconnects(1, 10000));
        ASSERT_TRUE(h->waitConnects(2, 10000));
        EXPECT_EQ((std::vector<std::string>{"WARNING cloud message on topic:" + c.topic + " of " +
                                            std::to_string(limit + 1) + " bytes is over the limit of " +
                                            std::to_string(limit) + " bytes, dropped."}),
                  LogCapture::instance().linesWith("over the limit", from));
        EXPECT_EQ(1u, LogCapture::instance().linesWith("renew mqtt client:", from).size());
        EXPECT_EQ((std::vector<int>{0, 0}), h->subResults());

        // Subscribed again: the next message arrives, the large one never did.
        ASSERT_EQ(0, watcher.publish(c.topic, "{\"after\":1}"));
        ASSERT_TRUE(h->waitMessages(2, 10000));
        auto got = h->messages();
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ("{\"after\":1}", got[1].payload);
        // The broker saw a clean end of the old session: no will went out.
        for (const MqttMessage &m : watcher.messagesOn(kWillTopic))
            EXPECT_NE("offline", m.payload);

        // A renewal asked for a client that is gone does nothing.
        from = LogCapture::instance().size();
        sdk->renewClient(0);
        EXPECT_TRUE(LogCapture::instance().linesWith("renew mqtt client:", from).empty());
        EXPECT_TRUE(sdk->isWorking());
        EXPECT_EQ(2, h->connects());
        sdk->destroy();
    }
    sdk->setOptions(downwardOptions());
}

TEST_F(MqttSdk, MainProfilePublishesNoHeartbeat)
{
    SR_MqttSettings s;
    s.heartbeatInterval = 1;
    sdk->setSettings(s);
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    // A heartbeat would beat twice in this window (a check that something
    // does not happen needs one).
    EXPECT_FALSE(waitFor([&] { return !watcher.messagesOn(kTopic + "/heartbeat").empty(); }, 2500));
    ASSERT_EQ(0, sdk->sendMsg(kTopic + "/online", "{}", 0));
    ASSERT_EQ(1u, watcher.waitFor(kTopic + "/online", 1, 5000).size());
    EXPECT_TRUE(watcher.messagesOn(kTopic + "/heartbeat").empty());
}

// ---------------------------------------------------------------------------
// Back-pressure on publishing. A QoS 0 publish completes (its success
// callback) once the library has written it to the socket in full; behind a
// broker that stops reading (as one stopped with SIGSTOP) the socket buffers
// fill, publishes stay in flight and the bound is reached.

long msSince(Clock::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Publishes big payloads until one is refused or the bound of in-flight
// publishes is reached (then the next one would wait). Returns how many
// were accepted; *lastRc and *lastMs are the code and duration of the last
// call.
int publishUntilFull(SR_MQTTSDK *sdk, int bound, bool stopAtBound, int *lastRc, long *lastMs)
{
    const std::string payload(64 * 1024, 'x');
    int accepted = 0;
    *lastRc = 0;
    while (accepted < 5000) {
        // Full once nothing completes for a while: until the socket
        // buffers are full, a queue at the bound drains again.
        if (stopAtBound && SR_MQTTSDK::publishesInFlight() >= bound &&
            !waitFor([bound] { return SR_MQTTSDK::publishesInFlight() < bound; }, 200))
            break;
        auto t0 = Clock::now();
        *lastRc = sdk->sendMsg(kTopic + "/devicestatechange", payload, 0);
        *lastMs = msSince(t0);
        if (*lastRc != 0)
            break;
        ++accepted;
    }
    return accepted;
}

TEST_F(MqttSdk, PublishesPastTheBoundWaitForCompletionsThenFailAndNothingAcceptedIsLost)
{
    const int bound = 16;
    const int waitMs = 500;
    SR_MQTTSDK::setPublishLimits(bound, waitMs);
    StallPeer peer;
    handler->subscribeTo.clear();
    ASSERT_EQ(0, initFor(peer.url()));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));

    size_t from = LogCapture::instance().size();
    int rc = 0;
    long lastMs = 0;
    int accepted = publishUntilFull(sdk, bound, false, &rc, &lastMs);
    ASSERT_EQ(-1, rc) << "the socket buffers never filled";
    // The refused one waited the whole time for a completion, in vain.
    EXPECT_GE(lastMs, waitMs - 10);
    EXPECT_LT(lastMs, waitMs + scaledMs(3000));
    EXPECT_EQ(bound, SR_MQTTSDK::publishesInFlight());
    EXPECT_GE(accepted, bound);
    EXPECT_EQ(1u, LogCapture::instance().linesWith("sendMessage wait timeout,in flight:16,waited:", from).size());
    // The library's own limit is above the bound: it never refused.
    EXPECT_FALSE(LogCapture::instance().contains("Failed to start sendMessage", from));

    // Still stalled: the next one fails at once, with its own line.
    auto t0 = Clock::now();
    EXPECT_EQ(-1, sdk->sendMsg(kTopic + "/devicestatechange", "{}", 0));
    EXPECT_LT(msSince(t0), waitMs);
    EXPECT_EQ(2u, LogCapture::instance().linesWith("sendMessage wait timeout", from).size());

    // The peer reads again: every accepted publish completes and arrives,
    // and publishing goes on.
    peer.drain();
    ASSERT_TRUE(waitFor([] { return SR_MQTTSDK::publishesInFlight() == 0; }, scaledMs(10000)))
        << SR_MQTTSDK::publishesInFlight() << " still in flight";
    EXPECT_EQ(0, sdk->sendMsg(kTopic + "/devicestatechange", "{}", 0));
    EXPECT_TRUE(waitFor([&] { return peer.publishes() == accepted + 1; }, scaledMs(10000)))
        << peer.publishes() << " of " << accepted + 1 << " arrived";
    EXPECT_FALSE(LogCapture::instance().contains("MQTTAsync_sendMessage fail", from));
}

// A publisher that must not wait (the adapter, holding its model lock) is
// told so at once, with nothing logged and nothing taken; the same publish
// made later, allowed to wait, goes out and logs its lines once.
TEST_F(MqttSdk, APublishThatMustNotWaitIsRefusedSilentlyAndCanBeMadeLater)
{
    const int bound = 16;
    SR_MQTTSDK::setPublishLimits(bound, scaledMs(5000));
    StallPeer peer;
    handler->subscribeTo.clear();
    ASSERT_EQ(0, initFor(peer.url()));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(handler->waitConnects(1, 10000));
    int rc = 0;
    long lastMs = 0;
    publishUntilFull(sdk, bound, true, &rc, &lastMs);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(bound, SR_MQTTSDK::publishesInFlight()) << "the socket buffers never filled";

    size_t from = LogCapture::instance().size();
    auto t0 = Clock::now();
    EXPECT_EQ(SR_MQTTSDK::kWouldWait, sdk->sendMsg(kTopic + "/devicestatechange", "{\"later\":1}", 0, false));
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_EQ(from, LogCapture::instance().size()) << LogCapture::instance().text().substr(from);
    EXPECT_EQ(bound, SR_MQTTSDK::publishesInFlight());

    // Allowed to wait, it waits for the peer to read, and goes out.
    std::thread reader([&peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the publish below is waiting by then
        peer.drain();
    });
    EXPECT_EQ(0, sdk->sendMsg(kTopic + "/devicestatechange", "{\"later\":1}", 0));
    reader.join();
    EXPECT_EQ(1u, LogCapture::instance().linesWith("mqtt send payload len:11, QOS:0.", from).size())
        << LogCapture::instance().text().substr(from);
    EXPECT_FALSE(LogCapture::instance().contains("sendMessage wait timeout", from));
}

// TCP_NODELAY on this process's socket to the loopback port, -1 when
// there is no such socket.
int noDelayTowards(int port)
{
    int result = -1;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *e = dir ? readdir(dir) : nullptr) {
        int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int type = 0;
        socklen_t tlen = sizeof(type);
        if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM ||
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        len = sizeof(on);
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0)
            result = on ? 1 : 0;
    }
    if (dir)
        closedir(dir);
    return result;
}

// A backlog is carried with Nagle's algorithm on, and once it has been
// written the socket is back to sending each publish at once. With the
// setting off, Nagle stays on throughout.
TEST_F(MqttSdk, ABacklogIsCoalescedThenEachPublishLeavesAtOnceAgain)
{
    struct Case {
        const char *name;
        bool noDelaySetting;
    };
    for (const Case &c : {Case{"TCP_NODELAY by default", true}, Case{"Nagle by the setting", false}}) {
        SCOPED_TRACE(c.name);
        SR_MqttSettings s;
        s.tcpNoDelay = c.noDelaySetting;
        sdk->setSettings(s);
        const int bound = 64;
        SR_MQTTSDK::setPublishLimits(bound, 30000);
        StallPeer peer;
        ASSERT_TRUE(connectFresh(peer.url()));
        const int port = std::atoi(peer.url().substr(peer.url().rfind(':') + 1).c_str());
        EXPECT_EQ(c.noDelaySetting ? 1 : 0, noDelayTowards(port)) << "just connected";

        int rc = 0;
        long lastMs = 0;
        int accepted = publishUntilFull(sdk, bound, true, &rc, &lastMs);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(bound, SR_MQTTSDK::publishesInFlight());
        EXPECT_EQ(0, noDelayTowards(port)) << "a backlog waits: Nagle carries it";

        peer.drain();
        ASSERT_TRUE(waitFor([] { return SR_MQTTSDK::publishesInFlight() == 0; }, scaledMs(10000)));
        EXPECT_EQ(c.noDelaySetting ? 1 : 0, noDelayTowards(port)) << "the backlog is written";
        // One more, alone: it arrives without waiting for anything else.
        ASSERT_EQ(0, sdk->sendMsg(kTopic + "/devicestatechange", "{}", 0));
        EXPECT_TRUE(waitFor([&] { return peer.publishes() == accepted + 1; }, scaledMs(10000)))
            << peer.publishes() << " of " << accepted + 1 << " arrived";
        sdk->destroy();
    }
}

// A burst: most publishes find others in flight and are handed to the
// library by a thread of the client's own. Every one arrives, each thread's
// in the order it made them, whether it went straight to the library or
// waited in the queue; and a disconnect asked for right after the burst
// comes after the last publish, not before the queued ones.
TEST_F(MqttSdk, ABurstFromSeveralThreadsArrivesWholeAndInOrderBeforeTheDisconnect)
{
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), kTopic + "/devicestatechange", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    ASSERT_TRUE(connectFresh(broker.url()));

    const int threads = 3;
    const int each = 1000;
    std::vector<std::thread> publishers;
    std::atomic<int> refused{0};
    for (int t = 0; t < threads; ++t)
        publishers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                if (sdk->sendMsg(kTopic + "/devicestatechange",
                                 "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}", 0) != 0)
                    ++refused;
        });
    for (std::thread &p : publishers)
        p.join();
    EXPECT_EQ(0, refused.load());
    // At once: what is still queued must leave before the disconnect.
    EXPECT_EQ(0, sdk->discon());

    const size_t total = static_cast<size_t>(threads) * each;
    std::vector<MqttMessage> got = watcher.waitFor(kTopic + "/devicestatechange", total, scaledMs(20000));
    ASSERT_EQ(total, got.size()) << "lost on the way or cut off by the disconnect";
    std::vector<int> next(threads, 0);
    const std::regex form("\\{\"t\":([0-9]+),\"i\":([0-9]+)\\}");
    for (const MqttMessage &m : got) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(m.payload, parts, form)) << m.payload;
        int t = std::stoi(parts[1]);
        ASSERT_LT(t, threads);
        ASSERT_EQ(next[t], std::stoi(parts[2])) << "thread " << t << " out of order";
        ++next[t];
    }
    EXPECT_TRUE(waitFor([] { return SR_MQTTSDK::publishesInFlight() == 0; }, scaledMs(5000)));
}

TEST_F(MqttSdk, AWaitingPublishEndsAsSoonAsTheLinkGoes)
{
    struct Case {
        const char *name;
        std::function<void(StallPeer &)> end;
    };
    const Case cases[] = {
        {"connection lost", [](StallPeer &p) { p.cut(); }},
        {"client destroyed", [this](StallPeer &) { sdk->destroy(); }},
    };
    const int bound = 4;
    const int waitMs = 30000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SR_MQTTSDK::setPublishLimits(bound, waitMs);
        StallPeer peer;
        ASSERT_TRUE(connectFresh(peer.url()));
        int rc = 0;
        long lastMs = 0;
        publishUntilFull(sdk, bound, true, &rc, &lastMs);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(bound, SR_MQTTSDK::publishesInFlight());

        size_t from = LogCapture::instance().size();
        std::atomic<int> result{1};
        std::atomic<long> took{0};
        std::thread publisher([&] {
            auto t0 = Clock::now();
            result = sdk->sendMsg(kTopic + "/devicestatechange", "{}", 0);
            took = msSince(t0);
        });
        // The publisher has found the link up (its size line) and goes on to
        // wait for room.
        ASSERT_TRUE(LogCapture::instance().waitFor("mqtt send payload len:2, QOS:0.", 5000, from));
        EXPECT_EQ(1, result.load()) << "it waits while the bound is reached";
        c.end(peer);
        publisher.join();
        EXPECT_EQ(-1, result.load());
        EXPECT_LT(took.load(), waitMs / 2);
        EXPECT_TRUE(LogCapture::instance().contains("No Connection build to MQ Server.", from));
        EXPECT_FALSE(LogCapture::instance().contains("sendMessage wait timeout", from));
        sdk->destroy();
        EXPECT_EQ(0, SR_MQTTSDK::publishesInFlight()) << "a new client starts with nothing in flight";
    }
}

// ---------------------------------------------------------------------------
// The dispatcher's queue is bounded: past it incoming messages are dropped
// and counted, connection events never.

// Holds the dispatcher in the first message until released.
class HoldingHandler : public TestHandler
{
public:
    void onCloudMsgRecv(std::string payload, std::string topicName) override
    {
        {
            std::unique_lock<std::mutex> g(m_holdMutex);
            ++m_entered;
            m_holdCond.notify_all();
            m_holdCond.wait(g, [this] { return m_released; });
        }
        TestHandler::onCloudMsgRecv(payload, topicName);
    }
    bool waitEntered(int timeoutMs)
    {
        std::unique_lock<std::mutex> g(m_holdMutex);
        return m_holdCond.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_entered > 0; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> g(m_holdMutex);
            m_released = true;
        }
        m_holdCond.notify_all();
    }

private:
    std::mutex m_holdMutex;
    std::condition_variable m_holdCond;
    int m_entered = 0;
    bool m_released = false;
};

TEST_F(MqttSdk, AFullEventQueueDropsMessagesButNeverConnectionEvents)
{
    const int limit = 5;
    SR_MQTTSDK::setEventQueueLimit(limit);
    // Outlives the case, as the other handlers do.
    auto *h = new HoldingHandler();
    sdk->setSdkCallbackHandler(h);
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(h->waitConnects(1, 10000));

    size_t from = LogCapture::instance().size();
    ASSERT_EQ(0, watcher.publish(kTopic + "/downward", "m0"));
    ASSERT_TRUE(h->waitEntered(5000));
    for (int i = 1; i <= limit + 3; ++i)
        ASSERT_EQ(0, watcher.publish(kTopic + "/downward", "m" + std::to_string(i)));
    ASSERT_TRUE(LogCapture::instance().waitFor("dropped:3.", 5000, from));
    broker.stop();
    ASSERT_TRUE(LogCapture::instance().waitFor("onConnectLost", 10000, from));
    h->release();

    ASSERT_TRUE(h->waitDisconnects(1, 10000));
    std::vector<std::string> got;
    for (const auto &m : h->messages())
        got.push_back(m.payload);
    EXPECT_EQ((std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5"}), got);
    auto drops = LogCapture::instance().linesWith("cloud event queue full", from);
    ASSERT_EQ(3u, drops.size());
    EXPECT_NE(std::string::npos, drops[0].find("cloud event queue full:5, drop message topic:" + kTopic +
                                               "/downward, dropped:1."))
        << drops[0];
}

} // namespace

namespace {

// Messages each under the size bound, but together more than the queue may
// hold in bytes while the handler is busy: the ones past the byte bound are
// dropped, the others delivered whole and in order.
TEST_F(MqttSdk, TheEventQueueIsBoundedInBytesToo)
{
    auto *h = new HoldingHandler();
    sdk->setSdkCallbackHandler(h);
    Broker broker(accounts());
    MqttWatcher watcher(broker.url(), "v3/#", watcherAccount());
    ASSERT_TRUE(watcher.connected());
    ASSERT_EQ(0, initFor(broker.url()));
    ASSERT_EQ(0, sdk->con(1, 3));
    ASSERT_TRUE(h->waitConnects(1, 10000));

    const size_t big = EH::kMaxMessageBytes - 1024;
    const size_t fit = EH::kMaxQueuedMessageBytes / big; // queued behind the one being handled
    size_t from = LogCapture::instance().size();
    ASSERT_EQ(0, watcher.publish(kTopic + "/downward", "m0"));
    ASSERT_TRUE(h->waitEntered(5000));
    for (size_t i = 1; i <= fit + 2; ++i)
        ASSERT_EQ(0, watcher.publish(kTopic + "/downward", std::string(big, static_cast<char>('a' + i))));
    // The drop count runs for the process: count this case's lines.
    ASSERT_TRUE(waitFor([&] { return LogCapture::instance().linesWith("cloud event queue holds ", from).size() >= 2; },
                        scaledMs(15000)));
    h->release();
    ASSERT_TRUE(waitFor([&] { return h->messages().size() >= fit + 1; }, scaledMs(15000)));

    auto got = h->messages();
    ASSERT_EQ(fit + 1, got.size());
    EXPECT_EQ("m0", got[0].payload);
    for (size_t i = 1; i <= fit; ++i)
        EXPECT_EQ(std::string(big, static_cast<char>('a' + i)), got[i].payload) << i;
    auto drops = LogCapture::instance().linesWith("cloud event queue holds ", from);
    ASSERT_EQ(2u, drops.size());
    EXPECT_NE(std::string::npos, drops[0].find(" bytes, drop message topic:" + kTopic + "/downward of " +
                                               std::to_string(big) + " bytes, dropped:"))
        << drops[0];
}

} // namespace
