// The debug command port: a UDP port that takes one-word commands to drive
// the MQTT connection by hand (connect, disconnect, destroy, re-create
// against a test broker). Opened only when the program is started with "-d".
//
// The port controls the cloud connection, so it listens on the address of
// the setting "debug_address" (loopback by default) and obeys only local
// senders with the daemon's own rights: a datagram from a loopback address
// whose sending socket belongs to root or to the daemon's user (the kernel's
// socket tables tell the owner). Any other datagram is logged and ignored.
// The sender must keep its socket open until the datagram has been read,
// or its owner can no longer be found.
#ifndef MQ_CCU_DEBUG_H
#define MQ_CCU_DEBUG_H

#include <ace/Thread.h>

#include <sys/types.h>

#include <cstdint>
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

// What the kernel's UDP socket tables say about a datagram's sender.
struct MQ_CCU_DebugSender {
    enum Verdict {
        ALLOWED,       // every socket that could have sent it is root's or the daemon's user's
        NOT_LOOPBACK,  // from an address outside 127.0.0.0/8
        OWNER_UNKNOWN, // no open socket could have sent it
        OTHER_USER,    // a socket of another user could have sent it
    };
    Verdict verdict;
    // OTHER_USER: that user; ALLOWED: the owner found.
    unsigned long uid;
};

// Judges a datagram from IPv4 address addr (network byte order) and port
// against the texts of /proc/net/udp and /proc/net/udp6. Every socket on
// that port is counted, whatever its address (an unprivileged socket may
// share a port or choose its source address), and at least one must be
// bound to the source address or to a wildcard.
MQ_CCU_DebugSender judgeDebugSender(uint32_t addr, uint16_t port, const std::string &udpTable,
                                    const std::string &udp6Table, uid_t self);

// Opens the port and starts its receive thread. 0 when the port is open;
// -1 after logging why not (start-up goes on either way). The spelling is
// this entry point's established name; read it as "open debug".
int oepnDebug();

// The receive thread's body; the argument is the socket descriptor.
ACE_THR_FUNC_RETURN run0(void *arg);

// Carries out one command; the text is compared exactly.
void processReq(std::string req);

#endif
