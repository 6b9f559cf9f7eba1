// Free helpers of the adapter and the device translation. The conversions
// report errors through `error` and log nothing.
#include "SR_Util.h"
#include "EH_ToolKit.h"

#include <sys/time.h>

#include <sstream>

void Split(const std::string &src, const std::string &separator, std::vector<std::string> &dest)
{
    EH_ToolKit::SplitFields(src, separator, dest, true);
}

std::string Replace(const std::string &str, const std::string &src, const std::string &dest)
{
    if (src.empty())
        return str;
    std::string out;
    std::string::size_type from = 0;
    for (;;) {
        std::string::size_type pos = str.find(src, from);
        if (pos == std::string::npos) {
            out.append(str, from, std::string::npos);
            return out;
        }
        out.append(str, from, pos - from);
        out.append(dest);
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

namespace {
// The whole text must be consumed; `value` holds what the stream produced.
template <typename T> bool extractAll(const std::string &input, T &value)
{
    std::istringstream is(input);
    if (!(is >> value))
        return false;
    return is.peek() == std::char_traits<char>::eof();
}
}

int StringToInt(const std::string &input, int &error)
{
    int v = 0;
    error = extractAll(input, v) ? 0 : -1;
    return v;
}

unsigned int StringToUInt(const std::string &input, int &error)
{
    // The stream would turn "-1" into the largest unsigned value.
    std::string::size_type b = input.find_first_not_of(" \f\n\r\t\v");
    if (b != std::string::npos && input[b] == '-') {
        error = -1;
        return 0;
    }
    unsigned int v = 0;
    error = extractAll(input, v) ? 0 : -1;
    return v;
}

double StringToDouble(const std::string &input, int &error)
{
    double v = 0;
    error = extractAll(input, v) ? 0 : -1;
    return v;
}

std::string IntToString(int input)
{
    return std::to_string(input);
}

std::string UIntToString(unsigned int input)
{
    return std::to_string(input);
}

std::string DoubleToString(double input, int &error)
{
    error = 0;
    return EH_ToolKit::DoubleToString(input);
}

uint64_t getSystemTimeInMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}
