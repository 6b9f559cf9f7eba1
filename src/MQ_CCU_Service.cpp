#include "MQ_CCU_Service.h"

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include <systemd/sd-daemon.h>

#include <cstdint>

class MQ_CCU_Watchdog : public ACE_Event_Handler
{
public:
    int handle_timeout(const ACE_Time_Value &, const void *) override
    {
        sd_notify(0, "WATCHDOG=1");
        return 0;
    }
};

void MQ_CCU_NotifyReady()
{
    // Keep NOTIFY_SOCKET in the environment: the watchdog pings need it.
    sd_notify(0, "READY=1");
}

MQ_CCU_ServiceWatchdog::MQ_CCU_ServiceWatchdog() : m_handler(new MQ_CCU_Watchdog()), m_timerId(-1) {}

MQ_CCU_ServiceWatchdog::~MQ_CCU_ServiceWatchdog()
{
    stop();
    delete m_handler;
}

bool MQ_CCU_ServiceWatchdog::start()
{
    uint64_t usec = 0;
    // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID (if set) is us.
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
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
