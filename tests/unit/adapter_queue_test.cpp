// The paced hub request queue: order, pacing, malformed blocks, a full queue.
#include "FakeClock.h"
#include "FdCapture.h"

#include "MQ_CCU_RequestQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the paced request queue with its hub send replaced by a recorder, so the tests can check
// what leaves, in which order and when. sendReqToCcu and send_Control_Info put blocks on the
// queue; the worker thread started by startJoinable takes them off and calls the recorder, which
// appends a Sent under the mutex and wakes waitCount. Tests that pass a FakeClock move time by
// hand, the others run in real time. The worker runs beside the test, so a test waits for a count
// or for the queue to drain before it reads a snapshot.
struct Sent {
    std::string nodeid, opcode, arg, requester;
    Clock::time_point at;
    uint64_t fakeAt; // the fake clock's time, when the queue has one
};

class TestQueue : public MQ_CCU_RequestQueue
{
public:
    // clock: what the pacing reads and waits on (null: the real clock).
    explicit TestQueue(FakeClock *clock = nullptr) : MQ_CCU_RequestQueue(), fake(clock)
    {
        if (fake)
            setClock(fake);
        setHubSender([this](const std::string &n, const std::string &o, const std::string &a, const std::string &r) {
            uint64_t fakeNow = fake ? fake->nowMs() : 0;
            std::lock_guard<std::mutex> lock(m);
            sent.push_back({n, o, a, r, Clock::now(), fakeNow});
            cv.notify_all();
            return 1;
        });
    }
    ~TestQueue() override
    {
        // A worker inside a paced wait would never see the queue close.
        if (fake)
            fake->release();
        msg_queue()->deactivate();
        wait();
    }
    int sendToHub(const std::string &, const std::string &, const std::string &, const std::string &) override
    {
        return -1;
    }
    bool waitCount(size_t n, int timeoutMs = 3000)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sent.size() >= n; });
    }
    std::vector<Sent> snapshot()
    {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }
    int startJoinable() { return activate(THR_NEW_LWP | THR_JOINABLE, 1); }

    // Not owned. It must outlive the queue, so the tests declare the clock first.
    FakeClock *fake;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Sent> sent;
};

long ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const char kTooFast[] = "# send req to ccu too fast,wait 100ms.\n";

TEST(RequestQueue, RequestsInQuickSuccessionArePaced)
{
    FdCapture err(2);
    FakeClock clock;
    const uint64_t t0 = clock.nowMs();
    TestQueue q(&clock);
    ASSERT_EQ(0, q.startJoinable());
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA:01\"}", "NV_Server");
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA:02\"}", "NV_Server");
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA:03\"}", "NV_Server");
    // The first paced request after start-up is never delayed; each later
    // one waits 200 ms and goes out only when they have passed.
    for (size_t i = 1; i < 3; ++i) {
        // The wait must have begun before the clock moves; otherwise the 199 ms would pass before
        // it and the deadline would lie later than the test assumes.
        ASSERT_TRUE(clock.waitForWaits(i));
        ASSERT_TRUE(q.waitCount(i));
        clock.advance(199);
        EXPECT_FALSE(q.waitCount(i + 1, 30)) << "request " << i << " out before its wait ended";
        clock.advance(1);
        ASSERT_TRUE(q.waitCount(i + 1));
    }
    std::vector<Sent> s = q.snapshot();
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ((std::vector<uint64_t>{t0, t0 + 200, t0 + 400}),
              (std::vector<uint64_t>{s[0].fakeAt, s[1].fakeAt, s[2].fakeAt}));
    EXPECT_EQ((std::vector<int>{200, 200}), clock.waits());
    EXPECT_EQ("{\"mac\":\"AA:01\"}", s[0].arg);
    // The text before the address, {"mac":", is 8 characters long, so 5 characters from index 8
    // are AA:03.
    EXPECT_EQ("AA:03", s[2].arg.substr(8, 5));
    EXPECT_EQ("DEL_DEVICE", s[1].opcode);
    EXPECT_EQ("*", s[1].nodeid);
    EXPECT_EQ("NV_Server", s[1].requester);
    EXPECT_EQ(2, err.count(kTooFast)) << err.text();
    EXPECT_EQ(1, err.count("# sendReqToCcu opcode:DEL_DEVICE,nodeid:*,arg:{\"mac\":\"AA:01\"},requester:NV_Server.\n"));
}

TEST(RequestQueue, PacingDependsOnTheTimeSinceTheLastRequest)
{
    struct Row {
        int64_t gapMs; // clock movement between the two requests
        bool paced;
    };
    const Row rows[] = {
        {0, true},
        {100, true},  // 100 ms is still too close
        {101, false},
        {5000, false},
        {-5000, false}, // the clock stepped back: out at once
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("gap " + std::to_string(row.gapMs));
        FdCapture err(2);
        FakeClock clock;
        TestQueue q(&clock);
        ASSERT_EQ(0, q.startJoinable());
        q.sendReqToCcu("A", "*", "*", "NV_Server");
        // The first request must be out before the clock moves, because the gap is measured from
        // it. With gap 100 the second leaves at t1 + 200, with 101 at t1.
        ASSERT_TRUE(q.waitCount(1));
        clock.advance(row.gapMs);
        const uint64_t t1 = clock.nowMs();
        q.sendReqToCcu("B", "*", "*", "NV_Server");
        if (row.paced) {
            ASSERT_TRUE(clock.waitForWaits(1));
            clock.advance(200);
        }
        ASSERT_TRUE(q.waitCount(2));
        EXPECT_EQ(row.paced ? std::vector<int>{200} : std::vector<int>{}, clock.waits());
        EXPECT_EQ(t1 + (row.paced ? 200 : 0), q.snapshot()[1].fakeAt);
        EXPECT_EQ(row.paced ? 1 : 0, err.count(kTooFast)) << err.text();
    }
}

TEST(RequestQueue, TheRealClockPacesByDefault)
{
    TestQueue q;
    ASSERT_EQ(0, q.startJoinable());
    q.sendReqToCcu("A", "*", "*", "NV_Server");
    q.sendReqToCcu("B", "*", "*", "NV_Server");
    ASSERT_TRUE(q.waitCount(2));
    std::vector<Sent> s = q.snapshot();
    EXPECT_GE(ms(s[1].at - s[0].at), 190); // a sleep is never shorter
}

TEST(RequestQueue, MalformedBlocksAreDroppedAndTheWorkerGoesOn)
{
    FdCapture err(2);
    TestQueue q;
    ASSERT_EQ(0, q.startJoinable());
    // 0 means queued, not accepted: the text is parsed only later, by the worker. The three bad
    // blocks are an array, no JSON at all, and an object whose opcode is a number.
    EXPECT_EQ(0, q.send_Control_Info("[]"));
    EXPECT_EQ(0, q.send_Control_Info("not json"));
    EXPECT_EQ(0, q.send_Control_Info("{\"opcode\":5}"));
    EXPECT_EQ(0, q.send_Control_Info("{\"opcode\":\"X\",\"nodeid\":\"7\",\"arg\":\"*\",\"requester\":\"NV_Server\"}"));
    // Blocks leave in order, so once the valid one is recorded the three before it have been
    // handled.
    ASSERT_TRUE(q.waitCount(1));
    EXPECT_EQ("X", q.snapshot()[0].opcode);
    EXPECT_EQ("7", q.snapshot()[0].nodeid);
    EXPECT_TRUE(err.waitFor("# Parse json error. json is:[]\n", 1000)) << err.text();
    EXPECT_EQ(1, err.count("# Parse json error. json is:not json\n"));
    EXPECT_EQ(1, err.count("# Parse json error. json is:{\"opcode\":5}\n"));
}

// A request whose sending throws costs that request only, in either
// program: the worker logs it and writes the next one.
TEST(RequestQueue, AnExceptionWhileSendingCostsOnlyThatRequest)
{
    FdCapture err(2);
    TestQueue q;
    int calls = 0;
    q.setHubSender([&](const std::string &n, const std::string &o, const std::string &a, const std::string &r) {
        if (++calls == 1)
            throw std::runtime_error("hub link torn down");
        std::lock_guard<std::mutex> lock(q.m);
        q.sent.push_back({n, o, a, r, Clock::now(), 0});
        q.cv.notify_all();
        return 1;
    });
    ASSERT_EQ(0, q.startJoinable());
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"1\"}", "NV_Server");
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"2\"}", "NV_Server");
    ASSERT_TRUE(q.waitCount(1));
    EXPECT_EQ("{\"mac\":\"2\"}", q.snapshot()[0].arg);
    EXPECT_TRUE(err.waitFor("WARNING ", 1000)) << err.text();
    EXPECT_EQ(1, err.count("# hub link torn down.\n")) << err.text();
    EXPECT_TRUE(q.waitDrained(1000));
}

TEST(RequestQueue, FullQueueWithoutWorkerDropsAfterTheTimeout)
{
    TestQueue q; // no worker
    const std::string block(1023, 'x');
    int queued = 0;
    while (q.send_Control_Info(block) == 0)
        ++queued;
    EXPECT_EQ(600, queued); // 614400 bytes of 1024-byte blocks
    // Capturing starts after the filling loop, so the output has to begin with the message about
    // this one dropped request.
    FdCapture out(1);
    Clock::time_point t0 = Clock::now();
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA\"}", "NV_Server");
    long waited = ms(Clock::now() - t0);
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 2000);
    std::string text = out.text();
    EXPECT_EQ(0u, text.find("Send msg to IotHandler failed.msg is {\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\"opcode\" : \"DEL_DEVICE\"")) << text;
    // No worker will take the 600 blocks off, so they are dropped here.
    q.msg_queue()->flush();
}

TEST(RequestQueue, WaitDrainedReturnsOnceTheLastRequestWasWritten)
{
    TestQueue q;
    EXPECT_TRUE(q.waitDrained(0)) << "nothing queued";
    for (int i = 0; i < 3; ++i)
        q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"" + std::to_string(i) + "\"}", "NV_Server");
    // Without a worker nothing leaves: the wait ends at its bound.
    EXPECT_FALSE(q.waitDrained(100));
    ASSERT_EQ(0, q.startJoinable());
    // Paced: the three go out over about 400 ms; the wait ends with the last.
    EXPECT_TRUE(q.waitDrained(5000));
    // No waitCount is needed: drained means handled, not just taken off the queue, so the third
    // record is already there.
    EXPECT_EQ(3u, q.snapshot().size());
    // A block dropped as malformed counts as handled too.
    q.send_Control_Info("[]");
    EXPECT_TRUE(q.waitDrained(5000));
}
}
