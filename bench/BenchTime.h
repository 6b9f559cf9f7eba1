// The monotonic clock the benchmark programs time sends and arrivals with
// (shared by the end-to-end benchmark and the bare publisher, which pair
// their stamps across processes).
#ifndef SOREL_BENCH_BENCHTIME_H
#define SOREL_BENCH_BENCHTIME_H

#include <time.h>

#include <cerrno>
#include <cstdint>

inline int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps until the monotonic clock reads ns.
inline void sleepUntil(int64_t ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

#endif
