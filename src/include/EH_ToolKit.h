// Stateless helpers of the reusable library: text, numbers, hex dumps,
// hub-message builders, versions, checksums, system utilities and crash
// diagnostics.
#ifndef EH_TOOLKIT_H
#define EH_TOOLKIT_H

#include <ace/Time_Value.h>
#include <json/json.h>

#include <arpa/inet.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#define COMPARE_VER_MORE_THAN 1
#define COMPARE_VER_LESS_THAN 2
#define COMPARE_VER_EQ_THAN 3

#define BIGENDIAN_S(num) htons(num)

#define MAX_LOG 4096
#define CALLSTACK_SIG SIGUSR2

class EH_ToolKit
{
public:
    // Text
    static void Split(const std::string &src, const std::string &separator, std::vector<std::string> &dest);
    // Split and SR_Util's Split: a run of separators inside the text is one
    // cut, or (emptyFieldsInRuns) yields an empty field per extra separator.
    static void SplitFields(const std::string &src, const std::string &separator, std::vector<std::string> &dest,
                            bool emptyFieldsInRuns);
    static std::string Trim(const std::string &s);
    static bool CompareNoCase(const std::string &str1, const std::string &str2);

    // Hexadecimal
    static int HexToString(const unsigned char *input, char *output, int len, const char *sep);
    static int HexToStringNoSpace(const unsigned char *input, char *output, int len);
    static int StringToHex(const char *input, unsigned char *output, int bufLen);
    static int StringToHexNoSpace(const char *input, unsigned char *output, int bufLen);
    static int CheckSum(const unsigned char *in, int len);

    // Numbers
    static int StringToInt(const std::string &input);
    static unsigned int StringToUInt(const std::string &input);
    static double StringToDouble(const std::string &input);
    static std::string IntToString(int input);
    static std::string UIntToString(unsigned int input);
    static std::string UInt64ToString(uint64_t input);
    static std::string DoubleToString(double input);
    // The conversions underneath both number sets (this one and SR_Util's):
    // true when the whole text converted; nothing is logged. `value` holds
    // what the extraction produced, and keeps its content when the text is
    // only whitespace.
    static bool ParseInt(const std::string &input, int &value);
    static bool ParseUInt(const std::string &input, unsigned int &value);
    static bool ParseDouble(const std::string &input, double &value);

    // Hub-message builders
    static std::string JsonToString(const Json::Value &json);
    static std::string CreateReqJsonMsg(const std::string &opcode, const std::string &arg,
                                        const std::string &requester, const std::string &nodeid);
    static std::string CreateReqJsonMsgWithReqId(const std::string &opcode, const std::string &arg,
                                                 const std::string &requester, const std::string &nodeid,
                                                 const std::string &reqId);
    static std::string CreateReqJsonMsgWithArgJson(const std::string &opcode, const Json::Value &argObj,
                                                   const std::string &requester, const std::string &nodeid,
                                                   const std::string &reqId);
    static std::string CreateRespJsonMsg(const std::string &opcode, const std::string &arg, int status,
                                         const std::string &nodeid);

    // Versions
    static int GetVersionInfo(const std::string &version, int &majorV, int &minorV, int &betaV,
                              bool hasVersionPrefix);
    static int CompareVersion(const std::string &checkVersion, const std::string &baseVersion);
    static bool MatchVersion(const std::string &version, const std::string &pattern);

    // Checksums
    static uint32_t CreateCrc32(const unsigned char *s, uint32_t len);
    static uint16_t CreateCrc16(const unsigned char *msg, uint32_t len);
    static uint16_t Crc16(const unsigned char *buf, uint8_t len);
    static uint16_t CrcByte(uint16_t crc, uint8_t b);
    static const uint32_t ms_uiCrc32Tab[256];

    // System utilities
    static int DoSystem(const std::string &cmd);
    static bool Ping(const std::string &destIP);
    static long GetCpuCoreNum();
    // The text is in a per-thread buffer, valid until the same thread calls
    // again; copy it.
    static const char *GetLocalIP(const std::string &interface);
    static std::string GetMac();
    static std::string GetMacNoSpace();
    // The interface name at the start of one "/proc/net/dev" line: leading
    // blanks skipped, ends at a blank or the colon; "eth0:1:" keeps its alias.
    static std::string NetDevInterfaceName(const std::string &line);
    static std::string GetFileContent(const std::string &filePath, bool &error);
    static bool HasSpareProcess(const std::string &processName);
    static bool CheckRoot();
    static uint64_t getSystemTimeInMs();
    static std::string GetTimestamp();
    static std::string GetCurrentTime();
    static std::string GetUUID();
    static ACE_Time_Value *BuildAbsTimeOut(ACE_Time_Value *timeout, long timeoutMS);
    static void ShowVersionInfo(const std::string &proc, const std::string &version);
    static void ShowHelpInfo();

    // Crash diagnostics
    static void SetCoredumpMsgDump();
    static void PrintBacktrace(int signum);
    static void PrintMsg(const unsigned char *msg, uint16_t msg_len, bool isDebug);
    // Called first by the handler of a signal that asks the process to stop
    // (SIGTERM, SIGINT, SIGHUP, SIGQUIT), before anything is logged: it runs
    // inside the signal handler and must be async-signal-safe. Null: none.
    static void SetStopNotice(void (*notice)());
};

// Names the calling thread (at most 15 characters) so that top -H, perf and
// crash stacks tell the daemon's threads apart.
void EH_SetThreadName(const char *name);

void CrashSignalHandler(int signum);
int GetCallstack(unsigned long threadId, void **buffer, int size);

#endif
