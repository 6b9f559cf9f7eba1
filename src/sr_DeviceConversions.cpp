/*
 * Turns the hub's words, clock texts and temperatures into the codes and numbers kept in channel
 * records. The word maps are constant tables searched by exact text, and a failed search returns
 * false with the output untouched, so the caller picks the fallback. Clock texts go through a
 * tolerant integer reader that limits its result to the int range. Nothing here keeps state
 * between calls.
 */
#include "sr_DeviceConversions.h"

#include "EH_ToolKit.h"

#include <cctype>
#include <climits>
#include <stdexcept>

namespace sr_conv {

namespace {

// Reads a leading integer the way a stream extraction does: leading blanks
// skipped, an optional sign, then digits up to the first other character.
// No digits gives 0. Values beyond int saturate so that the caller's
// arithmetic cannot overflow.
long long leadingInt(const std::string &text, std::string::size_type pos)
{
    const std::string::size_type n = text.size();
    // The cast is needed because isspace is undefined for a negative char, which bytes of
    // non-ASCII text can be.
    while (pos < n && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    bool any = false;
    for (; pos < n && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        any = true;
        // Once the value exceeds INT_MAX, further digits are consumed but not added. It therefore
        // peaks at 21474836479, well within long long, before being limited below.
        if (value <= INT_MAX)
            value = value * 10 + (text[pos] - '0');
    }
    if (!any)
        return 0;
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

struct TextMap {
    const char *from;
    const char *to;
};

template <size_t N>
bool lookup(const TextMap (&table)[N], const std::string &text, std::string &out)
{
    for (const TextMap &row : table) {
        if (text == row.from) {
            out = row.to;
            return true;
        }
    }
    return false;
}

const TextMap kCurtainMode[] = {{"OPEN", "1"}, {"CLOSE", "0"}, {"STOP", "2"}};
// Shared by freshAirFan and acIndoorFan. It has no "AUTO", so both refuse that word, while the
// fan-coil map accepts it.
const TextMap kThreeSpeedFan[] = {{"LOW", "1"}, {"MID", "2"}, {"HIGH", "3"}};
const TextMap kFanCoilFan[] = {{"AUTO", "0"}, {"LOW", "1"}, {"MID", "2"}, {"HIGH", "3"}};
const TextMap kFanCoilMode[] = {{"COLD", "1"}, {"HOT", "2"}, {"WIND", "3"}, {"DEHUMIDIFICATION", "4"}};

struct IntMap {
    const char *from;
    int to;
};
const IntMap kAcIndoorMode[] = {
    {"COLD", 1}, {"HOT", 2}, {"AIR_SUPPLY", 3}, {"DEHUMIDIFICATION", 4}, {"AUTO", 5}};
}

std::string tenthsText(double degrees)
{
    return EH_ToolKit::DoubleToString(degrees * 10);
}

int clockMinutes(const std::string &text)
{
    // substr throws std::out_of_range for a text shorter than three characters.
    const std::string minutes = text.substr(3);
    // The hours stop at the colon: "12:05" gives 12 * 60 + 5 = 725. The sum is long long because
    // hours limited to INT_MAX still overflow an int when multiplied by 60.
    long long total = leadingInt(text, 0) * 60 + leadingInt(minutes, 0);
    if (total > INT_MAX)
        return INT_MAX;
    if (total < INT_MIN)
        return INT_MIN;
    return static_cast<int>(total);
}

int runModel(const std::string &text)
{
    return text == "MANUAL" ? 0 : 1;
}

bool curtainMode(const std::string &text, std::string &out) { return lookup(kCurtainMode, text, out); }
bool freshAirFan(const std::string &text, std::string &out) { return lookup(kThreeSpeedFan, text, out); }
bool fanCoilFan(const std::string &text, std::string &out) { return lookup(kFanCoilFan, text, out); }
bool fanCoilMode(const std::string &text, std::string &out) { return lookup(kFanCoilMode, text, out); }
bool acIndoorFan(const std::string &text, std::string &out) { return lookup(kThreeSpeedFan, text, out); }

// Has its own loop because this output is an int, whereas lookup writes text.
bool acIndoorMode(const std::string &text, int &out)
{
    for (const IntMap &row : kAcIndoorMode) {
        if (text == row.from) {
            out = row.to;
            return true;
        }
    }
    return false;
}
}
