// Free helpers of the adapter and the device translation.
#ifndef SR_UTIL_H
#define SR_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

void Split(const std::string &src, const std::string &separator, std::vector<std::string> &dest);
std::string Replace(const std::string &str, const std::string &src, const std::string &dest);
// A device's sn (its id towards the cloud): its mac as the hub writes it,
// without the colons.
std::string MacToSn(const std::string &mac);
int HexToString(const unsigned char *input, char *output, int len, const char *sep);
int StringToHex(const char *input, unsigned char *output, int bufLen);
int StringToHexNoSpace(const char *input, unsigned char *output, int bufLen);
int StringToInt(const std::string &input, int &error);
unsigned int StringToUInt(const std::string &input, int &error);
double StringToDouble(const std::string &input, int &error);
std::string IntToString(int input);
std::string UIntToString(unsigned int input);
std::string DoubleToString(double input, int &error);
uint64_t getSystemTimeInMs();

#endif
