// Every deployment setting of the gateway in one place.
//
// Settings are read from the adapter's configuration file (the same JSON
// object that holds "broker_addr", "log_level" and "req_queue_size"); a key
// that is absent, of the wrong JSON type, a number out of its range or a
// broker address of a scheme the MQTT library refuses keeps its default, and
// a key that nothing reads is named with the known key nearest to it.
// Secrets are never logged. docs/settings.md lists each key with its default
// and range.
//
// The file is read and parsed once per load; the configuration proper
// (MQ_CCU_Config) takes its keys, and its verdict on the file, from that
// same reading, so that the settings in force and the file the start-up
// accepted can never differ.
//
// Relocation: when the environment variable SOREL_ROOT names a directory,
// every fixed path (configuration, identity and state files) resolves under
// it, and the single-instance lock name carries it, so tests and the demo
// run the real programs in a temporary directory.
#ifndef EH_SETTINGS_H
#define EH_SETTINGS_H

#include <json/json.h>

#include <atomic>
#include <string>
#include <vector>

struct EH_SettingsData
{
    // Fixed paths (relocated under SOREL_ROOT).
    std::string configFile = "/home/nv/Vela/config/mq_config.json";
    std::string ccuIdFile = "/etc/nv_ccuid";
    std::string licenseFile = "/etc/nv_license";
    std::string connectStateFile = "/home/nv/Vela/config/nv_hwconnectstate.json";
    std::string roomIdFile = "/home/nv/Vela/config/nv_hwroomid.json";

    // Hub link.
    std::string hubHost = "127.0.0.1";
    int hubPort = 5000;
    std::string hubUsername = "nv_gateway";
    std::string hubPassword = "Tq4mVx8nLp";
    std::string hubToken = "8059";

    // Cloud link, with the identity derived from the hub id.
    std::string cloudBroker = "127.0.0.1:1883";
    std::string cloudPassword = "5b0e7d2c9a41f8e3d6b2c0a9e7f41d38";
    std::string cloudTrustStore = "/etc/ssl/certs/ca-certificates.crt";
    // The gateway's own certificate for brokers that ask for one (PEM), its
    // key (PEM) and the key's passphrase; empty: no client certificate.
    std::string cloudClientCert;
    std::string cloudClientKey;
    std::string cloudClientKeyPassword;
    // Cloud link, with the identity of a binding.
    std::string altCloudUsername = "7F1A0B5E2D9C4F6083B1E7A4C5D2F910";
    std::string altCloudPassword = "Hk3$wQ9!mZ2#pV7&rT5*xB8@";
    // Seconds between two heartbeats on the heartbeat topic.
    int altHeartbeatInterval = 30;
    // Seconds between the unbind notice and the deletion of the devices.
    int altUnbindGrace = 10;

    // Hub database.
    std::string dbHost = "127.0.0.1";
    int dbPort = 5432;
    std::string dbName = "nvhome";
    std::string dbUser = "nv";
    std::string dbPassword = "nv";

    // Local network services: the bind listener and the announcement.
    std::string reachabilityAddress = "8.8.8.8";
    std::string announceAddress = "255.255.255.255";
    int announcePort = 6767;
    int bindPort = 6768;

    // Debug command port and its two test brokers.
    std::string debugAddress = "127.0.0.1";
    int debugPort = 8761;
    std::string debugTcpBroker = "tcp://127.0.0.1:1883";
    std::string debugSslBroker = "ssl://127.0.0.1:8883";

    // The status view (GET /healthz and /metrics); an empty address or port
    // 0 leaves it off.
    std::string statusAddress = "127.0.0.1";
    int statusPort = 8762;

    // The diagnostic HTTP page fetched by Http_equest.
    std::string httpDiagUrl = "http://www.example.com/";

    // Copy system-log records to standard error (for hosts without syslog).
    bool syslogToStderr = false;
    // The system-log daemon's datagram socket.
    std::string syslogSocket = "/dev/log";
    // Nagle's algorithm off on the connection to the broker: every publish
    // leaves at once (lower latency; more, smaller segments in a burst).
    bool mqttTcpNoDelay = true;
};

// One reading of the configuration file.
struct EH_ConfigReading
{
    enum Outcome {
        Read,       // the file is a JSON object: its settings are in force
        Unreadable, // it cannot be read (missing, a folder, not a regular file)
        Malformed   // it does not parse (too deep included), or is not an object
    };
    Outcome outcome = Read;
    std::string path;
    // Unreadable, Malformed: why, in words for the log.
    std::string reason;
    // Read: the file's object, from which the configuration's own keys come.
    Json::Value root;
    // What the file gives, the defaults elsewhere (all of them unless Read);
    // paths resolved.
    EH_SettingsData settings;
    // The keys nothing reads, and the settings kept at their default for a
    // wrong type, a value out of range or an unknown broker scheme: one text
    // each naming the key.
    std::vector<std::string> problems;
};

class EH_Settings
{
public:
    // The process-wide settings, loaded from the configuration file on first use.
    static const EH_SettingsData &get();
    // Reads the configuration file again (tests, or after the root changed).
    static void reload();
    // Replaces the settings (tests).
    static void set(const EH_SettingsData &data);
    // The settings a configuration text gives (paths resolved), as reload()
    // would install them from the file; nothing is installed.
    static EH_SettingsData parse(const std::string &configText);
    // The whole reading a configuration text gives (path left empty), or a
    // file gives; nothing is installed.
    static EH_ConfigReading readText(const std::string &configText);
    static EH_ConfigReading readFile(const std::string &path);
    // The reading the installed settings came from (the last load).
    static EH_ConfigReading lastReading();

    // A fixed path resolved under the relocation root.
    static std::string resolve(const std::string &fixedPath);
    // The relocation root, empty when unset.
    static std::string root();
    // The name of the single-instance lock for a program.
    static std::string lockName(const std::string &programName);

    static bool syslogToStderr();

    // Every key the configuration file may hold: the settings' and the
    // configuration's own.
    static std::vector<std::string> knownKeys();
    // Why a broker address cannot be used (a scheme the MQTT library
    // refuses), naming the key, the address and the schemes it takes; empty
    // when it can. An address without a scheme is plain TCP.
    static std::string brokerProblem(const std::string &key, const std::string &address);

    // What the last load found wrong (see EH_ConfigReading::problems).
    static std::vector<std::string> problems();

private:
    static void loadLocked();
};

#endif
