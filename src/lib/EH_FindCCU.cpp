/*
 * Announces this gateway on the network: a thread of its own sends a JSON datagram over UDP, waits
 * about two seconds and repeats. Settings, options and the source of the bind state go in first,
 * because the thread reads them without a lock; the setters and init return -1 once it has been
 * started. init opens the socket and starts the thread, destroy only asks it to stop, and the
 * destructor waits for it and closes the socket.
 */
#include "EH_FindCCU.h"

#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace {
const char kProto[] = "zigbee";
const char kGatewayModel[] = "SR-HB-M01";
const char kAnnounceVersion[] = "1.2";

const int kIntervalSec = 2;
const int kRecvTimeoutSec = 10;
}

// -1 marks "no socket", since 0 is a valid descriptor.
EH_FindCCU::EH_FindCCU()
    : cb(nullptr), destroyed(false), searchCcuFd(-1), m_destPort(0)
{
}

EH_FindCCU::~EH_FindCCU()
{
    // The owner only calls destroy() and drops the object: stopping and
    // joining here makes deleting it safe while the thread still runs.
    destroy();
    // Joining a thread that was never started would throw, as after a failed init.
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join: the thread sends on this descriptor until its loop ends.
    if (searchCcuFd >= 0) {
        ::close(searchCcuFd);
        searchCcuFd = -1;
    }
    LOG_AT_LEVEL(m_options.endLevel, "~EH_FindCCU:%s.\n", ccuId.c_str());
}

int EH_FindCCU::setAnnouncementSource(std::string programVersion, std::function<std::string()> bindState)
{
    // The thread reads both without a lock.
    if (m_thread.joinable())
        return -1;
    m_programVersion = std::move(programVersion);
    m_bindState = std::move(bindState);
    return 0;
}

int EH_FindCCU::setSettings(const EH_FindCCUSettings &settings)
{
    if (m_thread.joinable())
        return -1;
    m_destAddress = settings.announceAddress;
    m_destPort = settings.announcePort;
    return 0;
}

int EH_FindCCU::setOptions(const EH_FindCCUOptions &options)
{
    if (m_thread.joinable())
        return -1;
    m_options = options;
    return 0;
}

int EH_FindCCU::init(std::string ccuId, std::string LocalIP)
{
    return init(ccuId, nullptr, LocalIP);
}

int EH_FindCCU::init(std::string ccuId, EH_FindCCUCallBackHandler *cb, std::string LocalIP)
{
    // A second init must not touch what the running thread reads.
    if (m_thread.joinable())
        return -1;
    this->cb = cb;
    return initSocket(ccuId, LocalIP);
}

int EH_FindCCU::initSocket(const std::string &id, const std::string &LocalIP)
{
    if (m_thread.joinable())
        return -1; // already running
    ccuId = id;
    ccuLocalIP = LocalIP;
    ccuSn = EH_ToolKit::GetMacNoSpace();
    LOG_AT_LEVEL(m_options.socketInitLevel, "socket init.\n");

    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::printf("socket error\n");
        std::fflush(stdout);
        return -1;
    }
    int on = 1;
    // Linux refuses a send to a broadcast address with EACCES unless this option is set.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
        std::printf("set socket error...\n");
        std::fflush(stdout);
        ::close(fd);
        return -1;
    }
    struct timeval tv;
    tv.tv_sec = kRecvTimeoutSec;
    tv.tv_usec = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) {
        std::printf("setsockopt failed\n");
        std::fflush(stdout);
        ::close(fd);
        return -1;
    }
    // Stored only once both options are set, so a failure above leaves no closed descriptor behind
    // in the member.
    searchCcuFd = fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        destroyed = false;
    }
    // Started last, as run() uses the socket, the ids and the flag set above.
    m_thread = std::thread([this] { run0(this); });

    LOG_AT_LEVEL(m_options.readyLevel, "find ccu init OK.\n");
    return 0;
}

// Returns without waiting for the thread; a send under way still finishes. The flag changes under
// the mutex so that the wake-up cannot fall between the thread's check and its wait. The thread
// stays joinable afterwards, so a new init still returns -1.
void EH_FindCCU::destroy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    destroyed = true;
    m_wake.notify_all();
}

void *EH_FindCCU::run0(void *arg)
{
    EH_SetThreadName("sorel-announce");
    static_cast<EH_FindCCU *>(arg)->run();
    return nullptr;
}

void EH_FindCCU::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!destroyed) {
        // Sending runs unlocked, so destroy() need not wait for the network or the owner's bind
        // state.
        lock.unlock();
        sendFindCCUMsg();
        lock.lock();
        clock->waitMs(lock, m_wake, kIntervalSec * 1000, [this] { return destroyed; });
    }
}

std::string EH_FindCCU::buildFindCCUMsg()
{
    Json::Value msg(Json::objectValue);
    // The address given to init is announced only with this option.
    if (m_options.announceGivenAddress) {
        msg["ip"] = ccuLocalIP;
    } else {
        // Looked up for every datagram, so an address change shows at once.
        const char *ip = EH_ToolKit::GetLocalIP("NOT_SET");
        msg["ip"] = std::string(ip ? ip : "");
    }
    msg["proto"] = kProto;
    msg["ccu_id"] = ccuId;
    msg["sr_version"] = m_programVersion;
    msg["gw_id"] = ccuSn;
    msg["gw_model_id"] = kGatewayModel;
    msg["version"] = kAnnounceVersion;
    // Asked anew for every datagram; the owner's source may read a file the
    // bind listener is writing, and a stale state is put right by the next
    // announcement.
    std::string state;
    // On an exception the state stays empty and the datagram still goes out.
    try {
        if (m_bindState)
            state = m_bindState();
    } catch (const std::exception &e) {
        // An owner's failure must not end the broadcaster's thread.
        LOGW("%s.\n", e.what());
    }
    msg["state"] = state;
    return EH_ToolKit::JsonToString(msg);
}

void EH_FindCCU::sendFindCCUMsg()
{
    std::string payload = buildFindCCUMsg();

    sockaddr_in dest;
    std::memset(&dest, 0, sizeof(dest));
    dest.sin_family = AF_INET;
    dest.sin_port = htons(static_cast<uint16_t>(m_destPort));
    // Stays -1 when the address cannot be parsed, so that case reaches the same warning as a
    // failed send.
    ssize_t n = -1;
    if (::inet_pton(AF_INET, m_destAddress.c_str(), &dest.sin_addr) == 1) {
        n = ::sendto(searchCcuFd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&dest),
                     sizeof(dest));
    } else {
        errno = EINVAL; // the configured address is not a dotted quad
    }
    // A failure is only logged; the next round tries again.
    if (n <= 0) {
        char buf[128];
        LOGW("Send search ccu msg failed.error:%s.\n", strerror_r(errno, buf, sizeof(buf)));
    } else if (m_options.logEachSend) {
        LOGD("Send search ccu msg ok.%s.\n", payload.c_str());
    }
}
