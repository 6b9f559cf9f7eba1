// Data helpers of EH_ToolKit: text, hexadecimal, numbers, hub-message
// builders, version strings and checksums.
#include "EH_ToolKit.h"
#include "EH_Json.h"
#include "LSC_Logger.h"

#include <regex.h>

#include <cctype>
#include <cstdio>
#include <sstream>

// ---------------------------------------------------------------- text

void EH_ToolKit::SplitFields(const std::string &src, const std::string &separator, std::vector<std::string> &dest,
                             bool emptyFieldsInRuns)
{
    // Fields are appended to dest, which is not cleared here; an empty source adds nothing, not
    // even an empty field.
    if (src.empty())
        return;
    std::string::size_type start = 0;
    for (;;) {
        // separator is a set of characters that each cut by themselves, not a string to match
        // whole: with ", " the text "a,b c" gives a, b and c. A separator at the very start gives
        // an empty first field.
        std::string::size_type pos = src.find_first_of(separator, start);
        if (pos == std::string::npos) {
            dest.push_back(src.substr(start));
            return;
        }
        dest.push_back(src.substr(start, pos - start));
        // Jumps over the whole run, so start - pos is its length: for "a,,b" pos is 1 and start is
        // 3, which gives a and b, with one empty field between them if emptyFieldsInRuns is set.
        start = src.find_first_not_of(separator, pos);
        if (start == std::string::npos) {
            // A run at the very end yields one empty field.
            dest.push_back(std::string());
            return;
        }
        // A run of k separators inside the text: one cut, or k-1 empty fields.
        if (emptyFieldsInRuns)
            for (std::string::size_type k = start - pos; k > 1; --k)
                dest.push_back(std::string());
    }
}

void EH_ToolKit::Split(const std::string &src, const std::string &separator, std::vector<std::string> &dest)
{
    SplitFields(src, separator, dest, false);
}

std::string EH_ToolKit::Trim(const std::string &s)
{
    static const char kSpace[] = " \a\b\f\n\r\t\v";
    std::string::size_type b = s.find_first_not_of(kSpace);
    if (b == std::string::npos)
        return std::string();
    std::string::size_type e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

bool EH_ToolKit::CompareNoCase(const std::string &str1, const std::string &str2)
{
    if (str1.size() != str2.size())
        return false;
    for (std::string::size_type i = 0; i < str1.size(); ++i) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // can become; the casts prevent that.
        if (std::tolower(static_cast<unsigned char>(str1[i])) != std::tolower(static_cast<unsigned char>(str2[i])))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- hexadecimal

namespace {
const char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A pair with a character that is not a hex digit is stored as 0x00, so one
// bad pair neither shifts the bytes after it nor aborts the conversion.
unsigned char pairValue(char hi, char lo)
{
    int h = hexValue(hi);
    int l = hexValue(lo);
    if (h < 0 || l < 0)
        return 0;
    return static_cast<unsigned char>(h * 16 + l);
}

// Reads pairs every `stride` characters; stops at the terminating NUL
// (a trailing half pair is ignored).
int pairsToBytes(const char *input, unsigned char *output, int bufLen, int stride)
{
    if (!input)
        return 0;
    int count = 0;
    const char *p = input;
    while (p[0] != '\0' && p[1] != '\0') {
        // Tested only when another pair is waiting, so input that fills the buffer exactly still
        // succeeds. On -1 the first bufLen bytes are already written.
        if (count >= bufLen)
            return -1;
        output[count++] = pairValue(p[0], p[1]);
        // Never step over the terminating NUL.
        int step = 2;
        while (step < stride && p[step] != '\0')
            ++step;
        // With stride 3, "0A 1B" reads 0A, skips the character at p[2] without checking what it
        // is, and reads 1B; there p[2] is the NUL, step stays at 2 and the loop ends with count 2.
        // With stride 2 this never breaks, and the loop condition meets the NUL.
        if (step < stride)
            break;
        p += stride;
    }
    return count;
}
}

// `output` needs 3 * len bytes: two digits per byte, one separator between
// bytes and the terminating NUL after the last.
int EH_ToolKit::HexToString(const unsigned char *input, char *output, int len, const char *sep)
{
    // Nothing is written in this case, not even a NUL, so the caller must not read output after a
    // result of 0.
    if (len <= 0)
        return 0;
    char *p = output;
    for (int i = 0; i < len; ++i) {
        if (i > 0)
            *p++ = sep[0];
        *p++ = kHexDigits[input[i] >> 4];
        *p++ = kHexDigits[input[i] & 0x0F];
    }
    *p = '\0';
    // Counts the terminating NUL: two bytes give, for example, "0A 1B", five characters, and the
    // result 6. HexToStringNoSpace leaves the NUL out of its count.
    return 3 * len;
}

// `output` needs 2 * len + 1 bytes.
int EH_ToolKit::HexToStringNoSpace(const unsigned char *input, char *output, int len)
{
    if (len < 0)
        len = 0;
    char *p = output;
    for (int i = 0; i < len; ++i) {
        *p++ = kHexDigits[input[i] >> 4];
        *p++ = kHexDigits[input[i] & 0x0F];
    }
    *p = '\0';
    return 2 * len;
}

// Stride 3 expects one character between pairs, the layout HexToString writes. Returns the number
// of bytes stored, 0 for a null input, or -1 when bufLen is too small.
int EH_ToolKit::StringToHex(const char *input, unsigned char *output, int bufLen)
{
    return pairsToBytes(input, output, bufLen, 3);
}

// Digits must stand back to back: "0A 1B" gives 0x0A, then 0x00 for the pair " 1", and the lone B
// is dropped.
int EH_ToolKit::StringToHexNoSpace(const char *input, unsigned char *output, int bufLen)
{
    return pairsToBytes(input, output, bufLen, 2);
}

int EH_ToolKit::CheckSum(const unsigned char *in, int len)
{
    // Unsigned, so that a long input wraps instead of overflowing; wrapping at 32 bits does not
    // disturb the low 16 bits, the only ones returned. Bytes 0xFF and 0x02 give 0x0101.
    unsigned int sum = 0;
    for (int i = 0; i < len; ++i)
        sum += in[i];
    return static_cast<int>(sum & 0xFFFF);
}

// ---------------------------------------------------------------- numbers

namespace {
// Formatted extraction of the whole text: leading whitespace skipped, a
// sign allowed, nothing may be left over. `value` keeps its initial
// content when the text holds nothing but whitespace.
template <typename T> bool extractAll(const std::string &input, T &value)
{
    std::istringstream is(input);
    if (!(is >> value))
        return false;
    // Anything after the number fails the call, a trailing blank included: "12 " and "12 kg" are
    // refused, yet value already holds 12. Callers must therefore go by the result, not by value.
    return is.peek() == std::char_traits<char>::eof();
}

// StringToInt, also telling whether the text converted (-1 is a valid value).
int convertInt(const std::string &input, bool &ok)
{
    int v = 0;
    ok = EH_ToolKit::ParseInt(input, v);
    if (!ok) {
        EH_ERROR("Convert string to int error. string is%s.\n", input.c_str());
        return -1;
    }
    return v;
}
}

bool EH_ToolKit::ParseInt(const std::string &input, int &value)
{
    return extractAll(input, value);
}

bool EH_ToolKit::ParseUInt(const std::string &input, unsigned int &value)
{
    // The stream turns "-1" into the largest unsigned value; a negative text
    // is not an unsigned number, so it is refused.
    std::string::size_type b = input.find_first_not_of(" \f\n\r\t\v");
    if (b != std::string::npos && input[b] == '-') {
        value = 0;
        return false;
    }
    return extractAll(input, value);
}

bool EH_ToolKit::ParseDouble(const std::string &input, double &value)
{
    return extractAll(input, value);
}

int EH_ToolKit::StringToInt(const std::string &input)
{
    // ok is dropped, so a result of -1 can mean failed text or a valid "-1"; ParseInt tells them
    // apart.
    bool ok = false;
    return convertInt(input, ok);
}

unsigned int EH_ToolKit::StringToUInt(const std::string &input)
{
    unsigned int v = 0;
    if (!ParseUInt(input, v)) {
        EH_ERROR("Convert string to uint error. string is%s.\n", input.c_str());
        return 0;
    }
    return v;
}

double EH_ToolKit::StringToDouble(const std::string &input)
{
    // -1 survives only when the stream found no characters at all.
    double v = -1;
    if (!ParseDouble(input, v)) {
        // v is whatever the extraction left: -1 for an empty or blank text, 0 for "abc", 1.5 for
        // "1.5 m".
        EH_ERROR("Convert string to double error. string is%s.\n", input.c_str());
        return v;
    }
    return v;
}

std::string EH_ToolKit::IntToString(int input)
{
    return std::to_string(input);
}

std::string EH_ToolKit::UIntToString(unsigned int input)
{
    return std::to_string(input);
}

std::string EH_ToolKit::UInt64ToString(uint64_t input)
{
    return std::to_string(input);
}

std::string EH_ToolKit::DoubleToString(double input)
{
    // What a default stream writes ("%g", six significant digits, C locale),
    // without building a stream for every temperature of a report.
    char text[32];
    // Trailing zeros are dropped and large values switch to an exponent: 21.50 gives "21.5",
    // 1234567 gives "1.23457e+06".
    int n = std::snprintf(text, sizeof(text), "%.6g", input);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(text)) {
        std::ostringstream os;
        os << input;
        return os.str();
    }
    return std::string(text, static_cast<size_t>(n));
}

// ---------------------------------------------------------------- hub messages

std::string EH_ToolKit::JsonToString(const Json::Value &json)
{
    // FastWriter ends its text with a newline, which Trim removes.
    return Trim(EH::toCompact(json));
}

namespace {
// The arg text as JSON when it parses, otherwise the text as a string.
Json::Value argFromText(const std::string &arg)
{
    Json::Value v;
    // Text that parses takes its JSON type: "5" becomes a number and "true" a boolean, while the
    // plain word on fails to parse and goes out as a string.
    if (EH::parseJson(arg, v))
        return v;
    return Json::Value(arg);
}

Json::Value envelope(const std::string &opcode, const Json::Value &arg, const std::string &requester,
                     const std::string &nodeid)
{
    Json::Value msg(Json::objectValue);
    msg["nodeid"] = nodeid;
    msg["opcode"] = opcode;
    msg["arg"] = arg;
    msg["requester"] = requester;
    return msg;
}
}

std::string EH_ToolKit::CreateReqJsonMsg(const std::string &opcode, const std::string &arg,
                                         const std::string &requester, const std::string &nodeid)
{
    return JsonToString(envelope(opcode, argFromText(arg), requester, nodeid));
}

std::string EH_ToolKit::CreateReqJsonMsgWithReqId(const std::string &opcode, const std::string &arg,
                                                  const std::string &requester, const std::string &nodeid,
                                                  const std::string &reqId)
{
    return CreateReqJsonMsgWithArgJson(opcode, argFromText(arg), requester, nodeid, reqId);
}

std::string EH_ToolKit::CreateReqJsonMsgWithArgJson(const std::string &opcode, const Json::Value &argObj,
                                                    const std::string &requester, const std::string &nodeid,
                                                    const std::string &reqId)
{
    Json::Value msg = envelope(opcode, argObj, requester, nodeid);
    // An empty reqId leaves the member out instead of sending an empty string.
    if (!reqId.empty())
        msg["reqId"] = reqId;
    return Trim(EH::toStyled(msg));
}

std::string EH_ToolKit::CreateRespJsonMsg(const std::string &opcode, const std::string &arg, int status,
                                          const std::string &nodeid)
{
    Json::Value msg(Json::objectValue);
    msg["nodeid"] = nodeid;
    msg["opcode"] = opcode;
    msg["arg"] = argFromText(arg);
    // Only -1 counts as failure; other values, further negative numbers included, give "success".
    // The text is sent, not the number.
    msg["status"] = status == -1 ? "failed" : "success";
    return Trim(EH::toStyled(msg));
}

// ---------------------------------------------------------------- versions

int EH_ToolKit::GetVersionInfo(const std::string &version, int &majorV, int &minorV, int &betaV,
                               bool hasVersionPrefix)
{
    std::string digits = version;
    if (hasVersionPrefix) {
        std::vector<std::string> parts;
        Split(version, "_", parts);
        // "V_2.1.7" splits into V and 2.1.7, and the prefix itself is not checked. A further
        // underscore, as in "V_2_1", makes three parts and is refused. Returning here or at the
        // field count below leaves the three outputs untouched.
        if (parts.size() != 2)
            return -1;
        digits = parts[1];
    }
    std::vector<std::string> fields;
    Split(digits, ".", fields);
    if (fields.size() != 3)
        return -1;
    // A field that does not convert becomes -1 (and is logged); the text
    // then does not parse as a version, so that "V_2.1.7" read without its
    // prefix, or "1.x.3", never compares as a real version.
    bool okMajor = false, okMinor = false, okBeta = false;
    // All three are converted before the verdict, so each output is set, to -1 where its field
    // failed, even when the call returns -1.
    majorV = convertInt(fields[0], okMajor);
    minorV = convertInt(fields[1], okMinor);
    betaV = convertInt(fields[2], okBeta);
    return okMajor && okMinor && okBeta ? 0 : -1;
}

namespace {
// major * 1000000 + minor * 1000 + beta in 32-bit arithmetic (wrapping, not
// undefined): a component of 1000 or more spills into the next one.
int32_t versionWeight(int major, int minor, int beta)
{
    // 2.1.7 becomes 2001007. As an example of the spill, 1.1000.0 and 2.0.0 both give 2000000 and
    // so compare equal.
    uint32_t w = static_cast<uint32_t>(major) * 1000000u + static_cast<uint32_t>(minor) * 1000u +
                 static_cast<uint32_t>(beta);
    return static_cast<int32_t>(w);
}
}

int EH_ToolKit::CompareVersion(const std::string &checkVersion, const std::string &baseVersion)
{
    int cMaj = 0, cMin = 0, cBeta = 0, bMaj = 0, bMin = 0, bBeta = 0;
    if (GetVersionInfo(checkVersion, cMaj, cMin, cBeta, false) != 0)
        return -1;
    if (GetVersionInfo(baseVersion, bMaj, bMin, bBeta, false) != 0)
        return -1;
    int32_t check = versionWeight(cMaj, cMin, cBeta);
    int32_t base = versionWeight(bMaj, bMin, bBeta);
    if (check > base)
        return COMPARE_VER_MORE_THAN;
    if (check < base)
        return COMPARE_VER_LESS_THAN;
    return COMPARE_VER_EQ_THAN;
}

bool EH_ToolKit::MatchVersion(const std::string &version, const std::string &pattern)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    // Searches anywhere in the text, so the pattern 2.1 also matches "12.1.7", and its dot stands
    // for any character. REG_NOTBOL stops ^ from matching at the start of the text.
    int rc = regexec(&re, version.c_str(), 0, nullptr, REG_NOTBOL);
    regfree(&re);
    return rc != REG_NOMATCH;
}

// ---------------------------------------------------------------- checksums

// Reflected CRC-32, polynomial 0xEDB88320.
const uint32_t EH_ToolKit::ms_uiCrc32Tab[256] = {
    0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F,
    0xE963A535, 0x9E6495A3, 0x0EDB8832, 0x79DCB8A4, 0xE0D5E91E, 0x97D2D988,
    0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91, 0x1DB71064, 0x6AB020F2,
    0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7,
    0x136C9856, 0x646BA8C0, 0xFD62F97A, 0x8A65C9EC, 0x14015C4F, 0x63066CD9,
    0xFA0F3D63, 0x8D080DF5, 0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172,
    0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B, 0x35B5A8FA, 0x42B2986C,
    0xDBBBC9D6, 0xACBCF940, 0x32D86CE3, 0x45DF5C75, 0xDCD60DCF, 0xABD13D59,
    0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423,
    0xCFBA9599, 0xB8BDA50F, 0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924,
    0x2F6F7C87, 0x58684C11, 0xC1611DAB, 0xB6662D3D, 0x76DC4190, 0x01DB7106,
    0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
    0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D,
    0x91646C97, 0xE6635C01, 0x6B6B51F4, 0x1C6C6162, 0x856530D8, 0xF262004E,
    0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457, 0x65B0D9C6, 0x12B7E950,
    0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65,
    0x4DB26158, 0x3AB551CE, 0xA3BC0074, 0xD4BB30E2, 0x4ADFA541, 0x3DD895D7,
    0xA4D1C46D, 0xD3D6F4FB, 0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0,
    0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9, 0x5005713C, 0x270241AA,
    0xBE0B1010, 0xC90C2086, 0x5768B525, 0x206F85B3, 0xB966D409, 0xCE61E49F,
    0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81,
    0xB7BD5C3B, 0xC0BA6CAD, 0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A,
    0xEAD54739, 0x9DD277AF, 0x04DB2615, 0x73DC1683, 0xE3630B12, 0x94643B84,
    0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
    0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB,
    0x196C3671, 0x6E6B06E7, 0xFED41B76, 0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC,
    0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5, 0xD6D6A3E8, 0xA1D1937E,
    0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B,
    0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6, 0x41047A60, 0xDF60EFC3, 0xA867DF55,
    0x316E8EEF, 0x4669BE79, 0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236,
    0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F, 0xC5BA3BBE, 0xB2BD0B28,
    0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7, 0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D,
    0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F,
    0x72076785, 0x05005713, 0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38,
    0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7, 0x0BDBDF21, 0x86D3D2D4, 0xF1D4E242,
    0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
    0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69,
    0x616BFFD3, 0x166CCF45, 0xA00AE278, 0xD70DD2EE, 0x4E048354, 0x3903B3C2,
    0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB, 0xAED16A4A, 0xD9D65ADC,
    0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9,
    0xBDBDF21C, 0xCABAC28A, 0x53B39330, 0x24B4A3A6, 0xBAD03605, 0xCDD70693,
    0x54DE5729, 0x23D967BF, 0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94,
    0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D
};

uint32_t EH_ToolKit::CreateCrc32(const unsigned char *s, uint32_t len)
{
    // Starting from all ones makes leading zero bytes count; from 0 they would leave the register
    // at 0. A length of 0 returns 0, as the final inversion cancels the start value.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < len; ++i)
        crc = ms_uiCrc32Tab[(crc ^ s[i]) & 0xFF] ^ (crc >> 8);
    // For the single byte 0x00 the index is 0xFF: the entry 0x2D02EF8D combined with 0x00FFFFFF
    // gives 0x2DFD1072, and inverted 0xD202EF8D.
    return crc ^ 0xFFFFFFFFu;
}

// CRC-16/CCITT-FALSE, bit by bit.
uint16_t EH_ToolKit::CreateCrc16(const unsigned char *msg, uint32_t len)
{
    // Empty input returns this start value, 0xFFFF, not 0.
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(msg[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            // The top bit is tested before the shift pushes it out, and the polynomial 0x1021 is
            // applied only if it was set. A register of 0x8000 thus becomes 0x1021.
            if (crc & 0x8000)
                crc = static_cast<uint16_t>((crc << 1) ^ 0x1021);
            else
                crc = static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// CRC-16/XMODEM, a byte at a time.
uint16_t EH_ToolKit::Crc16(const unsigned char *buf, uint8_t len)
{
    // Empty input returns 0, and leading zero bytes do not change the result. len has 8 bits, so
    // one call covers at most 255 bytes; longer data can be chained through CrcByte, each result
    // passed into the next call.
    uint16_t crc = 0;
    for (unsigned int i = 0; i < len; ++i)
        crc = CrcByte(crc, buf[i]);
    return crc;
}

// Advances the checksum by one byte without a table or a bit loop. With crc 0 and b 1 the register
// goes from 0x0001 to 0x1001 and then to 0x1021, the polynomial itself.
uint16_t EH_ToolKit::CrcByte(uint16_t crc, uint8_t b)
{
    // Swapping the bytes brings the old high byte down, where b is combined with it. The order of
    // the steps below matters, as each works on the result of the one before, and the casts drop
    // bits shifted past bit 15.
    crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
    crc = static_cast<uint16_t>(crc ^ b);
    crc = static_cast<uint16_t>(crc ^ ((crc & 0xFF) >> 4));
    crc = static_cast<uint16_t>(crc ^ (crc << 12));
    crc = static_cast<uint16_t>(crc ^ ((crc & 0xFF) << 5));
    return crc;
}
