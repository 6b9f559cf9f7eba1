// Calls a function from many threads released together, for races on a
// first use (a lazily built instance, say); returns each thread's result.
#ifndef SOREL_TEST_MANYTHREADS_H
#define SOREL_TEST_MANYTHREADS_H

#include <atomic>
#include <thread>
#include <vector>

template <class F>
auto fromManyThreadsAtOnce(int threads, F call) -> std::vector<decltype(call())>
{
    std::vector<decltype(call())> got(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            ++ready;
            while (ready.load() < threads) {
            }
            got[static_cast<size_t>(i)] = call();
        });
    for (auto &t : running)
        t.join();
    return got;
}

#endif
