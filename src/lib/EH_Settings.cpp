#include "EH_Settings.h"

#include "LSC_Logger.h"

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {
std::mutex g_mutex;
EH_SettingsData *g_data = nullptr;
// Replaced settings stay alive: another thread may still hold a reference to
// them. Reloads happen only in tests, so this stays small.
std::vector<std::unique_ptr<EH_SettingsData>> &retired()
{
    static std::vector<std::unique_ptr<EH_SettingsData>> blocks;
    return blocks;
}

std::atomic<bool> g_stderrCopy{false};

// The logger takes its two settings from here: it is opened, and logs,
// before any program code could hand them over.
void install(EH_SettingsData *d)
{
    if (g_data)
        retired().emplace_back(g_data);
    g_data = d;
    g_stderrCopy = d->syslogToStderr;
    LSC_LogSettings log;
    log.syslogSocket = d->syslogSocket;
    log.syslogToStderr = d->syslogToStderr;
    LSC_Logger::setSettings(log);
}

// What the last load found wrong with the settings, for the log (the
// logger is not open yet when the settings are first read).
std::vector<std::string> g_problems;

// A key of another JSON type keeps its default, and is named in a problem.
bool readable(const Json::Value &v, bool ok, const char *key, const char *type)
{
    if (v.isNull() || ok)
        return !v.isNull();
    g_problems.push_back(std::string("setting \"") + key + "\" must be " + type + ", its default is kept.");
    return false;
}

void readString(const Json::Value &root, const char *key, std::string &out)
{
    const Json::Value &v = root[key];
    if (readable(v, v.isString(), key, "a string"))
        out = v.asString();
}

void readInt(const Json::Value &root, const char *key, int &out)
{
    const Json::Value &v = root[key];
    if (readable(v, v.isInt(), key, "an integer"))
        out = v.asInt();
}

void readBool(const Json::Value &root, const char *key, bool &out)
{
    const Json::Value &v = root[key];
    if (readable(v, v.isBool(), key, "a boolean"))
        out = v.asBool();
}
}

std::string EH_Settings::root()
{
    const char *r = std::getenv("SOREL_ROOT");
    if (!r)
        return std::string();
    std::string s(r);
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string EH_Settings::resolve(const std::string &fixedPath)
{
    std::string r = root();
    if (r.empty() || fixedPath.empty() || fixedPath[0] != '/')
        return fixedPath;
    return r + fixedPath;
}

std::string EH_Settings::lockName(const std::string &programName)
{
    std::string r = root();
    return r.empty() ? programName : programName + "@" + r;
}

namespace {
// The keys of a configuration text that hold settings; a text that does not
// parse, or is not an object, leaves every default.
void applyConfig(const std::string &text, EH_SettingsData *d)
{
    Json::CharReaderBuilder b;
    b["stackLimit"] = 64;
    Json::Value cfg;
    std::string errs;
    std::istringstream is(text);
    try {
        if (Json::parseFromStream(b, is, &cfg, &errs) && cfg.isObject()) {
            readString(cfg, "ccuid_file", d->ccuIdFile);
            readString(cfg, "license_file", d->licenseFile);
            readString(cfg, "connect_state_file", d->connectStateFile);
            readString(cfg, "room_id_file", d->roomIdFile);
            readString(cfg, "hub_host", d->hubHost);
            readInt(cfg, "hub_port", d->hubPort);
            readString(cfg, "hub_username", d->hubUsername);
            readString(cfg, "hub_password", d->hubPassword);
            readString(cfg, "hub_token", d->hubToken);
            readString(cfg, "cloud_broker", d->cloudBroker);
            readString(cfg, "cloud_password", d->cloudPassword);
            readString(cfg, "cloud_trust_store", d->cloudTrustStore);
            readString(cfg, "alt_cloud_username", d->altCloudUsername);
            readString(cfg, "alt_cloud_password", d->altCloudPassword);
            readInt(cfg, "alt_heartbeat_interval", d->altHeartbeatInterval);
            readInt(cfg, "alt_unbind_grace", d->altUnbindGrace);
            readString(cfg, "db_host", d->dbHost);
            readInt(cfg, "db_port", d->dbPort);
            readString(cfg, "db_name", d->dbName);
            readString(cfg, "db_user", d->dbUser);
            readString(cfg, "db_password", d->dbPassword);
            readString(cfg, "reachability_address", d->reachabilityAddress);
            readString(cfg, "announce_address", d->announceAddress);
            readInt(cfg, "announce_port", d->announcePort);
            readInt(cfg, "bind_port", d->bindPort);
            readString(cfg, "debug_address", d->debugAddress);
            readInt(cfg, "debug_port", d->debugPort);
            readString(cfg, "debug_tcp_broker", d->debugTcpBroker);
            readString(cfg, "debug_ssl_broker", d->debugSslBroker);
            readString(cfg, "http_diag_url", d->httpDiagUrl);
            readBool(cfg, "syslog_to_stderr", d->syslogToStderr);
            readString(cfg, "syslog_socket", d->syslogSocket);
            readBool(cfg, "mqtt_tcp_nodelay", d->mqttTcpNoDelay);
        }
    } catch (const std::exception &) {
        // A malformed file keeps the defaults; loading the configuration
        // proper reports the problem.
    }
}

// Paths resolve under the relocation root once, when the settings are made.
void resolvePaths(EH_SettingsData *d)
{
    d->configFile = EH_Settings::resolve(d->configFile);
    d->ccuIdFile = EH_Settings::resolve(d->ccuIdFile);
    d->licenseFile = EH_Settings::resolve(d->licenseFile);
    d->connectStateFile = EH_Settings::resolve(d->connectStateFile);
    d->roomIdFile = EH_Settings::resolve(d->roomIdFile);
}
}

EH_SettingsData EH_Settings::parse(const std::string &configText)
{
    // The problems are those of the loaded configuration, reported once the
    // log is open; a text parsed on the side leaves them as they are.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> kept = g_problems;
    EH_SettingsData d;
    applyConfig(configText, &d);
    resolvePaths(&d);
    g_problems.swap(kept);
    return d;
}

void EH_Settings::loadLocked()
{
    EH_SettingsData *d = new EH_SettingsData();
    g_problems.clear();
    std::ifstream in(resolve(d->configFile).c_str());
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        applyConfig(ss.str(), d);
    }
    resolvePaths(d);
    install(d);
}

const EH_SettingsData &EH_Settings::get()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_data)
        loadLocked();
    return *g_data;
}

void EH_Settings::reload()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    loadLocked();
}

void EH_Settings::set(const EH_SettingsData &data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    install(new EH_SettingsData(data));
}

std::vector<std::string> EH_Settings::problems()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_problems;
}

bool EH_Settings::syslogToStderr()
{
    return g_stderrCopy.load();
}
