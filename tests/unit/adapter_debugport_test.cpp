// The debug command port: the command table against a stand-in for the MQTT
// client, and real UDP datagrams on loopback.
#include "MQ_CCU_Debug.h"

#include "EH_Settings.h"

#include <gtest/gtest.h>

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects every log record of every thread (the backend is process-wide).
class LogLines : public ACE_Log_Msg_Backend
{
public:
    // Installs itself as the ACE backend and keeps the one it replaces. The CUSTOM flag is what
    // makes ACE pass records to a custom backend.
    LogLines()
    {
        previous_ = ACE_Log_Msg::msg_backend(this);
        ACE_Log_Msg::instance()->set_flags(ACE_Log_Msg::CUSTOM);
    }
    ~LogLines() override
    {
        // Undone in reverse order, so the flag is off before the old backend returns.
        ACE_Log_Msg::instance()->clr_flags(ACE_Log_Msg::CUSTOM);
        ACE_Log_Msg::msg_backend(previous_);
    }
    int open(const ACE_TCHAR *) override { return 0; }
    int reset() override { return 0; }
    int close() override { return 0; }
    // Runs on the thread that logs, which may be the receive thread, hence the lock. The
    // notification wakes a test blocked in waitFor.
    ssize_t log(ACE_Log_Record &record) override
    {
        std::lock_guard<std::mutex> lock(mtx_);
        lines_.push_back(record.msg_data());
        cv_.notify_all();
        return 0;
    }

    // Waits until some record contains the text.
    bool waitFor(const std::string &text)
    {
        std::unique_lock<std::mutex> lock(mtx_);
        // The condition is also tested before waiting, so a record that arrived earlier counts at
        // once. After five seconds without a match the result is false.
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return findLocked(text); });
    }
    // Looks only at what has been logged so far. For output of the receive thread, wait for a
    // later event first.
    bool contains(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mtx_);
        return findLocked(text);
    }
    std::string all()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        std::string out;
        for (const std::string &l : lines_)
            out += l;
        return out;
    }

private:
    // The caller must hold mtx_. The mutex is not recursive, so waitFor could not call contains()
    // instead. The text has to lie within one record; matches across two are not found.
    bool findLocked(const std::string &text) const
    {
        for (const std::string &l : lines_)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    ACE_Log_Msg_Backend *previous_;
    std::mutex mtx_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// Records what the commands ask of the MQTT client.
class FakeTarget : public MQ_CCU_DebugTarget
{
public:
    int reinit(std::string serverAddr) override { return record("reinit " + serverAddr); }
    // Both numbers go into the text, so con(1, 2) is recorded as "con 1 2" and a test can check
    // them with one comparison.
    int con(int autoRecon, int timeoutInSec) override
    {
        return record("con " + std::to_string(autoRecon) + " " + std::to_string(timeoutInSec));
    }
    int discon() override { return record("discon"); }
    int destroy() override { return record("destroy"); }

    // Hands over the calls and empties the list, so each check sees only what came since the last
    // one.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }
    bool waitCalls(size_t n)
    {
        std::unique_lock<std::mutex> lock(mtx_);
        // At least n calls, counted since the last take(). Without a take() between two commands,
        // the second wait would be satisfied by the first call.
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= n; });
    }

private:
    int record(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mtx_);
        calls_.push_back(call);
        cv_.notify_all();
        return 0;
    }
    std::mutex mtx_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
};

// Outlives every receive thread the tests start.
FakeTarget *fakeTarget()
{
    // Allocated and never deleted, so no destructor runs at exit while a receive thread may still
    // use it.
    static FakeTarget *target = new FakeTarget();
    return target;
}

// Binds to port 0 on loopback, so the system picks a free port, and getsockname reads back which
// one. Returns -1 if the bind fails and then leaves port unchanged.
int boundUdpSocket(int &port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
        return -1;
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The port is free again on return and not reserved, so it should be used right away.
int freeUdpPort()
{
    int port = 0;
    int fd = boundUdpSocket(port);
    ::close(fd);
    return port;
}

// Replaces the whole settings object. The two broker addresses differ in scheme and port, so a
// test can tell which one a command took.
void useSettings(int port, const std::string &address = "127.0.0.1")
{
    EH_SettingsData d;
    d.debugAddress = address;
    d.debugPort = port;
    d.debugTcpBroker = "tcp://127.0.0.9:1883";
    d.debugSslBroker = "ssl://127.0.0.9:8883";
    EH_Settings::set(d);
}

class DebugPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setDebugTarget(fakeTarget());
        // The target is shared by all tests; this drops calls left over from the one before.
        fakeTarget()->take();
        useSettings(0);
    }
    void TearDown() override { setDebugTarget(nullptr); }

    // As a member it exists before SetUp and until after TearDown, so it also catches what those
    // two log.
    LogLines log;
};

TEST_F(DebugPortTest, CommandTable)
{
    struct Row {
        const char *req;
        const char *call; // null: not a command
    };
    // The digit after con_mqtt_ becomes the first argument of con; the second is 2 in both cases.
    // The row with percent signs checks that a request is logged as plain text and not taken as a
    // format string.
    const Row rows[] = {
        {"new_mqtt_tcp", "reinit tcp://127.0.0.9:1883"},
        {"new_mqtt_ssl", "reinit ssl://127.0.0.9:8883"},
        {"con_mqtt_0", "con 0 2"},
        {"con_mqtt_1", "con 1 2"},
        {"discon_mqtt", "discon"},
        {"del_mqtt", "destroy"},
        // Compared exactly.
        {"con_mqtt_1\n", nullptr},
        {"con_mqtt_1 ", nullptr},
        {" del_mqtt", nullptr},
        {"CON_MQTT_1", nullptr},
        {"con_mqtt_", nullptr},
        {"con_mqtt_2", nullptr},
        {"", nullptr},
        {"%s%d%n", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.req);
        // Called directly, without a socket, so the calls can be read at once with no waiting.
        processReq(r.req);
        std::vector<std::string> calls = fakeTarget()->take();
        if (r.call) {
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(r.call, calls[0]);
            EXPECT_FALSE(log.contains(std::string("not support req:") + r.req + ".\n"));
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_TRUE(log.contains(std::string("WARNING ")));
            EXPECT_TRUE(log.contains(std::string("# not support req:") + r.req + ".\n")) << log.all();
        }
    }
}

class DebugPortUdpTest : public DebugPortTest
{
protected:
    void SetUp() override
    {
        // Must come first: the base sets port 0, which would overwrite the port chosen below.
        DebugPortTest::SetUp();
        port = freeUdpPort();
        // The port has to be in the settings before oepnDebug is called, since that takes no
        // arguments.
        useSettings(port);
        ASSERT_EQ(0, oepnDebug());
        // Bound explicitly so that the sender's port is known; the log line names it.
        sender = boundUdpSocket(senderPort);
        ASSERT_GE(sender, 0);
    }
    void TearDown() override
    {
        ::close(sender);
        DebugPortTest::TearDown();
    }

    void send(const std::string &datagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        // Also holds for an empty datagram, where sendto returns 0. A failed assertion leaves only
        // this helper, not the test that called it.
        ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
                  ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
    }
    std::string from() const { return "recv from [127.0.0.1 : " + std::to_string(senderPort) + "]:  "; }

    int port = 0;
    int sender = -1;
    int senderPort = 0;
};

TEST_F(DebugPortUdpTest, DatagramRunsItsCommand)
{
    send("con_mqtt_1");
    ASSERT_TRUE(fakeTarget()->waitCalls(1));
    EXPECT_EQ(std::vector<std::string>{"con 1 2"}, fakeTarget()->take());
    // Checked without waiting, which relies on the received text being logged before the command
    // runs.
    EXPECT_TRUE(log.contains("# " + from() + "con_mqtt_1\n")) << log.all();
    EXPECT_TRUE(log.contains("INFO    ")) << log.all();

    send("new_mqtt_tcp");
    ASSERT_TRUE(fakeTarget()->waitCalls(1));
    EXPECT_EQ(std::vector<std::string>{"reinit tcp://127.0.0.9:1883"}, fakeTarget()->take());
}

TEST_F(DebugPortUdpTest, TrailingNewlineOnlyWarns)
{
    send("con_mqtt_1\n");
    // No call will come for a refused request, so the warning is the event to wait for. The
    // newline is kept as part of the request and appears before the final dot.
    ASSERT_TRUE(log.waitFor("not support req:con_mqtt_1\n.\n")) << log.all();
    EXPECT_TRUE(log.contains(from() + "con_mqtt_1\n"));
    EXPECT_TRUE(fakeTarget()->take().empty());
}

TEST_F(DebugPortUdpTest, LongDatagramIsCutTo512Bytes)
{
    // 512 bytes of "a" and 88 of "b" make 600; a single "b" in the log would mean that more than
    // 512 were read. The rest is discarded with the datagram and does not come back as a second
    // request.
    std::string head(512, 'a');
    send(head + std::string(88, 'b'));
    ASSERT_TRUE(log.waitFor("not support req:" + head + ".\n")) << log.all();
    EXPECT_TRUE(log.contains(from() + head + "\n"));
    EXPECT_FALSE(log.contains(head + "b"));
    EXPECT_TRUE(fakeTarget()->take().empty());
}

TEST_F(DebugPortUdpTest, EmptyDatagramIsAFailedReceiveAndTheLoopGoesOn)
{
    // recvfrom returns 0 for an empty datagram, and the receive loop treats that like an error.
    send("");
    ASSERT_TRUE(log.waitFor("ERROR   ")) << log.all();
    EXPECT_TRUE(log.contains("# recvfrom failed. \n")) << log.all();
    // Shows that the loop is still running after the failure.
    send("discon_mqtt");
    ASSERT_TRUE(fakeTarget()->waitCalls(1));
    EXPECT_EQ(std::vector<std::string>{"discon"}, fakeTarget()->take());
}

TEST_F(DebugPortTest, BusyPortLogsAndReturns)
{
    int port = 0;
    // Keeps the port occupied until the end of the test, so the bind in oepnDebug has to fail.
    int holder = boundUdpSocket(port);
    ASSERT_GE(holder, 0);
    useSettings(port);
    EXPECT_EQ(-1, oepnDebug());
    EXPECT_TRUE(log.contains("ERROR   ")) << log.all();
    EXPECT_TRUE(log.contains("# bind mqtt debug server to local port failed. \n")) << log.all();
    ::close(holder);
}

TEST_F(DebugPortTest, UnusableAddressSettingIsABindFailure)
{
    // The port is a free one, so only the address can be the cause. The result and the log line
    // are the same as for a busy port.
    useSettings(freeUdpPort(), "not-an-address");
    EXPECT_EQ(-1, oepnDebug());
    EXPECT_TRUE(log.contains("# bind mqtt debug server to local port failed. \n")) << log.all();
}

} // namespace
