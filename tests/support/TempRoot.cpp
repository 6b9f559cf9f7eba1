#include "TempRoot.h"

#include "EH_Json.h"
#include "EH_Settings.h"

#include <ace/Process_Mutex.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {
void mkdirs(const std::string &dir)
{
    std::string cur;
    std::stringstream ss(dir);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty())
            continue;
        cur += "/" + part;
        ::mkdir(cur.c_str(), 0755);
    }
}
}

TempRoot::TempRoot()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorel-root-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
    mkdirs(m_path + "/etc");
    mkdirs(m_path + "/home/nv/Vela/config");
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
    mkdirs(full.substr(0, full.rfind('/')));
    std::ofstream out(full.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempRoot::read(const std::string &fixedPath) const
{
    std::ifstream in(file(fixedPath).c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempRoot::exists(const std::string &fixedPath) const
{
    struct stat st;
    return ::stat(file(fixedPath).c_str(), &st) == 0;
}

void TempRoot::writeConfig(const Json::Value &config) const
{
    write(configPath(), EH::toStyled(config));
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

int freeLoopbackPort(bool udp)
{
    int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}
