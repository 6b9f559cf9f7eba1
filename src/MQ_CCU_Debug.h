// The debug command port: a UDP port that takes one-word commands to drive
// the MQTT connection by hand (connect, disconnect, destroy, re-create
// against a test broker). Opened only when the program is started with "-d".
//
// The port has no authentication and controls the cloud connection, so it
// listens on the address of the setting "debug_address" (loopback by
// default); set it to "0.0.0.0" to reach it from the local network.
#ifndef MQ_CCU_DEBUG_H
#define MQ_CCU_DEBUG_H

#include <ace/Thread.h>

#include <string>

// What the commands act on: the MQTT client by default.
class MQ_CCU_DebugTarget
{
public:
    virtual ~MQ_CCU_DebugTarget() {}
    virtual int reinit(std::string serverAddr) = 0;
    virtual int con(int autoRecon, int timeoutInSec) = 0;
    virtual int discon() = 0;
    virtual int destroy() = 0;
};

// Replaces the MQTT client as the commands' target (tests); null restores it.
void setDebugTarget(MQ_CCU_DebugTarget *target);

// Opens the port and starts its receive thread. 0 when the port is open;
// -1 after logging why not (start-up goes on either way). The spelling is
// this entry point's established name; read it as "open debug".
int oepnDebug();

// The receive thread's body; the argument is the socket descriptor.
ACE_THR_FUNC_RETURN run0(void *arg);

// Carries out one command; the text is compared exactly.
void processReq(std::string req);

#endif
