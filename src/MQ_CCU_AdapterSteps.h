// Steps both editions' adapters take alike: the start of open(), the cloud
// link coming up, and the way a cloud publication leaves.
#ifndef MQ_CCU_ADAPTERSTEPS_H
#define MQ_CCU_ADAPTERSTEPS_H

#include <functional>
#include <string>

class MQ_CCU_RequestQueue;
class SR_MQTTSDK;

namespace adapter_steps {

// The argument of the hub's device list query ("GET_ZIGBEE_DEVS_HW_INFO").
extern const char kDeviceListArg[];

// The first steps of open(): the worker, then the hub id (read by hubId) and
// the gateway id. False, with the worker stopped again, when there is no
// hub id: nothing else may start then.
bool startWorkerAndIdentity(MQ_CCU_RequestQueue &adapter, const std::function<std::string()> &hubId,
                            std::string &ccuId, std::string &gwId);

// Subscribes to the command topic once the link is up. A gateway that hears
// no commands is of no use, so the process ends when it cannot.
void subscribeOrExit(SR_MQTTSDK &sdk, const std::string &topic);

// What the gateway announces once subscribed: {"gw_id": gwId}, compact.
std::string announcement(const std::string &gwId);

// How a cloud publication leaves an adapter: through the test seam when one
// is set, else through the MQTT client with QoS 0.
typedef std::function<int(const std::string &topic, const std::string &payload)> CloudPublisher;
int publish(const CloudPublisher &seam, SR_MQTTSDK &sdk, const std::string &topic, const std::string &text);

// Whether a publication can reach the cloud now: subscribed since the last
// connection, and connected (by the test seam when one is set, else by the
// MQTT client's own view). A registration failing otherwise is kept.
bool linkUp(bool subscribed, const std::function<bool()> &connectedSeam, const SR_MQTTSDK &sdk);

}

#endif
