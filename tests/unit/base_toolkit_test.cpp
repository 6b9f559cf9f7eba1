// Data helpers of EH_ToolKit and SR_Util: text, hexadecimal, numbers,
// hub-message builders, versions and checksums.
#include "EH_ToolKit.h"
#include "SR_Util.h"
#include "base_syslog_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
using Fields = std::vector<std::string>;

// Turns the out-parameter call into a returned value so it can stand inside an EXPECT_EQ. The
// vector must be fresh for each call, because Split appends to what it is given.
Fields ehSplit(const std::string &s, const std::string &sep)
{
    Fields f;
    EH_ToolKit::Split(s, sep, f);
    return f;
}

// The same wrapper around the unqualified Split, the free function that the failure messages
// attribute to SR_Util.
Fields srSplit(const std::string &s, const std::string &sep)
{
    Fields f;
    Split(s, sep, f);
    return f;
}

// ---------------------------------------------------------------- Split

struct SplitCase {
    const char *src;
    const char *sep;
    // Expected fields from EH_ToolKit::Split, which treats a run of separators as one.
    Fields toolkit;
    // Expected fields from the free Split, which keeps an empty field for each gap between
    // adjacent separators, except in a run at the end of the text.
    Fields util;
};

TEST(ToolkitSplit, BothSetsOverTheSameTable)
{
    // The two sets differ only where separators touch. "a,,,b" gives two fields in the toolkit and
    // four in the free function. Neither drops the ends: a leading run still yields an empty first
    // field, and a trailing run of any length shown here yields exactly one empty last field, so
    // "a,,," is {"a", ""} in both. Empty text gives no fields at all, not one empty field.
    const SplitCase cases[] = {
        {"a,b", ",", {"a", "b"}, {"a", "b"}},
        {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
        {"a,,,b", ",", {"a", "b"}, {"a", "", "", "b"}},
        {",a", ",", {"", "a"}, {"", "a"}},
        {",,a", ",", {"", "a"}, {"", "", "a"}},
        {"a,", ",", {"a", ""}, {"a", ""}},
        {"a,,", ",", {"a", ""}, {"a", ""}},
        {"a,,,", ",", {"a", ""}, {"a", ""}},
        {",", ",", {"", ""}, {"", ""}},
        {"abc", ",", {"abc"}, {"abc"}},
        {"", ",", {}, {}},
        // Any character of the set separates.
        {"a;b,c", ",;", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a,;b", ",;", {"a", "b"}, {"a", "", "b"}},
        {"1.0.2", ".", {"1", "0", "2"}, {"1", "0", "2"}},
    };
    for (const SplitCase &c : cases) {
        EXPECT_EQ(ehSplit(c.src, c.sep), c.toolkit) << "EH_ToolKit::Split('" << c.src << "')";
        EXPECT_EQ(srSplit(c.src, c.sep), c.util) << "SR_Util Split('" << c.src << "')";
    }
}

// Callers that reuse a vector must clear it themselves. Both functions are run on the same vector
// to show that each leaves the existing entries in place and adds its own behind them.
TEST(ToolkitSplit, AppendsToWhatIsThere)
{
    Fields f = {"x"};
    EH_ToolKit::Split("a,b", ",", f);
    Split("c", ",", f);
    EXPECT_EQ(f, (Fields{"x", "a", "b", "c"}));
}

// ---------------------------------------------------------------- text

TEST(ToolkitTrim, RemovesTheWhitespaceSetAtBothEnds)
{
    // The set covers bell and backspace as well as the usual whitespace. Inner blanks stay, and
    // text made only of whitespace shrinks to the empty string. The last row guards bytes above
    // 0x7F: the two bytes of a UTF-8 letter must not be taken for whitespace when char is signed.
    const std::pair<std::string, std::string> cases[] = {
        {"  abc  ", "abc"},
        {"\a\b\f\n\r\t\vabc\a\b\f\n\r\t\v", "abc"},
        {"a b", "a b"},
        {"", ""},
        {" \t\n ", ""},
        {"x\n", "x"},
        {"\xC3\xA4 ", "\xC3\xA4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EH_ToolKit::Trim(c.first), c.second) << "'" << c.first << "'";
}

TEST(ToolkitReplace, NonOverlappingLeftToRight)
{
    // "aaa" with "aa" to "b" shows the scan order: the first two characters are consumed, and the
    // single "a" left over no longer matches, giving "ba". The rows where dest contains src ("::"
    // for ":", "abab" for "ab") require that the search resumes behind the inserted text;
    // rescanning it would find a new match each time and never end.
    struct Case {
        const char *str, *src, *dest, *want;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"AA:BB:CC", ":", "", "AABBCC"},
        {"abc", "x", "y", "abc"},
        {"", ":", "", ""},
        {"a:b", ":", "::", "a::b"},
        {"abab", "ab", "abab", "abababab"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Replace(c.str, c.src, c.dest), c.want) << c.str;
}

// Every place that turns a hub mac into a device's sn goes through MacToSn.
TEST(ToolkitReplace, MacToSnDropsEveryColonAndNothingElse)
{
    // Letter case is kept, so macs that differ only in case give different sns. Other separators
    // such as '-' and blanks pass through, and doubled or trailing colons leave no gap.
    const std::pair<const char *, const char *> cases[] = {
        {"00:12:4b:00:1a:2b:3c:4d", "00124b001a2b3c4d"},
        {"AA::BB:", "AABB"},
        {"001A2B", "001A2B"},
        {"", ""},
        {"aa-bb cc", "aa-bb cc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacToSn(c.first), c.second) << c.first;
}

TEST(ToolkitCompareNoCase, AsciiCaseOnly)
{
    EXPECT_TRUE(EH_ToolKit::CompareNoCase("On", "oN"));
    EXPECT_TRUE(EH_ToolKit::CompareNoCase("", ""));
    // A common prefix is not enough: the lengths must agree too.
    EXPECT_FALSE(EH_ToolKit::CompareNoCase("on", "onn"));
    EXPECT_FALSE(EH_ToolKit::CompareNoCase("on", "of"));
}

// ---------------------------------------------------------------- hexadecimal

TEST(ToolkitHex, ToStringWithAndWithoutSeparator)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x7B};
    char out[32];
    // Filling the buffer with a non-zero byte means the string comparisons below can succeed only
    // if the function writes its own terminator.
    std::memset(out, 'z', sizeof(out));
    // The return value is three per byte, not the length of the text: two bytes give 6, while
    // "0A:FF" has five characters. The place of the last separator holds the terminator, so a
    // buffer of three times the byte count is enough.
    EXPECT_EQ(EH_ToolKit::HexToString(bytes, out, 2, ":"), 6);
    EXPECT_STREQ(out, "0A:FF");
    // Only the first character of the separator string is used, so "-x" separates with '-' and the
    // result is still 4 * 3 = 12.
    EXPECT_EQ(HexToString(bytes, out, 4, "-x"), 12);
    EXPECT_STREQ(out, "0A-FF-00-7B");
    // Without separators the result is two per byte and equals the text length, so the terminator
    // lies one position beyond it. Here out[4] still held an 'F' from the previous call and has to
    // be overwritten.
    EXPECT_EQ(EH_ToolKit::HexToStringNoSpace(bytes, out, 2), 4);
    EXPECT_STREQ(out, "0AFF");
    EXPECT_EQ(EH_ToolKit::HexToString(bytes, out, 1, ":"), 3);
    EXPECT_STREQ(out, "0A");
}

// With a count of zero not even a terminator is stored, so a caller that goes on to read the
// buffer as text must have initialised it.
TEST(ToolkitHex, ToStringOfZeroBytesWritesNothing)
{
    const unsigned char bytes[] = {0x01};
    char out[4] = {'q', 'q', 'q', '\0'};
    EXPECT_EQ(EH_ToolKit::HexToString(bytes, out, 0, ":"), 0);
    EXPECT_STREQ(out, "qqq");
}

struct HexParseCase {
    const char *text;
    // Selects the parser: true for pairs written back to back, false for pairs with one character
    // between them.
    bool noSpace;
    int bufLen;
    // Number of bytes stored, or -1 when the text holds more pairs than bufLen allows.
    int want;
    // Bytes expected at the start of the buffer, also when want is -1, because the pairs that
    // fitted remain there.
    std::vector<unsigned char> bytes;
};

TEST(ToolkitHex, FromStringTable)
{
    // Both digit cases are accepted, and a blank or a colon may stand between pairs. A bad digit
    // spoils its whole pair: "G1" becomes 0x00, not 0x01, and still counts as a stored byte, so
    // the return value does not reveal it.
    const HexParseCase cases[] = {
        {"0A FF 10", false, 8, 3, {0x0A, 0xFF, 0x10}},
        {"0a:ff:1b", false, 8, 3, {0x0A, 0xFF, 0x1B}},
        {"0AFF10", true, 8, 3, {0x0A, 0xFF, 0x10}},
        {"", false, 8, 0, {}},
        {"", true, 8, 0, {}},
        // A trailing half pair is not stored.
        {"0A F", false, 8, 1, {0x0A}},
        {"0AF", true, 8, 1, {0x0A}},
        // A pair that is not hexadecimal is stored as 0x00.
        {"0A ZZ 10", false, 8, 3, {0x0A, 0x00, 0x10}},
        {"G1", true, 8, 1, {0x00}},
        // Exactly full, then one too many (what fit stays).
        {"01 02", false, 2, 2, {0x01, 0x02}},
        {"01 02 03", false, 2, -1, {0x01, 0x02}},
        {"010203", true, 2, -1, {0x01, 0x02}},
        {"01", true, 0, -1, {}},
    };
    for (const HexParseCase &c : cases) {
        unsigned char out[8];
        // 0xEE appears in none of the expected results, so any byte that still holds it was not
        // written.
        std::memset(out, 0xEE, sizeof(out));
        int got = c.noSpace ? StringToHexNoSpace(c.text, out, c.bufLen) : StringToHex(c.text, out, c.bufLen);
        EXPECT_EQ(got, c.want) << "'" << c.text << "'";
        // The length comes from the table and not from got, which is -1 in the overflow rows and
        // could not serve as a count.
        std::vector<unsigned char> stored(out, out + c.bytes.size());
        EXPECT_EQ(stored, c.bytes) << "'" << c.text << "'";
        // Nothing written past what was stored, never past bufLen.
        for (size_t i = c.bytes.size(); i < sizeof(out); ++i)
            EXPECT_EQ(out[i], 0xEE) << "'" << c.text << "' byte " << i;
        // Both sets agree.
        unsigned char again[8];
        int got2 = c.noSpace ? EH_ToolKit::StringToHexNoSpace(c.text, again, c.bufLen)
                             : EH_ToolKit::StringToHex(c.text, again, c.bufLen);
        EXPECT_EQ(got2, got);
    }
}

TEST(ToolkitHex, RoundTrip)
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Each byte takes two digits and one more place, a blank or, after the last byte, the
    // terminator: 3 * 256 = 768, which is also the expected return value.
    char text[3 * 256];
    // ASSERT rather than EXPECT, since the parse below reads text and would be meaningless if this
    // step had failed.
    ASSERT_EQ(EH_ToolKit::HexToString(bytes, text, 256, " "), 768);
    unsigned char back[256];
    ASSERT_EQ(EH_ToolKit::StringToHex(text, back, 256), 256);
    EXPECT_EQ(0, std::memcmp(bytes, back, 256));
}

TEST(ToolkitCheckSum, ByteSumModulo65536)
{
    const unsigned char small[] = {0x01, 0x02, 0xFF};
    // 0x01 + 0x02 + 0xFF = 1 + 2 + 255 = 258 = 0x102, so the sum carries beyond one byte.
    EXPECT_EQ(EH_ToolKit::CheckSum(small, 3), 0x102);
    EXPECT_EQ(EH_ToolKit::CheckSum(small, 0), 0);
    std::vector<unsigned char> big(300, 0xFF); // 300 * 255 = 76500
    // The sum passes 65535 once and wraps, leaving 10964.
    EXPECT_EQ(EH_ToolKit::CheckSum(big.data(), 300), 76500 - 65536);
}

// ---------------------------------------------------------------- numbers

TEST(ToolkitNumbers, ToolkitStringToIntTable)
{
    // Leading blanks and a plus sign are accepted, but anything after the number makes the whole
    // text fail, even a single blank. 2147483648 is one above the int maximum and fails instead of
    // wrapping. Failure returns -1, which is also an ordinary int value, so the log entry is what
    // tells the two apart.
    struct Case {
        const char *text;
        int want;
        bool fails;
    } cases[] = {
        {"42", 42, false},        {" 42", 42, false},     {"-17", -17, false},
        {"+5", 5, false},         {"0", 0, false},        {"2147483647", 2147483647, false},
        {"-2147483648", std::numeric_limits<int>::min(), false},
        {"42 ", -1, true},        {"", -1, true},         {"abc", -1, true},
        {"12abc", -1, true},      {"2147483648", -1, true}, {"0x10", -1, true},
        {"1.5", -1, true},
    };
    for (const Case &c : cases) {
        // One capture per case, so that the entries taken below belong to this conversion alone.
        SyslogCapture cap;
        EXPECT_EQ(EH_ToolKit::StringToInt(c.text), c.want) << "'" << c.text << "'";
        std::vector<std::string> logged = cap.take();
        if (c.fails) {
            // Must stop the test on a mismatch, because the next line indexes the first entry.
            ASSERT_EQ(logged.size(), 1u) << "'" << c.text << "'";
            // The text follows "is" without a blank, so "abc" is logged as "string isabc."; the
            // comparison is exact, including the newline.
            EXPECT_EQ(logged[0], std::string("Convert string to int error. string is") + c.text + ".\n");
        } else {
            EXPECT_TRUE(logged.empty()) << "'" << c.text << "'";
        }
    }
}

TEST(ToolkitNumbers, ToolkitStringToUIntTable)
{
    // Failure returns 0 here, not -1. A minus sign is refused even in " -0", whose value would
    // fit; strtoul-style parsing would accept "-1" and wrap it to a huge number. 4294967296 is one
    // above the 32-bit maximum.
    struct Case {
        const char *text;
        unsigned want;
        bool fails;
    } cases[] = {
        {"4294967295", 4294967295u, false}, {" 7", 7, false}, {"+7", 7, false},
        {"4294967296", 0, true},            {"-1", 0, true},  {" -0", 0, true},
        {"7 ", 0, true},                    {"", 0, true},
    };
    for (const Case &c : cases) {
        SyslogCapture cap;
        EXPECT_EQ(EH_ToolKit::StringToUInt(c.text), c.want) << "'" << c.text << "'";
        std::vector<std::string> logged = cap.take();
        if (c.fails) {
            ASSERT_EQ(logged.size(), 1u) << "'" << c.text << "'";
            EXPECT_EQ(logged[0], std::string("Convert string to uint error. string is") + c.text + ".\n");
        } else {
            EXPECT_TRUE(logged.empty()) << "'" << c.text << "'";
        }
    }
}

TEST(ToolkitNumbers, ToolkitStringToDoubleFallbacks)
{
    // Unlike the integer versions, a failing text can still deliver its number: "2.5 " returns 2.5
    // and logs an error because of the trailing blank. The return value alone therefore does not
    // show whether the text was fully accepted.
    struct Case {
        const char *text;
        double want;
        bool fails;
    } cases[] = {
        {"23.5", 23.5, false}, {" -0.25", -0.25, false}, {"1e3", 1000, false},
        // The numeric prefix, 0 without a number, -1 for nothing at all.
        {"12abc", 12, true},   {"abc", 0, true},        {"", -1, true},   {"  ", -1, true},
        {"2.5 ", 2.5, true},
    };
    for (const Case &c : cases) {
        SyslogCapture cap;
        EXPECT_DOUBLE_EQ(EH_ToolKit::StringToDouble(c.text), c.want) << "'" << c.text << "'";
        std::vector<std::string> logged = cap.take();
        if (c.fails) {
            ASSERT_EQ(logged.size(), 1u) << "'" << c.text << "'";
            EXPECT_EQ(logged[0], std::string("Convert string to double error. string is") + c.text + ".\n");
        } else {
            EXPECT_TRUE(logged.empty()) << "'" << c.text << "'";
        }
    }
}

TEST(ToolkitNumbers, UtilConversionsReportThroughError)
{
    // Here the numeric prefix survives a failure: "42 " gives 42 with error -1, where
    // EH_ToolKit::StringToInt gives -1. Text without a number gives 0, so callers have to look at
    // error before using the value.
    struct IntCase {
        const char *text;
        int want;
        int error;
    } ints[] = {
        {"42", 42, 0}, {" -3", -3, 0}, {"42 ", 42, -1}, {"", 0, -1}, {"abc", 0, -1}, {"7x", 7, -1},
    };
    for (const IntCase &c : ints) {
        SyslogCapture cap;
        // 99 is neither of the two expected results, so the check below also proves that error is
        // written on success.
        int err = 99;
        EXPECT_EQ(StringToInt(c.text, err), c.want) << "'" << c.text << "'";
        EXPECT_EQ(err, c.error) << "'" << c.text << "'";
        EXPECT_TRUE(cap.take().empty()) << "logs nothing";
    }
    int err = 99;
    EXPECT_EQ(StringToUInt("4294967295", err), 4294967295u);
    EXPECT_EQ(err, 0);
    // A negative text yields 0 and an error, not the wrapped value 4294967295 that the call above
    // returns for valid input.
    EXPECT_EQ(StringToUInt("-1", err), 0u);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(StringToUInt("", err), 0u);
    EXPECT_EQ(err, -1);
    EXPECT_DOUBLE_EQ(StringToDouble("23.5", err), 23.5);
    EXPECT_EQ(err, 0);
    EXPECT_DOUBLE_EQ(StringToDouble("", err), 0);
    EXPECT_EQ(err, -1);
    EXPECT_DOUBLE_EQ(StringToDouble("x", err), 0);
    EXPECT_EQ(err, -1);
    err = 99;
    EXPECT_EQ(DoubleToString(23.5, err), "23.5");
    EXPECT_EQ(err, 0);
}

TEST(ToolkitNumbers, Rendering)
{
    EXPECT_EQ(EH_ToolKit::IntToString(-42), "-42");
    EXPECT_EQ(EH_ToolKit::IntToString(0), "0");
    // The magnitude 2147483648 does not fit an int, so a rendering that negates first and prints
    // the digits afterwards would overflow here.
    EXPECT_EQ(EH_ToolKit::IntToString(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(EH_ToolKit::UIntToString(4294967295u), "4294967295");
    EXPECT_EQ(EH_ToolKit::UInt64ToString(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(IntToString(-7), "-7");
    EXPECT_EQ(UIntToString(7), "7");
    // Doubles are rendered with six significant digits and without trailing zeros, as %g does. The
    // switch to exponent form is pinned from both sides: 100000 stays plain and 1000000 becomes
    // "1e+06"; 0.0001 stays plain and 0.00001 becomes "1e-05". Digits beyond the sixth are lost,
    // so the text does not always convert back to the same number.
    const std::pair<double, const char *> doubles[] = {
        {23.5, "23.5"}, {255, "255"}, {1000000, "1e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {3.14159265, "3.14159"}, {-2.5, "-2.5"}, {0, "0"}, {100000, "100000"},
    };
    for (const auto &d : doubles)
        EXPECT_EQ(EH_ToolKit::DoubleToString(d.first), d.second);
}

// ---------------------------------------------------------------- hub messages

TEST(ToolkitBuilders, ReqMsgIsOneSortedLine)
{
    // The argument text is parsed and written anew, which is why "b" before "a" in the input comes
    // out sorted. The parameters are opcode, arg, requester, nodeid, an order that differs from
    // the output; swapping the last two would still compile.
    EXPECT_EQ(EH_ToolKit::CreateReqJsonMsg("GET_CCU_INFO", "{\"b\":1,\"a\":[1,2]}", "NV_Config", "0"),
              "{\"arg\":{\"a\":[1,2],\"b\":1},\"nodeid\":\"0\",\"opcode\":\"GET_CCU_INFO\",\"requester\":\"NV_Config\"}");
}

TEST(ToolkitBuilders, ArgTextReadAsJsonOrKeptAsString)
{
    // Text that parses as JSON goes in as that value, so "5" becomes a number and "true" a
    // boolean. Text that does not parse, such as the cut-off object in the last row, goes in whole
    // as a string with its quotes escaped. To send the string 5, the caller has to pass it with
    // its own quotes.
    const std::pair<const char *, const char *> cases[] = {
        {"hello", "\"hello\""},
        {"", "\"\""},
        {"5", "5"},
        {"[1,\"x\"]", "[1,\"x\"]"},
        {"true", "true"},
        {"\"quoted\"", "\"quoted\""},
        {"{\"k\":", "\"{\\\"k\\\":\""},
    };
    for (const auto &c : cases) {
        std::string want = std::string("{\"arg\":") + c.second +
                           ",\"nodeid\":\"n\",\"opcode\":\"OP\",\"requester\":\"NV_Server\"}";
        EXPECT_EQ(EH_ToolKit::CreateReqJsonMsg("OP", c.first, "NV_Server", "n"), want) << "arg '" << c.first << "'";
    }
}

TEST(ToolkitBuilders, StyledWithReqId)
{
    // This builder writes the indented form with three blanks per level and no newline after the
    // closing brace. reqId falls between opcode and requester because members are sorted by name.
    EXPECT_EQ(EH_ToolKit::CreateReqJsonMsgWithReqId("OPEN_NET_CHANNEL", "{\"time\":60}", "NV_Server", "7", "r1"),
              "{\n"
              "   \"arg\" : {\n"
              "      \"time\" : 60\n"
              "   },\n"
              "   \"nodeid\" : \"7\",\n"
              "   \"opcode\" : \"OPEN_NET_CHANNEL\",\n"
              "   \"reqId\" : \"r1\",\n"
              "   \"requester\" : \"NV_Server\"\n"
              "}");
    // No reqId member when it is empty.
    EXPECT_EQ(EH_ToolKit::CreateReqJsonMsgWithReqId("OP", "abc", "NV_Server", "7", ""),
              "{\n"
              "   \"arg\" : \"abc\",\n"
              "   \"nodeid\" : \"7\",\n"
              "   \"opcode\" : \"OP\",\n"
              "   \"requester\" : \"NV_Server\"\n"
              "}");
}

TEST(ToolkitBuilders, ArgJsonIsUsedAsGiven)
{
    // This variant takes a finished Json::Value, so the guess whether a text is JSON does not
    // arise, and a string value keeps its type.
    Json::Value arg(Json::objectValue);
    arg["devid"] = "AA:BB";
    // A string value stays a string even when it looks like JSON.
    Json::Value text("{\"x\":1}");
    std::string a = EH_ToolKit::CreateReqJsonMsgWithArgJson("DEL", arg, "NV_Server", "1", "");
    EXPECT_EQ(a, "{\n"
                 "   \"arg\" : {\n"
                 "      \"devid\" : \"AA:BB\"\n"
                 "   },\n"
                 "   \"nodeid\" : \"1\",\n"
                 "   \"opcode\" : \"DEL\",\n"
                 "   \"requester\" : \"NV_Server\"\n"
                 "}");
    // The string value has to appear with escaped quotes. Had it been parsed, arg would be an
    // object with a member "x".
    std::string b = EH_ToolKit::CreateReqJsonMsgWithArgJson("DEL", text, "NV_Server", "1", "q");
    EXPECT_NE(b.find("\"arg\" : \"{\\\"x\\\":1}\""), std::string::npos) << b;
    EXPECT_NE(b.find("\"reqId\" : \"q\""), std::string::npos) << b;
}

TEST(ToolkitBuilders, RespStatusOnlyMinusOneFails)
{
    // Other negative codes count as success too: -2 gives "success". Callers have to map their
    // error codes to -1 to report a failure.
    const std::pair<int, const char *> cases[] = {{0, "success"}, {1, "success"}, {-2, "success"}, {-1, "failed"}};
    for (const auto &c : cases) {
        // The arg text "[1,2]" is parsed here as well, and the styled form puts this short array
        // on one line with blanks inside the brackets.
        std::string want = std::string("{\n"
                                       "   \"arg\" : [ 1, 2 ],\n"
                                       "   \"nodeid\" : \"3\",\n"
                                       "   \"opcode\" : \"OP\",\n"
                                       "   \"status\" : \"") +
                           c.second + "\"\n}";
        EXPECT_EQ(EH_ToolKit::CreateRespJsonMsg("OP", "[1,2]", c.first, "3"), want) << c.first;
    }
}

TEST(ToolkitBuilders, JsonToStringIsCompactAndTrimmed)
{
    Json::Value v(Json::objectValue);
    v["z"] = 1;
    v["a"] = "\xC3\xA4";
    EXPECT_EQ(EH_ToolKit::JsonToString(v), "{\"a\":\"\\u00e4\",\"z\":1}");
    // A string value keeps its JSON quotes, so the result is JSON text and not the bare content.
    EXPECT_EQ(EH_ToolKit::JsonToString(Json::Value("s")), "\"s\"");
    EXPECT_EQ(EH_ToolKit::JsonToString(Json::Value()), "null");
}

// ---------------------------------------------------------------- versions

TEST(ToolkitVersions, GetVersionInfoTable)
{
    // The prefix flag has to fit the text in both directions: "V_" is required when it is true and
    // refused when it is false. Exactly three fields are needed, and a second underscore fails. A
    // genuine "-1" field parses with rc 0, so an output of -1 does not by itself mean failure;
    // only rc does.
    struct Case {
        const char *text;
        bool prefix;
        int rc, major, minor, beta;
    } cases[] = {
        {"V_2.1.7", true, 0, 2, 1, 7},
        {"V_2.1.7", false, -1, 0, 0, 0},
        {"2.1.7", false, 0, 2, 1, 7},
        {"2.1.7", true, -1, 0, 0, 0},
        {"A_B_1.2.3", true, -1, 0, 0, 0},
        {"1.0.2.11", false, -1, 0, 0, 0},
        {"1.2", false, -1, 0, 0, 0},
        {"", false, -1, 0, 0, 0},
        // A field that does not convert becomes -1, and the text does not parse.
        {"1.x.3", false, -1, 1, -1, 3},
        {"1.2.-1", false, 0, 1, 2, -1},
    };
    for (const Case &c : cases) {
        SyslogCapture cap;
        int ma = 0, mi = 0, be = 0;
        EXPECT_EQ(EH_ToolKit::GetVersionInfo(c.text, ma, mi, be, c.prefix), c.rc) << c.text;
        // The outputs are compared on success and for the "1.x.3" row, where they are filled in
        // although rc is -1. In the other failing rows the zeros in the table are placeholders and
        // are not compared.
        if (c.rc == 0 || c.minor == -1) {
            EXPECT_EQ(ma, c.major) << c.text;
            EXPECT_EQ(mi, c.minor) << c.text;
            EXPECT_EQ(be, c.beta) << c.text;
        }
    }
}

TEST(ToolkitVersions, CompareTable)
{
    // The ordering behaves as if each field weighed 1000 times the next one. 2.0.0 counts as
    // 2000000 and beats 1.999.999 at 1999999, but 1.0.1000 and 1.1.0 both come to 1001000 and
    // compare equal. Fields therefore order properly only below 1000. If either side is not a
    // plain three-part version, the result is -1.
    struct Case {
        const char *check, *base;
        int want;
    } cases[] = {
        {"1.0.3", "1.0.2", COMPARE_VER_MORE_THAN},
        {"1.0.2", "1.0.3", COMPARE_VER_LESS_THAN},
        {"1.0.2", "1.0.2", COMPARE_VER_EQ_THAN},
        {"2.0.0", "1.999.999", COMPARE_VER_MORE_THAN},
        {"1.0.1000", "1.1.0", COMPARE_VER_EQ_THAN},
        {"1.0.2.11", "1.0.2", -1},
        {"1.0.2", "x", -1},
        {"V_1.0.2", "1.0.2", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EH_ToolKit::CompareVersion(c.check, c.base), c.want) << c.check << " vs " << c.base;
}

TEST(ToolkitVersions, MatchTable)
{
    // The pattern is searched for and need not cover the whole version: the first row matches on
    // "1.0.2" although ".11" follows. An empty pattern thus matches, and a malformed one such as
    // "(" gives false instead of an exception.
    struct Case {
        const char *version, *pattern;
        bool want;
    } cases[] = {
        {"1.0.2.11", "1\\.0\\.[0-9]+", true},
        {"1.0.2.11", "^2", false},
        // Not the beginning of a line: a leading anchor never matches.
        {"1.0.2", "^1", false},
        {"1.0.2", "2$", true},
        {"1.0.2", "(", false},
        {"1.0.2", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EH_ToolKit::MatchVersion(c.version, c.pattern), c.want) << c.version << " ~ " << c.pattern;
}

// ---------------------------------------------------------------- checksums

TEST(ToolkitCrc, TableFollowsTheGeneratingRule)
{
    // Two fixed entries, checked apart from the loop, so that a slip in the rule below could not
    // go unnoticed together with the same slip in the table.
    EXPECT_EQ(EH_ToolKit::ms_uiCrc32Tab[1], 0x77073096u);
    EXPECT_EQ(EH_ToolKit::ms_uiCrc32Tab[255], 0x2D02EF8Du);
    // Recomputes each entry from the reflected CRC-32 polynomial, one bit per step with the lowest
    // bit first. For n = 128, seven steps shift the value down to 1, and the eighth finds the low
    // bit set and leaves 0xEDB88320.
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        ASSERT_EQ(EH_ToolKit::ms_uiCrc32Tab[n], c) << n;
    }
}

TEST(ToolkitCrc, CheckValues)
{
    // The array also holds the terminating zero, so the length 9 is passed explicitly; sizeof
    // would take in one byte too many and change each checksum.
    const unsigned char check[] = "123456789";
    EXPECT_EQ(EH_ToolKit::CreateCrc32(check, 9), 0xCBF43926u);
    // The two 16-bit functions are not interchangeable: over the same nine bytes they give the
    // published check values of CRC-16/CCITT-FALSE (0x29B1, initial 0xFFFF) and XMODEM (0x31C3,
    // initial 0).
    EXPECT_EQ(EH_ToolKit::CreateCrc16(check, 9), 0x29B1);
    EXPECT_EQ(EH_ToolKit::Crc16(check, 9), 0x31C3);
    // Empty input gives the initial values (after the final step).
    EXPECT_EQ(EH_ToolKit::CreateCrc32(check, 0), 0u);
    EXPECT_EQ(EH_ToolKit::CreateCrc16(check, 0), 0xFFFF);
    EXPECT_EQ(EH_ToolKit::Crc16(check, 0), 0);
    const unsigned char fox[] = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(EH_ToolKit::CreateCrc32(fox, 43), 0x414FA339u);
}

TEST(ToolkitCrc, XmodemByteStepMatchesBitwiseForm)
{
    // Reference: polynomial 0x1021, initial 0, bit by bit.
    auto bitwise = [](const unsigned char *p, unsigned n) {
        uint16_t crc = 0;
        for (unsigned i = 0; i < n; ++i) {
            // The next byte enters at the high end, because this CRC works from the highest bit
            // down. For the single byte 0x01 the register becomes 0x0100, seven shifts bring it to
            // 0x8000, and the eighth pushes the bit out and leaves 0x1021. The casts to uint16_t
            // discard what is shifted past bit 15.
            crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    // 255 is the longest input possible, since the length is passed as a uint8_t; 256 would turn
    // into 0.
    unsigned char buf[255];
    // 37 is odd, so i * 37 + 11 repeats no value modulo 256 within the buffer, and many different
    // table entries are exercised.
    for (int i = 0; i < 255; ++i)
        buf[i] = static_cast<unsigned char>(i * 37 + 11);
    for (unsigned n : {1u, 2u, 17u, 254u, 255u})
        EXPECT_EQ(EH_ToolKit::Crc16(buf, static_cast<uint8_t>(n)), bitwise(buf, n)) << n;
}
}
