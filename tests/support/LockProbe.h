// Checks that a transaction in progress on this thread holds a wrapper's
// lock exactly once: another thread cannot start one meanwhile (the lock is
// held), and can as soon as this one has ended (no hold is left over).
#ifndef SOREL_TEST_LOCKPROBE_H
#define SOREL_TEST_LOCKPROBE_H

#include <chrono>
#include <exception>
#include <functional>
#include <future>

// `start` and `abort` run on another thread, `end` ends this thread's
// transaction. When the lock is never freed the other thread stays blocked
// and the test ends at its deadline.
inline bool heldUntilEnded(const std::function<void()> &start, const std::function<void()> &abort,
                           const std::function<void()> &end)
{
    std::promise<void> started;
    auto startedFuture = started.get_future();
    auto other = std::async(std::launch::async, [&]() {
        try {
            start();
            started.set_value();
            abort();
        } catch (const std::exception &) {
            started.set_value();
        }
    });
    bool held = startedFuture.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
    end();
    bool freed = startedFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (freed)
        other.get();
    return held && freed;
}

#endif
