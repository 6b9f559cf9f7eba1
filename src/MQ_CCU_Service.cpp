#include "MQ_CCU_Service.h"

#include "EH_ToolKit.h"

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// The service manager's notification protocol, which it documents as stable
// for programs that do not link its library: one datagram of "KEY=VALUE"
// lines to the AF_UNIX socket named in NOTIFY_SOCKET ("@" starts an abstract
// name). Not linking the library keeps about a megabyte of its dependency
// chain (compression, cryptography) out of the daemon's resident memory.
struct NotifyAddress {
    sockaddr_un addr;
    socklen_t len = 0; // 0: no socket asked for
};

NotifyAddress notifyAddress()
{
    NotifyAddress a;
    std::memset(&a.addr, 0, sizeof(a.addr));
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return a;
    size_t len = std::strlen(name);
    if (len < 2 || len > sizeof(a.addr.sun_path))
        return a;
    a.addr.sun_family = AF_UNIX;
    std::memcpy(a.addr.sun_path, name, len);
    if (a.addr.sun_path[0] == '@')
        a.addr.sun_path[0] = '\0';
    // A path names its socket up to the terminating NUL; an abstract name is
    // exactly its bytes.
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (name[0] == '/' ? 1 : 0));
    if (name[0] == '/' && len == sizeof(a.addr.sun_path))
        a.len = sizeof(a.addr);
    return a;
}

// Only system calls: also sent from a signal handler.
void sendTo(const NotifyAddress &a, const char *state, size_t length)
{
    if (a.len == 0)
        return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ssize_t n;
    do
        n = ::sendto(fd, state, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&a.addr), a.len);
    while (n < 0 && errno == EINTR);
    ::close(fd);
}

void notifyServiceManager(const char *state)
{
    sendTo(notifyAddress(), state, std::strlen(state));
}

// Read once at start-up, so that the signal handler looks nothing up.
NotifyAddress g_stopAddress;

void notifyStopping()
{
    const int saved = errno;
    static const char kStopping[] = "STOPPING=1";
    sendTo(g_stopAddress, kStopping, sizeof(kStopping) - 1);
    errno = saved;
}

// The watchdog interval the service manager asked this process for, 0 when
// none: WATCHDOG_USEC set to a positive number and WATCHDOG_PID, when set,
// naming this process.
uint64_t watchdogIntervalUsec()
{
    const char *usec = std::getenv("WATCHDOG_USEC");
    if (!usec || !*usec)
        return 0;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(usec, &end, 10);
    if (errno != 0 || *end != '\0' || usec[0] == '-')
        return 0;
    if (const char *pid = std::getenv("WATCHDOG_PID")) {
        char *pend = nullptr;
        errno = 0;
        long long p = std::strtoll(pid, &pend, 10);
        if (errno != 0 || *pend != '\0' || p <= 0 || p != static_cast<long long>(::getpid()))
            return 0;
    }
    return static_cast<uint64_t>(v);
}

} // namespace

class MQ_CCU_Watchdog : public ACE_Event_Handler
{
public:
    int handle_timeout(const ACE_Time_Value &, const void *) override
    {
        notifyServiceManager("WATCHDOG=1");
        return 0;
    }
};

void MQ_CCU_NotifyReady()
{
    // Keep NOTIFY_SOCKET in the environment: the watchdog pings need it.
    notifyServiceManager("READY=1");
}

void MQ_CCU_NotifyStatus(const std::string &line)
{
    notifyServiceManager(("STATUS=" + line).c_str());
}

void MQ_CCU_NotifyStopOnSignal()
{
    g_stopAddress = notifyAddress();
    if (g_stopAddress.len != 0)
        EH_ToolKit::SetStopNotice(notifyStopping);
}

bool MQ_CCU_ServiceManagerListens()
{
    return notifyAddress().len != 0;
}

MQ_CCU_ServiceWatchdog::MQ_CCU_ServiceWatchdog() : m_handler(new MQ_CCU_Watchdog()), m_timerId(-1) {}

MQ_CCU_ServiceWatchdog::~MQ_CCU_ServiceWatchdog()
{
    stop();
    delete m_handler;
}

bool MQ_CCU_ServiceWatchdog::start()
{
    uint64_t usec = watchdogIntervalUsec();
    if (usec == 0)
        return false;
    ACE_Time_Value period;
    period.set(static_cast<double>(usec) / 2e6);
    if (period < ACE_Time_Value(0, 1000))
        period = ACE_Time_Value(0, 1000);
    // The first ping at once: start-up may already have used part of the
    // interval.
    m_timerId = ACE_Reactor::instance()->schedule_timer(m_handler, nullptr, ACE_Time_Value::zero, period);
    return m_timerId != -1;
}

void MQ_CCU_ServiceWatchdog::stop()
{
    if (m_timerId != -1) {
        ACE_Reactor::instance()->cancel_timer(m_timerId);
        m_timerId = -1;
    }
}
