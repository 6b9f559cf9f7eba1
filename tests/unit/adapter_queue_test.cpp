// The paced hub request queue: order, pacing, malformed blocks, a full queue.
#include "FdCapture.h"

#include "MQ_CCU_RequestQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sent {
    std::string nodeid, opcode, arg, requester;
    Clock::time_point at;
};

class TestQueue : public MQ_CCU_RequestQueue
{
public:
    TestQueue() : MQ_CCU_RequestQueue(false)
    {
        setHubSender([this](const std::string &n, const std::string &o, const std::string &a, const std::string &r) {
            std::lock_guard<std::mutex> lock(m);
            sent.push_back({n, o, a, r, Clock::now()});
            cv.notify_all();
            return 1;
        });
    }
    ~TestQueue() override
    {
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

    std::mutex m;
    std::condition_variable cv;
    std::vector<Sent> sent;
};

long ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

TEST(RequestQueue, RequestsInQuickSuccessionArePaced)
{
    FdCapture err(2);
    TestQueue q;
    ASSERT_EQ(0, q.startJoinable());
    Clock::time_point t0 = Clock::now();
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA:01\"}", "NV_Server");
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA:02\"}", "NV_Server");
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA:03\"}", "NV_Server");
    ASSERT_TRUE(q.waitCount(3));
    std::vector<Sent> s = q.snapshot();
    // The first paced request after start-up is never delayed.
    EXPECT_LT(ms(s[0].at - t0), 190);
    EXPECT_GE(ms(s[1].at - s[0].at), 180);
    EXPECT_GE(ms(s[2].at - s[1].at), 180);
    EXPECT_EQ("{\"mac\":\"AA:01\"}", s[0].arg);
    EXPECT_EQ("AA:03", s[2].arg.substr(8, 5));
    EXPECT_EQ("DEL_DEVICE", s[1].opcode);
    EXPECT_EQ("*", s[1].nodeid);
    EXPECT_EQ("NV_Server", s[1].requester);
    EXPECT_EQ(2, err.count("# send req to ccu too fast,wait 100ms.\n")) << err.text();
    EXPECT_EQ(1, err.count("# sendReqToCcu opcode:DEL_DEVICE,nodeid:*,arg:{\"mac\":\"AA:01\"},requester:NV_Server.\n"));
}

TEST(RequestQueue, RequestTakenUpLaterGoesOutAtOnce)
{
    FdCapture err(2);
    TestQueue q;
    ASSERT_EQ(0, q.startJoinable());
    q.sendReqToCcu("A", "*", "*", "NV_Server");
    ASSERT_TRUE(q.waitCount(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Clock::time_point t1 = Clock::now();
    q.sendReqToCcu("B", "*", "*", "NV_Server");
    ASSERT_TRUE(q.waitCount(2));
    EXPECT_LT(ms(q.snapshot()[1].at - t1), 190); // a paced one would wait 200 ms
    EXPECT_EQ(0, err.count("too fast")) << err.text();
}

TEST(RequestQueue, MalformedBlocksAreDroppedAndTheWorkerGoesOn)
{
    FdCapture err(2);
    TestQueue q;
    ASSERT_EQ(0, q.startJoinable());
    EXPECT_EQ(0, q.send_Control_Info("[]"));
    EXPECT_EQ(0, q.send_Control_Info("not json"));
    EXPECT_EQ(0, q.send_Control_Info("{\"opcode\":5}"));
    EXPECT_EQ(0, q.send_Control_Info("{\"opcode\":\"X\",\"nodeid\":\"7\",\"arg\":\"*\",\"requester\":\"NV_Server\"}"));
    ASSERT_TRUE(q.waitCount(1));
    EXPECT_EQ("X", q.snapshot()[0].opcode);
    EXPECT_EQ("7", q.snapshot()[0].nodeid);
    EXPECT_TRUE(err.waitFor("# Parse json error. json is:[]\n", 1000)) << err.text();
    EXPECT_EQ(1, err.count("# Parse json error. json is:not json\n"));
    EXPECT_EQ(1, err.count("# Parse json error. json is:{\"opcode\":5}\n"));
}

TEST(RequestQueue, FullQueueWithoutWorkerDropsAfterTheTimeout)
{
    TestQueue q; // no worker
    const std::string block(1023, 'x');
    int queued = 0;
    while (q.send_Control_Info(block) == 0)
        ++queued;
    EXPECT_EQ(600, queued); // 614400 bytes of 1024-byte blocks
    FdCapture out(1);
    Clock::time_point t0 = Clock::now();
    q.sendReqToCcu("DEL_DEVICE", "*", "{\"mac\":\"AA\"}", "NV_Server");
    long waited = ms(Clock::now() - t0);
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 2000);
    std::string text = out.text();
    EXPECT_EQ(0u, text.find("Send msg to IotHandler failed.msg is {\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\"opcode\" : \"DEL_DEVICE\"")) << text;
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
    EXPECT_EQ(3u, q.snapshot().size());
    // A block dropped as malformed counts as handled too.
    q.send_Control_Info("[]");
    EXPECT_TRUE(q.waitDrained(5000));
}
}
