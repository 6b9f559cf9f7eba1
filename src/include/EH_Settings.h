// Every deployment setting of the gateway in one place.
//
// Settings are read from the adapter's configuration file (the same JSON
// object that holds "broker_addr", "log_level" and "req_queue_size"); a key
// that is absent, or of the wrong JSON type, keeps its default. Secrets are
// never logged. The README lists each key with its default.
//
// Relocation: when the environment variable SOREL_ROOT names a directory,
// every fixed path (configuration, identity and state files) resolves under
// it, and the single-instance lock name carries it, so tests and the demo
// run the real programs in a temporary directory.
#ifndef EH_SETTINGS_H
#define EH_SETTINGS_H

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

    // Cloud link (main edition).
    std::string cloudBroker = "127.0.0.1:1883";
    std::string cloudPassword = "5b0e7d2c9a41f8e3d6b2c0a9e7f41d38";
    std::string cloudTrustStore = "/etc/ssl/certs/ca-certificates.crt";
    // Cloud link (alternate edition).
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

    // Local network services (alternate edition).
    std::string reachabilityAddress = "8.8.8.8";
    std::string announceAddress = "255.255.255.255";
    int announcePort = 6767;
    int bindPort = 6768;

    // Debug command port and its two test brokers.
    std::string debugAddress = "127.0.0.1";
    int debugPort = 8761;
    std::string debugTcpBroker = "tcp://127.0.0.1:1883";
    std::string debugSslBroker = "ssl://127.0.0.1:8883";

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

    // A fixed path resolved under the relocation root.
    static std::string resolve(const std::string &fixedPath);
    // The relocation root, empty when unset.
    static std::string root();
    // The name of the single-instance lock for a program.
    static std::string lockName(const std::string &programName);

    static bool syslogToStderr();

    // The settings of the wrong JSON type that the last load found, one
    // text each naming the key and the type expected.
    static std::vector<std::string> problems();

private:
    static void loadLocked();
};

#endif
