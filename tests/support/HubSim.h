// The hub simulator (tools/hubsim/hubsim.py) as a child process of a test.
//
// Start it with a home file and options, point the gateway at hubPort(), and
// drive it through the control port: make devices join, push messages, cut
// the link, and look at every frame the gateway sent. The child's standard
// input is /dev/null and its standard output and error go to a log file in a
// private temporary folder, so no pipe of the test runner is inherited. The
// destructor stops the child (SIGTERM, then SIGKILL) and removes the folder,
// unless the test failed: then the folder is kept and its path printed.
//
// Commands and their replies are described in tools/hubsim/README.md; every
// call returns the reply as parsed JSON ("ok" true or false, "error" text).
// A reply that cannot be had (child gone, time-out) is {"ok": false, ...}.
#ifndef SOREL_TEST_HUBSIM_H
#define SOREL_TEST_HUBSIM_H

#include <json/json.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

struct HubSimOptions {
    // Home file; empty means tools/hubsim/sample_home.json.
    std::string homeFile;
    // Local account the simulator accepts; empty means its default.
    std::string username;
    std::string password;
    // Access key checked for LOGIN_ACCESSKEY; empty means any is accepted.
    std::string accessKey;
    // Hub port; 0 lets the simulator pick a free one.
    int hubPort = 0;
    // libpq connection string: mirror the home into the hub's tables.
    std::string pgConninfo;
    // Start with the Zigbee network open.
    bool netOpen = false;
    // Further command-line arguments, passed as they are.
    std::vector<std::string> extraArgs;
    // How long to wait for the ready line.
    int startTimeoutMs = 15000;
};

class HubSim {
public:
    explicit HubSim(const HubSimOptions &options = HubSimOptions());
    ~HubSim();
    HubSim(const HubSim &) = delete;
    HubSim &operator=(const HubSim &) = delete;

    // False when the simulator did not come up; error() says why.
    bool started() const { return m_hubPort > 0; }
    const std::string &error() const { return m_error; }
    int hubPort() const { return m_hubPort; }
    int controlPort() const { return m_controlPort; }
    // The child's log (its standard output and error) and the whole folder.
    const std::string &logPath() const { return m_logPath; }
    const std::string &tempDir() const { return m_dir; }
    std::string logText() const;
    // True while the child process runs.
    bool running();

    // One control command; waits up to timeoutMs for the reply line.
    Json::Value command(const Json::Value &cmd, int timeoutMs = 10000);

    // Joins a device of the home's joinable list, by mac. With force the
    // device joins although the network is closed.
    Json::Value join(const std::string &mac, bool force = false);
    // Joins with any of the join command's members (see README).
    Json::Value join(const Json::Value &options);
    // Sends one message; status is left out when empty.
    Json::Value push(const std::string &opcode, const std::string &nodeid, const Json::Value &arg,
                     const std::string &status = std::string());
    // SYNC_INFO_PUSH with the home's current content.
    Json::Value syncPush();
    // The hub deletes a device: DEL_DEV with its mac.
    Json::Value hubDelete(const std::string &mac);
    // Closes the gateway's connection(s).
    Json::Value closeConnection();
    // The next login is refused (the connection is closed after it with close).
    Json::Value refuseNextLogin(bool close = false);
    // Writes the bytes as they are on the gateway's connection.
    Json::Value sendRaw(const std::string &bytes);
    // Changes a device's online status and pushes ZIGBEE_DEV_HW_INFO_PUSH.
    Json::Value setOnline(const std::string &mac, int onlineStatus, bool push = true);

    // Every frame received so far (optionally only one opcode), oldest first;
    // each has "seq", "t" (receive time in ms), "raw", "opcode", "nodeid",
    // "msg" (the parsed object or null).
    Json::Value requests(const std::string &opcode = std::string());
    // The first request with this opcode not returned by an earlier wait
    // (already received or arriving within timeoutMs); null on time-out.
    Json::Value waitForRequest(const std::string &opcode, int timeoutMs = 5000);
    // Forgets the requests received so far.
    void clearRequests();
    // Waits until a gateway is logged in (login number `count` since start).
    bool waitForLogin(int timeoutMs = 10000, int count = 1);
    // The home as the simulator holds it now (rooms, "net_open", "setups",
    // devices, ...): the "home" member of the reply.
    Json::Value home();

private:
    bool start(const HubSimOptions &options);
    void stop();
    bool connectControl();
    void disconnectControl();

    std::string m_dir;
    std::string m_logPath;
    std::string m_readyPath;
    std::string m_error;
    pid_t m_pid = -1;
    int m_hubPort = 0;
    int m_controlPort = 0;
    int m_controlFd = -1;
    std::string m_pending;  // control bytes after the last full line
    std::mutex m_mutex;     // one command at a time
};

#endif
