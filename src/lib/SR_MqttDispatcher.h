// Delivers the MQTT library's events to the program's handler, off the
// library's threads, strictly in arrival order.
//
// The handler's onCloudConnect subscribes and waits for the subscription,
// which can never complete on the library's thread; so the callbacks that
// reach the handler (connected, connection lost / disconnected, message
// arrived) are copied onto one queue and delivered by one thread of ours.
#ifndef SR_MQTTDISPATCHER_H
#define SR_MQTTDISPATCHER_H

#include <string>

namespace sr_mqtt {

struct CloudEvent {
    enum Kind { Connected, Disconnected, Message, Renew } kind;
    std::string payload;
    std::string topic;
    // Renew: the serial number of the client to renew.
    unsigned long client = 0;
};

// Starts the dispatcher thread of this process once (a forked child gets
// its own). It lives as long as the process.
void ensureDispatcher();
// Queues one event; never waits (called on the library's threads). Past the
// queue's bounds a message is dropped with a WARNING; connection events are
// always queued, or the handler's view of the link would be wrong for good.
void postEvent(CloudEvent ev);
// Bound on the events waiting for delivery (at least 1).
void setMaxQueuedEvents(int maxQueued);
// A renewal is queued and not yet begun: the over-limit messages that
// follow the first one ask for no more. True when this call marked it.
bool markRenewQueued();

} // namespace sr_mqtt

#endif
