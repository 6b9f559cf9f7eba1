// The adapter's configuration file and the hub's identity files.
#ifndef MQ_CCU_CONFIG_H
#define MQ_CCU_CONFIG_H

#include <string>

struct EH_ConfigReading;

class MQ_CCU_Config
{
public:
    static MQ_CCU_Config *GetInstance();

    // The configuration file as the settings' last load read it.
    int open();
    // The same from a given reading (tests and fuzzing read files on the
    // side without installing their settings).
    int open(const EH_ConfigReading &reading);
    std::string getBrokerAddr() const { return brokerAddr; }
    std::string getLogLevel() const { return logLevel; }
    int getReqCacheSize() const { return cacheSize; }
    std::string getCcuId();
    std::string getCcuAccesskey();

private:
    MQ_CCU_Config() : logLevel("D"), cacheSize(0) {}
    std::string brokerAddr;
    std::string logLevel;
    int cacheSize;
};

#endif
