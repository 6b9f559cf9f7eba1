// Waits in tests are deadlines, not sleeps. Sanitizer builds run the same
// programs several times slower, so the test runner may stretch every
// deadline with SOREL_TEST_TIME_SCALE (a whole number, 1 by default).
#ifndef SOREL_TEST_TESTTIME_H
#define SOREL_TEST_TESTTIME_H

#include <cstdlib>

inline int testTimeScale()
{
    static const int scale = [] {
        const char *s = std::getenv("SOREL_TEST_TIME_SCALE");
        int v = s ? std::atoi(s) : 1;
        return v > 0 ? v : 1;
    }();
    return scale;
}

inline int scaledMs(int ms)
{
    return ms * testTimeScale();
}

#endif
