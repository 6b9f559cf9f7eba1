#include "TempRoot.h"

#include "EH_Json.h"
#include "EH_Settings.h"

#include <ace/Process_Mutex.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempRoot::TempRoot()
{
    m_path = makeTempDir("sorel-root-");
    if (m_path.empty())
        throw std::runtime_error("mkdtemp failed");
    makeDirs(m_path + "/etc");
    makeDirs(m_path + "/home/nv/Vela/config");
}

TempRoot::~TempRoot()
{
    // The programs' single-instance locks are system semaphores named after
    // the root; nothing of this root runs any more, so they go too.
    for (const char *program : {"SorelMarlo", "SorelPellin"}) {
        std::string name = std::string(program) + "@" + m_path;
        ACE_Process_Mutex lock(name.c_str(), 0, 0644);
        lock.remove();
    }
    if (!std::getenv("SOREL_KEEP_ROOT") && !m_path.empty()) {
        std::string cmd = "rm -rf '" + m_path + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
}

void TempRoot::write(const std::string &fixedPath, const std::string &content) const
{
    std::string full = file(fixedPath);
    makeDirs(full.substr(0, full.rfind('/')));
    // Whole or not at all: a daemon thread may read the file meanwhile (the
    // announcement reads the bind state), and must never see it empty.
    const std::string part = full + ".part";
    if (!writeFile(part, content))
        return;
    // The configuration as the package installs it: it holds passwords, so
    // only its owner and group may read it.
    if (fixedPath == configPath())
        ::chmod(part.c_str(), 0640);
    ::rename(part.c_str(), full.c_str());
}

std::string TempRoot::read(const std::string &fixedPath) const
{
    return readFile(file(fixedPath));
}

bool TempRoot::exists(const std::string &fixedPath) const
{
    struct stat st;
    return ::stat(file(fixedPath).c_str(), &st) == 0;
}

void TempRoot::writeConfig(const Json::Value &config) const
{
    Json::Value cfg = config;
    if (cfg.isObject() && !cfg.isMember("status_port"))
        cfg["status_port"] = freeLoopbackPort();
    const Json::Value &port = cfg.isObject() ? cfg["status_port"] : Json::Value::nullSingleton();
    m_statusPort = port.isInt() ? port.asInt() : 0;
    write(configPath(), EH::toStyled(cfg));
}

void TempRoot::writeUnreachableLinks() const
{
    writeCcuId("0123");
    Json::Value cfg(Json::objectValue);
    cfg["hub_port"] = freeLoopbackPort();
    cfg["cloud_broker"] = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    cfg["syslog_to_stderr"] = true;
    writeConfig(cfg);
}

void TempRoot::activate() const
{
    ::setenv("SOREL_ROOT", m_path.c_str(), 1);
    EH_Settings::reload();
}

