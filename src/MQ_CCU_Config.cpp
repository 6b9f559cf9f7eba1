#include "MQ_CCU_Config.h"

#include "SR_HwDevManager.h"

#include "EH_FileText.h"
#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

MQ_CCU_Config *MQ_CCU_Config::GetInstance()
{
    // First used by main on the main thread, before any other thread exists.
    static MQ_CCU_Config *instance = new MQ_CCU_Config();
    return instance;
}

int MQ_CCU_Config::open()
{
    const std::string path = EH_Settings::get().configFile;
    std::string text, why;
    if (!EH::readFileText(path, text, &why)) {
        LOGW("open config info file:%s failed.\n", path.c_str());
        LOGW("config file:%s cannot be read: %s.\n", path.c_str(), why.c_str());
        return -1;
    }
    Json::Value root;
    std::string err;
    if (!EH::parseJson(text, root, &err) || !root.isObject()) {
        LOGW("Message format is wrong.\n");
        LOGW("config file:%s is malformed: %s.\n", path.c_str(),
             err.empty() ? "it is not an object" : EH::oneLine(err).c_str());
        return -1;
    }
    // A known key holding another JSON type cannot be read as its type; the
    // file is then treated as malformed rather than half-loaded.
    const char *badKey = nullptr;
    const char *wanted = nullptr;
    try {
        badKey = "broker_addr";
        wanted = "a string";
        std::string broker = EH::textOf(root["broker_addr"]);
        badKey = "log_level";
        std::string level = EH::textOf(root["log_level"]);
        badKey = "req_queue_size";
        wanted = "an integer";
        const Json::Value &size = root["req_queue_size"];
        if (!size.isNull() && !size.isInt())
            throw Json::LogicError("req_queue_size is not an integer");
        brokerAddr = broker;
        logLevel = level;
        cacheSize = size.isNull() ? 0 : size.asInt();
    } catch (const std::exception &) {
        LOGW("Message format is wrong.\n");
        LOGW("config file:%s: \"%s\" must be %s.\n", path.c_str(), badKey, wanted);
        return -1;
    }
    // The settings were read before the log was open: what they found
    // wrong is told now.
    for (const std::string &problem : EH_Settings::problems())
        LOGW("config file:%s: %s\n", path.c_str(), problem.c_str());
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
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        LOGW("identity file:%s cannot be read: %s.\n", path.c_str(), std::strerror(errno));
        return std::string();
    }
    char buf[512];
    in.read(buf, sizeof(buf));
    std::string text(buf, static_cast<size_t>(in.gcount()));
    // Only the first 512 bytes of a longer file are considered.
    std::vector<std::string> pieces;
    EH_ToolKit::Split(text, "\n", pieces);
    if (pieces.size() != 2)
        return std::string();
    return pieces[1];
}
