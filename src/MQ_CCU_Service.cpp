#include "MQ_CCU_Service.h"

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
void notifyServiceManager(const char *state)
{
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return;
    size_t len = std::strlen(name);
    sockaddr_un addr{};
    if (len < 2 || len > sizeof(addr.sun_path))
        return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name, len);
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0';
    // A path names its socket up to the terminating NUL; an abstract name is
    // exactly its bytes.
    socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (name[0] == '/' ? 1 : 0));
    if (name[0] == '/' && len == sizeof(addr.sun_path))
        addrLen = sizeof(addr);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ssize_t n;
    do
        n = ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&addr), addrLen);
    while (n < 0 && errno == EINTR);
    ::close(fd);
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
