#include "EH_Client.h"

#include <malloc.h>

#include "EH_Json.h"
#include "EH_Metrics.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <ace/Thread_Manager.h>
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
const int kRetryPauseMs = 2000;
const int kRecvTimeoutSec = 2;
const char kMask[] = "******";
const char kSpace[] = " \a\b\f\n\r\t\v";

// Dropped text from the hub is logged only this far: the system log falls
// back to the console when it cannot take a record, and a peer's megabyte
// written there held this thread (and every other logging thread) for
// seconds.
const size_t kMaxLoggedText = 2048;

std::string forLog(const char *s, size_t len)
{
    if (len <= kMaxLoggedText)
        return std::string(s, len);
    return std::string(s, kMaxLoggedText) + "...(" + std::to_string(len) + " bytes)";
}

bool isFrameSpace(char c)
{
    return c != '\0' && std::strchr(kSpace, c) != nullptr;
}

// The client whose connection loop runs on this thread: that thread cannot
// join itself.
thread_local const EH_Client *t_ownClient = nullptr;
}

const size_t EH_Client::kMaxPendingInput;

EH_Client::EH_Client()
    : currentStatus(UNINIT),
      ccuServerPort(SERVER_LISTEN_PORT),
      cb(nullptr),
      autoDestroyHandler(false),
      connectToCcuFd(-1),
      destroyed(false),
      serverOverridden(false),
      threadStarted(false),
      threadId()
{
}

EH_Client::~EH_Client()
{
    bool started;
    {
        std::lock_guard<std::mutex> lock(lifeMutex);
        started = threadStarted;
    }
    if (started)
        destroy();
    int fd = connectToCcuFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    cb = nullptr;
    EH_DEBUG("~EH_Client:%p.\n", static_cast<void *>(this));
}

std::string EH_Client::getClientStatusStr(ClientStatus status)
{
    switch (status) {
    case UNINIT: return "UNINIT";
    case INITING: return "INITING";
    case INIT_FINISH: return "INIT_FINISH";
    case FIND_CCU_IP: return "FIND_CCU_IP";
    case LINK_BUILDING: return "LINK_BUILDING";
    case LINK_BUILD_OK: return "LINK_BUILD_OK";
    case LINK_BUILD_FAILED: return "LINK_BUILD_FAILED";
    case LINK_BROKEN: return "LINK_BROKEN";
    case LOGINING: return "LOGINING";
    case LOGIN_FINISH_OK: return "LOGIN_FINISH_OK";
    case LOGIN_FINISH_FAILED: return "LOGIN_FINISH_FAILED";
    case WORKING: return "WORKING";
    case STOP: return "STOP";
    }
    return "UNKNOWN";
}

void EH_Client::setSettings(const EH_ClientSettings &s)
{
    settings = s;
}

void EH_Client::setServer(const std::string &ip, uint16_t port)
{
    std::lock_guard<std::mutex> lock(ipMutex);
    ccuServerIp = ip;
    ccuServerPort = port;
    serverOverridden = true;
}

int EH_Client::init(std::string ccuId, std::string accessKey, EH_ClientCallBackHandler *cb,
                    bool autoDestroyHandler)
{
    if (cb == nullptr) {
        EH_DEBUG("please set client callback handler.\n");
        return -1;
    }
    LOGI("EH_Client:%p.\n", static_cast<void *>(this));
    this->cb = cb;
    changeClientStatus(INITING);
    this->ccuId = ccuId;
    this->accessKey = accessKey;
    {
        std::lock_guard<std::mutex> lock(ipMutex);
        if (!serverOverridden) {
            ccuServerPort = static_cast<uint16_t>(settings.hubPort);
            // The local hub's address is a setting; a remote hub's address
            // arrives through onCCUIpChanged().
            if (ccuId.empty())
                ccuServerIp = settings.hubHost;
        }
    }
    this->autoDestroyHandler = autoDestroyHandler;
    changeClientStatus(INIT_FINISH);

    // Joinable, through ACE's thread manager: the owner joins it when it
    // ends the client, ACE's per-thread clean-up included. Under the lock,
    // so that the id is in place before anyone can ask for the join (the
    // new thread itself waits for the lock at its first connection).
    std::lock_guard<std::mutex> lock(lifeMutex);
    if (ACE_Thread_Manager::instance()->spawn(&EH_Client::run0, this, THR_NEW_LWP | THR_JOINABLE, &threadId) ==
        -1) {
        EH_DEBUG("create client thread failed:%s.\n", strerror(errno));
        return -1;
    }
    threadStarted = true;
    return 0;
}

namespace {
// What the status view says when the link goes down (or fails to come up).
const char *downReason(EH_Client::ClientStatus s)
{
    switch (s) {
    case EH_Client::LINK_BROKEN: return "the hub closed the connection";
    case EH_Client::LOGIN_FINISH_FAILED: return "the hub refused the login";
    case EH_Client::STOP: return "stopped";
    default: return "";
    }
}
}

void EH_Client::changeClientStatus(ClientStatus newStatus)
{
    currentStatus.store(newStatus);
    // Logged in from the login's write on (the client's own view of WORKING);
    // every other state is the link being down or on its way up.
    EH_LinkState &link = EH_Metrics::GetInstance()->hub;
    if (newStatus == WORKING || newStatus == LOGIN_FINISH_OK)
        link.up();
    else if (newStatus != INITING && newStatus != INIT_FINISH)
        link.down(downReason(newStatus));
    if (cb != nullptr)
        cb->onClientStatusChanged(newStatus);
}

void EH_Client::onCCUIpChanged(std::string ccuNewIp)
{
    EH_DEBUG("ccuId:%s ip:%s.try connect to ccu.\n", ccuId.c_str(), ccuNewIp.c_str());
    std::lock_guard<std::mutex> lock(ipMutex);
    ccuServerIp = ccuNewIp;
}

void EH_Client::destroy()
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(lifeMutex);
        first = !destroyed.exchange(true);
        // Shutting the socket down wakes the client's thread out of its read;
        // the thread itself closes the descriptor, so its number cannot be
        // reused by another open while the thread still reads from it.
        int fd = connectToCcuFd.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        lifeCv.notify_all();
    }
    if (first)
        EH_DEBUG("destroy:%s.\n", ccuId.c_str());
    joinThread();
}

void EH_Client::joinThread()
{
    if (t_ownClient == this)
        return;
    std::lock_guard<std::mutex> joining(joinMutex);
    ACE_thread_t id;
    {
        std::lock_guard<std::mutex> lock(lifeMutex);
        if (!threadStarted)
            return;
        id = threadId;
    }
    ACE_Thread_Manager::instance()->join(id);
    std::lock_guard<std::mutex> lock(lifeMutex);
    threadStarted = false;
}

void EH_Client::pause(int ms)
{
    std::unique_lock<std::mutex> lock(lifeMutex);
    clock->waitMs(lock, lifeCv, ms, [this] { return destroyed.load(); });
}

void EH_Client::closeConnection()
{
    // Senders hold writeMutex for a whole frame: the descriptor is never
    // closed (and its number reused) under a write in progress.
    std::lock_guard<std::mutex> wlock(writeMutex);
    std::lock_guard<std::mutex> llock(lifeMutex);
    int fd = connectToCcuFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void *EH_Client::run0(void *arg)
{
    EH_SetThreadName("sorel-hub");
    EH_Client *client = static_cast<EH_Client *>(arg);
    t_ownClient = client;
    client->run();
    t_ownClient = nullptr;
    return nullptr;
}

void EH_Client::run()
{
    while (!destroyed.load()) {
        std::string ip;
        uint16_t port;
        {
            std::lock_guard<std::mutex> lock(ipMutex);
            ip = ccuServerIp;
            port = ccuServerPort;
        }
        if (ip.empty()) {
            pause(kRetryPauseMs);
            continue;
        }

        changeClientStatus(LINK_BUILDING);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            const int err = errno;
            EH_Metrics::GetInstance()->hub.error(std::string("socket: ") + strerror(err));
            errno = err;
            perror("socket");
            logUnreachable(ip, port, "socket", err);
            changeClientStatus(LINK_BUILD_FAILED);
            connectToCcuFd.store(-1);
            pause(kRetryPauseMs);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(lifeMutex);
            connectToCcuFd.store(fd);
        }

        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        int rc;
        if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
            errno = EINVAL;
            rc = -1;
        } else {
            rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        }
        if (rc < 0) {
            const int err = errno;
            EH_Metrics::GetInstance()->hub.error("connect to " + ip + ":" + std::to_string(port) + ": " +
                                                 strerror(err));
            errno = err;
            perror("connect");
            logUnreachable(ip, port, "connect", err);
            changeClientStatus(LINK_BUILD_FAILED);
            closeConnection();
            pause(kRetryPauseMs);
            continue;
        }

        timeval tv;
        tv.tv_sec = kRecvTimeoutSec;
        tv.tv_usec = 0;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) {
            const int err = errno;
            perror("setsockopt");
            logUnreachable(ip, port, "setsockopt", err);
            changeClientStatus(LINK_BUILD_FAILED);
            closeConnection();
            pause(kRetryPauseMs);
            continue;
        }

        connectFailures.reset();
        changeClientStatus(LINK_BUILD_OK);
        changeClientStatus(LOGINING);
        sendLoginReq();

        char buf[RECV_MSG_SIZE];
        while (!destroyed.load()) {
            memset(buf, 0, sizeof(buf));
            ssize_t n = ::recv(fd, buf, sizeof(buf) - 1, 0);
            if (destroyed.load())
                break;
            if (n > 0) {
                onBytesReceived(buf, static_cast<size_t>(n));
            } else if (n == 0) {
                changeClientStatus(LINK_BROKEN);
                closeConnection();
                break;
            }
            // n < 0: time-out or another error; read again.
        }
    }

    closeConnection();
}

void EH_Client::logUnreachable(const std::string &ip, uint16_t port, const char *step, int err)
{
    const std::string what =
        "hub " + ip + ":" + std::to_string(port) + " cannot be reached: " + step + ": " + std::strerror(err);
    int times = 0;
    int seconds = 0;
    if (connectFailures.admit(what, &times, &seconds))
        LOGW("%s%s.\n", what.c_str(), EH_RepeatGate::repeated(times, seconds).c_str());
}

std::string EH_Client::buildLoginFrame(bool masked) const
{
    if (ccuId.empty()) {
        // Fixed member order, no spaces: written by hand, not by the JSON writer
        // (which would sort the members). The account texts are escaped.
        std::string password = masked ? std::string(kMask) : settings.password;
        return "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":" +
               Json::valueToQuotedString(settings.username.c_str()) +
               ",\"password\":" + Json::valueToQuotedString(password.c_str()) +
               "},\"requester\":\"EH_Server\"}$";
    }
    Json::Value arg(Json::objectValue);
    arg["device"] = "sr_c++_sdk";
    arg["seq"] = "100";
    arg["device_id"] = "CCU_" + ccuId;
    arg["access_key"] = masked ? std::string(kMask) : accessKey;
    arg["token"] = masked ? std::string(kMask) : settings.token;
    arg["version"] = "1.0.0";
    arg["username"] = "C++_SDK";
    return "!" + EH_ToolKit::CreateReqJsonMsg("LOGIN_ACCESSKEY", EH_ToolKit::JsonToString(arg), "NV_Server", "*") +
           "$";
}

int EH_Client::sendLoginReq()
{
    int n = sendMsgToServer(buildLoginFrame(false), buildLoginFrame(true));
    if (n > 0)
        changeClientStatus(WORKING);
    return n;
}

int EH_Client::sendRequest(std::string nodeId, std::string opcode, std::string arg, std::string requester)
{
    ClientStatus st = currentStatus.load();
    if (st != WORKING) {
        EH_DEBUG("Client current status:%s NOT in WORKING,please wait...\n", getClientStatusStr(st).c_str());
        return -1;
    }
    std::string frame = "!" + EH_ToolKit::CreateReqJsonMsg(opcode, arg, requester, nodeId) + "$";
    return sendMsgToServer(frame, frame);
}

int EH_Client::sendMsgToServer(const std::string &frame, const std::string &logForm)
{
    LOGI("sendMsgToServer:%s. \n", logForm.c_str());
    // Frames from several threads would interleave on the socket without
    // this lock; it is held for the whole frame.
    std::lock_guard<std::mutex> lock(writeMutex);
    int fd = connectToCcuFd.load();
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL: a dead connection fails the write even where
        // SIGPIPE is not ignored.
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    EH_Metrics::GetInstance()->hubFramesOut.inc();
    return static_cast<int>(frame.size());
}

void EH_Client::onBytesReceived(const char *data, size_t len)
{
    // Every byte read counts, NUL included: a NUL costs only the frame that
    // holds it (processFrame), never the frames after it in the same read.
    const size_t chunkLen = len;
    // Frames are cut out of one text in place: the received bytes themselves
    // when nothing was pending, else the pending text joined with them.
    std::string joined;
    const char *text = data;
    size_t framesEnd; // just past the last '$'
    {
        std::lock_guard<std::mutex> lock(inputMutex);
        // No frame end in this read: the text only grows (appended in place,
        // so a long frame arriving in many reads is not copied again each time).
        if (std::memchr(data, '$', chunkLen) == nullptr) {
            cacheInputMsg.append(data, chunkLen);
            if (cacheInputMsg.size() > kMaxPendingInput) {
                EH_DEBUG("pending input of %d bytes without frame end, dropped.\n",
                         static_cast<int>(cacheInputMsg.size()));
                cacheInputMsg.clear();
            }
            return;
        }
        size_t textLen = chunkLen;
        if (!cacheInputMsg.empty()) {
            joined.swap(cacheInputMsg);
            joined.append(data, chunkLen);
            text = joined.data();
            textLen = joined.size();
        }
        framesEnd = static_cast<const char *>(memrchr(text, '$', textLen)) - text + 1;
        // The piece after the last '$' waits for more bytes.
        cacheInputMsg.assign(text + framesEnd, textLen - framesEnd);
        // A peer that never ends its frame must not make the text grow without
        // bound: past the limit the pending text is thrown away.
        if (cacheInputMsg.size() > kMaxPendingInput) {
            EH_DEBUG("pending input of %d bytes without frame end, dropped.\n",
                     static_cast<int>(cacheInputMsg.size()));
            cacheInputMsg.clear();
        }
    }
    // Cut at '$'; a run of '$' is one cut, and every piece is a whole frame.
    size_t start = 0;
    while (start < framesEnd) {
        size_t cut = static_cast<const char *>(std::memchr(text + start, '$', framesEnd - start)) - text;
        processFrame(text + start, cut - start);
        start = cut;
        while (start < framesEnd && text[start] == '$')
            ++start;
    }
}

void EH_Client::processFrame(const char *piece, size_t len)
{
    // A NUL before the '!' is outside any frame: skipped like blank space.
    size_t b = 0;
    while (b < len && (isFrameSpace(piece[b]) || piece[b] == '\0'))
        ++b;
    size_t e = len;
    while (e > b && isFrameSpace(piece[e - 1]))
        --e;
    if (e > b && piece[b] == '!') {
        EH_Metrics::GetInstance()->hubFramesIn.inc();
        const char *text = piece + b + 1;
        const size_t textLen = e - b - 1;
        // A NUL has no place in JSON text: the frame that holds it is lost,
        // and only that frame.
        if (const void *nul = std::memchr(text, '\0', textLen)) {
            const size_t at = static_cast<const char *>(nul) - text;
            LOGW("recv msg holds a NUL byte at %d of %d bytes, dropped:%s.\n", static_cast<int>(at),
                 static_cast<int>(textLen), forLog(text, at).c_str());
            return;
        }
        processRecvMsg(text, textLen);
    } else {
        EH_DEBUG("recv invaild msg:%s.\n", forLog(piece + b, e - b).c_str());
    }
}

std::string EH_Client::pendingInput() const
{
    std::lock_guard<std::mutex> lock(inputMutex);
    return cacheInputMsg;
}

size_t EH_Client::pendingInputSize() const
{
    std::lock_guard<std::mutex> lock(inputMutex);
    return cacheInputMsg.size();
}

int EH_Client::parseRecvMsg(const char *text, size_t len, std::string &nodeId, std::string &opcode,
                            Json::Value &arg, std::string &status)
{
    Json::Value root;
    if (!EH::parseJson(text, text + len, root) || !root.isObject()) {
        EH_DEBUG("Message format is wrong.primary msg is: %s\n", forLog(text, len).c_str());
        return -1;
    }
    try {
        opcode = EH::textOf(root["opcode"]);
        nodeId = EH::textOf(root["nodeid"]);
        status = EH::textOf(root["status"]);
        // The message is thrown away: its argument is taken, not copied.
        arg.swap(root["arg"]);
    } catch (const std::exception &) {
        EH_DEBUG("Messege is not match with our protocol. primary msg is:%s\n", forLog(text, len).c_str());
        return -1;
    }
    return 0;
}

void EH_Client::processRecvMsg(const char *text, size_t len)
{
    ClientStatus st = currentStatus.load();
    if (st != LOGINING && st != WORKING) {
        EH_DEBUG("client status not in WORKING,drop recv msg:%s.\n", forLog(text, len).c_str());
        return;
    }
    std::string nodeId, opcode, status;
    Json::Value arg;
    if (parseRecvMsg(text, len, nodeId, opcode, arg, status) != 0)
        return;

    if (st == LOGINING) {
        if (opcode == "LC_LOGIN" || opcode == "LOGIN") {
            if (status == "success") {
                changeClientStatus(LOGIN_FINISH_OK);
                changeClientStatus(WORKING);
            } else {
                changeClientStatus(LOGIN_FINISH_FAILED);
            }
        }
        return;
    }
    if (cb == nullptr || opcode == "SET_HOMEBRIDGE_STATUS")
        return;
    try {
        // Nothing here reads them afterwards: the handler's copies are moved in.
        cb->onRecvMsg(std::move(nodeId), std::move(opcode), std::move(arg), std::move(status));
    } catch (const std::exception &e) {
        // The handler's own errors must not end the client's thread.
        EH_DEBUG("%s.\n", e.what());
    }
    // A large message (a whole inventory) leaves a parsed tree several times
    // its size freed behind it; without this the allocator keeps those pages
    // resident for the life of the process.
    if (len >= EH::kTrimAfterBytes)
        ::malloc_trim(0);
}
