/*
 * Takes the lock of each registered queue before a fork and releases it afterwards in both
 * processes.
 */
#include "LSC_ForkRegistry.h"

#include "LSC_LogQueue.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::mutex g_queuesLock;
std::vector<LSC_LogQueue *> g_queues;

void forkPrepare()
{
    // Held until after the fork, so the list cannot change between the handlers.
    g_queuesLock.lock();
    for (LSC_LogQueue *q : g_queues)
        q->lockForFork();
}

void forkParent()
{
    for (LSC_LogQueue *q : g_queues)
        q->unlockForFork();
    g_queuesLock.unlock();
}

void forkChild()
{
    // restartInChild also releases the queue's lock.
    for (LSC_LogQueue *q : g_queues)
        q->restartInChild();
    g_queuesLock.unlock();
}
} // namespace

void LSC_ForkRegistry::add(LSC_LogQueue *queue)
{
    static std::once_flag once;
    // Installed twice, forkPrepare would lock g_queuesLock twice in one fork and hang.
    std::call_once(once, [] { pthread_atfork(forkPrepare, forkParent, forkChild); });
    std::lock_guard<std::mutex> g(g_queuesLock);
    g_queues.push_back(queue);
}

void LSC_ForkRegistry::remove(LSC_LogQueue *queue)
{
    // Waits out a fork under way, whose handlers still use the queue.
    std::lock_guard<std::mutex> g(g_queuesLock);
    g_queues.erase(std::remove(g_queues.begin(), g_queues.end(), queue), g_queues.end());
}
