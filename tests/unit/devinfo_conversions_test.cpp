// Value conversions shared by channel building, status translation and the
// state report.
#include "sr_DeviceConversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace {

// Calls the conversion functions of sr_conv directly with small tables of inputs and exact
// results, edge cases included. The functions report unusable input in different ways: the
// enumeration maps return false and leave the output alone, clockMinutes throws on short text, and
// runModel has no failure at all. The tests share no state and can run in any order.
TEST(TenthsText, FormatsLikeADefaultStream)
{
    // The value is multiplied by ten and printed without trailing zeros: 26 gives "260", 25.55
    // gives "255.5". 12345.67 becomes 123456.7, which has seven digits and is rounded to "123457".
    struct Case { double in; const char *out; } cases[] = {
        {25.5, "255"}, {25.55, "255.5"}, {26, "260"}, {0, "0"}, {-3.5, "-35"},
        {12345.67, "123457"},   // six significant digits
        {0.01, "0.1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, sr_conv::tenthsText(c.in)) << c.in;
}

TEST(ClockMinutes, HoursFromTheStartMinutesFromTheFourthCharacter)
{
    // The colon is not looked for; the positions alone count. For "-1:30" the hours give -60 and
    // the text from the fourth character is "30", so the sum is -30. Text without digits counts 0
    // instead of failing.
    struct Case { const char *in; int out; } cases[] = {
        {"07:30", 450}, {"23:59", 1439}, {"01:30", 90}, {"00:00", 0},
        {"7:30", 420},          // minutes part is "0"
        {"12:", 720},           // three characters: empty minutes count 0
        {"abc", 0}, {"ab:cd", 0},
        {"12:3x", 723},         // reading stops at the first non-digit
        {"-1:30", -30},         // a sign is read like a stream extraction
        {"+2:15", 135},
        {" 5:07", 307},         // leading blank skipped; minutes from "07"
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, sr_conv::clockMinutes(c.in)) << c.in;
}

TEST(ClockMinutes, ShortTextThrowsOutOfRange)
{
    // All three are shorter than the start position of the minutes. Three characters are enough,
    // as "12:" in the table above shows.
    for (const char *t : {"", "1", "1:"})
        EXPECT_THROW(sr_conv::clockMinutes(t), std::out_of_range) << t;
}

// Eleven digits exceed an int even before the multiplication by 60, so the result is held at the
// limit that matches the sign.
TEST(ClockMinutes, HugeHoursSaturateInsteadOfOverflowing)
{
    EXPECT_EQ(INT_MAX, sr_conv::clockMinutes("99999999999:00"));
    EXPECT_EQ(INT_MIN, sr_conv::clockMinutes("-99999999999:00"));
}

// The match is exact, so lower case and empty text fall on the same side as AUTO and no caller
// learns that a text was unknown.
TEST(RunModel, ManualIsZeroAnythingElseOne)
{
    EXPECT_EQ(0, sr_conv::runModel("MANUAL"));
    EXPECT_EQ(1, sr_conv::runModel("AUTO"));
    EXPECT_EQ(1, sr_conv::runModel("manual"));
    EXPECT_EQ(1, sr_conv::runModel(""));
}

TEST(EnumerationMaps, KnownTextsMapUnknownLeaveOutAlone)
{
    // The maps listed here share one signature, so one table can hold them all. acIndoorMode
    // writes an int and is tested separately.
    typedef bool (*TextMap)(const std::string &, std::string &);
    // A null out marks a text the map must refuse. AUTO is 0 for fanCoilFan but refused by
    // freshAirFan and acIndoorFan, so the maps are not interchangeable.
    struct Case { const char *name; TextMap map; const char *in; const char *out; } cases[] = {
        {"curtain", sr_conv::curtainMode, "OPEN", "1"},
        {"curtain", sr_conv::curtainMode, "CLOSE", "0"},
        {"curtain", sr_conv::curtainMode, "STOP", "2"},
        {"curtain", sr_conv::curtainMode, "open", nullptr},
        {"freshAirFan", sr_conv::freshAirFan, "LOW", "1"},
        {"freshAirFan", sr_conv::freshAirFan, "MID", "2"},
        {"freshAirFan", sr_conv::freshAirFan, "HIGH", "3"},
        {"freshAirFan", sr_conv::freshAirFan, "AUTO", nullptr},
        {"fanCoilFan", sr_conv::fanCoilFan, "AUTO", "0"},
        {"fanCoilFan", sr_conv::fanCoilFan, "LOW", "1"},
        {"fanCoilFan", sr_conv::fanCoilFan, "MID", "2"},
        {"fanCoilFan", sr_conv::fanCoilFan, "HIGH", "3"},
        {"fanCoilFan", sr_conv::fanCoilFan, "", nullptr},
        {"fanCoilMode", sr_conv::fanCoilMode, "COLD", "1"},
        {"fanCoilMode", sr_conv::fanCoilMode, "HOT", "2"},
        {"fanCoilMode", sr_conv::fanCoilMode, "WIND", "3"},
        {"fanCoilMode", sr_conv::fanCoilMode, "DEHUMIDIFICATION", "4"},
        {"fanCoilMode", sr_conv::fanCoilMode, "AUTO", nullptr},
        {"acIndoorFan", sr_conv::acIndoorFan, "LOW", "1"},
        {"acIndoorFan", sr_conv::acIndoorFan, "MID", "2"},
        {"acIndoorFan", sr_conv::acIndoorFan, "HIGH", "3"},
        {"acIndoorFan", sr_conv::acIndoorFan, "AUTO", nullptr},
    };
    for (const Case &c : cases) {
        // A recognisable start value tells an output left alone from one that was cleared.
        std::string out = "untouched";
        bool known = c.map(c.in, out);
        EXPECT_EQ(c.out != nullptr, known) << c.name << " " << c.in;
        // For a refused text the start value must still be there; callers can rely on what they
        // stored before the call.
        EXPECT_EQ(c.out ? c.out : "untouched", out) << c.name << " " << c.in;
    }
}

TEST(EnumerationMaps, IndoorUnitMode)
{
    struct Case { const char *in; int out; } cases[] = {
        {"COLD", 1}, {"HOT", 2}, {"AIR_SUPPLY", 3}, {"DEHUMIDIFICATION", 4}, {"AUTO", 5}};
    for (const Case &c : cases) {
        // A value that no mode uses, so a map that returns true without writing is noticed.
        int out = -7;
        EXPECT_TRUE(sr_conv::acIndoorMode(c.in, out)) << c.in;
        EXPECT_EQ(c.out, out) << c.in;
    }
    int out = -7;
    // WIND is a fan-coil mode only; here the code 3 belongs to AIR_SUPPLY.
    EXPECT_FALSE(sr_conv::acIndoorMode("WIND", out));
    EXPECT_EQ(-7, out);
}
}
