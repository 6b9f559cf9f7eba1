// Waiting on a condition with a deadline: the tests' one polling loop.
#ifndef SOREL_TEST_WAITFOR_H
#define SOREL_TEST_WAITFOR_H

#include <chrono>
#include <functional>
#include <thread>

// Looks at cond every stepMs until it holds (true) or timeoutMs have passed
// (false); cond is looked at once more at the deadline.
inline bool waitFor(const std::function<bool()> &cond, int timeoutMs = 10000, int stepMs = 10)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

#endif
