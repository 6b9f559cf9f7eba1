#include "MQ_CCU_Config.h"

#include "SR_HwDevManager.h"

#include "EH_FileText.h"
#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <string>
#include <vector>

MQ_CCU_Config *MQ_CCU_Config::GetInstance()
{
    // First used by main on the main thread, before any other thread exists.
    static MQ_CCU_Config *instance = new MQ_CCU_Config();
    return instance;
}

int MQ_CCU_Config::open()
{
    // The file as the settings were read from it at start-up: one reading
    // decides both, so no setting is ever in force from a file rejected here.
    return open(EH_Settings::lastReading());
}

namespace {
// The request queue is bounded in bytes (614400); a size beyond that bound,
// or below zero, means nothing.
const int kReqQueueSizeMax = 614400;
}

int MQ_CCU_Config::open(const EH_ConfigReading &reading)
{
    const std::string &path = reading.path;
    if (reading.outcome == EH_ConfigReading::Unreadable) {
        LOGW("open config info file:%s failed.\n", path.c_str());
        LOGW("config file:%s cannot be read: %s.\n", path.c_str(), reading.reason.c_str());
        return -1;
    }
    if (reading.outcome == EH_ConfigReading::Malformed) {
        LOGW("Message format is wrong.\n");
        LOGW("config file:%s is malformed: %s.\n", path.c_str(), reading.reason.c_str());
        return -1;
    }
    const Json::Value &root = reading.root;
    // A known key holding another JSON type cannot be read as its type; the
    // file is then treated as malformed rather than half-loaded.
    const char *badKey = nullptr;
    const char *wanted = nullptr;
    std::string sizeProblem;
    try {
        badKey = "broker_addr";
        wanted = "a string";
        std::string broker = EH::textOf(root["broker_addr"]);
        badKey = "log_level";
        std::string level = EH::textOf(root["log_level"]);
        badKey = "req_queue_size";
        wanted = "an integer";
        const Json::Value &size = root["req_queue_size"];
        if (!size.isNull() && !size.isIntegral())
            throw Json::LogicError("req_queue_size is not an integer");
        int queueSize = 0;
        if (!size.isNull()) {
            if (size.isInt() && size.asInt() >= 0 && size.asInt() <= kReqQueueSizeMax)
                queueSize = size.asInt();
            else
                sizeProblem = "setting \"req_queue_size\" is " +
                              (size.isInt64() ? std::to_string(size.asInt64()) : std::to_string(size.asUInt64())) +
                              ", out of its range 0 to " + std::to_string(kReqQueueSizeMax) +
                              ", its default is kept.";
        }
        brokerAddr = broker;
        logLevel = level;
        cacheSize = queueSize;
    } catch (const std::exception &) {
        LOGW("Message format is wrong.\n");
        LOGW("config file:%s: \"%s\" must be %s.\n", path.c_str(), badKey, wanted);
        return -1;
    }
    // The settings were read before the log was open: what they found
    // wrong is told now.
    for (const std::string &problem : reading.problems)
        LOGW("config file:%s: %s\n", path.c_str(), problem.c_str());
    if (!sizeProblem.empty())
        LOGW("config file:%s: %s\n", path.c_str(), sizeProblem.c_str());
    return 0;
}

std::string MQ_CCU_Config::getCcuId()
{
    // The same file and rule as the state manager's reader.
    return SR_HwDevManager::GetInstance()->getCcuId();
}

std::string MQ_CCU_Config::getCcuAccesskey()
{
    const std::string &path = EH_Settings::get().licenseFile;
    // Only the first 512 bytes of a longer file are considered.
    std::string text, why;
    if (!EH::readFileHead(path, 512, text, &why)) {
        LOGW("identity file:%s cannot be read: %s.\n", path.c_str(), why.c_str());
        return std::string();
    }
    std::vector<std::string> pieces;
    EH_ToolKit::Split(text, "\n", pieces);
    if (pieces.size() != 2)
        return std::string();
    return pieces[1];
}
