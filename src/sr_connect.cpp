#include "sr_connect.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_LibrarySettings.h"
#include "SR_HwDevManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

namespace {
// One read of at most this much (one byte of the buffer stays zero).
const int kRequestBuffer = 2048;
// A connection that sends nothing would otherwise keep its thread for ever.
const int kRequestTimeoutSec = 10;
// The listener wakes this often to join ended connection threads and to
// notice that it is being stopped.
const int kPollMs = 500;
// Without a listening socket every accept fails at once: wait this long
// before the next one instead of spinning.
const int kAcceptRetryMs = 1000;
}

sr_connect *sr_connect::ms_instance = nullptr;

// Longest "client_id" and "device_name" a binding keeps, in bytes. The
// cloud's own names are far shorter; the bound keeps the topics, the client
// id and the log lines built from them short (MQTT would allow 65535).
static const size_t kMaxBindNameBytes = 128;

// Whether a name from a bind request can become an MQTT topic level
// ("device_name") or the MQTT client id ("client_id"). The request comes
// unauthenticated from the local network and the binding is kept across
// restarts, so a name the broker or the topic dispatch cannot take would
// break the gateway at every start: "/" adds topic levels and moves the
// commands elsewhere, "+" and "#" subscribe to other gateways' topics on a
// shared broker, and text that is not well-formed UTF-8 or holds control
// characters or non-characters is refused by the broker. Spaces and any
// other character stay allowed.
bool sr_connect::usableBindName(const Json::Value &v)
{
    return bindNameProblem(v).empty();
}

std::string sr_connect::bindNameProblem(const Json::Value &v)
{
    if (!v.isString())
        return v.isNull() ? "is missing or null" : "is not a text";
    const std::string s = v.asString();
    if (s.empty())
        return "is empty";
    if (s.size() > kMaxBindNameBytes)
        return "is " + std::to_string(s.size()) + " bytes long, more than " + std::to_string(kMaxBindNameBytes);
    // Offsets, not the bytes themselves: the name may be anything at all.
    auto at = [](const char *what, size_t i) { return std::string(what) + " at byte " + std::to_string(i); };
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            // a continuation byte, an overlong lead or beyond U+10FFFF
            return at("is not well-formed UTF-8", i);
        }
        if (i + len > s.size())
            return at("is not well-formed UTF-8", i);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return at("is not well-formed UTF-8", i);
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return at("is not well-formed UTF-8", i); // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return at("is not well-formed UTF-8", i); // surrogate halves are no characters
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return at("holds a control character", i); // the zero byte among them
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
            return at("holds a non-character", i);
        if (cp == '/')
            return at("holds '/', the topic level separator,", i);
        if (cp == '+' || cp == '#')
            return at(cp == '+' ? "holds '+', a topic wildcard," : "holds '#', a topic wildcard,", i);
        i += len;
    }
    return std::string();
}

sr_connect *sr_connect::GetInstance()
{
    static std::once_flag once;
    std::call_once(once, [] { ms_instance = new sr_connect(); });
    return ms_instance;
}

sr_connect::sr_connect()
    : ccuServerPort(0), autoDestroyHandler(false), findCCU(nullptr), cb(nullptr), m_stop(false)
{
}

void sr_connect::setOptions(const Options &options)
{
    // The listener thread reads them: not once it runs.
    if (!m_thread.joinable())
        m_options = options;
}

void sr_connect::setProgramVersion(std::string version)
{
    if (!m_thread.joinable())
        m_options.programVersion = std::move(version);
}

sr_connect::~sr_connect()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    // The thread works on this object: it must end before the object does.
    if (m_thread.joinable())
        m_thread.join();
    reapConnections(true);
    if (findCCU) {
        findCCU->destroy();
        delete findCCU;
        findCCU = nullptr;
    }
    LOGI("~EH_Client:%p.\n", static_cast<void *>(this));
}

int sr_connect::init(std::string ccuId, std::string accessKey, bool autoDestroyHandler)
{
    if (m_thread.joinable())
        return -1;
    cb = nullptr;
    this->ccuId = ccuId;
    this->accessKey = accessKey;
    this->autoDestroyHandler = autoDestroyHandler;
    return start();
}

int sr_connect::init(std::string ccuId, std::string accessKey, EH_ConnectCallBackHandler *cb,
                     bool autoDestroyHandler)
{
    if (!cb) {
        LOGW("please set client callback handler.\n");
        return -1;
    }
    if (m_thread.joinable())
        return -1;
    LOGI("sr_connect:%p.\n", static_cast<void *>(this));
    this->cb = cb;
    this->ccuId = ccuId;
    this->accessKey = accessKey;
    this->autoDestroyHandler = autoDestroyHandler;
    return start();
}

int sr_connect::start()
{
    const char *ip = EH_ToolKit::GetLocalIP("NOT_SET");
    ccuLocalIP = ip ? ip : "";
    ccuSn = EH_ToolKit::GetMacNoSpace();
    LOGI(" ccuLocalIP:%s.\n", ccuLocalIP.c_str());
    ccuServerIp = ccuLocalIP;
    const EH_SettingsData &settings = EH_Settings::get();
    ccuServerPort = static_cast<uint16_t>(settings.bindPort);
    // The address pinged before a binding is accepted is a setting (a public
    // DNS server by default).
    m_reachabilityAddress = settings.reachabilityAddress;

    findCCU = new EH_FindCCU();
    findCCU->setSettings(MQ_CCU_AnnounceSettings(settings));
    findCCU->setOptions(m_options.announcement);
    findCCU->setAnnouncementSource(m_options.programVersion,
                                   [] { return SR_HwDevManager::GetInstance()->GetConnectState(); });
    // Without announcements the listener still serves clients that know the
    // address. A listener with a handler is the broadcaster's handler too.
    if (cb)
        findCCU->init(ccuId, this, ccuLocalIP);
    else
        findCCU->init(ccuId, ccuLocalIP);

    m_thread = std::thread([this] { run0(this); });
    return 0;
}

void sr_connect::destroy()
{
    LOGI("destroy:%s.\n", ccuId.c_str());
}

void *sr_connect::run0(void *arg)
{
    EH_SetThreadName("sorel-bind");
    static_cast<sr_connect *>(arg)->run();
    return nullptr;
}

void sr_connect::pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void sr_connect::reapConnections(bool wait)
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (wait || it->done->load()) {
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void sr_connect::run()
{
    int fd = -1;
    try {
        // Close-on-exec here and on each connection: the reachability ping
        // runs through a shell, which must not keep them open.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            LOGW("socket() failed!.\n");
        if (fd >= 0 && m_options.reuseAddress) {
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        }
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(ccuServerPort);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0)
            LOGW("bind() failed!.\n");
        if (::listen(fd, m_options.backlog) < 0)
            LOGW("listen() failed!.\n");
        LOGI("Step3: 侦听.\n");
        // Non-blocking, so a connection reset between poll and accept does
        // not hold the loop.
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    break;
            }
            reapConnections(false);
            if (fd >= 0) {
                pollfd p;
                p.fd = fd;
                p.events = POLLIN;
                p.revents = 0;
                int n = ::poll(&p, 1, kPollMs);
                if (n == 0 || (n < 0 && errno == EINTR))
                    continue;
            }
            sockaddr_in peer;
            socklen_t len = sizeof(peer);
            int conn = ::accept4(fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue; // nothing waiting after all
                LOGI("收发数据%d.\n", -1);
                LOGW("Accept error!.\n");
                pause(kAcceptRetryMs);
                continue;
            }
            LOGI("收发数据%d.\n", conn);
            char peerText[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof(peerText));
            LOGI("Received a connection from %s\n", peerText);
            auto done = std::make_shared<std::atomic<bool>>(false);
            try {
                std::thread t([this, conn, done] {
                    serveConnection(conn);
                    done->store(true);
                });
                m_connections.push_back(Connection{std::move(t), done});
            } catch (const std::system_error &) {
                LOGW("Accept error!.\n"); // no thread for it: drop the connection
                ::close(conn);
            }
        }
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
    }
    if (fd >= 0)
        ::close(fd);
}

void sr_connect::serveConnection(int conn)
{
    try {
        struct timeval tv;
        tv.tv_sec = kRequestTimeoutSec;
        tv.tv_usec = 0;
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

        char buf[kRequestBuffer];
        std::memset(buf, 0, sizeof(buf));
        ssize_t n = ::recv(conn, buf, sizeof(buf) - 1, 0);
        if (n < 0) {
            LOGW("Accept error!.\n");
        } else {
            std::string text(buf); // up to the first zero byte
            LOGI("收到的消息: %s\n", text.c_str());
            std::string reply = sendLoginReq(text);
            if (reply != "-1") {
                LOGI("发送的消息: %s\n", reply.c_str());
                ssize_t sent = ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
                (void)sent;
            }
        }
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
    }
    ::close(conn);
}

std::string sr_connect::sendLoginReq(std::string msg)
{
    Json::Value req;
    if (!EH::parseJson(msg, req) || !req.isObject()) {
        LOGW("Message format is wrong. msg is: %s\n", msg.c_str());
        return "-1";
    }
    try {
        const Json::Value &request = req;
        Json::Value reply(Json::objectValue);
        reply["method"] = "bind";
        reply["gw_id"] = request["gw_id"];
        reply["client_id"] = request["client_id"];
        reply["device_name"] = request["device_name"];

        if (EH::textOf(request["gw_id"]) != ccuSn) {
            reply["result"] = "3";
        } else if (!(m_reachable ? m_reachable() : EH_ToolKit::Ping(m_reachabilityAddress))) {
            reply["result"] = "2";
        } else {
            const Json::Value state = SR_HwDevManager::GetInstance()->loadConnectState();
            // A state that is not an object (no file, or unreadable) makes
            // the library throw here: no reply, since nothing is known.
            const Json::Value &result = state["result"];
            if (result.isString() && result.asString() == "0") {
                // Only a binding that is kept is checked: the other answers
                // ("3" another gateway, "2" no internet, "1" already bound)
                // save nothing, so their names never reach the topics and
                // they are answered as before.
                for (const char *member : {"client_id", "device_name"}) {
                    if (!usableBindName(request[member])) {
                        LOGW("Message format is wrong. %s is not usable. msg is: %s\n", member, msg.c_str());
                        return "-1";
                    }
                }
                Json::Value saved(Json::objectValue);
                saved["result"] = "1";
                saved["client_id"] = request["client_id"];
                saved["device_name"] = request["device_name"];
                int rc = SR_HwDevManager::GetInstance()->saveConnectState(saved);
                LOGI("saves :%d.\n", rc);
                reply["result"] = "0";
                if (rc == 0 && cb)
                    cb->onConnectStatusChanged(EH::toStyled(saved));
            } else {
                reply["result"] = "1";
            }
        }
        return EH::toStyled(reply);
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
        return "-1";
    }
}
