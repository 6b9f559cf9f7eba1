// Publishes in flight on one library client.
//
// Counted from MQTTAsync_sendMessage's acceptance to the publish's success
// or failure callback. At QoS 0 the library calls onSuccess once the PUBLISH
// is written to the socket in full, so the count is what waits in the
// library's queue plus the one partly written: exactly what its
// maxBufferedMessages limits. A broker that stops reading fills the socket
// buffers and the count reaches the bound. Publishes still queued when the
// link drops stay counted until the library sends them after the
// reconnection, or fails them (the failure callback) when the client is
// destroyed.
//
// Bound (kDefaultMaxInFlight): 1000 publishes, a burst of a few hundred
// kilobytes of state changes: far more than the send thread needs to stay
// busy, and small enough that the library's queue stays cheap to walk.
// Wait (kDefaultPublishWaitMs): 2 s, as long as a subscription may take; a
// link that moves nothing for that long is stalled, and the hub thread must
// not stay stuck behind it. Once a wait timed out, a publish that finds the
// bound still reached fails at once, until a publish completes or the link
// changes.
//
// Coalescing in a burst. With TCP_NODELAY every publish leaves as a segment
// of its own, which keeps a lone state change quick but makes the kernel's
// per-segment work on loopback or a LAN the bound of a long burst. Once
// kCoalesceAt publishes wait, Nagle's algorithm is switched on, so the
// waiting ones leave together in full segments; when the last one has been
// written it is switched off again, which also sends what Nagle still
// holds. At a steady pace the queue stays short and nothing changes.
#ifndef SR_MQTTPUBLISHGATE_H
#define SR_MQTTPUBLISHGATE_H

#include "SR_MqttBrokerSocket.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace sr_mqtt {

class PublishGate
{
public:
    // WouldWait: all places are taken and the caller asked not to wait.
    enum Result { Taken, NoConnection, TimedOut, WouldWait };
    static const int kCoalesceAt = 16;

    // linkUp: the client's own view of its connection; socket: its socket
    // to the broker.
    PublishGate(const std::atomic<int> &linkUp, BrokerSocket &socket, int maxInFlight, int waitMs);

    // Takes a place in flight, waiting for one if all are taken (never on a
    // library thread: the completions could not come), unless mayWait is
    // false: then nothing changes and the result is WouldWait.
    Result acquire(int *inFlight, int *waitedMs, bool mayWait = true);
    // A completion, or (completed false) a publish the library did not take.
    void release(bool completed = true);
    // The link changed: waiters look again. A new connection starts with
    // Nagle off (coalescing is allowed only where the socket has
    // TCP_NODELAY set by us).
    void linkChanged(bool noDelaySocket = false);
    // The client is gone, and with it whatever it had queued.
    void close();

    void setLimits(int maxInFlight, int waitMs);
    int maxInFlight();
    int inFlight();

private:
    int resumeShare() const;
    bool up() const { return m_linkUp.load() == 1; }

    const std::atomic<int> &m_linkUp;
    BrokerSocket &m_socket;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_inFlight = 0;
    int m_waiters = 0;
    bool m_stalled = false;
    // The broker socket has TCP_NODELAY set by us and may be switched.
    bool m_canCoalesce = false;
    // Nagle is on for the waiting backlog.
    bool m_coalescing = false;
    int m_max;
    int m_waitMs;
};

} // namespace sr_mqtt

#endif
