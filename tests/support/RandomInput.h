// Seeded random input for the robustness tests: byte-wise mutation of wire
// text and structural mutation of JSON values. Everything is drawn from one
// std::mt19937 (whose output the standard fixes), so a seed replays a run
// exactly; SOREL_ROBUST_SEED overrides a test's seed to explore others.
#ifndef SOREL_TEST_RANDOMINPUT_H
#define SOREL_TEST_RANDOMINPUT_H

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace robust {

class Rng
{
public:
    explicit Rng(uint32_t defaultSeed) : seedValue(pickSeed(defaultSeed)), g(seedValue) {}
    uint32_t seed() const { return seedValue; }

    // 0 .. n-1 (n > 0). The modulo bias does not matter here; only the
    // sequence being reproducible does.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(g() % n); }
    // lo .. hi inclusive.
    uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
    bool percent(uint32_t p) { return below(100) < p; }
    template <class T>
    const T &pick(const std::vector<T> &v) { return v[below(static_cast<uint32_t>(v.size()))]; }

    std::string bytes(size_t n, bool allowNul = true, bool allowDollar = true)
    {
        std::string s;
        s.reserve(n);
        while (s.size() < n) {
            char c = static_cast<char>(below(256));
            if ((!allowNul && c == '\0') || (!allowDollar && c == '$'))
                continue;
            s += c;
        }
        return s;
    }

private:
    static uint32_t pickSeed(uint32_t fallback)
    {
        const char *env = std::getenv("SOREL_ROBUST_SEED");
        if (env && *env)
            return static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
        return fallback;
    }
    uint32_t seedValue;
    std::mt19937 g;
};

// Byte sequences that are not UTF-8: overlong, lone continuation, truncated,
// surrogate, beyond U+10FFFF.
inline const std::vector<std::string> &invalidUtf8()
{
    static const std::vector<std::string> v = {"\xC0\x80", "\x80", "\xE4\xB8", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                               "\xFF\xFE", "\xF0\x9F"};
    return v;
}

inline const std::vector<std::string> &hugeNumbers()
{
    static const std::vector<std::string> v = {
        "9223372036854775807", "-9223372036854775808", "18446744073709551615", "18446744073709551616",
        "99999999999999999999999999999999999999", "1e999", "-1e999", "1.7976931348623157e308", "4.9e-324",
        "-0", "2147483648", "-2147483649", "4294967296", std::string(400, '9')};
    return v;
}

// One byte-wise mutation of wire text: bit flips, insertions of the framing
// characters and NUL, deep '[' runs, huge numbers, invalid UTF-8, a quoted
// string replaced by a number, deletions and duplications.
inline std::string mutateBytes(Rng &r, std::string s)
{
    const size_t at = s.empty() ? 0 : r.below(static_cast<uint32_t>(s.size() + 1));
    switch (r.below(11)) {
    case 0:
        if (!s.empty()) {
            size_t i = r.below(static_cast<uint32_t>(s.size()));
            s[i] = static_cast<char>(s[i] ^ (1 << r.below(8)));
        }
        break;
    case 1: s.insert(at, 1, '!'); break;
    case 2: s.insert(at, 1, '$'); break;
    case 3: s.insert(at, 1, '\0'); break;
    case 4: s.insert(at, std::string(r.between(1, 3000), '[')); break;
    case 5: s.insert(at, r.pick(hugeNumbers())); break;
    case 6: s.insert(at, r.pick(invalidUtf8())); break;
    case 7: {
        // "...":"text" -> "...":12345 (a number where a string belongs).
        size_t q = s.find(":\"", at);
        if (q == std::string::npos)
            q = s.find(":\"");
        if (q != std::string::npos) {
            size_t end = s.find('"', q + 2);
            if (end != std::string::npos)
                s.replace(q + 1, end - q, r.percent(50) ? "12345" : r.pick(hugeNumbers()));
        }
        break;
    }
    case 8:
        if (!s.empty())
            s.erase(r.below(static_cast<uint32_t>(s.size())), r.between(1, 20));
        break;
    case 9:
        if (!s.empty()) {
            size_t from = r.below(static_cast<uint32_t>(s.size()));
            s.insert(at, s.substr(from, r.between(1, 200)));
        }
        break;
    default: s.insert(at, r.bytes(r.between(1, 8))); break;
    }
    return s;
}

// Nodes plus string bytes of a value, counted up to `cap`: keeps the lists
// of copies below some megabytes.
inline size_t weight(const Json::Value &v, size_t cap = 1000000)
{
    size_t w = 1;
    if (v.isString()) {
        w += v.asString().size();
    } else if (v.isArray() || v.isObject()) {
        for (const Json::Value &e : v) {
            if (w >= cap)
                break;
            w += weight(e, cap - w);
        }
    }
    return w;
}

// How many copies of item make a long list of bounded size.
inline uint32_t copiesOf(Rng &r, const Json::Value &item, uint32_t lo, uint32_t hi)
{
    const size_t w = weight(item);
    uint32_t n = r.between(lo, hi);
    const size_t budget = 4000000;
    if (w * n > budget)
        n = static_cast<uint32_t>(budget / w) + 1;
    return n;
}

// A JSON value of a random kind, mostly not the kind the reader expects.
inline Json::Value randomScalarOrShape(Rng &r, const Json::Value *like = nullptr)
{
    switch (r.below(16)) {
    case 0: return Json::Value();
    case 1: return Json::Value(r.percent(50));
    case 2: return Json::Value(static_cast<int>(r.below(200)) - 100);
    case 3: return Json::Value(std::numeric_limits<Json::Int64>::max());
    case 4: return Json::Value(std::numeric_limits<Json::Int64>::min());
    case 5: return Json::Value(std::numeric_limits<Json::UInt64>::max());
    case 6: return Json::Value(r.percent(50) ? 1e300 : -1e300);
    case 7: return Json::Value(std::numeric_limits<double>::infinity());
    case 8: return Json::Value(0.5);
    case 9: return Json::Value("");
    case 10: return Json::Value(std::string(r.between(1000, 100000), 'x'));
    case 11: return Json::Value(r.pick(invalidUtf8()));
    case 12: return Json::Value(Json::objectValue);
    case 13: return Json::Value(Json::arrayValue);
    case 14: {
        // A long list: of copies of the member it replaces when there is one.
        Json::Value list(Json::arrayValue);
        const Json::Value item = like ? *like : Json::Value("1");
        const uint32_t n = copiesOf(r, item, 1000, 4000);
        for (uint32_t i = 0; i < n; ++i)
            list.append(item);
        return list;
    }
    default: {
        // Nested: the value (or a string) wrapped in lists and objects.
        Json::Value v = like ? *like : Json::Value("x");
        const uint32_t depth = r.between(1, 60);
        for (uint32_t i = 0; i < depth; ++i) {
            Json::Value outer = r.percent(50) ? Json::Value(Json::arrayValue) : Json::Value(Json::objectValue);
            if (outer.isArray())
                outer.append(v);
            else
                outer["v"] = v;
            v = outer;
        }
        return v;
    }
    }
}

// Every node of a value, parents before children (pointers into v).
inline void collectNodes(Json::Value &v, std::vector<Json::Value *> &out)
{
    out.push_back(&v);
    if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i)
            collectNodes(v[i], out);
    } else if (v.isObject()) {
        for (const std::string &k : v.getMemberNames())
            collectNodes(v[k], out);
    }
}

// One structural mutation at a random node: replaced by a value of another
// type (or a long list / deep nesting of itself), a member dropped, an empty
// list or object, or a list grown to thousands of copies of its first element.
inline void mutateOnce(Rng &r, Json::Value &root)
{
    std::vector<Json::Value *> nodes;
    collectNodes(root, nodes);
    Json::Value &n = *nodes[r.below(static_cast<uint32_t>(nodes.size()))];
    switch (r.below(6)) {
    case 0:
    case 1: {
        const Json::Value copy = n;
        n = randomScalarOrShape(r, &copy);
        break;
    }
    case 2:
        if (n.isObject() && !n.empty()) {
            std::vector<std::string> keys = n.getMemberNames();
            n.removeMember(keys[r.below(static_cast<uint32_t>(keys.size()))]);
        } else {
            n = Json::Value();
        }
        break;
    case 3:
        n = n.isArray() ? Json::Value(Json::arrayValue) : Json::Value(Json::objectValue);
        break;
    case 4:
        if (n.isArray() && !n.empty()) {
            const Json::Value first = n[0];
            const uint32_t more = copiesOf(r, first, 1000, 3000);
            for (uint32_t i = 0; i < more; ++i)
                n.append(first);
        } else if (n.isObject()) {
            n["unexpected"] = randomScalarOrShape(r);
        }
        break;
    default:
        if (n.isString())
            n = Json::Value(r.percent(50) ? n.asString() + r.pick(invalidUtf8()) : std::string(r.between(0, 3), '-'));
        else if (n.isNumeric())
            n = Json::Value(r.percent(50) ? -n.asDouble() - 1 : 1e18);
        else
            n = Json::Value("1");
        break;
    }
}

inline Json::Value mutated(Rng &r, Json::Value v, uint32_t maxSteps = 3)
{
    const uint32_t steps = r.between(1, maxSteps);
    for (uint32_t i = 0; i < steps; ++i)
        mutateOnce(r, v);
    return v;
}
}

#endif
