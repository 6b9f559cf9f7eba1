// EH::parseJson keeps one reader per thread: what one parse leaves behind
// (an error, a throw past the nesting limit, comments) must not reach the
// next parse, and threads must not share a reader.
#include "EH_Json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds balanced empty arrays, "[[]]" for depth 2. The text is well formed from depth 1 up, so
// only its nesting can make a parse fail.
std::string nested(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// ---------------------------------------------------------------- language and limits

TEST(JsonParse, AcceptedLanguageAndLimits)
{
    // The nesting cases sit one step below and one step above the limit, so an off-by-one there
    // that stays within the exact limit is not noticed; 100000 is far past it.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"{\"a\":1}", true},
        {"// a comment\n{\"a\": /* inline */ 1}", true},
        {"[1,2,]", true}, // the library accepts a trailing comma
        {"{\"a\":1", false},
        {"", false},
        {nested(EH::kJsonStackLimit - 1), true},
        {nested(EH::kJsonStackLimit + 1), false},
        {nested(100000), false},
    };
    for (const Case &c : cases) {
        Json::Value v;
        std::string err;
        EXPECT_EQ(EH::parseJson(c.text, v, &err), c.ok) << c.text.substr(0, 40);
        // The error text must be empty exactly when the parse succeeds, so callers can show it on
        // failure without finding it blank.
        EXPECT_EQ(err.empty(), c.ok) << c.text.substr(0, 40);
    }
}

TEST(JsonParse, RangeFormReadsOnlyItsRange)
{
    const std::string text = "{\"a\":1}{\"b\":2}";
    Json::Value v;
    // The end pointer is exclusive: the first object takes indices 0 to 6, so 7 stops just before
    // the second brace group, which must not be read or reported as trailing text.
    ASSERT_TRUE(EH::parseJson(text.data(), text.data() + 7, v));
    EXPECT_EQ(v["a"].asInt(), 1);
    EXPECT_FALSE(v.isMember("b"));
}

// ---------------------------------------------------------------- reuse

TEST(JsonParse, FailedParsesLeaveNothingForTheNext)
{
    const std::string good = "{\"opcode\":\"SWITCH\",\"arg\":{\"on\":true,\"list\":[1,2,3]}}";
    Json::Value expected;
    ASSERT_TRUE(EH::parseJson(good, expected));
    const std::string bad[] = {
        nested(100000),                     // past the nesting limit (the library throws)
        "{\"a\":[1,2,{\"b\":",              // ends inside an object
        "/* only a comment */",
        "{\"x\":1} trailing",
    };
    for (const std::string &b : bad) {
        Json::Value junk;
        // The result is ignored because only the state left behind matters here. The good text
        // follows at once on the same thread, and so meets the same reader.
        EH::parseJson(b, junk);
        Json::Value v;
        std::string err;
        ASSERT_TRUE(EH::parseJson(good, v, &err)) << "after " << b.substr(0, 30) << ": " << err;
        EXPECT_EQ(v, expected) << "after " << b.substr(0, 30);
        // JsonCpp's equality does not look at attached comments, so the rendered text is compared
        // as well.
        EXPECT_EQ(EH::toCompact(v), EH::toCompact(expected));
    }
}

TEST(JsonParse, CommentsDoNotCarryOver)
{
    Json::Value first;
    // Comments stand both before the object and after a member, the two placements that are then
    // looked for in the second value.
    ASSERT_TRUE(EH::parseJson("// before\n{\"a\":1 // after\n}", first));
    Json::Value second;
    ASSERT_TRUE(EH::parseJson("{\"a\":1}", second));
    EXPECT_FALSE(second.hasComment(Json::commentBefore));
    EXPECT_FALSE(second["a"].hasComment(Json::commentAfterOnSameLine));
    // Pinning the whole text catches anything extra in it, and also fixes the three-space indent
    // and the final newline.
    EXPECT_EQ(EH::toStyled(second), "{\n   \"a\" : 1\n}\n");
}

TEST(JsonParse, ThreadsParseIndependently)
{
    // Workers only count mismatches; the single expectation runs on the test's thread once all of
    // them have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                // The pair of thread number and counter is unique to each parse, so a value that
                // came from another thread or an earlier round shows up as a mismatch.
                const std::string text = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
                Json::Value v;
                // Rounds 0, 7, 14 and so on first make this thread's reader fail on 300 levels,
                // which must be rejected, so good parses follow errors while other threads are
                // busy.
                if (i % 7 == 0) {
                    Json::Value junk;
                    if (EH::parseJson(nested(300), junk))
                        ++wrong;
                }
                if (!EH::parseJson(text, v) || v["t"].asInt() != t || v["i"].asInt() != i)
                    ++wrong;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}
}
