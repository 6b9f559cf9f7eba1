// JSON reading and writing used everywhere outside input is parsed.
//
// The reader's nesting limit is set deliberately (JsonCpp would otherwise
// accept 1000 levels and may exhaust the stack on deeper input); every
// exception the library raises while parsing is caught here.
#ifndef EH_JSON_H
#define EH_JSON_H

#include <json/json.h>
#include <string>

namespace EH {
namespace Json = ::Json;

// Deepest nesting accepted from outside input.
const int kJsonStackLimit = 256;

// Parses text; false (with err filled) when it does not parse, is nested too
// deeply or the library throws. Comments are allowed.
bool parseJson(const std::string &text, ::Json::Value &out, std::string *err = nullptr);
// The same for the text from begin to end.
bool parseJson(const char *begin, const char *end, ::Json::Value &out, std::string *err = nullptr);

// "Text of" a JSON value as the gateway reads it: a string as it is, a
// boolean as "true"/"false", null (an absent member) as the empty text.
// Numbers, arrays and objects cannot be read as text: Json::LogicError.
std::string textOf(const ::Json::Value &v);

// The library's one-line writer: sorted keys, ends with a newline.
std::string toCompact(const ::Json::Value &v);
// The library's styled (indented) writer, as it writes it.
std::string toStyled(const ::Json::Value &v);
// The styled stream writer with one tab per level (state files).
std::string toTabbed(const ::Json::Value &v);
}

#endif
