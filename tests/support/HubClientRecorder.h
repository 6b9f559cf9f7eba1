// The hub client's side of its tests: a handler that records every status
// change and message, and a client whose self-deletion after destroy() can be
// awaited, so that the handler is never freed under it.
#ifndef SOREL_TEST_HUBCLIENTRECORDER_H
#define SOREL_TEST_HUBCLIENTRECORDER_H

#include "EH_Client.h"

#include <ace/Thread_Manager.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HubClientMsg {
    std::string nodeId, opcode, status;
    Json::Value arg;
};

class RecordingHandler : public EH_Client::EH_ClientCallBackHandler
{
public:
    void onClientStatusChanged(EH_Client::ClientStatus s) override
    {
        std::lock_guard<std::mutex> l(m);
        statuses.push_back(s);
    }
    void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override
    {
        {
            std::lock_guard<std::mutex> l(m);
            msgs.push_back(HubClientMsg{nodeId, opcode, status, arg});
        }
        if (onMsg)
            onMsg(opcode);
    }
    std::vector<EH_Client::ClientStatus> statusList()
    {
        std::lock_guard<std::mutex> l(m);
        return statuses;
    }
    std::vector<HubClientMsg> msgList()
    {
        std::lock_guard<std::mutex> l(m);
        return msgs;
    }
    size_t countStatus(EH_Client::ClientStatus s)
    {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (auto x : statuses)
            n += (x == s);
        return n;
    }
    // The messages of one opcode, in order.
    std::vector<HubClientMsg> with(const std::string &opcode)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<HubClientMsg> out;
        for (auto &x : msgs)
            if (x.opcode == opcode)
                out.push_back(x);
        return out;
    }
    bool hasOpcode(const std::string &op)
    {
        std::lock_guard<std::mutex> l(m);
        for (auto &x : msgs)
            if (x.opcode == op)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m);
        statuses.clear();
        msgs.clear();
    }

    std::function<void(const std::string &)> onMsg; // set before init

private:
    std::mutex m;
    std::vector<EH_Client::ClientStatus> statuses;
    std::vector<HubClientMsg> msgs;
};

// The client deletes itself on its own thread after destroy(); this tells
// the test when that happened, so the handler can go safely.
struct Gone {
    std::mutex m;
    std::condition_variable cv;
    bool gone = false;
};

class TestClient : public EH_Client
{
public:
    explicit TestClient(std::shared_ptr<Gone> g) : gone(std::move(g)) {}
    ~TestClient() override
    {
        std::lock_guard<std::mutex> l(gone->m);
        gone->gone = true;
        gone->cv.notify_all();
    }

private:
    std::shared_ptr<Gone> gone;
};

// Owns a TestClient until the end of the scope: destroy() and wait.
class ClientHolder
{
public:
    ClientHolder() : gone(std::make_shared<Gone>()), client(new TestClient(gone)) {}
    ~ClientHolder() { finish(); }
    EH_Client *operator->() { return client; }
    EH_Client *get() { return client; }
    // destroy() and wait until the object is deleted; true when it was.
    bool finish(int ms = 10000)
    {
        if (client == nullptr)
            return true;
        client->destroy();
        client = nullptr;
        std::unique_lock<std::mutex> l(gone->m);
        if (!gone->cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return gone->gone; }))
            return false;
        l.unlock();
        // The thread still runs ACE's per-thread clean-up after the object is
        // gone; join it so that nothing of it outlives the test.
        ACE_Thread_Manager::instance()->wait();
        return true;
    }

private:
    std::shared_ptr<Gone> gone;
    EH_Client *client;
};

#endif
