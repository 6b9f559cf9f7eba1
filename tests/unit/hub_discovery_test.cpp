// The gateway's announcement: real datagrams received on loopback (the
// destination is pointed there by its settings view), their exact payload,
// their pace, and the version and bind state its owner hands it.
#include "WaitFor.h"
#include "EH_FindCCU.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "FakeClock.h"
#include "FdCapture.h"
#include "TempRoot.h"
#include "TestTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class Discovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rx = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(rx, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        socklen_t len = sizeof(a);
        ::getsockname(rx, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        root.activate();
        configure("127.0.0.1");
        setState("0");
    }
    void TearDown() override
    {
        finder.reset(); // stop sending before the receiver goes
        ::close(rx);
    }

    void configure(const std::string &address)
    {
        EH_FindCCUSettings destination;
        destination.announceAddress = address;
        destination.announcePort = port;
        ASSERT_EQ(finder->setSettings(destination), 0);
    }
    // The bind state the owner's source reports from now on.
    void setState(const std::string &state)
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        state_ = state;
    }
    // Hands the broadcaster a source that reports setState's value and
    // counts how often it is asked.
    int useSource(const std::string &version)
    {
        return finder->setAnnouncementSource(version, [this] {
            ++asked;
            std::lock_guard<std::mutex> lock(stateMutex);
            return state_;
        });
    }

    // The next datagram, or "<none>" when none arrives in time.
    std::string next(int timeoutMs = 4000)
    {
        pollfd p{rx, POLLIN, 0};
        if (::poll(&p, 1, scaledMs(timeoutMs)) <= 0)
            return "<none>";
        char buf[4096];
        ssize_t n = ::recv(rx, buf, sizeof(buf), 0);
        if (n < 0)
            return "<none>";
        ++received;
        return std::string(buf, static_cast<size_t>(n));
    }
    // Reads datagrams until one carries the state, within the deadline.
    bool waitForState(const std::string &state, std::string &last, int timeoutMs = 6000)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
        while (Clock::now() < deadline) {
            last = next(2500);
            Json::Value v;
            if (EH::parseJson(last, v) && v.isObject() && v["state"] == Json::Value(state))
                return true;
        }
        return false;
    }

    static std::string expected(const std::string &ccuId, const std::string &ip, const std::string &version,
                                const std::string &state)
    {
        return "{\"ccu_id\":\"" + ccuId + "\",\"gw_id\":\"" + EH_ToolKit::GetMacNoSpace() +
               "\",\"gw_model_id\":\"SR-HB-M01\",\"ip\":\"" + ip + "\",\"proto\":\"zigbee\",\"sr_version\":\"" +
               version + "\",\"state\":\"" + state + "\",\"version\":\"1.2\"}";
    }

    // The whole log line (of any thread) that contains the text, or "".
    static std::string lineWith(const std::string &log, const std::string &text)
    {
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line))
            if (line.find(text) != std::string::npos)
                return line;
        return std::string();
    }

    TempRoot root;
    std::mutex stateMutex;
    std::string state_;
    std::atomic<int> asked{0};
    int received = 0; // datagrams read by next()
    int rx = -1;
    int port = 0;
    FakeClock clock; // outlives finder; set by the cases that move time
    std::unique_ptr<EH_FindCCU> finder{new EH_FindCCU()};
};

// ---- main edition -----------------------------------------------------------

TEST_F(Discovery, FirstAnnouncementAtOnceWithTheExactPayloadThenTheSameAgain)
{
    FdCapture err(2);
    const std::string localIp = EH_ToolKit::GetLocalIP("NOT_SET");
    auto started = Clock::now();
    ASSERT_EQ(useSource("1.0.2.11"), 0);
    // The address given to init is not what the main edition announces.
    ASSERT_EQ(finder->init("CCU-4711", "10.255.0.9"), 0);

    std::string first = next(1500);
    auto firstAt = Clock::now();
    // Compact, sorted, no newline and no terminating zero byte.
    EXPECT_EQ(first, expected("CCU-4711", localIp, "1.0.2.11", "0"));
    EXPECT_LT(firstAt - started, std::chrono::milliseconds(scaledMs(1000)));

    std::string second = next();
    EXPECT_EQ(second, first);

    EXPECT_TRUE(err.waitFor("Send search ccu msg ok." + first + ".\n", 2000)) << err.text();
    EXPECT_EQ(lineWith(err.text(), "Send search ccu msg ok.").rfind("DEBUG   ", 0), 0u);
    EXPECT_EQ(lineWith(err.text(), "# socket init.").rfind("DEBUG   ", 0), 0u) << err.text();
    EXPECT_EQ(lineWith(err.text(), "# find ccu init OK.").rfind("DEBUG   ", 0), 0u) << err.text();
}

// Two seconds of the clock between announcements, however long sending took.
TEST_F(Discovery, AnnouncesEveryTwoSecondsOfTheClock)
{
    finder->setClock(&clock);
    ASSERT_EQ(useSource("1.0.2.11"), 0);
    ASSERT_EQ(finder->init("CCU-4711", ""), 0);
    const std::string first = next(1500);
    ASSERT_NE(first, "<none>");
    for (size_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("after announcement " + std::to_string(n));
        ASSERT_TRUE(clock.waitForWaits(n));
        clock.advance(1999);
        // The wait looks at the clock every millisecond: a datagram sent
        // early would arrive within this much.
        EXPECT_EQ(next(50), "<none>");
        clock.advance(1);
        EXPECT_EQ(next(), first);
    }
    // The next wait begins after the third repeat.
    ASSERT_TRUE(clock.waitForWaits(4));
    EXPECT_EQ(clock.waits(), (std::vector<int>{2000, 2000, 2000, 2000}));
}

// The owner's source is asked for the bind state before every datagram, so
// a change shows from the next one on.
TEST_F(Discovery, StateIsAskedOfTheSourceForEveryDatagram)
{
    ASSERT_EQ(useSource("7.7.7"), 0);
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    std::string last;
    ASSERT_TRUE(waitForState("0", last)) << last;
    for (const char *state : {"1", "-1", "", "0"}) {
        SCOPED_TRACE(state);
        setState(state);
        EXPECT_TRUE(waitForState(state, last)) << last;
    }
    Json::Value v;
    ASSERT_TRUE(EH::parseJson(last, v));
    EXPECT_EQ(v["sr_version"], Json::Value("7.7.7"));

    // Exactly one question per datagram.
    finder.reset();
    while (next(300) != "<none>") {
    }
    EXPECT_EQ(asked.load(), received);
}

// A library with no owner's source announces empty texts for both.
TEST_F(Discovery, WithoutASourceVersionAndStateAreEmpty)
{
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    EXPECT_EQ(next(1500), expected("CCU-1", EH_ToolKit::GetLocalIP("NOT_SET"), "", ""));
}

// A source that throws is logged; the datagram still goes out, stateless,
// and the thread goes on.
TEST_F(Discovery, FailingSourceStillAnnounces)
{
    FdCapture err(2);
    ASSERT_EQ(finder->setAnnouncementSource("1.0", [this]() -> std::string {
        if (asked++ == 0)
            throw std::runtime_error("state unavailable");
        return "1";
    }),
              0);
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    EXPECT_EQ(next(1500), expected("CCU-1", EH_ToolKit::GetLocalIP("NOT_SET"), "1.0", ""));
    EXPECT_EQ(next(), expected("CCU-1", EH_ToolKit::GetLocalIP("NOT_SET"), "1.0", "1"));
    EXPECT_EQ(lineWith(err.text(), "# state unavailable.").rfind("WARNING ", 0), 0u) << err.text();
}

// The thread reads the source without a lock: it cannot change once sending.
TEST_F(Discovery, SourceIsRefusedOnceRunning)
{
    ASSERT_EQ(useSource("1.0"), 0);
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    EXPECT_EQ(finder->setAnnouncementSource("2.0", [] { return std::string("1"); }), -1);
    EXPECT_EQ(next(1500), expected("CCU-1", EH_ToolKit::GetLocalIP("NOT_SET"), "1.0", "0"));
}

TEST_F(Discovery, DestroyEndsTheAnnouncements)
{
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    ASSERT_NE(next(1500), "<none>");
    auto asked = Clock::now();
    finder->destroy();
    finder.reset(); // joins the thread, which is woken from its pause
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(scaledMs(1500)));
    EXPECT_EQ(next(2500), "<none>");
}

// A broadcaster its owner gave no destination sends nowhere: every send
// fails and is logged, and the receiver hears nothing.
TEST_F(Discovery, WithoutADestinationNothingIsSent)
{
    finder.reset(new EH_FindCCU());
    FdCapture err(2);
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    ASSERT_TRUE(err.waitFor("Send search ccu msg failed.error:", 1500)) << err.text();
    EXPECT_EQ(next(300), "<none>");
}

// The destination is fixed once the thread runs.
TEST_F(Discovery, DestinationCannotChangeWhileRunning)
{
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    EH_FindCCUSettings elsewhere;
    elsewhere.announceAddress = "127.0.0.2";
    elsewhere.announcePort = port;
    EXPECT_EQ(finder->setSettings(elsewhere), -1);
    EXPECT_NE(next(1500), "<none>");
}

// A send that fails is logged every time and the thread goes on.
TEST_F(Discovery, FailedSendsAreLoggedAndRetried)
{
    configure("not-an-address");
    FdCapture err(2);
    finder->setClock(&clock);
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    ASSERT_TRUE(err.waitFor("Send search ccu msg failed.error:", 1500)) << err.text();
    EXPECT_EQ(lineWith(err.text(), "Send search ccu msg failed.error:").rfind("WARNING ", 0), 0u);
    ASSERT_TRUE(clock.waitForWaits(1));
    clock.advance(2000);
    EXPECT_TRUE(waitFor([&] { return err.count("Send search ccu msg failed.error:") >= 2; }, scaledMs(5000)))
        << err.text();
    EXPECT_EQ(err.count("Send search ccu msg ok."), 0);
}

TEST_F(Discovery, InitTwiceIsRefused)
{
    ASSERT_EQ(useSource("1.0.2.11"), 0);
    ASSERT_EQ(finder->init("CCU-1", ""), 0);
    EXPECT_EQ(finder->init("CCU-2", ""), -1);
    EXPECT_EQ(next(1500), expected("CCU-1", EH_ToolKit::GetLocalIP("NOT_SET"), "1.0.2.11", "0"));
}

// ---- alternate edition ------------------------------------------------------

class Handler : public EH_FindCCUCallBackHandler
{
public:
    void onCCUIpChanged(std::string ip) override { calls += ip; }
    std::string calls;
};

// The owner's options: the address given to init, no line for a sent
// announcement, other levels. The handler is kept and never called.
TEST_F(Discovery, AlternateFormAnnouncesTheGivenAddressAndItsVersionQuietly)
{
    FdCapture err(2);
    Handler handler;
    ASSERT_EQ(useSource("1.0.1.3"), 0);
    EH_FindCCUOptions quiet;
    quiet.announceGivenAddress = true;
    quiet.logEachSend = false;
    quiet.socketInitLevel = LM_INFO;
    quiet.readyLevel = LM_WARNING;
    quiet.endLevel = LM_INFO;
    ASSERT_EQ(finder->setOptions(quiet), 0);
    ASSERT_EQ(finder->init("CCU-9", &handler, "10.255.0.9"), 0);
    // What the running thread reads stays as it started.
    EXPECT_EQ(finder->setOptions(EH_FindCCUOptions()), -1);
    std::string first = next(1500);
    EXPECT_EQ(first, expected("CCU-9", "10.255.0.9", "1.0.1.3", "0"));
    EXPECT_EQ(next(), first);
    finder.reset();

    std::string log = err.text();
    EXPECT_EQ(log.find("Send search ccu msg ok."), std::string::npos) << log;
    EXPECT_EQ(lineWith(log, "# socket init.").rfind("INFO    ", 0), 0u) << log;
    EXPECT_EQ(lineWith(log, "# find ccu init OK.").rfind("WARNING ", 0), 0u) << log;
    EXPECT_EQ(lineWith(log, "# ~EH_FindCCU:CCU-9.").rfind("INFO    ", 0), 0u) << log;
    EXPECT_EQ(handler.calls, "");
}

} // namespace
