// The hub client's connection state machine against a loopback hub: login,
// reconnection, retries, refusals, and frames written from many threads.
#include "hub_client_fixture.h"

#include "FakeClock.h"

#include <csignal>
#include <cstring>
#include <set>

using namespace hubtest;
using S = EH_Client;

namespace {

class HubClientState : public ::testing::Test
{
protected:
    // Turns on the copy of log records to standard error, which the tests with a StderrCapture
    // read.
    void SetUp() override { EH_Settings::set(testSettings()); }
};

// Turns a status list into one line of text, each name followed by a space, so that a failed
// comparison shows the two sequences by name.
std::string names(const std::vector<EH_Client::ClientStatus> &v)
{
    std::string out;
    for (auto s : v)
        out += EH_Client::getClientStatusStr(s) + " ";
    return out;
}

// The hub reads the login frame but never answers it, and the client must still reach WORKING.
TEST_F(HubClientState, LogsInWithoutWaitingForTheReplyAndSendsRequests)
{
    StderrCapture cap;
    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    EXPECT_EQ(kDefaultLogin, connectWorking(c, hub, h));
    // The complete sequence from init() on; a repeated or additional status would fail the
    // comparison as well.
    const std::vector<EH_Client::ClientStatus> want = {S::INITING,      S::INIT_FINISH, S::LINK_BUILDING,
                                                       S::LINK_BUILD_OK, S::LOGINING,   S::WORKING};
    EXPECT_EQ(names(want), names(h.statusList()));

    // Requests: the argument text parsed as JSON (keys sorted), or kept as a
    // string when it does not parse; the whole frame length is returned.
    struct Req {
        std::string arg, wire;
    };
    const Req reqs[] = {
        {"{\"z\":1,\"a\":[]}", "!{\"arg\":{\"a\":[],\"z\":1},\"nodeid\":\"*\",\"opcode\":\"GET_X\",\"requester\":\"NV_Config\"}$"},
        {"not json", "!{\"arg\":\"not json\",\"nodeid\":\"*\",\"opcode\":\"GET_X\",\"requester\":\"NV_Config\"}$"},
    };
    for (const Req &r : reqs) {
        // The returned length includes the '!' and '$', as the wire text does.
        EXPECT_EQ(static_cast<int>(r.wire.size()), c->sendRequest("*", "GET_X", r.arg, "NV_Config"));
        EXPECT_EQ(r.wire, hub.readFrame());
    }
    // A frame far longer than one log record still goes out whole.
    std::string big = "\"" + std::string(20000, 'b') + "\"";
    // The argument is a quoted JSON string, so it parses and is sent as a string value. The return
    // value must match the frame the hub actually received.
    int n = c->sendRequest("node7", "BIG", big, "NV_Server");
    std::string f = hub.readFrame();
    EXPECT_EQ(static_cast<int>(f.size()), n);
    EXPECT_NE(std::string::npos, f.find(std::string(20000, 'b')));
    EXPECT_NE(std::string::npos, cap.text().find("sendMsgToServer:!{\"arg\":{\"a\":[],\"z\":1}"));
    EXPECT_NE(std::string::npos, cap.text().find("# EH_Client:"));
}

TEST_F(HubClientState, HubClosingTheConnectionLeadsToAFreshLogin)
{
    RecordingHandler h;
    FakeClock clock;
    LoopbackHub hub;
    ClientHolder c;
    // The fake clock records each pause the client asks for, which lets the test prove below that
    // there was none.
    c->setClock(&clock);
    ASSERT_EQ(kDefaultLogin, connectWorking(c, hub, h));
    // Forgets the first login, so the statuses and counts below start at the broken link.
    h.clear();
    // Text pending when the link drops is joined to the next connection's bytes.
    ASSERT_TRUE(hub.send("!{\"opcode\":\"PART\""));
    // Without this wait the hub could close before the client had taken in the partial frame, and
    // the carry-over would not be set up for certain.
    ASSERT_TRUE(waitFor([&] { return !c->pendingInput().empty(); }));
    hub.closeConn();
    // closeConn() leaves the listening socket open, so the client's first new attempt can succeed.
    ASSERT_TRUE(hub.accept());
    EXPECT_EQ(kDefaultLogin, hub.readFrame());
    // The count is one because the handler was cleared; the client's current status could still be
    // the WORKING of the old connection.
    ASSERT_TRUE(waitFor([&] { return h.countStatus(S::WORKING) == 1; }));
    const std::vector<EH_Client::ClientStatus> want = {S::LINK_BROKEN, S::LINK_BUILDING, S::LINK_BUILD_OK,
                                                       S::LOGINING, S::WORKING};
    EXPECT_EQ(names(want), names(h.statusList()));
    // No pause before reconnecting after a broken link.
    EXPECT_TRUE(clock.waits().empty());

    // Completes the text left from the first connection to {"opcode":"PART"}. These two bytes
    // alone would be no valid frame, so the message can arrive only if the pending text survived
    // the reconnection.
    ASSERT_TRUE(hub.send("}$"));
    ASSERT_TRUE(waitFor([&] { return h.hasOpcode("PART"); }));
}

TEST_F(HubClientState, RetriesEveryTwoSecondsWhileNothingListens)
{
    StderrCapture cap;
    RecordingHandler h;
    FakeClock clock;
    uint16_t port;
    {
        // Opens a hub just to get a free port number, then closes it at the end of the block, so
        // that connecting to the port is refused.
        LoopbackHub probe;
        port = probe.port();
    }
    ClientHolder c;
    c->setClock(&clock);
    c->setServer("127.0.0.1", port);
    ASSERT_EQ(0, c->init("", "", &h, false));
    const std::vector<EH_Client::ClientStatus> first = {S::INITING, S::INIT_FINISH, S::LINK_BUILDING,
                                                        S::LINK_BUILD_FAILED};
    // A recorded pause means the attempt is over, so the status list can be compared without a
    // race.
    ASSERT_TRUE(clock.waitForWaits(1)) << names(h.statusList());
    EXPECT_EQ(names(first), names(h.statusList()));
    // Attempt 1 has already failed. Each round moves to 1 ms before the end of the pause, checks
    // that no attempt starts, then adds the last millisecond and waits for the next pause, which
    // shows that the new attempt failed too.
    for (size_t attempt = 2; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        clock.advance(1999);
        // The fake clock's waits look at its time every millisecond: an early
        // attempt would show within this much.
        EXPECT_FALSE(waitFor([&] { return h.countStatus(S::LINK_BUILDING) == attempt; }, 50))
            << "attempt before the pause ended";
        clock.advance(1);
        ASSERT_TRUE(clock.waitForWaits(attempt));
        EXPECT_EQ(attempt, h.countStatus(S::LINK_BUILD_FAILED));
    }
    // Three pauses, one after each failed attempt; the third is still running here.
    EXPECT_EQ((std::vector<int>{2000, 2000, 2000}), clock.waits());
    EXPECT_NE(std::string::npos, cap.text().find("connect: Connection refused"));
    EXPECT_EQ(-1, c->sendRequest("*", "GET_X", "{}", "NV_Config"));

    // Once the hub listens, the next attempt logs in.
    LoopbackHub hub(port);
    // Ends that third pause. The attempt it releases succeeds, so the number of pauses must still
    // be three at the end.
    clock.advance(2000);
    ASSERT_TRUE(hub.accept());
    EXPECT_EQ(kDefaultLogin, hub.readFrame());
    EXPECT_TRUE(waitFor([&] { return c->getClientStatus() == S::WORKING; }));
    EXPECT_EQ(3u, clock.waits().size());
}

// Beside the fixed "connect" line on standard error: one WARNING naming the
// hub's address and the system's reason, then, while the same failure goes
// on, one a minute with its count; once the hub was reached, a new failure
// is logged at once.
TEST_F(HubClientState, UnreachableHubIsNamedOnceThenOnceAMinuteWithACount)
{
    StderrCapture cap;
    RecordingHandler h;
    FakeClock clock;
    uint16_t port;
    {
        LoopbackHub probe;
        port = probe.port();
    }
    ClientHolder c;
    c->setClock(&clock);
    c->setServer("127.0.0.1", port);
    const std::string line = "hub 127.0.0.1:" + std::to_string(port) + " cannot be reached: connect: Connection refused";
    // Each as "<level tag><text>".
    auto lines = [&] {
        std::vector<std::string> out;
        std::string t = cap.text();
        for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) {
            size_t begin = t.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            out.push_back(t.substr(begin, 8) + t.substr(at, t.find('\n', at) - at));
        }
        return out;
    };
    ASSERT_EQ(0, c->init("", "", &h, false));
    ASSERT_TRUE(clock.waitForWaits(1));
    ASSERT_EQ(std::vector<std::string>{"WARNING " + line + "."}, lines());
    // Attempts every 2 s: the 30th comes 58 s after the first, the 31st at 60 s.
    for (size_t attempt = 2; attempt <= 30; ++attempt) {
        clock.advance(2000);
        ASSERT_TRUE(clock.waitForWaits(attempt));
    }
    EXPECT_EQ(1u, lines().size());
    EXPECT_EQ(30, h.countStatus(S::LINK_BUILD_FAILED));
    clock.advance(2000);
    ASSERT_TRUE(clock.waitForWaits(31));
    EXPECT_EQ((std::vector<std::string>{"WARNING " + line + ".", "WARNING " + line + " (30 times in 60 s)."}),
              lines());
    // The fixed line stays, once per attempt.
    size_t fixed = 0;
    for (size_t at = cap.text().find("connect: Connection refused\n"); at != std::string::npos;
         at = cap.text().find("connect: Connection refused\n", at + 1))
        if (at == 0 || cap.text()[at - 1] == '\n')
            ++fixed;
    EXPECT_EQ(31u, fixed);

    // Reached: the failure is over, and the next one is news.
    {
        LoopbackHub hub(port);
        clock.advance(2000);
        ASSERT_TRUE(hub.accept());
        EXPECT_EQ(kDefaultLogin, hub.readFrame());
        ASSERT_TRUE(waitFor([&] { return c->getClientStatus() == S::WORKING; }));
    }
    ASSERT_TRUE(waitFor([&] { return lines().size() == 3; })) << cap.text();
}

// With an id but no address the client pauses again and again without reporting LINK_BUILDING. The
// port number 1 is a filler, as no connection is tried.
TEST_F(HubClientState, RemoteHubWithoutAddressWaitsTwoSecondsAtATime)
{
    RecordingHandler h;
    FakeClock clock;
    ClientHolder c;
    c->setClock(&clock);
    c->setServer("", 1);
    ASSERT_EQ(0, c->init("CCU1", "key", &h, false));
    ASSERT_TRUE(clock.waitForWaits(1));
    clock.advance(2000);
    ASSERT_TRUE(clock.waitForWaits(2));
    EXPECT_EQ((std::vector<int>{2000, 2000}), clock.waits());
    EXPECT_EQ(0u, h.countStatus(S::LINK_BUILDING));
}

// No fake clock is set here: the point is that a real, running pause can be interrupted.
TEST_F(HubClientState, DestroyEndsTheRealPauseAtOnce)
{
    RecordingHandler h;
    uint16_t port;
    {
        LoopbackHub probe;
        port = probe.port();
    }
    ClientHolder c;
    c->setServer("127.0.0.1", port);
    ASSERT_EQ(0, c->init("", "", &h, false));
    // The failed attempt is what leads into the pause, so destruction is timed from there.
    ASSERT_TRUE(waitFor([&] { return h.countStatus(S::LINK_BUILD_FAILED) == 1; }));
    Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(c.finish());
    // The pause is 2000 ms: ending well before shows destroy() woke it.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
}

TEST_F(HubClientState, RefusalAfterWorkingIsAnOrdinaryMessage)
{
    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    ASSERT_FALSE(connectWorking(c, hub, h).empty());
    // Three frames in one send, handled in order. When MARK arrives the other two have been dealt
    // with, so a count of two messages proves that SET_HOMEBRIDGE_STATUS was withheld and not
    // merely late.
    ASSERT_TRUE(hub.send("!{\"opcode\":\"LC_LOGIN\",\"nodeid\":\"*\",\"status\":\"failure\"}$"
                         "!{\"opcode\":\"SET_HOMEBRIDGE_STATUS\",\"arg\":{\"on\":true}}$"
                         "!{\"opcode\":\"MARK\",\"arg\":{\"x\":1}}$"));
    ASSERT_TRUE(waitFor([&] { return h.hasOpcode("MARK"); }));
    std::vector<Msg> got = h.msgList();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("LC_LOGIN", got[0].opcode);
    EXPECT_EQ("failure", got[0].status);
    EXPECT_EQ("*", got[0].nodeId);
    EXPECT_EQ("MARK", got[1].opcode);
    EXPECT_EQ(S::WORKING, c->getClientStatus());
    // A failed LC_LOGIN reply arriving in WORKING must neither change the status nor be reported
    // as a failed login.
    EXPECT_EQ(0u, h.countStatus(S::LOGIN_FINISH_FAILED));
}

TEST_F(HubClientState, RequestsAreRefusedUntilWorking)
{
    StderrCapture cap;
    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    // The first request comes before init() and the second after it, so both refusals can be told
    // apart by the status named in the log. The second is made without waiting: INIT_FINISH must
    // be reached by the time init() returns.
    EXPECT_EQ(-1, c->sendRequest("*", "GET_X", "{}", "NV_Config"));
    // A remote hub without an address stays in INIT_FINISH.
    c->setServer("", hub.port());
    ASSERT_EQ(0, c->init("CCU1", "key", &h, false));
    EXPECT_EQ(-1, c->sendRequest("*", "GET_X", "{}", "NV_Config"));
    std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("):Client current status:UNINIT NOT in WORKING,please wait...\n"));
    EXPECT_NE(std::string::npos, log.find("):Client current status:INIT_FINISH NOT in WORKING,please wait...\n"));
    EXPECT_EQ(S::INIT_FINISH, c->getClientStatus());
}

TEST_F(HubClientState, InitWithoutHandlerFails)
{
    StderrCapture cap;
    ClientHolder c;
    EXPECT_EQ(-1, c->init("", "", nullptr, false));
    EXPECT_EQ(S::UNINIT, c->getClientStatus());
    EXPECT_EQ(0, threadsNamed("sorel-hub"));
    ASSERT_TRUE(c.finish());
    // Without a thread there is nothing to stop: only the destructor's line.
    std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("):please set client callback handler.\n"));
    EXPECT_EQ(std::string::npos, log.find("):destroy:")) << log;
    EXPECT_NE(std::string::npos, log.find("):~EH_Client:")) << log;
}

// The owner ends the client: when the deletion returns, the thread is gone
// (joined, not left to end on its own), whatever it was waiting in.
TEST_F(HubClientState, DeletingTheClientEndsAndJoinsItsThread)
{
    struct Case {
        const char *name;
        bool hubListens; // false: the thread waits in its pause between attempts
    };
    for (const Case &k : {Case{"waiting in its read", true}, Case{"waiting in its pause", false}}) {
        SCOPED_TRACE(k.name);
        StderrCapture cap;
        std::unique_ptr<RecordingHandler> h(new RecordingHandler());
        LoopbackHub hub;
        ClientHolder c;
        if (k.hubListens) {
            ASSERT_FALSE(connectWorking(c, hub, *h).empty());
        } else {
            hub.stopListening();
            c->setServer("127.0.0.1", hub.port());
            ASSERT_EQ(0, c->init("", "", h.get(), false));
            ASSERT_TRUE(waitFor([&] { return h->countStatus(S::LINK_BUILD_FAILED) >= 1; }));
        }
        EXPECT_EQ(1, threadsNamed("sorel-hub"));
        const size_t statuses = h->statusList().size();
        Clock::time_point t0 = Clock::now();
        ASSERT_TRUE(c.finish());
        // Both waits last 2000 ms: ending well before shows they were cut short.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
        // Joined; the kernel's task entry may outlive the join for a moment
        // (under an emulator, the thread's host side ends just after).
        EXPECT_TRUE(waitFor([] { return threadsNamed("sorel-hub") == 0; }, 1000)) << threadsNamed("sorel-hub");
        EXPECT_EQ(statuses, h->statusList().size()) << "no state change on the way out";
        // The handler may go at once: nothing calls it any more.
        h.reset();
        std::string log = cap.text();
        size_t destroyAt = log.find("):destroy:.\n");
        size_t deletedAt = log.find("):~EH_Client:");
        ASSERT_NE(std::string::npos, destroyAt) << log;
        ASSERT_NE(std::string::npos, deletedAt) << log;
        EXPECT_LT(destroyAt, deletedAt);
        EXPECT_EQ(1u, countOf(log, "):destroy:"));
    }
}

// A handler may end its own client from the client's thread: that thread
// cannot wait for itself, so it only leaves its loop (no new connection);
// the owner joins it afterwards.
TEST_F(HubClientState, DestroyFromTheHandlerEndsTheLoopAndTheOwnerJoins)
{
    StderrCapture cap;
    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    std::atomic<bool> returned(false);
    h.onMsg = [&](const std::string &op) {
        if (op != "STOP")
            return;
        c->destroy();
        returned = true;
    };
    ASSERT_FALSE(connectWorking(c, hub, h).empty());
    ASSERT_TRUE(hub.send("!{\"opcode\":\"STOP\"}$"));
    ASSERT_TRUE(waitFor([&] { return returned.load(); }));
    ASSERT_TRUE(waitFor([&] { return threadsNamed("sorel-hub") == 0; })) << "the loop went on";
    EXPECT_EQ(1u, h.countStatus(S::LINK_BUILDING)) << "it connected again";
    ASSERT_TRUE(c.finish());
    EXPECT_EQ(1u, countOf(cap.text(), "):destroy:"));
}

TEST_F(HubClientState, ConcurrentSendersNeverInterleaveFrames)
{
    const int kThreads = 8, kPerThread = 200;
    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    ASSERT_FALSE(connectWorking(c, hub, h).empty());

    std::vector<std::string> frames;
    bool filled = false;
    std::thread reader([&] {
        // Start once the socket's buffers are full and writers wait for room:
        // what waits at the hub stops growing although every sender has far
        // more to write than the buffers hold.
        size_t last = 0;
        int unchanged = 0;
        filled = waitFor(
            [&] {
                size_t now = hub.unread();
                unchanged = now > 0 && now == last ? unchanged + 1 : 0;
                last = now;
                return unchanged >= 5;
            },
            10000);
        for (int i = 0; i < kThreads * kPerThread; ++i) {
            std::string f = hub.readFrame(20000);
            if (f.empty())
                break;
            frames.push_back(f);
        }
    });
    std::vector<std::thread> senders;
    std::atomic<int> failures(0);
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            // Every tenth frame is larger than the socket's send buffer, so
            // its write waits for room while other threads want to write.
            std::string pad(1500 + 97 * t, static_cast<char>('a' + t));
            std::string bigPad(300000 + 97 * t, static_cast<char>('a' + t));
            for (int n = 0; n < kPerThread; ++n) {
                std::string arg = "{\"t\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"" +
                                  (n % 10 == 0 ? bigPad : pad) + "\"}";
                if (c->sendRequest("*", "BULK", arg, "NV_Config") <= 0)
                    ++failures;
            }
        });
    }
    for (auto &s : senders)
        s.join();
    reader.join();
    EXPECT_TRUE(filled) << "the writers never had to wait for room";
    EXPECT_EQ(0, failures.load());
    ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread), frames.size());
    std::vector<int> next(kThreads, 0);
    for (const std::string &f : frames) {
        ASSERT_EQ('!', f.front());
        Json::Value v;
        ASSERT_TRUE(EH::parseJson(f.substr(1, f.size() - 2), v)) << f.substr(0, 200);
        int t = v["arg"]["t"].asInt();
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(next[t], v["arg"]["n"].asInt()) << "thread " << t;
        next[t] = v["arg"]["n"].asInt() + 1;
    }
}

TEST_F(HubClientState, WriteToADeadConnectionFailsWithoutSignal)
{
    // Default SIGPIPE disposition: a signalling write would end the test.
    struct sigaction old, dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);

    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    std::atomic<int> lastResult(1);
    // Runs on the client's thread: the client is still WORKING while the hub
    // is already gone, so the writes reach the dead socket.
    h.onMsg = [&](const std::string &op) {
        if (op != "KILL")
            return;
        // The first writes may still be taken; once the hub's reset is back,
        // a write fails.
        waitFor(
            [&] {
                int r = c->sendRequest("*", "AFTER", "{}", "NV_Config");
                lastResult = r;
                return r < 0;
            },
            2000);
    };
    ASSERT_FALSE(connectWorking(c, hub, h).empty());
    ASSERT_TRUE(hub.send("!{\"opcode\":\"KILL\"}$"));
    hub.closeConn();
    ASSERT_TRUE(waitFor([&] { return h.countStatus(S::LINK_BROKEN) == 1; }));
    EXPECT_EQ(-1, lastResult.load());
    ASSERT_TRUE(c.finish());
    sigaction(SIGPIPE, &old, nullptr);
}
}
