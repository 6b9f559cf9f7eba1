/*
 * Turns UDP datagrams into calls on the MQTT client. oepnDebug binds the socket and hands its
 * descriptor to a detached thread running run0, which passes each datagram's text to processReq;
 * that looks the text up in kCommands and runs the matching entry on whatever target() returns.
 * Commands run on the receive thread itself, so the next datagram is not read until the current
 * command returns.
 */
#include "MQ_CCU_Debug.h"

#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_MqttSdk.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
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

} // namespace

// Takes no ownership and does not wait for a command already running, so a replaced target must
// stay alive until that command has returned.
void setDebugTarget(MQ_CCU_DebugTarget *t)
{
    s_target.store(t);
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
        // One byte of buf is held back for the terminator, so n is at most 512 and buf[n] stays in
        // range; the rest of a longer datagram is discarded.
        ssize_t n = ::recvfrom(fd, buf, kMaxCommand, 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen);
        if (n < 1) {
            LOGE("recvfrom failed. \n");
            continue;
        }
        buf[n] = '\0';
        char addr[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof(addr));
        LOGI("recv from [%s : %d]:  %s\n", addr, static_cast<int>(ntohs(from.sin_port)), buf);
        // The string ends at the first NUL and nothing is trimmed: "con_mqtt_0" followed by a
        // newline matches no command.
        processReq(std::string(buf));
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
