// End-to-end fixture of the alternate edition: the real SorelPellin in a
// temporary root, with the hub simulator mirroring its home into a fresh
// database of the test PostgreSQL cluster (the daemon reads the same home
// from there), a real mosquitto that checks the gateway's account, a
// cloud-side watcher subscribed to the whole topic namespace, the bind
// listener reached over loopback TCP through the bind client tool, and the
// gateway's announcements received on a loopback UDP port.
//
//   PellinOptions o;
//   o.bound = true;                 // start from a saved binding
//   PellinGateway gw(o);
//   ASSERT_TRUE(gw.start()) << gw.error();
//   ASSERT_TRUE(gw.settle()) << gw.log();
//   gw.command("{\"method\":\"enable_join_gw\"}");
#ifndef SOREL_TEST_PELLINGATEWAY_H
#define SOREL_TEST_PELLINGATEWAY_H

#include "Broker.h"
#include "Daemon.h"
#include "HubSim.h"
#include "MqttWatcher.h"
#include "PgDatabase.h"
#include "TempRoot.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The gateway's announcements as they arrive on a loopback UDP port.
class AnnouncementListener
{
public:
    AnnouncementListener();
    ~AnnouncementListener();
    AnnouncementListener(const AnnouncementListener &) = delete;
    AnnouncementListener &operator=(const AnnouncementListener &) = delete;

    // 0 when no socket could be had.
    int port() const { return m_port; }
    // Every datagram so far, exactly as received, oldest first.
    std::vector<std::string> datagrams() const;
    size_t count() const;
    // Waits until datagram number `index` (0-based) has arrived; returns it,
    // or an empty text on time-out.
    std::string waitFor(size_t index, int timeoutMs) const;

private:
    void run();

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<std::string> m_datagrams;
};

// What a run of a command-line tool left.
struct ToolRun {
    int status = -1; // exit status, 1000 + signal, -1 when it did not end in time
    std::string out;
    std::string err;
};

// Runs a program (no shell) with standard input on /dev/null, collecting its
// output; killed after timeoutMs.
ToolRun runTool(const std::vector<std::string> &argv, int timeoutMs);

struct PellinOptions {
    std::string ccuId = "0123";
    // Saved connection state at start: bound as clientId/deviceName, or
    // unbound ({"result":"0","client_id":"","device_name":""}).
    bool bound = false;
    std::string clientId = "cid-7e41";
    std::string deviceName = "gw-north";
    // Content of the room file before the start; not written when unset.
    bool writeRoomFile = false;
    std::string roomFile;
    int heartbeatSeconds = 30;
    int unbindGraceSeconds = 1;
    // Receive the announcements in the fixture (a test that discovers the
    // gateway with the bind client leaves the port to it).
    bool listenAnnouncements = true;
    HubSimOptions hub;
    // Further settings merged into the configuration file.
    Json::Value settings = Json::Value(Json::objectValue);
    // Extra environment of the daemon ("K=V").
    std::vector<std::string> env;
};

class PellinGateway
{
public:
    // The gateway's cloud account (the default settings) and the watcher's.
    static const char *kCloudUser;
    static const char *kCloudPassword;
    static const char *kWatcherUser;
    static const char *kWatcherPassword;
    // The scene panel of the sample home: a key press on it, reported by the
    // hub, is the barrier of the cloud side (each press is published, with a
    // key name only the barrier uses).
    static const char *kBarrierSn;
    static const char *kBarrierNode;

    static std::string pushTopic(const std::string &deviceName); // P
    static std::string subTopic(const std::string &deviceName);  // S
    static std::string stateFilePath() { return "/home/nv/Vela/config/nv_hwconnectstate.json"; }
    static std::string roomFilePath() { return "/home/nv/Vela/config/nv_hwroomid.json"; }
    static std::string snOf(const std::string &mac);
    // The compact JSON text of a cloud payload (as the gateway publishes it,
    // with its line end).
    static std::string compact(const Json::Value &v);

    explicit PellinGateway(const PellinOptions &options = PellinOptions());
    ~PellinGateway();
    PellinGateway(const PellinGateway &) = delete;
    PellinGateway &operator=(const PellinGateway &) = delete;

    // Starts broker, simulator, watcher and daemon and waits for the hub
    // login; false (with error()) when something did not come up.
    bool start();
    const std::string &error() const { return m_error; }
    // The daemon's log, for failure messages.
    std::string log() const;

    // Waits until the login synchronisation is over: the hub's first
    // new-device list consumed, the gateways and device list asked for and
    // every device-list reply handled; when bound also the cloud link up and
    // everything published so far at the watcher. Then clears the watcher.
    bool settle(int timeoutMs = 20000);

    // Ends the daemon (if it runs) and starts it again in the same root.
    bool restart();

    // The identity the fixture expects the daemon to use (set when it starts
    // bound and by a binding made through bind()).
    const std::string &clientId() const { return m_clientId; }
    const std::string &deviceName() const { return m_deviceName; }
    std::string P() const { return pushTopic(m_deviceName); }
    std::string S() const { return subTopic(m_deviceName); }
    std::string gwId() const;

    // The bind client against the daemon's bind listener.
    ToolRun bind(const std::string &clientId, const std::string &deviceName, const std::string &gwId = std::string());
    ToolRun bindRaw(const std::string &text);
    ToolRun bindTool(const std::vector<std::string> &args, int timeoutMs = 20000);
    // Takes the identity of a binding the test expects to have succeeded.
    void useIdentity(const std::string &clientId, const std::string &deviceName);

    // Cloud side: publishes on S + suffix ("/commands", "/publishstate").
    int publish(const std::string &suffix, const std::string &payload);
    int command(const std::string &payload) { return publish("/commands", payload); }
    // Messages the gateway published (topics under the out/ namespace),
    // without barrier messages and periodic heartbeats.
    std::vector<MqttMessage> published() const;
    // "<topic relative to P> <payload>" for each message.
    std::vector<std::string> lines(const std::vector<MqttMessage> &msgs) const;
    std::vector<std::string> publishedLines() const { return lines(published()); }
    // Messages on P + suffix, waited for.
    std::vector<MqttMessage> waitOn(const std::string &suffix, size_t count, int timeoutMs = 10000) const;

    // Barriers. hubBarrier: every hub message sent before it has been
    // handled. cloudBarrier: also everything those made the daemon publish
    // is at the watcher (bound only). commandBarrier: every command
    // published before it has been handled, its hub requests are recorded
    // by the simulator and its publications are at the watcher.
    bool hubBarrier(int timeoutMs = 10000);
    bool cloudBarrier(int timeoutMs = 10000);
    // Without the cloud part when the sample home's barrier device is gone.
    bool commandBarrier(bool cloudToo = true, int timeoutMs = 10000);

    // Waits until the daemon has received `count` hub messages of the opcode
    // since it started (its dispatch line).
    bool waitReceived(const std::string &opcode, int count, int timeoutMs = 10000) const;

    // Hub requests recorded after sequence number `after`.
    std::vector<Json::Value> requestsAfter(int after, const std::string &opcode = std::string());
    int lastSeq();
    // The first request of the opcode after `after` (arriving within the
    // time-out); null on time-out.
    Json::Value waitRequest(const std::string &opcode, int after, int timeoutMs = 10000);
    // The argument of a recorded request, parsed (requests carry it as JSON
    // text).
    static Json::Value argOf(const Json::Value &request);

    // Leveled log lines from byte offset `from` on, each as "<level tag><text
    // after the prefix>", e.g. "WARNING init mqtt sdk failed ".
    std::vector<std::string> logLines(size_t from = 0) const;
    int countLines(const std::string &line, size_t from = 0) const;
    bool waitForLine(const std::string &line, int timeoutMs, size_t from = 0) const;
    // Whether some line of the level (e.g. "WARNING ") contains text.
    bool hasLineWith(const std::string &level, const std::string &text, size_t from = 0) const;
    size_t logSize() const { return daemon->stderrSize(); }

    // The daemon's own clock (seconds) at each write of a hub request of the
    // opcode, from its log.
    std::vector<double> hubWriteTimes(const std::string &opcode) const;

    // The broker log's connection line for a client id ("" when none).
    std::string brokerConnectLine(const std::string &clientId) const;
    bool waitForBrokerConnect(const std::string &clientId, int timeoutMs = 10000) const;
    // Connection lines of clients other than the watcher.
    std::vector<std::string> gatewayConnectLines() const;

    // The saved connection state, parsed (null when missing or malformed).
    Json::Value savedState() const;

    PgDatabase db;
    TempRoot root;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<HubSim> hub;
    std::unique_ptr<MqttWatcher> cloud;
    std::unique_ptr<AnnouncementListener> announcements;
    std::unique_ptr<Daemon> daemon;
    int bindPort = 0;
    int announcePort = 0;

private:
    bool fail(const std::string &what);

    PellinOptions m_options;
    std::string m_clientId;
    std::string m_deviceName;
    std::string m_error;
    std::string m_watcherId;
    // The last hub request recorded before the daemon was (re)started.
    int m_startSeq = 0;
};

#endif
