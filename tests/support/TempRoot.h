// A temporary relocation root: the fixed paths of the gateway (identity,
// configuration and state files) resolve under it when SOREL_ROOT names it.
#ifndef SOREL_TEST_TEMPROOT_H
#define SOREL_TEST_TEMPROOT_H

#include "HostKit.h"

#include <json/json.h>

#include <string>

class TempRoot
{
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return m_path; }
    // Path of a fixed file under the root ("/etc/nv_ccuid" -> <root>/etc/nv_ccuid).
    std::string file(const std::string &fixedPath) const { return m_path + fixedPath; }

    // Writes a file under the root, creating folders (the configuration file
    // with mode 0640, as installed).
    void write(const std::string &fixedPath, const std::string &content) const;
    std::string read(const std::string &fixedPath) const;
    bool exists(const std::string &fixedPath) const;

    // The hub id file.
    void writeCcuId(const std::string &id) const { write("/etc/nv_ccuid", id + "\n"); }
    // The configuration file (also holds the settings). Without a
    // "status_port" the status view gets a free loopback port of its own, so
    // that daemons of parallel tests never contend for the default one.
    void writeConfig(const Json::Value &config) const;
    // The status view's port of the last configuration written (0: off).
    int statusPort() const { return m_statusPort; }
    static const char *configPath() { return "/home/nv/Vela/config/mq_config.json"; }
    // A hub id, and a configuration whose hub and broker addresses lead
    // nowhere (free loopback ports): a daemon started on this root starts
    // both clients and keeps retrying, with its threads running.
    void writeUnreachableLinks() const;

    // Points SOREL_ROOT at this root and reloads the settings of this process.
    void activate() const;

private:
    std::string m_path;
    mutable int m_statusPort = 0;
};

#endif
