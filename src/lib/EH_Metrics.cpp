#include "EH_Metrics.h"

#include <chrono>
#include <utility>

namespace {
uint64_t wallMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

int64_t monoNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}

EH_LinkState::EH_LinkState()
{
    m_state.sinceMs = wallMs();
}

void EH_LinkState::up()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_state.up)
            return;
        m_state.up = true;
        ++m_state.connects;
        m_state.sinceMs = wallMs();
        m_up.store(true, std::memory_order_relaxed);
    }
    EH_Metrics::GetInstance()->linkChanged();
}

void EH_LinkState::down(const std::string &why)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const bool news = !why.empty() && why != m_state.lastError;
        if (!why.empty()) {
            m_state.lastError = why;
            m_state.lastErrorMs = wallMs();
        }
        if (!m_state.up) {
            if (!news)
                return;
        } else {
            m_state.up = false;
            ++m_state.disconnects;
            m_state.sinceMs = wallMs();
            m_up.store(false, std::memory_order_relaxed);
        }
    }
    EH_Metrics::GetInstance()->linkChanged();
}

void EH_LinkState::error(const std::string &why)
{
    if (why.empty())
        return;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const bool news = why != m_state.lastError;
        m_state.lastError = why;
        m_state.lastErrorMs = wallMs();
        if (!news)
            return;
    }
    // A new reason is news for the status line, though the state stays.
    EH_Metrics::GetInstance()->linkChanged();
}

EH_LinkState::Snapshot EH_LinkState::snapshot() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_state;
}

EH_Metrics::EH_Metrics() : m_startMs(wallMs()), m_startMonoNs(monoNs()) {}

EH_Metrics *EH_Metrics::GetInstance()
{
    // Never destroyed (see the header); made once, from any thread.
    static EH_Metrics *instance = new EH_Metrics();
    return instance;
}

double EH_Metrics::uptimeSeconds() const
{
    return static_cast<double>(monoNs() - m_startMonoNs) / 1e9;
}

void EH_Metrics::setLinkObserver(std::function<void()> observer)
{
    std::lock_guard<std::mutex> g(m_observerMutex);
    m_observer = std::move(observer);
}

void EH_Metrics::linkChanged()
{
    std::function<void()> observer;
    {
        std::lock_guard<std::mutex> g(m_observerMutex);
        observer = m_observer;
    }
    if (observer)
        observer();
}
