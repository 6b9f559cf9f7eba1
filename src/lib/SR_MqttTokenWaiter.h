// Completion of one client's subscribe and unsubscribe requests.
//
// MQTTAsync_waitForCompletion only tracks commands not yet written and
// in-flight publications: a SUBSCRIBE counts as complete as soon as it is on
// the wire, acknowledged or not. So the wait is on the broker's answer, which
// the library reports through the request's success or failure callback
// with the token.
#ifndef SR_MQTTTOKENWAITER_H
#define SR_MQTTTOKENWAITER_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace sr_mqtt {

class TokenWaiter
{
public:
    // The answer for a token (0, or the failure code).
    void complete(int token, int code);
    // 0 when acknowledged in time, the failure code when refused,
    // MQTTASYNC_FAILURE when the time ran out. Never call it on a library
    // thread: the answer could not come.
    int wait(int token, int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, int> m_done;
    // Tokens whose waiter gave up: their late answer is dropped.
    std::set<int> m_abandoned;
};

} // namespace sr_mqtt

#endif
