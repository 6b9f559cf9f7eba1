// EH_ToolKit::DoubleToString writes a number exactly as a default output
// stream does: the temperatures of every climate report go through it.
#include "EH_ToolKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The reference text. A new stream per call keeps the default format, six significant digits, so
// no flag or precision carries over from one value to the next.
std::string streamed(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

TEST(DoubleText, SameAsADefaultStream)
{
    // Besides the extremes, these cross the points where six digits change form: 999999.5 rounds
    // up to 1e+06, and 1e-5 is small enough to print as 1e-05.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  999999.5,
                                  9999995,
                                  1e-5,
                                  123456789012.0};
    // Report temperatures in tenths, as the climate rows compute them.
    for (int t = -500; t <= 1000; ++t)
        values.push_back((t / 10.0) * 10);
    for (int t = -500; t <= 1000; ++t)
        values.push_back(t * 0.05 * 10);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // The ends overshoot on purpose of range: 10 to the -320 is subnormal, and a mantissa of 5 at
    // exponent 308 overflows to infinity.
    std::uniform_int_distribution<int> exponent(-320, 308);
    for (int i = 0; i < 20000; ++i)
        values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    // Comparing text also covers what number comparison cannot: NaN differs from itself, and -0.0
    // equals 0.0.
    for (double v : values)
        ASSERT_EQ(EH_ToolKit::DoubleToString(v), streamed(v)) << v;
}
}
