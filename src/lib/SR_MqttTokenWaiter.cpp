/*
 * Matches answers to waiting callers by token under one mutex, whichever comes first.
 */
#include "SR_MqttTokenWaiter.h"

#include <MQTTAsync.h>

#include <chrono>

namespace sr_mqtt {

void TokenWaiter::complete(int token, int code)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_abandoned.erase(token))
        return;
    m_done[token] = code;
    // One condition serves every waiter, so all wake and each rechecks its own token.
    m_cond.notify_all();
}

int TokenWaiter::wait(int token, int timeoutMs)
{
    std::unique_lock<std::mutex> g(m_mutex);
    bool done = m_cond.wait_for(g, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                [&] { return m_done.count(token) != 0; });
    if (!done) {
        // Still under the lock, so no answer can slip in between the timeout and this mark.
        m_abandoned.insert(token);
        return MQTTASYNC_FAILURE;
    }
    int code = m_done[token];
    m_done.erase(token);
    return code;
}

} // namespace sr_mqtt
