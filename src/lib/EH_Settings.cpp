#include "EH_Settings.h"

#include "EH_FileText.h"
#include "EH_Json.h"
#include "LSC_Logger.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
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

// The reading the installed settings came from: its problems are logged,
// and its verdict on the file is acted on, once the log is open.
EH_ConfigReading g_reading;

// A key of another JSON type keeps its default, and is named in a problem.
bool readable(const Json::Value &v, bool ok, const char *key, const char *type, std::vector<std::string> &problems)
{
    if (v.isNull() || ok)
        return !v.isNull();
    problems.push_back(std::string("setting \"") + key + "\" must be " + type + ", its default is kept.");
    return false;
}

void readString(const Json::Value &root, const char *key, std::string &out, std::vector<std::string> &problems)
{
    const Json::Value &v = root[key];
    if (readable(v, v.isString(), key, "a string", problems))
        out = v.asString();
}

// Every number setting has a range: a port, an interval or a count outside
// it would otherwise be cut to its low bits further down (70000 became port
// 4464) or make a link retry without end.
void readInt(const Json::Value &root, const char *key, int &out, int min, int max, std::vector<std::string> &problems)
{
    const Json::Value &v = root[key];
    // An integer too large for an int is out of range, not of another type.
    if (!readable(v, v.isIntegral(), key, "an integer", problems))
        return;
    if (!v.isInt() || v.asInt() < min || v.asInt() > max) {
        const bool negative = v.isInt64() && v.asInt64() < 0;
        const std::string value = negative ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
        problems.push_back(std::string("setting \"") + key + "\" is " + value + ", out of its range " +
                           std::to_string(min) + " to " + std::to_string(max) + ", its default is kept.");
        return;
    }
    out = v.asInt();
}

void readBool(const Json::Value &root, const char *key, bool &out, std::vector<std::string> &problems)
{
    const Json::Value &v = root[key];
    if (readable(v, v.isBool(), key, "a boolean", problems))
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
const int kPortMin = 1, kPortMax = 65535;

// The keys of the configuration object that hold settings.
void applyConfig(const Json::Value &cfg, EH_SettingsData *d, std::vector<std::string> &p)
{
    readString(cfg, "ccuid_file", d->ccuIdFile, p);
    readString(cfg, "license_file", d->licenseFile, p);
    readString(cfg, "connect_state_file", d->connectStateFile, p);
    readString(cfg, "room_id_file", d->roomIdFile, p);
    readString(cfg, "hub_host", d->hubHost, p);
    readInt(cfg, "hub_port", d->hubPort, kPortMin, kPortMax, p);
    readString(cfg, "hub_username", d->hubUsername, p);
    readString(cfg, "hub_password", d->hubPassword, p);
    readString(cfg, "hub_token", d->hubToken, p);
    readString(cfg, "cloud_broker", d->cloudBroker, p);
    readString(cfg, "cloud_password", d->cloudPassword, p);
    readString(cfg, "cloud_trust_store", d->cloudTrustStore, p);
    readString(cfg, "cloud_client_cert", d->cloudClientCert, p);
    readString(cfg, "cloud_client_key", d->cloudClientKey, p);
    readString(cfg, "cloud_client_key_password", d->cloudClientKeyPassword, p);
    readString(cfg, "alt_cloud_username", d->altCloudUsername, p);
    readString(cfg, "alt_cloud_password", d->altCloudPassword, p);
    // A heartbeat at least once a day; the grace sleeps the unbinding thread,
    // so an hour at most.
    readInt(cfg, "alt_heartbeat_interval", d->altHeartbeatInterval, 1, 86400, p);
    readInt(cfg, "alt_unbind_grace", d->altUnbindGrace, 0, 3600, p);
    readString(cfg, "db_host", d->dbHost, p);
    readInt(cfg, "db_port", d->dbPort, kPortMin, kPortMax, p);
    readString(cfg, "db_name", d->dbName, p);
    readString(cfg, "db_user", d->dbUser, p);
    readString(cfg, "db_password", d->dbPassword, p);
    readString(cfg, "reachability_address", d->reachabilityAddress, p);
    readString(cfg, "announce_address", d->announceAddress, p);
    readInt(cfg, "announce_port", d->announcePort, kPortMin, kPortMax, p);
    readInt(cfg, "bind_port", d->bindPort, kPortMin, kPortMax, p);
    readString(cfg, "debug_address", d->debugAddress, p);
    readInt(cfg, "debug_port", d->debugPort, kPortMin, kPortMax, p);
    readString(cfg, "debug_tcp_broker", d->debugTcpBroker, p);
    readString(cfg, "debug_ssl_broker", d->debugSslBroker, p);
    readString(cfg, "http_diag_url", d->httpDiagUrl, p);
    readBool(cfg, "syslog_to_stderr", d->syslogToStderr, p);
    readString(cfg, "syslog_socket", d->syslogSocket, p);
    readBool(cfg, "mqtt_tcp_nodelay", d->mqttTcpNoDelay, p);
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

// The one parse of a configuration text, with the nesting limit of all
// outside input. A text that is not an object gives no setting at all: the
// caller is told so and must not run on the defaults in its place.
void readInto(const std::string &text, EH_ConfigReading &r)
{
    std::string err;
    Json::Value cfg;
    if (!EH::parseJson(text, cfg, &err) || !cfg.isObject()) {
        r.outcome = EH_ConfigReading::Malformed;
        r.reason = err.empty() ? "it is not an object" : EH::oneLine(err);
        return;
    }
    EH_SettingsData d;
    std::vector<std::string> problems;
    try {
        applyConfig(cfg, &d, problems);
    } catch (const std::exception &e) {
        // Every value is checked before it is read; should the library still
        // throw, the file is malformed, not half-read.
        r.outcome = EH_ConfigReading::Malformed;
        r.reason = EH::oneLine(e.what());
        return;
    }
    r.outcome = EH_ConfigReading::Read;
    r.root.swap(cfg);
    r.settings = d;
    r.problems.swap(problems);
}
}

EH_ConfigReading EH_Settings::readText(const std::string &configText)
{
    EH_ConfigReading r;
    readInto(configText, r);
    resolvePaths(&r.settings);
    return r;
}

EH_ConfigReading EH_Settings::readFile(const std::string &path)
{
    EH_ConfigReading r;
    r.path = path;
    std::string text, why;
    if (!EH::readFileText(path, text, &why)) {
        r.outcome = EH_ConfigReading::Unreadable;
        r.reason = why;
    } else {
        readInto(text, r);
    }
    resolvePaths(&r.settings);
    return r;
}

EH_SettingsData EH_Settings::parse(const std::string &configText)
{
    return readText(configText).settings;
}

void EH_Settings::loadLocked()
{
    EH_ConfigReading r = readFile(resolve(EH_SettingsData().configFile));
    install(new EH_SettingsData(r.settings));
    g_reading = std::move(r);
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
    return g_reading.problems;
}

EH_ConfigReading EH_Settings::lastReading()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_data)
        loadLocked();
    return g_reading;
}

bool EH_Settings::syslogToStderr()
{
    return g_stderrCopy.load();
}
