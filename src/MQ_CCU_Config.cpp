#include "MQ_CCU_Config.h"

#include "SR_HwDevManager.h"

#include "EH_FileText.h"
#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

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

MQ_CCU_ConfigVerdict MQ_CCU_Config::judge(const EH_ConfigReading &reading)
{
    MQ_CCU_ConfigVerdict v;
    auto warn = [&v](const std::string &text, bool fixed = false) { v.warnings.push_back({text, fixed}); };
    const std::string &path = reading.path;
    if (reading.outcome == EH_ConfigReading::Unreadable) {
        warn("open config info file:" + path + " failed.", true);
        warn("config file:" + path + " cannot be read: " + reading.reason + ".");
        return v;
    }
    if (reading.outcome == EH_ConfigReading::Malformed) {
        warn("Message format is wrong.", true);
        warn("config file:" + path + " is malformed: " + reading.reason + ".");
        return v;
    }
    const Json::Value &root = reading.root;
    // A known key holding another JSON type cannot be read as its type; the
    // file is then treated as malformed rather than half-loaded.
    const char *badKey = nullptr;
    const char *wanted = nullptr;
    std::vector<std::string> ownProblems;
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
                ownProblems.push_back(
                    "setting \"req_queue_size\" is " +
                    (size.isInt64() ? std::to_string(size.asInt64()) : std::to_string(size.asUInt64())) +
                    ", out of its range 0 to " + std::to_string(kReqQueueSizeMax) + ", its default is kept.");
        }
        // An address the MQTT library would refuse is no address: the
        // absent key's empty one is kept, and the edition that connects to
        // it says there is none.
        const std::string brokerProblem = EH_Settings::brokerProblem("broker_addr", broker);
        if (!brokerProblem.empty()) {
            ownProblems.push_back(brokerProblem);
            broker.clear();
        }
        v.brokerAddr = broker;
        v.logLevel = level;
        v.cacheSize = queueSize;
    } catch (const std::exception &) {
        warn("Message format is wrong.", true);
        warn("config file:" + path + ": \"" + badKey + "\" must be " + wanted + ".");
        return v;
    }
    v.loads = true;
    for (const std::string &problem : reading.problems)
        warn("config file:" + path + ": " + problem);
    for (const std::string &problem : ownProblems)
        warn("config file:" + path + ": " + problem);
    return v;
}

int MQ_CCU_Config::open(const EH_ConfigReading &reading)
{
    // The settings were read before the log was open: what they found wrong
    // is told now.
    const MQ_CCU_ConfigVerdict v = judge(reading);
    for (const MQ_CCU_ConfigVerdict::Warning &w : v.warnings)
        LOGW("%s\n", w.text.c_str());
    if (!v.loads)
        return -1;
    brokerAddr = v.brokerAddr;
    logLevel = v.logLevel;
    cacheSize = v.cacheSize;
    return 0;
}

std::string MQ_CCU_Config::permissionProblem(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IROTH))
        return std::string();
    // The package installs the file elsewhere and links it here: name both.
    std::string name = path;
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *target = ::realpath(path.c_str(), nullptr)) {
            name += " (a link to " + std::string(target) + ")";
            std::free(target);
        }
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "config file:" + name + " is readable by every user (mode " + mode +
           ") and holds passwords; allow only its owner and group (chmod o-r).";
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
