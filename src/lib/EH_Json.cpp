#include "EH_Json.h"

#include <memory>
#include <sstream>

namespace EH {

namespace {
// Building a reader costs as much as parsing a small frame, so each thread
// keeps one. A reader starts every parse from a clean state (also after a
// parse that threw), and is never shared between threads.
::Json::CharReader &threadReader()
{
    thread_local std::unique_ptr<::Json::CharReader> reader;
    if (!reader) {
        ::Json::CharReaderBuilder b;
        b["allowComments"] = true;
        // Nesting beyond this limit makes the reader throw, which parseJson turns into false.
        b["stackLimit"] = kJsonStackLimit;
        reader.reset(b.newCharReader());
    }
    return *reader;
}
}

bool parseJson(const std::string &text, ::Json::Value &out, std::string *err)
{
    return parseJson(text.data(), text.data() + text.size(), out, err);
}

bool parseJson(const char *begin, const char *end, ::Json::Value &out, std::string *err)
{
    try {
        ::Json::CharReader &r = threadReader();
        std::string e;
        ::Json::Value v;
        if (!r.parse(begin, end, &v, &e)) {
            if (err)
                *err = e;
            return false;
        }
        // Swapped in only after a complete parse, so a failure leaves the caller's value
        // untouched.
        out.swap(v);
        return true;
    } catch (const std::exception &ex) {
        if (err)
            *err = ex.what();
        return false;
    }
}

std::string textOf(const ::Json::Value &v)
{
    switch (v.type()) {
    case ::Json::nullValue:
        return std::string();
    case ::Json::stringValue:
        return v.asString();
    case ::Json::booleanValue:
        return v.asBool() ? "true" : "false";
    default:
        throw ::Json::LogicError("Type is not convertible to string");
    }
}

std::string toCompact(const ::Json::Value &v)
{
    ::Json::FastWriter w;
    return w.write(v);
}

std::string toStyled(const ::Json::Value &v)
{
    ::Json::StyledWriter w;
    return w.write(v);
}

std::string toTabbed(const ::Json::Value &v)
{
    ::Json::StreamWriterBuilder b;
    b["indentation"] = "\t";
    return ::Json::writeString(b, v);
}
}
