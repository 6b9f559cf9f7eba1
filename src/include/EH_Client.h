// The hub client: one TCP connection to the hub, logged in after every
// (re)connection, framed JSON messages in both directions.
#ifndef EH_CLIENT_H
#define EH_CLIENT_H

#include "EH_Clock.h"
#include "EH_Limits.h"
#include "EH_RepeatGate.h"

#include <ace/OS_NS_Thread.h>
#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#define SERVER_LISTEN_PORT 5000
#define RECV_MSG_SIZE 2048

// What the hub client needs of the deployment's settings: the local hub's
// address and the accounts it logs in with. The program fills it from its
// own settings and hands it to the client before init. Secrets are never
// logged.
struct EH_ClientSettings
{
    std::string hubHost = "127.0.0.1";
    int hubPort = SERVER_LISTEN_PORT;
    // The local account (an empty hub id logs in with it).
    std::string username = "nv_gateway";
    std::string password = "Tq4mVx8nLp";
    // Sent with a hub id and access key.
    std::string token = "8059";
};

// The owner holds the client and deletes it (or calls destroy()) to end it:
// its thread is stopped and joined then, so nothing of it outlives the
// object and the handler may go right after.
class EH_Client
{
public:
    enum ClientStatus {
        UNINIT = 0,
        INITING = 1,
        INIT_FINISH = 2,
        FIND_CCU_IP = 3,
        LINK_BUILDING = 4,
        LINK_BUILD_OK = 5,
        LINK_BUILD_FAILED = 6,
        LINK_BROKEN = 7,
        LOGINING = 8,
        LOGIN_FINISH_OK = 9,
        LOGIN_FINISH_FAILED = 10,
        WORKING = 11,
        STOP = 12
    };

    class EH_ClientCallBackHandler
    {
    public:
        virtual ~EH_ClientCallBackHandler() {}
        virtual void onClientStatusChanged(ClientStatus newStatus) = 0;
        virtual void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) = 0;
    };

    // Upper bound of text kept while waiting for a frame's closing '$': the
    // largest message the gateway takes from a peer (EH_Limits.h).
    static const size_t kMaxPendingInput = EH::kMaxMessageBytes;

    EH_Client();
    // Ends and joins the client's thread (destroy()), then closes the socket.
    // Never from the client's own thread (its handler's callbacks).
    virtual ~EH_Client();

    int init(std::string ccuId, std::string accessKey, EH_ClientCallBackHandler *cb, bool autoDestroyHandler);
    int sendRequest(std::string nodeId, std::string opcode, std::string arg, std::string requester);
    ClientStatus getClientStatus() const { return currentStatus.load(); }
    static std::string getClientStatusStr(ClientStatus status);
    void onCCUIpChanged(std::string ccuNewIp);
    // Ends the connection loop: the read is unblocked, the pause between
    // attempts cut short, and the client's thread joined. From the client's
    // own thread (a handler's callback) it only asks; the owner's destroy()
    // or destructor joins later. Logs "destroy:" once.
    void destroy();

    // Reassembles received bytes into frames and processes them (public so
    // the framing can be exercised directly).
    void onBytesReceived(const char *data, size_t len);
    std::string pendingInput() const;
    size_t pendingInputSize() const; // without copying the text

    // Before init: the address, port and accounts (the defaults otherwise).
    void setSettings(const EH_ClientSettings &settings);
    // Overrides the hub address and port given by setSettings.
    void setServer(const std::string &ip, uint16_t port);
    // The clock the pause between connection attempts waits on (the real one
    // by default); set before init().
    void setClock(EH_Clock *c)
    {
        clock = c;
        connectFailures.setClock(c);
    }

private:
    static void *run0(void *arg);
    void run();
    int sendLoginReq();
    void changeClientStatus(ClientStatus newStatus);
    // Writes one whole frame; logForm is what the log shows of it (the login
    // frames are logged with their secrets masked).
    int sendMsgToServer(const std::string &frame, const std::string &logForm);
    // One piece between '$' cuts: trimmed, and processed when it starts with '!'.
    void processFrame(const char *piece, size_t len);
    void processRecvMsg(const char *text, size_t len);
    int parseRecvMsg(const char *text, size_t len, std::string &nodeId, std::string &opcode, Json::Value &arg,
                     std::string &status);
    std::string buildLoginFrame(bool masked) const;
    void closeConnection();
    // Waits for the client's thread to end; not on that thread itself.
    void joinThread();
    // One line naming the hub's address, the step that failed and the
    // system's reason; repeats of the same failure once a minute.
    void logUnreachable(const std::string &ip, uint16_t port, const char *step, int err);
    // Waits up to ms milliseconds; returns early once destroy() was called.
    void pause(int ms);

    std::atomic<ClientStatus> currentStatus;
    // Written before the thread starts, read-only afterwards.
    EH_ClientSettings settings;
    std::string ccuId;
    std::string accessKey;
    std::string ccuServerIp;
    uint16_t ccuServerPort;
    EH_ClientCallBackHandler *cb;
    bool autoDestroyHandler;
    std::atomic<int> connectToCcuFd;
    std::atomic<bool> destroyed;
    std::string cacheInputMsg;

    EH_Clock *clock = &EH_Clock::real();
    EH_RepeatGate connectFailures;
    bool serverOverridden;         // setServer() was called
    bool threadStarted;            // under lifeMutex: a thread runs or waits to be joined
    ACE_thread_t threadId;         // under lifeMutex

    mutable std::mutex ipMutex;    // guards ccuServerIp/ccuServerPort
    mutable std::mutex inputMutex; // guards cacheInputMsg
    std::mutex writeMutex;         // one frame at a time on the socket
    // Guards the socket's lifetime (close/shutdown) and the destroyed flag's
    // wake-up of the connection loop's pause.
    std::mutex lifeMutex;
    std::condition_variable lifeCv;
    // One joiner at a time (the owner and a late destroy() from elsewhere).
    std::mutex joinMutex;
};

#endif
