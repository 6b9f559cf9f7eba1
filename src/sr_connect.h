// The local bind listener: a client on the local network connects, sends one
// JSON bind request naming this gateway and gets one JSON reply saying
// whether the binding was made. The first binding is kept in the saved
// connection state; the listener also starts the gateway's announcement.
#ifndef SR_CONNECT_H
#define SR_CONNECT_H

#include "EH_FindCCU.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class sr_connect : public EH_FindCCUCallBackHandler
{
public:
    // An owner learns of each new binding through this.
    class EH_ConnectCallBackHandler
    {
    public:
        virtual ~EH_ConnectCallBackHandler() {}
        virtual void onConnectStatusChanged(std::string state) = 0;
    };

    // What the owning program decides: the version its announcement
    // carries, how the listening socket is set up, and the announcement's
    // own choices. The defaults announce no version.
    struct Options {
        std::string programVersion;
        bool reuseAddress = true;
        int backlog = 50;
        EH_FindCCUOptions announcement;
    };

    // A process-wide listener (created on first use, with empty texts and
    // no broadcaster).
    static sr_connect *GetInstance();

    // An owner may also create its own.
    sr_connect();
    // Stops the listener thread, waits for the connections still being
    // served (each ends within the request read time-out), and stops and
    // releases the broadcaster.
    virtual ~sr_connect();
    sr_connect(const sr_connect &) = delete;
    sr_connect &operator=(const sr_connect &) = delete;

    // Set before init.
    void setOptions(const Options &options);
    // Only the version of the options.
    void setProgramVersion(std::string version);

    // Starts the broadcaster and the listener; 0 (-1 only when already
    // started).
    int init(std::string ccuId, std::string accessKey, bool autoDestroyHandler);
    // The same with a handler (-1 without one), told of every new binding;
    // the broadcaster gets this object as its handler.
    int init(std::string ccuId, std::string accessKey, EH_ConnectCallBackHandler *cb, bool autoDestroyHandler);
    // Logs only: the listener keeps running.
    void destroy();

    // Whether a bind request's "client_id" or "device_name" can become the
    // MQTT client id or a topic level.
    static bool usableBindName(const Json::Value &v);
    // Why such a name is not usable ("is empty", "holds '+', a topic
    // wildcard, at byte 3", ...); empty when it is. Never quotes the name.
    static std::string bindNameProblem(const Json::Value &v);

    // Serves one accepted connection (on its own thread) and closes it.
    // Public so that a socket of a test's own can be served without the
    // listener.
    void serveConnection(int conn);
    // Replaces the internet check (one ping of "reachability_address").
    void setReachabilityCheck(std::function<bool()> check) { m_reachable = std::move(check); }

private:
    int start();
    static void *run0(void *arg);
    void run();
    // The reply for one request text, or "-1" when none is to be sent.
    std::string sendLoginReq(std::string msg);
    // Joins the connection threads that have ended (all of them: wait).
    void reapConnections(bool wait);
    // Sleeps up to ms, cut short when the listener is being stopped.
    void pause(int ms);

    std::string ccuId;
    std::string accessKey;
    std::string ccuServerIp;
    std::string ccuLocalIP;
    uint16_t ccuServerPort;
    std::string ccuSn;
    bool autoDestroyHandler;
    EH_FindCCU *findCCU;
    EH_ConnectCallBackHandler *cb;

    static sr_connect *ms_instance;

    Options m_options;
    std::string m_reachabilityAddress;
    std::function<bool()> m_reachable;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop;
    // Each connection is served on a thread of its own, not in a forked
    // child: after fork() in this multi-threaded process the child may find
    // a lock (allocator, log, settings) held by a thread that no longer
    // exists there and hang for ever, and a child could not reach the
    // handler's process state either. Ended threads are joined by the
    // listener as it goes.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Connection> m_connections;
};

#endif
