// The gateway's announcement on the local network: one UDP datagram every
// 2 s describing this gateway (hub id, gateway id, model, program version,
// bind state, local address), so a client can find it and bind it through
// the bind listener. Sends only; nothing is read from the socket.
#ifndef EH_FINDCCU_H
#define EH_FINDCCU_H

#include "EH_Clock.h"

#include <ace/Log_Priority.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Where the announcements go. The program fills it from its own settings;
// left empty, every send fails (logged) and nothing leaves the host.
struct EH_FindCCUSettings
{
    std::string announceAddress; // a dotted quad, the broadcast address in the field
    int announcePort = 0;
};

// What the owner decides about its announcement beyond where it goes:
// which address it carries and what it says in the log.
struct EH_FindCCUOptions
{
    // Announce the address given to init as it is; otherwise look the local
    // address up anew for every datagram, so that a change shows at once.
    bool announceGivenAddress = false;
    // Log each announcement sent (the failures are always logged).
    bool logEachSend = true;
    // Levels of "socket init.", "find ccu init OK." and the destructor's line.
    ACE_Log_Priority socketInitLevel = LM_DEBUG;
    ACE_Log_Priority readyLevel = LM_DEBUG;
    ACE_Log_Priority endLevel = LM_DEBUG;
};

// A handler an owner may give the broadcaster. The broadcaster itself never
// calls it.
class EH_FindCCUCallBackHandler
{
public:
    virtual ~EH_FindCCUCallBackHandler() {}
    virtual void onCCUIpChanged(std::string ip) { (void)ip; }
};

class EH_FindCCU
{
public:
    EH_FindCCU();
    // Stops the thread (waking it from its pause) and closes the socket, so
    // the object can be deleted once its owner is done with it.
    virtual ~EH_FindCCU();
    EH_FindCCU(const EH_FindCCU &) = delete;
    EH_FindCCU &operator=(const EH_FindCCU &) = delete;

    // Where the announcement's "sr_version" and "state" come from: the
    // owner's program version, and a function asked for the bind state
    // before every datagram (on the broadcaster's thread). Without a source
    // both are empty texts. Set before init: -1 once the thread runs.
    int setAnnouncementSource(std::string programVersion, std::function<std::string()> bindState);
    // The destination; set before init: -1 once the thread runs.
    int setSettings(const EH_FindCCUSettings &settings);
    // The owner's choices; set before init: -1 once the thread runs.
    int setOptions(const EH_FindCCUOptions &options);

    // 0 when the socket is ready and the thread runs, -1 otherwise. LocalIP
    // is announced only when the options say so.
    int init(std::string ccuId, std::string LocalIP);
    // The same, keeping a handler for the owner.
    int init(std::string ccuId, EH_FindCCUCallBackHandler *cb, std::string LocalIP);
    // Asks the thread to stop; it ends without sending again.
    void destroy();
    // The clock the wait between announcements waits on (the real one by
    // default); set before init().
    void setClock(EH_Clock *c) { clock = c; }

private:
    // The payload of one announcement as it is to be sent now (compact JSON,
    // no newline).
    std::string buildFindCCUMsg();
    static void *run0(void *arg);
    void run();
    void sendFindCCUMsg();
    int initSocket(const std::string &ccuId, const std::string &LocalIP);

    std::string ccuId;
    std::string ccuSn;
    std::string ccuLocalIP;
    EH_FindCCUCallBackHandler *cb;
    bool destroyed;
    int searchCcuFd;

    // From setOptions; read by the thread without a lock.
    EH_FindCCUOptions m_options;
    // Set by the owner before the thread starts, read only by the thread.
    std::string m_programVersion;
    std::function<std::string()> m_bindState;
    // Destination, from setSettings.
    std::string m_destAddress;
    int m_destPort;
    // The pause between announcements is a wait that destroy() cuts short.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    EH_Clock *clock = &EH_Clock::real();
    std::thread m_thread;
};

#endif
