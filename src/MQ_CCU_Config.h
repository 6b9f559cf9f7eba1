// The adapter's configuration file and the hub's identity files.
#ifndef MQ_CCU_CONFIG_H
#define MQ_CCU_CONFIG_H

#include <string>
#include <vector>

struct EH_ConfigReading;

// What the configuration makes of one reading of its file: the values it
// takes and every warning it gives, in the order it logs them.
struct MQ_CCU_ConfigVerdict
{
    struct Warning {
        std::string text;  // as logged, without the level and the line prefix
        bool fixed;        // a fixed line, followed by one that says more
    };
    bool loads = false;    // false: the start must end
    std::string brokerAddr;
    std::string logLevel;
    int cacheSize = 0;
    std::vector<Warning> warnings;
};

class MQ_CCU_Config
{
public:
    static MQ_CCU_Config *GetInstance();

    // The configuration file as the settings' last load read it.
    int open();
    // The same from a given reading (tests and fuzzing read files on the
    // side without installing their settings).
    int open(const EH_ConfigReading &reading);
    // The verdict open() acts on; nothing is logged or kept.
    static MQ_CCU_ConfigVerdict judge(const EH_ConfigReading &reading);
    // The warning a configuration file earns when every user may read it:
    // it holds the passwords of the hub, the database and the cloud. Empty
    // when only its owner and group may, or it cannot be examined.
    static std::string permissionProblem(const std::string &path);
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
