// What the MQTT client takes for its own: only the socket it connected
// (never another descriptor of the process to the same broker), and one
// object however many threads ask for it first.
#include "ManyThreads.h"
#include "HostKit.h"
#include "MqttWire.h"
#include "SR_MqttSdk.h"
#include "TestTime.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A broker that lets every client in and then reads nothing until drain():
// the publishes back up in the socket buffers. Any number of connections,
// each on a thread of its own; one that never sends CONNECT is just held.
class StallingBroker
{
public:
    StallingBroker()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        int small = 4096; // inherited by the accepted sockets
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(m_listenFd, 8) != 0)
            throw std::runtime_error("StallingBroker: bind/listen failed");
        socklen_t len = sizeof(a);
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~StallingBroker()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
            for (int fd : m_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_cond.notify_all();
        m_acceptor.join();
        for (std::thread &t : m_served)
            t.join();
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_listenFd);
    }
    int port() const { return m_port; }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    void drain()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_drain = true;
        m_cond.notify_all();
    }

private:
    void acceptLoop()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_mutex);
                if (m_stop)
                    return;
            }
            pollfd p{m_listenFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> g(m_mutex);
            m_fds.push_back(fd);
            m_served.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        int type;
        std::string body;
        if (!readPacket(fd, type, body) || type != 1)
            return;
        sendAll(fd, std::string("\x20\x02\x00\x00", 4));
        {
            std::unique_lock<std::mutex> g(m_mutex);
            m_cond.wait(g, [this] { return m_drain || m_stop; });
            if (m_stop)
                return;
        }
        while (readPacket(fd, type, body))
            if (type == 12)
                sendAll(fd, std::string("\xD0\x00", 2));
    }

    int m_listenFd = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_stop = false;
    bool m_drain = false;
    std::vector<int> m_fds;
    std::list<std::thread> m_served;
    std::thread m_acceptor;
};

class Connected : public SR_MQTTSDK::EH_SDKCallbackHandler
{
public:
    void onCloudConnect() override { ++connects; }
    void onCloudDisConnect() override {}
    void onCloudMsgRecv(std::string, std::string) override {}
    std::atomic<int> connects{0};
};

int noDelayOf(int fd)
{
    int on = -1;
    socklen_t len = sizeof(on);
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 ? (on ? 1 : 0) : -1;
}

// The process's TCP sockets whose peer is the loopback port, but `except`.
std::vector<int> socketsTowards(int port, int except)
{
    std::vector<int> out;
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (fd == except || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        out.push_back(fd);
    }
    return out;
}

// An inherited descriptor connected to the broker's port (here one with
// TCP_NODELAY already set, so that a toggle meant for the client's own
// socket would show on it) is left alone: the client's own socket gets
// TCP_NODELAY, loses it while a backlog waits and gets it back once the
// backlog is written.
TEST(MqttOwnSocket, TheNagleTogglesReachTheClientsOwnSocketNotAnInheritedOne)
{
    StallingBroker broker;
    int inherited = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(broker.port()));
    ASSERT_EQ(0, ::connect(inherited, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    int one = 1;
    ASSERT_EQ(0, ::setsockopt(inherited, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)));

    const int bound = 64;
    SR_MQTTSDK::setPublishLimits(bound, 30000);
    SR_MQTTSDK *sdk = SR_MQTTSDK::GetInstance();
    static Connected *handler = new Connected(); // outlives late deliveries
    sdk->setSettings(SR_MqttSettings());
    sdk->setSdkCallbackHandler(handler);
    ASSERT_EQ(0, sdk->init(broker.url(), "111", "u", "p", "t/will", "t/heartbeat", "0A1B2C3D4E5F"));
    ASSERT_EQ(0, sdk->con(0, 3));
    ASSERT_TRUE(waitFor([&] { return handler->connects.load() == 1; }, scaledMs(10000)));
    std::vector<int> own = socketsTowards(broker.port(), inherited);
    ASSERT_EQ(1u, own.size());
    EXPECT_EQ(1, noDelayOf(own[0])) << "connected";

    // A backlog: publishes that the broker does not read.
    const std::string payload(64 * 1024, 'x');
    int accepted = 0;
    while (accepted < 5000 && SR_MQTTSDK::publishesInFlight() < bound) {
        ASSERT_EQ(0, sdk->sendMsg("t/devicestatechange", payload, 0));
        ++accepted;
    }
    ASSERT_TRUE(waitFor([&] { return noDelayOf(own[0]) == 0; }, scaledMs(5000))) << "a backlog waits";
    EXPECT_EQ(1, noDelayOf(inherited));

    broker.drain();
    ASSERT_TRUE(waitFor([] { return SR_MQTTSDK::publishesInFlight() == 0; }, scaledMs(10000)));
    EXPECT_EQ(1, noDelayOf(own[0])) << "the backlog is written";
    EXPECT_EQ(1, noDelayOf(inherited));
    sdk->destroy();
    sdk->setSdkCallbackHandler(nullptr);
    SR_MQTTSDK::setPublishLimits(SR_MQTTSDK::kDefaultMaxInFlight, SR_MQTTSDK::kDefaultPublishWaitMs);
    ::close(inherited);
}

// The first calls race (ctest runs each case in a process of its own, and
// the object in use is deleted first): all of them get one object.
TEST(MqttSingleton, OneObjectAlsoWhenFirstAskedFromManyThreads)
{
    delete SR_MQTTSDK::GetInstance();
    const std::vector<SR_MQTTSDK *> got = fromManyThreadsAtOnce(8, [] { return SR_MQTTSDK::GetInstance(); });
    ASSERT_NE(nullptr, got[0]);
    for (SR_MQTTSDK *p : got)
        EXPECT_EQ(got[0], p);
}

} // namespace
