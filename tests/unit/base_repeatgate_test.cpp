// The repeat rule of failure lines, step by step on a fake clock: which
// occurrences are logged, and what count and time span a line carries.
#include "EH_RepeatGate.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Step {
    int advanceMs; // before the occurrence
    const char *what;
    bool reset;    // the failure ended before this occurrence
    // Expected: logged, and its suffix.
    bool logged;
    const char *suffix;
};

TEST(RepeatGate, FirstAtOnceThenOncePerIntervalWithTheCount)
{
    const Step steps[] = {
        {0, "A", false, true, ""},
        {20000, "A", false, false, ""},
        {39999, "A", false, false, ""},
        // 59.999 s after the line: still within the minute.
        {1, "A", false, true, " (3 times in 60 s)"},
        {30000, "A", false, false, ""},
        // Another failure is news, and starts its own minute.
        {1000, "B", false, true, ""},
        {59000, "B", false, false, ""},
        {1000, "B", false, true, " (2 times in 60 s)"},
        // The same failure after the link was up in between: news too.
        {1000, "B", true, true, ""},
        // A clock set back counts as a minute gone by.
        {-5000, "B", false, true, ""},
    };
    FakeClock clock;
    EH_RepeatGate gate;
    gate.setClock(&clock);
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        clock.advance(s.advanceMs);
        if (s.reset)
            gate.reset();
        int times = -1, seconds = -1;
        const bool logged = gate.admit(s.what, &times, &seconds);
        EXPECT_EQ(s.logged, logged);
        if (logged) {
            EXPECT_EQ(s.suffix, EH_RepeatGate::repeated(times, seconds));
        }
    }
}

} // namespace
