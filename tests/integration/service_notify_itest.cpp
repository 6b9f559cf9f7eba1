// Reports to the service manager: readiness once both clients are started,
// watchdog pings from the main loop, and nothing unless asked for. The test
// plays the service manager's notification socket.
#include "Daemon.h"
#include "Gateway.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A datagram socket like the one the service manager names in NOTIFY_SOCKET.
class NotifySocket
{
public:
    explicit NotifySocket(const std::string &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        ::unlink(path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
            ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    std::string env() const { return "NOTIFY_SOCKET=" + m_path; }

    // Every datagram that arrives within timeoutMs.
    std::vector<std::string> receiveFor(int timeoutMs)
    {
        std::vector<std::string> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return got;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
            if (n > 0)
                got.emplace_back(buf, static_cast<size_t>(n));
        }
    }
    // Waits for one datagram; empty on time-out.
    std::string next(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::string();
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string m_path;
    int m_fd = -1;
};

size_t count(const std::vector<std::string> &v, const std::string &what)
{
    size_t n = 0;
    for (const std::string &s : v)
        n += s == what;
    return n;
}

// Hub and broker addresses that lead nowhere: the clients start and retry.
void prepare(TempRoot &root)
{
    root.writeCcuId("0123");
    Json::Value cfg(Json::objectValue);
    cfg["hub_port"] = freeLoopbackPort();
    cfg["cloud_broker"] = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    cfg["syslog_to_stderr"] = true;
    root.writeConfig(cfg);
}

} // namespace

TEST(ServiceNotify, ReadyAndWatchdogAsTheEnvironmentAsks)
{
    const struct {
        const char *name;
        std::vector<std::string> env;
        bool pings;
    } cases[] = {
        {"readiness only", {}, false},
        {"watchdog of 200 ms", {"WATCHDOG_USEC=200000"}, true},
        // The service manager's watchdog belongs to another process.
        {"watchdog of another process", {"WATCHDOG_USEC=200000", "WATCHDOG_PID=1"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        prepare(root);
        NotifySocket sock(root.path() + "/notify");
        std::vector<std::string> env = c.env;
        env.push_back(sock.env());
        Daemon d("SorelMarlo", root.path());
        d.start({}, env);

        EXPECT_EQ("READY=1", sock.next(15000)) << d.stderrText();
        EXPECT_TRUE(d.waitForLog("SorelMarlo acquired.", 5000)) << d.stderrText();
        std::vector<std::string> later = sock.receiveFor(1000);
        EXPECT_EQ(0u, count(later, "READY=1"));
        if (c.pings) {
            // Every 100 ms: about ten in a second; allow a slow machine.
            EXPECT_GE(count(later, "WATCHDOG=1"), 4u);
            EXPECT_EQ(later.size(), count(later, "WATCHDOG=1"));
        } else {
            EXPECT_TRUE(later.empty()) << later.front();
        }
        EXPECT_TRUE(d.running());
    }
}

TEST(ServiceNotify, FailedStartUpNeverReportsReady)
{
    TempRoot root;
    root.writeCcuId("0123"); // no configuration file
    NotifySocket sock(root.path() + "/notify");
    Daemon d("SorelMarlo", root.path());
    d.start({}, {sock.env(), "WATCHDOG_USEC=200000"});
    EXPECT_EQ(1, d.waitExit(15000));
    EXPECT_TRUE(sock.receiveFor(200).empty());
}

TEST(ServiceNotify, WatchdogKeepsPingingWhileTheGatewayWorks)
{
    TempRoot scratch;
    NotifySocket sock(scratch.path() + "/notify");
    GatewayOptions o;
    o.env = {sock.env(), "WATCHDOG_USEC=300000"};
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    // Logged in to the hub and announced to the cloud; ready came first,
    // then the pings, with the hub and cloud threads busy beside the loop.
    std::vector<std::string> got = sock.receiveFor(1500);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("READY=1", got.front());
    EXPECT_EQ(1u, count(got, "READY=1"));
    EXPECT_GE(count(got, "WATCHDOG=1"), 4u);
    EXPECT_TRUE(gw.daemon->running());
}
