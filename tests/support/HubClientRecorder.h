// The hub client's side of its tests: a handler that records every status
// change and message, and an owner of the client for the test's scope.
#ifndef SOREL_TEST_HUBCLIENTRECORDER_H
#define SOREL_TEST_HUBCLIENTRECORDER_H

#include "EH_Client.h"

#include <chrono>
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

// Owns a client until the end of the scope, which ends and joins its
// thread, so the handler (declared before the holder) outlives it.
class ClientHolder
{
public:
    ClientHolder() : client(new EH_Client()) {}
    EH_Client *operator->() { return client.get(); }
    EH_Client *get() { return client.get(); }
    // Deletes the client; true when its thread had ended within ms.
    bool finish(int ms = 10000)
    {
        const auto t0 = std::chrono::steady_clock::now();
        client.reset();
        return std::chrono::steady_clock::now() - t0 <= std::chrono::milliseconds(ms);
    }

private:
    std::unique_ptr<EH_Client> client;
};

#endif
