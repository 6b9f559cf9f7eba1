// What the configuration file is checked for: keys nothing reads, broker
// addresses of a scheme the MQTT library refuses, a file every user may read;
// and the shipped file, which must read clean and agree with the code and the
// settings document.
#include "HostKit.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "MQ_CCU_Config.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handed to the root helper, which puts its own directory in front, so the tests write and chmod a
// file below the temporary root, not the one at this absolute path.
const char kConfig[] = "/home/nv/Vela/config/mq_config.json";
// Joined to the source directory by string literal concatenation, so the macro has to be a quoted
// string. This path and the next are read straight from the source tree and do not go through the
// temporary root.
const char kShipped[] = SOREL_SOURCE_DIR "/packaging/mq_config.json";
const char kSettingsDoc[] = SOREL_SOURCE_DIR "/docs/settings.md";

// Each test gets its own root, but the settings and the configuration object are reached through
// static calls and outlive the fixture. That is why both ends of a test matter: the root is
// activated first, and the settings are put back last.
class ConfigChecks : public ::testing::Test
{
protected:
    void SetUp() override { root.activate(); }
    void TearDown() override
    {
        // Reloading from an empty object drops the values this test put in force, so the next test
        // does not start with them. It has to happen here, while the root member still exists, not
        // after the fixture is destroyed.
        root.writeConfig(Json::Value(Json::objectValue));
        EH_Settings::reload();
    }
    // Loads a configuration text as a start does; the warnings it logs.
    std::vector<std::string> load(const std::string &text, int *rc = nullptr)
    {
        // The file must be in place before the reload, and the reload before open(), so that both
        // work from the same text.
        root.write(kConfig, text);
        EH_Settings::reload();
        // Starts after the reload, so whatever the reload itself logs stays out of the result; the
        // lines returned are those logged during open().
        LogCapture log;
        const int r = MQ_CCU_Config::GetInstance()->open();
        if (rc)
            *rc = r;
        return log.lines();
    }
    // Builds the whole expected log line from the bare problem text: level, path below the root,
    // problem and line end. The tables can then hold only the part that differs from row to row.
    std::string warning(const std::string &problem) const
    {
        return "WARNING config file:" + root.file(kConfig) + ": " + problem + "\n";
    }
    TempRoot root;
};

// Called anew in each check instead of being kept in a variable, so a check that runs after load()
// sees the settings of that load.
const EH_SettingsData &now() { return EH_Settings::get(); }

// Each bad configuration: the warnings a start logs, in order, and what is in
// force afterwards.
TEST_F(ConfigChecks, BadSettingsAreWarnedAboutAndKeepTheirDefaults)
{
    // A default-constructed object holds the defaults compiled into the code, with no file
    // involved; the rows compare the settings in force against it.
    const EH_SettingsData defaults;
    // The list is matched word for word and in this order, so a scheme added to the accepted ones
    // changes this text too.
    const std::string schemes = "tcp://, mqtt://, ssl://, mqtts://, ws://, wss:// (or none)";
    auto brokerWarning = [&](const std::string &key, const std::string &value, const std::string &scheme) {
        return "setting \"" + key + "\" is \"" + value + "\", whose scheme \"" + scheme + "\" is not one of " +
               schemes + ", its default is kept.";
    };
    // The problems are held without level and path, which warning() adds. An empty inForce means
    // the row checks the log only.
    struct Row {
        const char *name;
        std::string config;
        std::vector<std::string> problems;
        std::function<bool()> inForce;
    };
    // The order inside a row counts. In "nothing near" the file has x before colour_of_the_sky,
    // yet the warnings are expected by name, with colour_of_the_sky first. The lambdas run only
    // after the row's text is loaded, so they see the state that load left behind.
    const std::vector<Row> rows = {
        {"two letters swapped", "{\"hub_prot\":5001}",
         {"unknown setting \"hub_prot\" is ignored; did you mean \"hub_port\"?"},
         [&] { return now().hubPort == defaults.hubPort; }},
        {"a letter missing", "{\"db_pasword\":\"x\"}",
         {"unknown setting \"db_pasword\" is ignored; did you mean \"db_password\"?"},
         [&] { return now().dbPassword == defaults.dbPassword; }},
        {"another case", "{\"Cloud_Broker\":\"127.0.0.1:1\"}",
         {"unknown setting \"Cloud_Broker\" is ignored; did you mean \"cloud_broker\"?"},
         [&] { return now().cloudBroker == defaults.cloudBroker; }},
        {"a configuration key misspelt", "{\"brokeraddr\":\"tcp://h:1\"}",
         {"unknown setting \"brokeraddr\" is ignored; did you mean \"broker_addr\"?"},
         [] { return MQ_CCU_Config::GetInstance()->getBrokerAddr().empty(); }},
        {"nothing near", "{\"x\":1,\"colour_of_the_sky\":\"blue\"}",
         {"unknown setting \"colour_of_the_sky\" is ignored.", "unknown setting \"x\" is ignored."}, nullptr},
        // Unknown keys first, then the settings in their order.
        {"with a value out of range", "{\"hub_port\":70000,\"dbport\":1}",
         {"unknown setting \"dbport\" is ignored; did you mean \"db_port\"?",
          "setting \"hub_port\" is 70000, out of its range 1 to 65535, its default is kept."},
         [&] { return now().hubPort == defaults.hubPort && now().dbPort == defaults.dbPort; }},
        {"cloud broker of another scheme", "{\"cloud_broker\":\"http://127.0.0.1:1883\"}",
         {brokerWarning("cloud_broker", "http://127.0.0.1:1883", "http://")},
         [&] { return now().cloudBroker == defaults.cloudBroker; }},
        {"schemes are compared as written", "{\"cloud_broker\":\"SSL://127.0.0.1:8883\"}",
         {brokerWarning("cloud_broker", "SSL://127.0.0.1:8883", "SSL://")},
         [&] { return now().cloudBroker == defaults.cloudBroker; }},
        {"a scheme the library does not take", "{\"debug_tcp_broker\":\"unix:///run/mqtt.sock\"}",
         {brokerWarning("debug_tcp_broker", "unix:///run/mqtt.sock", "unix://")},
         [&] { return now().debugTcpBroker == defaults.debugTcpBroker; }},
        {"debug TLS broker", "{\"debug_ssl_broker\":\"tls://127.0.0.1:8883\"}",
         {brokerWarning("debug_ssl_broker", "tls://127.0.0.1:8883", "tls://")},
         [&] { return now().debugSslBroker == defaults.debugSslBroker; }},
        {"configuration's broker of another scheme", "{\"broker_addr\":\"mqtt5://broker.example:1883\"}",
         {brokerWarning("broker_addr", "mqtt5://broker.example:1883", "mqtt5://")},
         [] { return MQ_CCU_Config::GetInstance()->getBrokerAddr().empty(); }},
        {"broker of the wrong type", "{\"cloud_broker\":1883}",
         {"setting \"cloud_broker\" must be a string, its default is kept."},
         [&] { return now().cloudBroker == defaults.cloudBroker; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starts at a value other than 0, so the check below passes only on what open() returned.
        int rc = -2;
        const std::vector<std::string> got = load(r.config, &rc);
        // A bad setting is warned about but does not make open() fail.
        EXPECT_EQ(0, rc);
        std::vector<std::string> want;
        for (const std::string &p : r.problems)
            want.push_back(warning(p));
        // Comparing whole lists catches a missing, an extra, a repeated and a misplaced warning
        // alike.
        EXPECT_EQ(want, got);
        // Calling an empty std::function would throw, so rows given nullptr are skipped here.
        if (r.inForce) {
            EXPECT_TRUE(r.inForce());
        }
    }
}

// Every scheme the MQTT library takes, and none, is taken without a word.
TEST_F(ConfigChecks, BrokerAddressesOfKnownSchemesAreTaken)
{
    // The last three have no "://" at all: a host with a port, a bracketed IPv6 address whose
    // colons must not be taken for a scheme, and the empty string.
    for (const char *address : {"tcp://10.0.0.1:1883", "mqtt://h:1883", "ssl://h:8883", "mqtts://h:8883",
                                "ws://h:80/mqtt", "wss://h:443/mqtt", "h:1883", "[::1]:1883", ""}) {
        SCOPED_TRACE(address);
        // The same address goes into all four broker keys, so each of them is tried with each
        // form.
        Json::Value cfg(Json::objectValue);
        cfg["cloud_broker"] = address;
        cfg["debug_tcp_broker"] = address;
        cfg["debug_ssl_broker"] = address;
        cfg["broker_addr"] = address;
        EXPECT_EQ(std::vector<std::string>{}, load(EH::toStyled(cfg)));
        EXPECT_EQ(address, now().cloudBroker);
        EXPECT_EQ(address, now().debugTcpBroker);
        EXPECT_EQ(address, now().debugSslBroker);
        // broker_addr is kept by the configuration object and not in the settings structure, hence
        // the separate getter.
        EXPECT_EQ(address, MQ_CCU_Config::GetInstance()->getBrokerAddr());
    }
}

// A file every user may read is named with its mode (a link with its target);
// one that only its owner and group may read is not.
TEST_F(ConfigChecks, AFileEveryUserMayReadIsNamedWithItsMode)
{
    const std::string path = root.file(kConfig);
    root.write(kConfig, "{}");
    // A template: expected() replaces the %s with the octal mode.
    const std::string problem = " is readable by every user (mode %s) and holds passwords; allow only its owner "
                                "and group (chmod o-r).";
    auto expected = [&](const std::string &name, const char *mode) {
        // Works on a copy, because replace() changes its string and the template is needed again
        // for the next case. The 2 is the length of "%s"; with "0644" the text reads "(mode
        // 0644)".
        std::string p = problem;
        return "config file:" + name + p.replace(p.find("%s"), 2, mode);
    };
    // The read bit for others, 0004, decides: 0640 and 0660 lack it and give no problem, while
    // 0604 and 0444 have it and do. Group and write bits make no difference.
    const struct {
        mode_t mode;
        const char *shown; // nullptr: no problem
    } cases[] = {{0600, nullptr}, {0640, nullptr}, {0660, nullptr}, {0644, "0644"}, {0604, "0604"}, {0666, "0666"},
                 {0444, "0444"}};
    for (const auto &c : cases) {
        // The mode is traced as a decimal number, so a failure at 0644 shows up as 420.
        SCOPED_TRACE(c.mode);
        // An explicit chmod sets the exact mode, whatever the umask gave the file when it was
        // written.
        ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
        EXPECT_EQ(c.shown ? expected(path, c.shown) : std::string(), MQ_CCU_Config::permissionProblem(path));
    }
    // The package's layout: the configuration is a link to the real file.
    const std::string target = root.path() + "/etc/sorel-gateway/mq_config.json";
    root.write("/etc/sorel-gateway/mq_config.json", "{}");
    // symlink() fails if the name exists, so the plain file has to go first.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    ASSERT_EQ(0, ::chmod(target.c_str(), 0644));
    // chmod follows the link, so the mode reported is the target's, and the name shows both the
    // link and where it leads.
    EXPECT_EQ(expected(path + " (a link to " + target + ")", "0644"), MQ_CCU_Config::permissionProblem(path));
    ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
    EXPECT_EQ("", MQ_CCU_Config::permissionProblem(path));
    // What cannot be examined is told elsewhere (the file cannot be read).
    ASSERT_EQ(0, ::unlink(target.c_str()));
    EXPECT_EQ("", MQ_CCU_Config::permissionProblem(path));
}

// The shipped configuration holds every key the daemon reads, each at its
// default, and reads without a problem (its comments included).
TEST_F(ConfigChecks, ShippedFileHoldsEveryKeyAtItsDefault)
{
    const std::string text = readFile(kShipped);
    ASSERT_FALSE(text.empty());
    ASSERT_NE(std::string::npos, text.find("//")) << "the shipped file is meant to explain its keys";
    const EH_ConfigReading reading = EH_Settings::readText(text);
    // Stops the test here, since the settings and members compared below mean something only after
    // a successful reading.
    ASSERT_EQ(EH_ConfigReading::Read, reading.outcome) << reading.reason;
    EXPECT_EQ(std::vector<std::string>{}, reading.problems);
    // The verdict supplies the three values that are not in the settings structure: broker
    // address, log level and queue size.
    const MQ_CCU_ConfigVerdict verdict = MQ_CCU_Config::judge(reading);
    EXPECT_TRUE(verdict.loads);
    EXPECT_TRUE(verdict.warnings.empty());

    const std::vector<std::string> known = EH_Settings::knownKeys();
    const std::vector<std::string> members = reading.root.getMemberNames();
    // Compared as sets, so the order in the file is free, but a key missing from it fails just as
    // an unknown one does.
    EXPECT_EQ(std::set<std::string>(known.begin(), known.end()), std::set<std::string>(members.begin(), members.end()));
    // The set comparison hides duplicates; this finds a key listed twice, which would also upset
    // the counts compared further down.
    EXPECT_EQ(known.size(), std::set<std::string>(known.begin(), known.end()).size());

    // Each value is the one the daemon has without the key.
    const EH_SettingsData &d = reading.settings;
    // Taken by reading an empty object, so both sides have gone through the same reading code.
    const EH_SettingsData def = EH_Settings::readText("{}").settings;
    // One row per key, its comparison already worked out while the table is built. The last three
    // keys count as unset when empty or 0.
    const std::vector<std::pair<const char *, bool>> same = {
        {"ccuid_file", d.ccuIdFile == def.ccuIdFile},
        {"license_file", d.licenseFile == def.licenseFile},
        {"connect_state_file", d.connectStateFile == def.connectStateFile},
        {"room_id_file", d.roomIdFile == def.roomIdFile},
        {"hub_host", d.hubHost == def.hubHost},
        {"hub_port", d.hubPort == def.hubPort},
        {"hub_username", d.hubUsername == def.hubUsername},
        {"hub_password", d.hubPassword == def.hubPassword},
        {"hub_token", d.hubToken == def.hubToken},
        {"cloud_broker", d.cloudBroker == def.cloudBroker},
        {"cloud_password", d.cloudPassword == def.cloudPassword},
        {"cloud_trust_store", d.cloudTrustStore == def.cloudTrustStore},
        {"cloud_client_cert", d.cloudClientCert == def.cloudClientCert},
        {"cloud_client_key", d.cloudClientKey == def.cloudClientKey},
        {"cloud_client_key_password", d.cloudClientKeyPassword == def.cloudClientKeyPassword},
        {"alt_cloud_username", d.altCloudUsername == def.altCloudUsername},
        {"alt_cloud_password", d.altCloudPassword == def.altCloudPassword},
        {"alt_heartbeat_interval", d.altHeartbeatInterval == def.altHeartbeatInterval},
        {"alt_unbind_grace", d.altUnbindGrace == def.altUnbindGrace},
        {"db_host", d.dbHost == def.dbHost},
        {"db_port", d.dbPort == def.dbPort},
        {"db_name", d.dbName == def.dbName},
        {"db_user", d.dbUser == def.dbUser},
        {"db_password", d.dbPassword == def.dbPassword},
        {"reachability_address", d.reachabilityAddress == def.reachabilityAddress},
        {"announce_address", d.announceAddress == def.announceAddress},
        {"announce_port", d.announcePort == def.announcePort},
        {"bind_port", d.bindPort == def.bindPort},
        {"debug_address", d.debugAddress == def.debugAddress},
        {"debug_port", d.debugPort == def.debugPort},
        {"debug_tcp_broker", d.debugTcpBroker == def.debugTcpBroker},
        {"debug_ssl_broker", d.debugSslBroker == def.debugSslBroker},
        {"status_address", d.statusAddress == def.statusAddress},
        {"status_port", d.statusPort == def.statusPort},
        {"http_diag_url", d.httpDiagUrl == def.httpDiagUrl},
        {"syslog_to_stderr", d.syslogToStderr == def.syslogToStderr},
        {"syslog_socket", d.syslogSocket == def.syslogSocket},
        {"mqtt_tcp_nodelay", d.mqttTcpNoDelay == def.mqttTcpNoDelay},
        {"broker_addr", verdict.brokerAddr.empty()},
        {"log_level", verdict.logLevel.empty()},
        {"req_queue_size", verdict.cacheSize == 0},
    };
    for (const auto &s : same)
        EXPECT_TRUE(s.second) << s.first;
    // Guards the hand-written table: a new known key without a row makes the first count one
    // larger and fails here.
    EXPECT_EQ(known.size(), same.size()) << "a key without a default compared here";
}

// The settings document has one row per key, and its default is the
// shipped file's value.
TEST_F(ConfigChecks, SettingsDocumentListsEveryKeyWithTheShippedDefault)
{
    Json::Value shipped;
    ASSERT_TRUE(EH::parseJson(readFile(kShipped), shipped));
    std::map<std::string, std::string> documented;
    std::istringstream doc(readFile(kSettingsDoc));
    // A row of the keys' table: | `key` | type | default | range | meaning |
    for (std::string line; std::getline(doc, line);) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) {
            // Trims blanks on both sides. For " `a` " first is 1 and last is 3, so three
            // characters are kept; a cell of blanks alone finds no position and becomes empty.
            const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
        }
        // The leading '|' gives an empty first cell.
        if (!cells.empty())
            cells.erase(cells.begin());
        // The closing '|' yields no further cell, so a key's row has exactly five once the first
        // is dropped. A '|' inside a cell would make six, and the row would be passed over and
        // missed in the count below. The size is tested before cells[1] is read, which keeps short
        // lines from reading past the end.
        if (line.compare(0, 3, "| `") != 0 || cells.size() != 5 ||
            (cells[1] != "string" && cells[1] != "integer" && cells[1] != "boolean"))
            continue;
        // Cuts the backquotes off: "`hub_port`" has ten characters, of which eight are kept from
        // position 1.
        const std::string key = cells[0].substr(1, cells[0].size() - 2);
        EXPECT_EQ(0u, documented.count(key)) << "listed twice: " << key;
        documented[key] = cells[2];
    }
    const std::vector<std::string> known = EH_Settings::knownKeys();
    // Equal counts, together with each known key being found below, also rule out rows for keys
    // the daemon does not know.
    EXPECT_EQ(known.size(), documented.size());
    for (const std::string &key : known) {
        SCOPED_TRACE(key);
        // Ends the test at a missing key, because documented[key] below would otherwise insert an
        // empty entry and compare against that.
        ASSERT_EQ(1u, documented.count(key));
        const Json::Value &v = shipped[key];
        // Strings are taken as they are, booleans as words and the rest as decimal integers, to
        // match how the document writes them.
        const std::string text = v.isString() ? v.asString() : v.isBool() ? (v.asBool() ? "true" : "false")
                                                                          : std::to_string(v.asInt());
        // An empty default is written as the plain word empty, other values in backquotes, so 5001
        // is expected as `5001`.
        EXPECT_EQ(text.empty() ? std::string("empty") : "`" + text + "`", documented[key]);
    }
}

} // namespace
