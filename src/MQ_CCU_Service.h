// Readiness and liveness reports to the service manager.
//
// Both are no-ops unless the service manager asked for them (NOTIFY_SOCKET,
// WATCHDOG_USEC in the environment), so a start by hand behaves as before.
#ifndef MQ_CCU_SERVICE_H
#define MQ_CCU_SERVICE_H

#include <string>

class MQ_CCU_Watchdog;

// Tells the service manager that start-up is done (READY=1).
void MQ_CCU_NotifyReady();
// The line the service manager shows for the service (STATUS=line).
void MQ_CCU_NotifyStatus(const std::string &line);
// A stop signal (SIGTERM and the like) first tells the service manager that
// a stop is under way (STOPPING=1), then ends the process as before.
void MQ_CCU_NotifyStopOnSignal();
// The service manager asked for reports (NOTIFY_SOCKET is usable).
bool MQ_CCU_ServiceManagerListens();

// Pings the service manager's watchdog (WATCHDOG=1) from a timer of the
// reactor singleton, at half the interval it asked for, so that a reactor
// loop that stops turning gets the process restarted. start() returns false
// when no watchdog was asked for; stop() must run before the reactor goes.
class MQ_CCU_ServiceWatchdog
{
public:
    MQ_CCU_ServiceWatchdog();
    ~MQ_CCU_ServiceWatchdog();
    MQ_CCU_ServiceWatchdog(const MQ_CCU_ServiceWatchdog &) = delete;
    MQ_CCU_ServiceWatchdog &operator=(const MQ_CCU_ServiceWatchdog &) = delete;

    bool start();
    void stop();

private:
    MQ_CCU_Watchdog *m_handler;
    long m_timerId;
};

#endif
