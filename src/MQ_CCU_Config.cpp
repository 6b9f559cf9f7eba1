#include "MQ_CCU_Config.h"

#include "SR_HwDevManager.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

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
    std::ifstream in(path.c_str());
    if (!in) {
        LOGW("open config info file:%s failed.\n", path.c_str());
        return -1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    Json::Value root;
    if (!EH::parseJson(ss.str(), root) || !root.isObject()) {
        LOGW("Message format is wrong.\n");
        return -1;
    }
    // A known key holding another JSON type cannot be read as its type; the
    // file is then treated as malformed rather than half-loaded.
    try {
        std::string broker = EH::textOf(root["broker_addr"]);
        std::string level = EH::textOf(root["log_level"]);
        const Json::Value &size = root["req_queue_size"];
        if (!size.isNull() && !size.isInt())
            throw Json::LogicError("req_queue_size is not an integer");
        brokerAddr = broker;
        logLevel = level;
        cacheSize = size.isNull() ? 0 : size.asInt();
    } catch (const std::exception &) {
        LOGW("Message format is wrong.\n");
        return -1;
    }
    return 0;
}

std::string MQ_CCU_Config::getCcuId()
{
    // The same file and rule as the state manager's reader.
    return SR_HwDevManager::GetInstance()->getCcuId();
}

std::string MQ_CCU_Config::getCcuAccesskey()
{
    std::ifstream in(EH_Settings::get().licenseFile.c_str(), std::ios::binary);
    if (!in)
        return std::string();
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
