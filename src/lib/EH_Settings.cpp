#include "EH_Settings.h"

#include "EH_FileText.h"
#include "EH_Json.h"
#include "LSC_Logger.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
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

// One key of the configuration object and the setting it fills.
struct KeyRule {
    const char *key;
    enum Kind { Text, Number, Flag, Broker } kind;
    std::string EH_SettingsData::*text;
    int EH_SettingsData::*number;
    bool EH_SettingsData::*flag;
    int min, max;
};

KeyRule text(const char *key, std::string EH_SettingsData::*m)
{
    return {key, KeyRule::Text, m, nullptr, nullptr, 0, 0};
}
KeyRule broker(const char *key, std::string EH_SettingsData::*m)
{
    return {key, KeyRule::Broker, m, nullptr, nullptr, 0, 0};
}
KeyRule number(const char *key, int EH_SettingsData::*m, int min, int max)
{
    return {key, KeyRule::Number, nullptr, m, nullptr, min, max};
}
KeyRule flag(const char *key, bool EH_SettingsData::*m)
{
    return {key, KeyRule::Flag, nullptr, nullptr, m, 0, 0};
}

// The settings' keys, in the order their problems are told.
const std::vector<KeyRule> &rules()
{
    using D = EH_SettingsData;
    static const std::vector<KeyRule> table = {
        text("ccuid_file", &D::ccuIdFile),
        text("license_file", &D::licenseFile),
        text("connect_state_file", &D::connectStateFile),
        text("room_id_file", &D::roomIdFile),
        text("hub_host", &D::hubHost),
        number("hub_port", &D::hubPort, kPortMin, kPortMax),
        text("hub_username", &D::hubUsername),
        text("hub_password", &D::hubPassword),
        text("hub_token", &D::hubToken),
        broker("cloud_broker", &D::cloudBroker),
        text("cloud_password", &D::cloudPassword),
        text("cloud_trust_store", &D::cloudTrustStore),
        // Mutual TLS: the client certificate, its key and the key's
        // passphrase; empty, none is presented.
        text("cloud_client_cert", &D::cloudClientCert),
        text("cloud_client_key", &D::cloudClientKey),
        text("cloud_client_key_password", &D::cloudClientKeyPassword),
        text("alt_cloud_username", &D::altCloudUsername),
        text("alt_cloud_password", &D::altCloudPassword),
        // A heartbeat at least once a day; the grace sleeps the unbinding
        // thread, so an hour at most.
        number("alt_heartbeat_interval", &D::altHeartbeatInterval, 1, 86400),
        number("alt_unbind_grace", &D::altUnbindGrace, 0, 3600),
        text("db_host", &D::dbHost),
        number("db_port", &D::dbPort, kPortMin, kPortMax),
        text("db_name", &D::dbName),
        text("db_user", &D::dbUser),
        text("db_password", &D::dbPassword),
        text("reachability_address", &D::reachabilityAddress),
        text("announce_address", &D::announceAddress),
        number("announce_port", &D::announcePort, kPortMin, kPortMax),
        number("bind_port", &D::bindPort, kPortMin, kPortMax),
        text("debug_address", &D::debugAddress),
        number("debug_port", &D::debugPort, kPortMin, kPortMax),
        broker("debug_tcp_broker", &D::debugTcpBroker),
        broker("debug_ssl_broker", &D::debugSslBroker),
        // Port 0 (or an empty address) turns the status view off.
        text("status_address", &D::statusAddress),
        number("status_port", &D::statusPort, 0, kPortMax),
        text("http_diag_url", &D::httpDiagUrl),
        flag("syslog_to_stderr", &D::syslogToStderr),
        text("syslog_socket", &D::syslogSocket),
        flag("mqtt_tcp_nodelay", &D::mqttTcpNoDelay),
    };
    return table;
}

// The configuration's own keys, which MQ_CCU_Config reads and judges.
const char *const kConfigurationKeys[] = {"broker_addr", "log_level", "req_queue_size"};

// The schemes the MQTT library takes (it compares them case by case); an
// address without one is plain TCP.
const char *const kBrokerSchemes[] = {"tcp://", "mqtt://", "ssl://", "mqtts://", "ws://", "wss://"};

// Edits between two keys, case aside; a swap of two neighbours is one edit
// ("hub_prot" is one away from "hub_port").
size_t editDistance(const std::string &a, const std::string &b)
{
    auto low = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string x = low(a), y = low(b);
    const size_t n = x.size(), m = y.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// The known key an unknown one most likely meant: the nearest, if it is
// near enough for its length (one edit in a short key, up to three in a
// long one); otherwise none.
std::string nearestKey(const std::string &unknown)
{
    const size_t allowed = unknown.size() <= 4 ? 1 : unknown.size() <= 8 ? 2 : 3;
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const std::string &known : EH_Settings::knownKeys()) {
        const size_t d = editDistance(unknown, known);
        if (d < bestDistance) {
            best = known;
            bestDistance = d;
        }
    }
    return best;
}

// A key the file holds that nothing reads is most often a typing error,
// which would otherwise leave its setting at the default without a word.
void unknownKeys(const Json::Value &cfg, std::vector<std::string> &p)
{
    const std::vector<std::string> known = EH_Settings::knownKeys();
    for (const std::string &key : cfg.getMemberNames()) {
        if (std::find(known.begin(), known.end(), key) != known.end())
            continue;
        std::string problem = "unknown setting \"" + key + "\" is ignored";
        const std::string near = nearestKey(key);
        problem += near.empty() ? "." : "; did you mean \"" + near + "\"?";
        p.push_back(problem);
    }
}

// The keys of the configuration object that hold settings.
void applyConfig(const Json::Value &cfg, EH_SettingsData *d, std::vector<std::string> &p)
{
    unknownKeys(cfg, p);
    for (const KeyRule &r : rules()) {
        switch (r.kind) {
        case KeyRule::Text:
            readString(cfg, r.key, d->*r.text, p);
            break;
        case KeyRule::Broker: {
            std::string address = d->*r.text;
            readString(cfg, r.key, address, p);
            const std::string problem = EH_Settings::brokerProblem(r.key, address);
            if (problem.empty())
                d->*r.text = address;
            else
                p.push_back(problem);
            break;
        }
        case KeyRule::Number:
            readInt(cfg, r.key, d->*r.number, r.min, r.max, p);
            break;
        case KeyRule::Flag:
            readBool(cfg, r.key, d->*r.flag, p);
            break;
        }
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

std::vector<std::string> EH_Settings::knownKeys()
{
    std::vector<std::string> keys;
    for (const KeyRule &r : rules())
        keys.push_back(r.key);
    keys.insert(keys.end(), std::begin(kConfigurationKeys), std::end(kConfigurationKeys));
    return keys;
}

std::string EH_Settings::brokerProblem(const std::string &key, const std::string &address)
{
    const size_t end = address.find("://");
    if (end == std::string::npos)
        return std::string();
    const std::string scheme = address.substr(0, end + 3);
    std::string accepted;
    for (const char *known : kBrokerSchemes) {
        if (scheme == known)
            return std::string();
        accepted += std::string(accepted.empty() ? "" : ", ") + known;
    }
    return "setting \"" + key + "\" is \"" + address + "\", whose scheme \"" + scheme + "\" is not one of " +
           accepted + " (or none), its default is kept.";
}

bool EH_Settings::syslogToStderr()
{
    return g_stderrCopy.load();
}
