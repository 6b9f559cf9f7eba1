// Free helpers of the adapter and the device translation. The conversions
// report errors through `error` and log nothing; what both sets do alike is
// EH_ToolKit's, called from here.
#include "SR_Util.h"
#include "EH_ToolKit.h"

void Split(const std::string &src, const std::string &separator, std::vector<std::string> &dest)
{
    EH_ToolKit::SplitFields(src, separator, dest, true);
}

// Drops colons only: "00:1A:2B" gives "001A2B". Letter case and other separators such as '-' stay
// as they are, and an empty mac gives an empty sn.
std::string MacToSn(const std::string &mac)
{
    // Replace(mac, ":", ""), in one allocation: every state change of the
    // hub goes through here.
    std::string sn;
    sn.reserve(mac.size());
    for (char c : mac)
        if (c != ':')
            sn.push_back(c);
    return sn;
}

// Replaces matches from left to right without overlap: Replace("aaa", "aa", "b") matches at 0,
// resumes at 2 and returns "ba".
std::string Replace(const std::string &str, const std::string &src, const std::string &dest)
{
    // An empty src would match at every position without moving `from`, so the loop below would
    // never end.
    if (src.empty())
        return str;
    std::string out;
    std::string::size_type from = 0;
    for (;;) {
        std::string::size_type pos = str.find(src, from);
        if (pos == std::string::npos) {
            // When the last match ends str, `from` equals str.size(); append accepts that and adds
            // nothing.
            out.append(str, from, std::string::npos);
            return out;
        }
        out.append(str, from, pos - from);
        out.append(dest);
        // The search goes on in str, not in out, so a dest that contains src is not replaced
        // again: "a" to "aa" ends after one pass.
        from = pos + src.size();
    }
}

int HexToString(const unsigned char *input, char *output, int len, const char *sep)
{
    return EH_ToolKit::HexToString(input, output, len, sep);
}

int StringToHex(const char *input, unsigned char *output, int bufLen)
{
    return EH_ToolKit::StringToHex(input, output, bufLen);
}

int StringToHexNoSpace(const char *input, unsigned char *output, int bufLen)
{
    return EH_ToolKit::StringToHexNoSpace(input, output, bufLen);
}

// A returned 0 is ambiguous by itself; callers must check that `error` is 0 before using the
// value.
int StringToInt(const std::string &input, int &error)
{
    int v = 0;
    error = EH_ToolKit::ParseInt(input, v) ? 0 : -1;
    return v;
}

unsigned int StringToUInt(const std::string &input, int &error)
{
    unsigned int v = 0;
    error = EH_ToolKit::ParseUInt(input, v) ? 0 : -1;
    return v;
}

double StringToDouble(const std::string &input, int &error)
{
    double v = 0;
    // `error` is overwritten on every call, so a caller converting several values must check it
    // after each one.
    error = EH_ToolKit::ParseDouble(input, v) ? 0 : -1;
    return v;
}

std::string IntToString(int input)
{
    return EH_ToolKit::IntToString(input);
}

std::string UIntToString(unsigned int input)
{
    return EH_ToolKit::UIntToString(input);
}

std::string DoubleToString(double input, int &error)
{
    // Set regardless of input, so `error` tells the caller nothing about the value.
    error = 0;
    return EH_ToolKit::DoubleToString(input);
}

uint64_t getSystemTimeInMs()
{
    return EH_ToolKit::getSystemTimeInMs();
}
