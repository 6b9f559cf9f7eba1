// What the parts both programs share write when a program's own options are
// given: the MQTT client (against a real broker), the paced request queue
// and the bind listener's announcement. Each program's edition test runs
// these with its options and the lines it is known by.
#ifndef SOREL_TEST_EDITION_CHECKS_H
#define SOREL_TEST_EDITION_CHECKS_H

#include "Broker.h"
#include "EH_Json.h"
#include "FdCapture.h"
#include "HostKit.h"
#include "LogCapture.h"
#include "MQ_CCU_RequestQueue.h"
#include "SR_MqttSdk.h"
#include "TempRoot.h"
#include "TestTime.h"
#include "WaitFor.h"
#include "sr_connect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace edition_checks {

// The lines of `text` (as an fd capture holds them) that contain `needle`,
// each as "<level tag><text after the prefix>".
inline std::vector<std::string> linesWith(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) == std::string::npos)
            continue;
        size_t mark = line.find("# ");
        out.push_back(line.size() < 8 || mark == std::string::npos ? line : line.substr(0, 8) + line.substr(mark + 2));
    }
    return out;
}

// Subscribes to the base from onCloudConnect, as the adapters do. Kept
// for the life of the process: the dispatcher may deliver late.
class Subscriber : public SR_MQTTSDK::EH_SDKCallbackHandler
{
public:
    explicit Subscriber(std::string base) : m_base(std::move(base)) {}
    void onCloudConnect() override
    {
        int rc = SR_MQTTSDK::GetInstance()->subTopic(m_base, 0, 2000);
        std::lock_guard<std::mutex> g(m_mutex);
        m_results.push_back(rc);
        m_cond.notify_all();
    }
    void onCloudDisConnect() override {}
    void onCloudMsgRecv(std::string, std::string) override {}
    bool waitSubscribed(int timeoutMs)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !m_results.empty(); }) &&
               m_results[0] == 0;
    }

private:
    std::string m_base;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int> m_results;
};

struct CloudLines {
    // Topics subscribed below the base, as the broker lists them.
    std::vector<std::string> suffixes;
    std::string init;              // the "MQTT 初始化." line
    std::string connectOptionsTag; // level tag of the connect-options line
    std::vector<std::string> send; // the lines of a 7-byte publish at QoS 0
};

inline void checkCloudClient(const SR_MqttOptions &options, const CloudLines &want)
{
    const std::string base = "edition/check";
    Broker broker;
    SR_MQTTSDK *sdk = SR_MQTTSDK::GetInstance();
    // Kept reachable for the life of the process: the dispatcher may
    // deliver late.
    static Subscriber *subscriber = new Subscriber(base);
    sdk->setSettings(SR_MqttSettings());
    sdk->setOptions(options);
    sdk->setSdkCallbackHandler(subscriber);
    {
        LogCapture log; // this thread's lines: init, con and the publish
        ASSERT_EQ(0, sdk->init(broker.url(), "111", "u", "p", base + "/will", base + "/heartbeat", "0A1B2C3D4E5F"));
        ASSERT_EQ(0, sdk->con(1, 3));
        ASSERT_TRUE(subscriber->waitSubscribed(scaledMs(10000)));
        ASSERT_EQ(0, sdk->sendMsg(base + "/online", "{\"a\":1}", 0));
        std::vector<std::string> init, connectOptions, send;
        for (const std::string &l : log.lines()) {
            if (l.find("MQTT 初始化.") != std::string::npos)
                init.push_back(l);
            if (l.find("MQTTAsync_connectOptions [") != std::string::npos)
                connectOptions.push_back(l.substr(0, 8));
            if (l.find("客户机当前连接服务器状态") != std::string::npos ||
                l.find("mqtt send payload len:") != std::string::npos)
                send.push_back(l);
        }
        EXPECT_EQ(std::vector<std::string>{want.init}, init) << log.dump();
        EXPECT_EQ(std::vector<std::string>{want.connectOptionsTag}, connectOptions) << log.dump();
        EXPECT_EQ(want.send, send) << log.dump();
    }
    for (const std::string &suffix : want.suffixes)
        EXPECT_TRUE(broker.waitForLog("\t" + base + suffix + " (QoS 0)", 2000)) << broker.logText();
    // Nothing else was subscribed: the topic base itself included.
    size_t subscribed = 0;
    std::istringstream in(broker.logText());
    for (std::string l; std::getline(in, l);)
        if (l.find("\t" + base) != std::string::npos && l.find(" (QoS ") != std::string::npos)
            ++subscribed;
    EXPECT_EQ(want.suffixes.size(), subscribed) << broker.logText();
    sdk->destroy();
    sdk->setSdkCallbackHandler(nullptr);
}

// The DEBUG line of one paced request.
inline void checkRequestLine(const MQ_CCU_RequestQueue::Options &options, const std::string &want)
{
    struct Queue : MQ_CCU_RequestQueue {
        explicit Queue(const Options &o) : MQ_CCU_RequestQueue(o) {}
        ~Queue() override { stopWorker(); }
        int sendToHub(const std::string &, const std::string &, const std::string &, const std::string &) override
        {
            return 0;
        }
    } queue(options);
    ASSERT_EQ(0, queue.startWorker());
    LogCapture log;
    queue.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"00:11\"}", "NV_Server");
    ASSERT_TRUE(queue.waitDrained(scaledMs(3000)));
    EXPECT_EQ(1, log.count(want)) << log.dump();
}

struct AnnouncementLines {
    std::string version;
    bool withHandler;
    std::string socketInit; // level tags
    std::string ready;
    std::string end;
    bool logsEachSend;
};

class NoHandler : public sr_connect::EH_ConnectCallBackHandler
{
public:
    void onConnectStatusChanged(std::string) override {}
};

inline void checkAnnouncement(const sr_connect::Options &options, const AnnouncementLines &want)
{
    int announce = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(announce, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    socklen_t len = sizeof(a);
    ::getsockname(announce, reinterpret_cast<sockaddr *>(&a), &len);
    TempRoot root;
    Json::Value cfg(Json::objectValue);
    cfg["announce_address"] = "127.0.0.1";
    cfg["announce_port"] = ntohs(a.sin_port);
    cfg["bind_port"] = freeLoopbackPort();
    cfg["reachability_address"] = "127.0.0.1";
    root.writeConfig(cfg);
    root.activate();
    root.write("/home/nv/Vela/config/nv_hwconnectstate.json", "{\"result\":\"0\",\"client_id\":\"\",\"device_name\":\"\"}");

    FdCapture err(2);
    Json::Value first;
    {
        NoHandler handler;
        sr_connect listener;
        listener.setOptions(options);
        const int rc =
            want.withHandler ? listener.init("CCU-5", "", &handler, false) : listener.init("CCU-5", "", false);
        ASSERT_EQ(0, rc);
        // Two announcements: the line of a sent one is written after it.
        for (int i = 0; i < 2; ++i) {
            pollfd p{announce, POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, scaledMs(4000)), 0) << "no announcement";
            char buf[4096];
            ssize_t n = ::recv(announce, buf, sizeof(buf), 0);
            ASSERT_GT(n, 0);
            if (i == 0) {
                ASSERT_TRUE(EH::parseJson(std::string(buf, static_cast<size_t>(n)), first) && first.isObject());
            }
        }
    }
    ::close(announce);
    const std::string log = err.text();
    EXPECT_EQ(first["sr_version"], Json::Value(want.version)) << first;
    EXPECT_EQ((std::vector<std::string>{want.socketInit + "socket init."}), linesWith(log, "socket init.")) << log;
    EXPECT_EQ((std::vector<std::string>{want.ready + "find ccu init OK."}), linesWith(log, "find ccu init OK."))
        << log;
    EXPECT_EQ((std::vector<std::string>{want.end + "~EH_FindCCU:CCU-5."}), linesWith(log, "~EH_FindCCU:")) << log;
    EXPECT_EQ(want.logsEachSend, !linesWith(log, "Send search ccu msg ok.").empty()) << log;
}

} // namespace edition_checks

#endif
