#include "MQ_CCU_Debug.h"

#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_MqttSdk.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// At most this many bytes of a datagram make the command.
const int kMaxCommand = 512;
// Connect time-out of the debug "con" commands, in seconds.
const int kConTimeout = 2;

class MqttTarget : public MQ_CCU_DebugTarget
{
public:
    int reinit(std::string serverAddr) override { return SR_MQTTSDK::GetInstance()->reinit(serverAddr); }
    int con(int autoRecon, int timeoutInSec) override
    {
        return SR_MQTTSDK::GetInstance()->con(autoRecon, timeoutInSec);
    }
    int discon() override { return SR_MQTTSDK::GetInstance()->discon(); }
    int destroy() override { return SR_MQTTSDK::GetInstance()->destroy(); }
};

MqttTarget s_mqttTarget;
std::atomic<MQ_CCU_DebugTarget *> s_target(nullptr);

MQ_CCU_DebugTarget *target()
{
    // Loaded once, so the null test and the returned pointer agree even if setDebugTarget runs in
    // between.
    MQ_CCU_DebugTarget *t = s_target.load();
    return t ? t : &s_mqttTarget;
}

struct Command {
    const char *name;
    void (*run)(MQ_CCU_DebugTarget *t);
};

const Command kCommands[] = {
    {"new_mqtt_tcp", [](MQ_CCU_DebugTarget *t) { t->reinit(EH_Settings::get().debugTcpBroker); }},
    {"new_mqtt_ssl", [](MQ_CCU_DebugTarget *t) { t->reinit(EH_Settings::get().debugSslBroker); }},
    {"con_mqtt_0", [](MQ_CCU_DebugTarget *t) { t->con(0, kConTimeout); }},
    {"con_mqtt_1", [](MQ_CCU_DebugTarget *t) { t->con(1, kConTimeout); }},
    {"discon_mqtt", [](MQ_CCU_DebugTarget *t) { t->discon(); }},
    {"del_mqtt", [](MQ_CCU_DebugTarget *t) { t->destroy(); }},
};

// One socket of the kernel's UDP tables: its local address (the four words
// as the table prints them; an IPv4 one in the first) and port, and owner.
struct UdpSocket {
    bool v6;
    uint32_t addr[4];
    uint16_t port;
    unsigned long uid;
};

bool hexWord(const std::string &s, size_t pos, size_t digits, uint32_t &out)
{
    if (pos + digits > s.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + digits; ++i) {
        const char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        out = (out << 4) | d;
    }
    return true;
}

// A line "sl local rem st tx:rx tr:when retrnsmt uid ..."; false for the
// heading and anything else that is not a socket.
bool parseUdpLine(const std::string &line, bool v6, UdpSocket &out)
{
    std::istringstream in(line);
    std::string sl, local, rem, st, queues, timer, retr, uid;
    if (!(in >> sl >> local >> rem >> st >> queues >> timer >> retr >> uid))
        return false;
    const size_t addrDigits = v6 ? 32 : 8;
    if (local.size() != addrDigits + 5 || local[addrDigits] != ':')
        return false;
    out.v6 = v6;
    std::memset(out.addr, 0, sizeof(out.addr));
    for (size_t w = 0; w < addrDigits / 8; ++w)
        if (!hexWord(local, w * 8, 8, out.addr[w]))
            return false;
    uint32_t port;
    if (!hexWord(local, addrDigits + 1, 4, port))
        return false;
    out.port = static_cast<uint16_t>(port);
    // A uid is 32 bits; no conversion that could throw on this thread.
    if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long value = 0;
    for (char c : uid)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFull)
        return false;
    out.uid = static_cast<unsigned long>(value);
    return true;
}

// Whether a socket bound there can send with source address addr.
bool couldSendFrom(const UdpSocket &s, uint32_t addr)
{
    if (!s.v6)
        return s.addr[0] == addr || s.addr[0] == 0;
    const bool any = s.addr[0] == 0 && s.addr[1] == 0 && s.addr[2] == 0 && s.addr[3] == 0;
    const bool mapped = s.addr[0] == 0 && s.addr[1] == 0 && s.addr[2] == htonl(0x0000FFFFu) &&
                        (s.addr[3] == addr || s.addr[3] == 0);
    return any || mapped;
}

std::string readProcFile(const char *path)
{
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

// Takes no ownership and does not wait for a command already running, so a replaced target must
// stay alive until that command has returned.
void setDebugTarget(MQ_CCU_DebugTarget *t)
{
    s_target.store(t);
}

MQ_CCU_DebugSender judgeDebugSender(uint32_t addr, uint16_t port, const std::string &udpTable,
                                    const std::string &udp6Table, uid_t self)
{
    if ((ntohl(addr) >> 24) != 127)
        return {MQ_CCU_DebugSender::NOT_LOOPBACK, 0};
    bool found = false;
    unsigned long owner = 0;
    for (int v6 = 0; v6 < 2; ++v6) {
        std::istringstream in(v6 ? udp6Table : udpTable);
        for (std::string line; std::getline(in, line);) {
            UdpSocket s;
            if (!parseUdpLine(line, v6 != 0, s) || s.port != port)
                continue;
            if (s.uid != 0 && s.uid != static_cast<unsigned long>(self))
                return {MQ_CCU_DebugSender::OTHER_USER, s.uid};
            if (!found && couldSendFrom(s, addr)) {
                found = true;
                owner = s.uid;
            }
        }
    }
    if (!found)
        return {MQ_CCU_DebugSender::OWNER_UNKNOWN, 0};
    return {MQ_CCU_DebugSender::ALLOWED, owner};
}

void processReq(std::string req)
{
    for (const Command &cmd : kCommands) {
        if (req == cmd.name) {
            cmd.run(target());
            return;
        }
    }
    LOGW("not support req:%s.\n", req.c_str());
}

ACE_THR_FUNC_RETURN run0(void *arg)
{
    EH_SetThreadName("sorel-debug");
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (;;) {
        char buf[kMaxCommand + 1];
        struct sockaddr_in from;
        socklen_t fromLen = sizeof(from);
        std::memset(&from, 0, sizeof(from));
        ssize_t n = ::recvfrom(fd, buf, kMaxCommand, 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen);
        if (n < 1) {
            LOGE("recvfrom failed. \n");
            continue;
        }
        // Before anything else: the owner is found only while the sending
        // socket is still open.
        const uint16_t fromPort = ntohs(from.sin_port);
        MQ_CCU_DebugSender sender = {MQ_CCU_DebugSender::NOT_LOOPBACK, 0};
        if (fromLen >= sizeof(from) && from.sin_family == AF_INET)
            sender = judgeDebugSender(from.sin_addr.s_addr, fromPort, readProcFile("/proc/net/udp"),
                                      readProcFile("/proc/net/udp6"), ::geteuid());
        buf[n] = '\0';
        char addr[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof(addr));
        LOGI("recv from [%s : %d]:  %s\n", addr, static_cast<int>(fromPort), buf);
        switch (sender.verdict) {
        case MQ_CCU_DebugSender::ALLOWED:
            processReq(std::string(buf));
            break;
        case MQ_CCU_DebugSender::NOT_LOOPBACK:
            LOGW("ignored debug command from [%s : %d]: not a loopback address (uid unknown).\n", addr,
                 static_cast<int>(fromPort));
            break;
        case MQ_CCU_DebugSender::OWNER_UNKNOWN:
            LOGW("ignored debug command from [%s : %d]: the sending socket's owner was not found (uid unknown).\n",
                 addr, static_cast<int>(fromPort));
            break;
        case MQ_CCU_DebugSender::OTHER_USER:
            LOGW("ignored debug command from [%s : %d]: uid %lu is neither root nor the daemon's user (uid %lu).\n",
                 addr, static_cast<int>(fromPort), sender.uid, static_cast<unsigned long>(::geteuid()));
            break;
        }
    }
    return 0;
}

int oepnDebug()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOGE("create mqtt debug server failed. \n");
        return -1;
    }

    const EH_SettingsData &settings = EH_Settings::get();
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    // The cast wraps a port outside 0 to 65535, for example 65537 to 1, so the range check below
    // must reject it before bind.
    local.sin_port = htons(static_cast<uint16_t>(settings.debugPort));
    // An address that does not parse cannot be bound either.
    if (settings.debugPort < 0 || settings.debugPort > 65535 ||
        ::inet_pton(AF_INET, settings.debugAddress.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) != 0) {
        ::close(fd);
        LOGE("bind mqtt debug server to local port failed. \n");
        return -1;
    }

    // Not managed by ACE's thread manager: the thread blocks in recvfrom for
    // the life of the process and must not hold up the exit clean-up.
    ACE_thread_t tid;
    if (ACE_Thread::spawn(run0, reinterpret_cast<void *>(static_cast<intptr_t>(fd)),
                          THR_NEW_LWP | THR_DETACHED, &tid) != 0) {
        ::close(fd);
        LOGE("create mqtt debug thread failed. \n");
        return -1;
    }
    return 0;
}
