// What an adapter under test sent through its hub and cloud seams, in order:
// the adapter fixtures of both editions record into one of these.
#ifndef SOREL_TEST_SEAMRECORDER_H
#define SOREL_TEST_SEAMRECORDER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// Equality covers all four fields, so an expected request must name the right requester as well.
struct HubReq {
    std::string nodeid, opcode, arg, requester;
    bool operator==(const HubReq &o) const
    {
        return std::tie(nodeid, opcode, arg, requester) == std::tie(o.nodeid, o.opcode, o.arg, o.requester);
    }
};
inline std::ostream &operator<<(std::ostream &o, const HubReq &r)
{
    return o << "{" << r.nodeid << " " << r.opcode << " " << r.arg << " " << r.requester << "}";
}

struct CloudMsg {
    std::string topic, payload;
    bool operator==(const CloudMsg &o) const { return topic == o.topic && payload == o.payload; }
};
inline std::ostream &operator<<(std::ostream &o, const CloudMsg &m)
{
    return o << "{" << m.topic << " " << m.payload << "}";
}

// One mutex guards both lists, and readers get copies made under it, so a test can walk a result
// while other threads go on recording. Each list keeps its own arrival order; the order between a
// hub request and a cloud message is not kept.
class SeamRecorder
{
public:
    // The seams' bodies: any thread may call them.
    void recordHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                   const std::string &requester)
    {
        std::lock_guard<std::mutex> lock(m);
        hub.push_back({nodeid, opcode, arg, requester});
        cv.notify_all();
    }
    void recordCloud(const std::string &topic, const std::string &payload)
    {
        std::lock_guard<std::mutex> lock(m);
        cloud.push_back({topic, payload});
        cv.notify_all();
    }

    std::vector<HubReq> hubSent()
    {
        std::lock_guard<std::mutex> lock(m);
        return hub;
    }
    std::vector<HubReq> hubSentOp(const std::string &opcode)
    {
        std::vector<HubReq> out;
        // Filters the copy from hubSent(), which takes the lock itself; holding the mutex here as
        // well would deadlock, as std::mutex is not recursive.
        for (const HubReq &r : hubSent())
            if (r.opcode == opcode)
                out.push_back(r);
        return out;
    }
    std::vector<CloudMsg> published()
    {
        std::lock_guard<std::mutex> lock(m);
        return cloud;
    }
    std::vector<CloudMsg> publishedTo(const std::string &topic)
    {
        std::vector<CloudMsg> out;
        for (const CloudMsg &c : published())
            if (c.topic == topic)
                out.push_back(c);
        return out;
    }
    // Empties both lists under one lock, so a concurrent record lands wholly before or after it.
    // Counts for waitHub() start again from zero.
    void clearSent()
    {
        std::lock_guard<std::mutex> lock(m);
        hub.clear();
        cloud.clear();
    }
    // Waits until at least n hub requests were recorded.
    bool waitHub(size_t n, int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        // The wait releases the mutex, which lets recordHub() in. The condition is tested before
        // sleeping and counts everything since the last clear: with three requests stored,
        // waitHub(2, ms) returns true at once. On timeout the result is false unless the count has
        // been reached by then.
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return hub.size() >= n; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<HubReq> hub;
    std::vector<CloudMsg> cloud;
};

#endif
