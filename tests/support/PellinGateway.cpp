/*
 * Runs the daemon between a hub simulator and a real broker, and lets a test drive both sides and
 * read back what the daemon did. start() brings up the peers, writes the state and configuration
 * files and launches the daemon through restart(); settle() then waits for the login traffic to
 * end and empties the watcher. Later checks draw on three sources: the watcher's messages, the
 * simulator's numbered requests and the daemon's log text. The barriers send a uniquely numbered
 * marker through the daemon and wait for it to come out, which shows that earlier work is done.
 */
#include "PellinGateway.h"
#include "WaitFor.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "TestTime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

const char *kBindClient = SOREL_SOURCE_DIR "/tools/bindclient/bindclient.py";
// This and kOut are arrays, not pointers, so that sizeof yields the text length plus one;
// published() depends on that for kOut.
const char kTopicRoot[] = "jTprOS236440/";
const char kOut[] = "jTprOS236440/out/";
// The key name of the cloud barrier's presses, and the item it makes.
const char kBarrierKeyName[] = "barrier-";
// This is the start of the item that cloudBarrier() waits for, "switch" followed by
// kBarrierKeyName. published() filters by it, so the two constants must change together.
const char kBarrierKey[] = "\"KeyValue\":\"switchbarrier-";

// Counts matches that do not overlap, as the search resumes behind each one: "aa" is found twice
// in "aaaa". The needle must not be empty, or the position would never advance.
int countOf(const std::string &hay, const std::string &needle, size_t from = 0)
{
    int n = 0;
    for (size_t p = hay.find(needle, from); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        ++n;
    return n;
}

// Closes every descriptor from 3 up in a child, so it holds none of the
// test runner's pipes. Only async-signal-safe calls after fork().
void closeInherited(int keepA, int keepB)
{
    long max = ::sysconf(_SC_OPEN_MAX);
    // sysconf() gives -1 when there is no fixed limit, and a very high limit would make the loop
    // slow, so both cases use 65536.
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keepA && fd != keepB)
            ::close(fd);
}

// Each tag is padded to eight characters, the last one a blank. logLines() compares exactly eight
// and shares that blank with the pid field, so a new tag must keep the width.
const char *const kLevels[] = {"DEBUG   ", "INFO    ", "NOTICE  ", "WARNING ", "ERROR   "};

} // namespace

// ---- AnnouncementListener ---------------------------------------------------

AnnouncementListener::AnnouncementListener()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose one, and getsockname() writes the choice
    // back into the same structure. On failure m_port stays 0 and no thread is started.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

AnnouncementListener::~AnnouncementListener()
{
    // The order matters: the thread polls m_fd, so it has to be joined before the descriptor is
    // closed and its number can be reused.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void AnnouncementListener::run()
{
    // Large enough for the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
    std::vector<char> buf(65536);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The short time-out lets the loop notice m_stop within about 50 ms even when nothing
        // arrives.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
        if (n < 0)
            continue;
        std::lock_guard<std::mutex> g(m_mutex);
        m_datagrams.emplace_back(buf.data(), static_cast<size_t>(n));
        m_cond.notify_all();
    }
}

std::vector<std::string> AnnouncementListener::datagrams() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    // The copy is made under the lock, so the caller can go through it while the thread keeps
    // adding.
    return m_datagrams;
}

size_t AnnouncementListener::count() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_datagrams.size();
}

std::string AnnouncementListener::waitFor(size_t index, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_mutex);
    // The predicate is tested before any waiting, so a datagram that is already here returns at
    // once, and a wake-up for an earlier index goes back to waiting. Index 0 needs one datagram,
    // index 2 needs three.
    m_cond.wait_for(g, std::chrono::milliseconds(scaledMs(timeoutMs)),
                    [&] { return m_datagrams.size() > index; });
    return m_datagrams.size() > index ? m_datagrams[index] : std::string();
}

// ---- runTool ---------------------------------------------------------------

ToolRun runTool(const std::vector<std::string> &argv, int timeoutMs)
{
    ToolRun run;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }
    // Built before the fork, because the child should not allocate memory. The pointers refer to
    // the strings in argv, and execvp() needs the closing null.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Descriptors 0 to 2 are the copies by now, so the pipe originals can go as well; -1
        // matches no descriptor and keeps none.
        closeInherited(-1, -1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
    // Both pipes are polled together. Reading one to its end first could leave the tool blocked on
    // the other once that pipe is full.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        // The time left is taken from one deadline for the whole run, so a tool that keeps writing
        // is still stopped in time.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, left) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // The end of a pipe may be reported as POLLHUP without POLLIN, so that also leads to a
            // read, which then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll() ignores negative descriptors, so the finished pipe stays in the array
                // without waking the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    // The child is collected after a kill too, so no zombie remains.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Tested first, because our own SIGKILL would otherwise be reported as 1009. A tool that dies
    // from SIGTERM by itself gives 1015, and 127 can mean that the program could not be executed.
    if (killed)
        run.status = -1;
    else if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.status = 1000 + WTERMSIG(status);
    return run;
}

// ---- PellinGateway ---------------------------------------------------------

const char *PellinGateway::kCloudUser = "7F1A0B5E2D9C4F6083B1E7A4C5D2F910";
const char *PellinGateway::kCloudPassword = "Hk3$wQ9!mZ2#pV7&rT5*xB8@";
const char *PellinGateway::kWatcherUser = "cloud-watcher";
const char *PellinGateway::kWatcherPassword = "watcher-secret";
const char *PellinGateway::kBarrierSn = "00124B001CA1B207";
const char *PellinGateway::kBarrierNode = "22";

std::string PellinGateway::pushTopic(const std::string &deviceName)
{
    return std::string(kOut) + deviceName;
}

std::string PellinGateway::subTopic(const std::string &deviceName)
{
    return std::string(kTopicRoot) + "in/" + deviceName;
}

std::string PellinGateway::snOf(const std::string &mac)
{
    // Only the colons go and the letter case stays: "00:12:4B" becomes "00124B".
    std::string out;
    for (char c : mac)
        if (c != ':')
            out += c;
    return out;
}

std::string PellinGateway::compact(const Json::Value &v)
{
    return EH::toCompact(v);
}

PellinGateway::PellinGateway(const PellinOptions &options) : m_options(options)
{
    // Without a saved binding both names stay empty, and settle() takes an empty device name to
    // mean that no cloud link is to be expected.
    if (options.bound) {
        m_clientId = options.clientId;
        m_deviceName = options.deviceName;
    }
    m_watcherId = "cloud-watcher-" + std::to_string(::getpid());
}

PellinGateway::~PellinGateway()
{
    // The daemon is stopped while the broker, the simulator and the root directory still exist.
    if (daemon)
        daemon->kill();
}

std::string PellinGateway::gwId() const
{
    return EH_ToolKit::GetMacNoSpace();
}

bool PellinGateway::fail(const std::string &what)
{
    // Returns false so that callers can write "return fail(...)". The log is added only once there
    // is a daemon to take it from.
    m_error = what + (daemon ? "\n" + log() : std::string());
    return false;
}

std::string PellinGateway::log() const
{
    return "--- daemon log ---\n" + (daemon ? daemon->stderrText() : std::string("(not started)"));
}

bool PellinGateway::start()
{
    Broker::Options bo;
    // With anonymous access off, both the gateway and the watcher have to present one of the
    // accounts below.
    bo.anonymous = false;
    bo.users.push_back({kCloudUser, kCloudPassword});
    bo.users.push_back({kWatcherUser, kWatcherPassword});
    broker.reset(new Broker(bo));
    if (!broker->running())
        return fail("broker did not start: " + broker->logText());

    HubSimOptions ho = m_options.hub;
    // Set on a copy of the options, so the simulator fills the same database that the daemon is
    // pointed at further down.
    ho.pgConninfo = db.adminConnectionString();
    hub.reset(new HubSim(ho));
    if (!hub->started())
        return fail("hub simulator did not start: " + hub->error());

    MqttWatcher::Options wo;
    wo.username = kWatcherUser;
    wo.password = kWatcherPassword;
    wo.clientId = m_watcherId;
    // The watcher subscribes before the daemon is launched, so it cannot miss the first
    // publications.
    cloud.reset(new MqttWatcher(broker->url(), std::string(kTopicRoot) + "#", wo));
    if (!cloud->connected())
        return fail("watcher could not connect");

    if (m_options.listenAnnouncements) {
        announcements.reset(new AnnouncementListener());
        announcePort = announcements->port();
        if (announcePort <= 0)
            return fail("no UDP port for the announcements");
    } else {
        announcePort = freeLoopbackPort(true);
    }
    bindPort = freeLoopbackPort();

    root.writeCcuId(m_options.ccuId);
    Json::Value state(Json::objectValue);
    state["result"] = m_options.bound ? "1" : "0";
    state["client_id"] = m_options.bound ? m_options.clientId : "";
    state["device_name"] = m_options.bound ? m_options.deviceName : "";
    // Written for an unbound start too, with "0" and empty names, so the daemon finds a state file
    // in either case.
    root.write(stateFilePath(), EH::toStyled(state));
    if (m_options.writeRoomFile)
        root.write(roomFilePath(), m_options.roomFile);

    Json::Value cfg(Json::objectValue);
    cfg["syslog_to_stderr"] = true;
    cfg["hub_port"] = hub->hubPort();
    cfg["broker_addr"] = broker->url();
    cfg["db_host"] = db.host();
    cfg["db_port"] = db.port();
    cfg["db_name"] = db.dbname();
    cfg["db_user"] = PgDatabase::user();
    cfg["db_password"] = PgDatabase::password();
    cfg["announce_address"] = "127.0.0.1";
    cfg["announce_port"] = announcePort;
    cfg["bind_port"] = bindPort;
    cfg["reachability_address"] = "127.0.0.1";
    cfg["alt_heartbeat_interval"] = m_options.heartbeatSeconds;
    cfg["alt_unbind_grace"] = m_options.unbindGraceSeconds;
    // Nothing may leave the host, whatever a test does.
    cfg["debug_tcp_broker"] = broker->url();
    cfg["debug_ssl_broker"] = "ssl://127.0.0.1:" + std::to_string(freeLoopbackPort());
    cfg["http_diag_url"] = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    // The test's own settings come last and replace the values above. Members such as bindPort do
    // not follow them, and bindTool() uses the member.
    for (const std::string &key : m_options.settings.getMemberNames())
        cfg[key] = m_options.settings[key];
    root.writeConfig(cfg);

    return restart();
}

bool PellinGateway::restart()
{
    if (daemon)
        daemon->kill();
    // Read after the old daemon is gone and before the new one starts: with two logins so far, the
    // wait below is for the third. m_startSeq marks the same point in the requests, so settle()
    // ignores those of the previous run.
    int logins = hub->home()["logins"].asInt();
    m_startSeq = lastSeq();
    cloud->clear();
    daemon.reset(new Daemon("SorelPellin", root.path()));
    daemon->start({}, m_options.env);
    if (!hub->waitForLogin(15000, logins + 1))
        return fail("no hub login");
    return true;
}

bool PellinGateway::settle(int timeoutMs)
{
    // The login's synchronisation request, then the hub's first new-device
    // list (the simulator leaves sending it to the test): only with both
    // does the daemon ask for the gateways and the devices' online states.
    Json::Value sync = waitRequest("SYNC_INFO", m_startSeq, timeoutMs);
    if (sync.isNull())
        return fail("no SYNC_INFO request");
    // Only a GET_CCU_INFO request recorded after this SYNC_INFO counts as the end of the
    // synchronisation.
    int syncSeq = sync["seq"].asInt();
    Json::Value arg(Json::objectValue);
    arg["new_devices"] = Json::Value(Json::arrayValue);
    arg["new_central_ac_gws"] = Json::Value(Json::arrayValue);
    arg["new_central_ac_indoorunits"] = Json::Value(Json::arrayValue);
    if (!hub->push("NEW_DEVICES", "*", arg)["ok"].asBool())
        return fail("NEW_DEVICES push failed");
    if (waitRequest("GET_CCU_INFO", syncSeq, timeoutMs).isNull())
        return fail("the login synchronisation did not finish (no GET_CCU_INFO)");

    const bool bound = !m_deviceName.empty();
    if (bound) {
        const std::string topic = P() + "/heartbeat";
        // The missing line end tells this first announcement from the periodic heartbeat on the
        // same topic, whose payload ends in "\n" (see published()).
        auto announced = [&](const MqttMessage &m) { return m.topic == topic && m.payload.find('\n') == std::string::npos; };
        if (cloud->waitFor(announced, 1, scaledMs(timeoutMs)).empty())
            return fail("no cloud announcement on " + topic);
    }

    auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
    const std::string query = "\"opcode\":\"GET_ZIGBEE_DEVS_HW_INFO\"";
    for (;;) {
        // The barrier makes the daemon work through the replies already on their way before its
        // log is counted.
        if (!hubBarrier(timeoutMs))
            return fail("hub barrier failed");
        const std::string text = daemon->stderrText();
        int sent = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find("sendMsgToServer:") != std::string::npos && line.find(query) != std::string::npos)
                ++sent;
        const int got = countOf(text, "   opcode:GET_ZIGBEE_DEVS_HW_INFO.\n");
        bool cloudQueried = true;
        if (bound) {
            // The query of the first cloud connection, sent right after the
            // subscription (or dropped, the hub link not working yet).
            size_t up = text.find("sub topic Many success,ready to work.");
            cloudQueried = up != std::string::npos &&
                           (text.find(query, up) != std::string::npos || text.find("NOT in WORKING", up) != std::string::npos);
        }
        // At least one query is required, since 0 sent and 0 received would pass before the first
        // one goes out. With 2 sent and 1 received the loop goes round again.
        if (sent >= 1 && sent == got && cloudQueried)
            break;
        if (Clock::now() > deadline)
            return fail("device-list queries not all answered");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (bound && !cloudBarrier(timeoutMs))
        return fail("cloud barrier failed");
    // The login's publications are dropped, so a test sees only what it causes afterwards.
    cloud->clear();
    return true;
}

ToolRun PellinGateway::bindTool(const std::vector<std::string> &args, int timeoutMs)
{
    // The fixed arguments name the daemon's listener; the caller's follow them.
    std::vector<std::string> argv = {"python3", kBindClient, "--host", "127.0.0.1", "--port", std::to_string(bindPort)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, timeoutMs);
}

ToolRun PellinGateway::bind(const std::string &clientId, const std::string &deviceName, const std::string &gwId)
{
    // An empty gwId stands for the gateway's own id; a test passes another one to try a mismatch.
    // The fixture's identity is not changed here, so useIdentity() has to be called before P() and
    // S() refer to the new binding.
    return bindTool({"--gw-id", gwId.empty() ? this->gwId() : gwId, "--client-id", clientId, "--device-name",
                     deviceName, "--timeout", "10"});
}

ToolRun PellinGateway::bindRaw(const std::string &text)
{
    return bindTool({"--raw", text, "--timeout", "10"});
}

void PellinGateway::useIdentity(const std::string &clientId, const std::string &deviceName)
{
    m_clientId = clientId;
    m_deviceName = deviceName;
}

int PellinGateway::publish(const std::string &suffix, const std::string &payload)
{
    return cloud->publish(S() + suffix, payload);
}

std::vector<MqttMessage> PellinGateway::published() const
{
    std::vector<MqttMessage> out;
    const std::string barrierTopic = P() + "/devicestatechange";
    const std::string heartbeatTopic = P() + "/heartbeat";
    const std::string heartbeat = "{\"gw_id\":\"" + gwId() + "\"}\n";
    for (const MqttMessage &m : cloud->messages()) {
        // The watcher is subscribed to the whole root and so also receives the test's own commands
        // under "in/". The minus one leaves out the terminating NUL.
        if (m.topic.compare(0, sizeof kOut - 1, kOut) != 0)
            continue;
        // Only the exact heartbeat text with its line end is dropped; the announcement without it
        // is kept.
        if (m.topic == heartbeatTopic && m.payload == heartbeat)
            continue;
        // Other key presses share this topic and are kept; only keys with the barrier's prefix are
        // dropped.
        if (m.topic == barrierTopic && m.payload.find(kBarrierKey) != std::string::npos)
            continue;
        out.push_back(m);
    }
    return out;
}

std::vector<std::string> PellinGateway::lines(const std::vector<MqttMessage> &msgs) const
{
    std::vector<std::string> out;
    const std::string p = P();
    for (const MqttMessage &m : msgs) {
        std::string topic = m.topic;
        // For the device "gw-north", "jTprOS236440/out/gw-north/heartbeat" becomes "/heartbeat". A
        // topic outside P is listed in full.
        if (!p.empty() && topic.compare(0, p.size(), p) == 0)
            topic = topic.substr(p.size());
        out.push_back(topic + " " + m.payload);
    }
    return out;
}

std::vector<MqttMessage> PellinGateway::waitOn(const std::string &suffix, size_t count, int timeoutMs) const
{
    // Looks at the watcher's unfiltered messages, so heartbeats and barrier presses count here,
    // unlike in published().
    return cloud->waitFor(P() + suffix, count, scaledMs(timeoutMs));
}

bool PellinGateway::hubBarrier(int timeoutMs)
{
    // Shared by all fixtures in the process, so no marker is used twice.
    static std::atomic<int> counter(0);
    const std::string opcode = "PELLIN_BARRIER_" + std::to_string(++counter);
    // Taken before the push; afterwards the daemon might already have logged the marker, and the
    // wait would start behind it.
    size_t from = daemon->stderrSize();
    if (!hub->push(opcode, "*", Json::Value("*"))["ok"].asBool())
        return false;
    // The full stop and line end keep PELLIN_BARRIER_1 from matching the line of
    // PELLIN_BARRIER_12.
    return daemon->waitForLog("   opcode:" + opcode + ".\n", timeoutMs, from);
}

bool PellinGateway::cloudBarrier(int timeoutMs)
{
    // The daemon publishes the key press after everything that earlier hub
    // messages made it publish, on the same connection.
    static std::atomic<int> counter(0);
    const std::string key = std::string(kBarrierKeyName) + std::to_string(++counter);
    const std::string topic = P() + "/devicestatechange";
    // The closing quote serves the same purpose: "switchbarrier-1" does not match
    // "switchbarrier-12". This is the compact form of the payload; the log has blanks around the
    // colon, hence the other pattern at the end.
    const std::string item = "\"KeyValue\":\"switch" + key + "\"";
    auto match = [&](const MqttMessage &m) { return m.topic == topic && m.payload.find(item) != std::string::npos; };
    size_t logFrom = daemon->stderrSize();
    if (!hub->push("SHORTCUT_PANEL_ACTIVE", kBarrierNode, Json::Value(key))["ok"].asBool())
        return false;
    if (cloud->waitFor(match, 1, scaledMs(timeoutMs)).empty())
        return false;
    // The log is written by a thread of its own, in order: once the line of
    // the barrier's publish is there, so is every line logged before it.
    return daemon->waitForLog("\"KeyValue\" : \"switch" + key + "\"", scaledMs(timeoutMs), logFrom);
}

bool PellinGateway::commandBarrier(bool cloudToo, int timeoutMs)
{
    // Commands are handled one after the other in arrival order: once the
    // network-closing request of this one is at the hub, every earlier
    // command was handled and its hub requests went out before it on the
    // same connection.
    int seq = lastSeq();
    // A result other than 0 means the command was not published, so there is nothing to wait for.
    if (command("{\"method\":\"disable_join_gw\"}") != 0)
        return false;
    if (waitRequest("CLOSE_NET_CHANNEL", seq, timeoutMs).isNull())
        return false;
    return !cloudToo || cloudBarrier(timeoutMs);
}

bool PellinGateway::waitReceived(const std::string &opcode, int count, int timeoutMs) const
{
    const std::string needle = "   opcode:" + opcode + ".\n";
    // Counts over the daemon's whole log, so count is a total since its start and not a number of
    // further messages. More than count also passes.
    return ::waitFor([&] { return countOf(daemon->stderrText(), needle) >= count; }, scaledMs(timeoutMs), 20);
}

std::vector<Json::Value> PellinGateway::requestsAfter(int after, const std::string &opcode)
{
    std::vector<Json::Value> out;
    // Strictly greater, so a value from lastSeq() leaves out everything recorded up to that call.
    for (const Json::Value &r : hub->requests(opcode))
        if (r["seq"].asInt() > after)
            out.push_back(r);
    return out;
}

int PellinGateway::lastSeq()
{
    Json::Value all = hub->requests();
    // The last entry is taken as the newest; 0 stands for no requests yet.
    return all.empty() ? 0 : all[all.size() - 1]["seq"].asInt();
}

Json::Value PellinGateway::waitRequest(const std::string &opcode, int after, int timeoutMs)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "wait_request";
    c["opcode"] = opcode;
    c["after"] = after;
    // The request stays on record, so requestsAfter() and later waits can still find it.
    c["consume"] = false;
    c["timeout_ms"] = scaledMs(timeoutMs);
    // The call itself waits 5 seconds longer than the simulator does, so the simulator's own
    // time-out answer arrives first and turns into a null value.
    return hub->command(c, scaledMs(timeoutMs) + 5000).get("request", Json::Value());
}

Json::Value PellinGateway::argOf(const Json::Value &request)
{
    const Json::Value &arg = request["msg"]["arg"];
    Json::Value parsed;
    // An argument that is not text, or is text but not JSON, is returned as it was recorded.
    if (arg.isString() && EH::parseJson(arg.asString(), parsed))
        return parsed;
    return arg;
}

std::vector<std::string> PellinGateway::logLines(size_t from) const
{
    std::vector<std::string> out;
    std::string text = daemon->stderrText();
    // substr() would throw for an offset beyond the end.
    if (from > text.size())
        return out;
    // A record cut at the logger's record size loses its line end, and the
    // next record follows on the same line: records start where a level tag
    // and the daemon's pid do, at a line start or after a cut record.
    const std::string pid = " " + std::to_string(daemon->pid()) + " ";
    auto recordAt = [&](const std::string &line, size_t at) -> const char * {
        // The tag's last blank is also the blank before the pid, hence at + 7. The tag has to be
        // compared first: a match proves that eight characters are there, so at + 7 lies inside
        // the line.
        for (const char *level : kLevels)
            if (line.compare(at, 8, level) == 0 && line.compare(at + 7, pid.size(), pid) == 0)
                return level;
        return nullptr;
    };
    std::istringstream in(text.substr(from));
    for (std::string line; std::getline(in, line);) {
        const char *level = nullptr;
        for (const char *l : kLevels)
            if (line.compare(0, 8, l) == 0)
                level = l;
        // A line that does not begin with a tag, such as a further line of a multi-line record, is
        // left out.
        if (!level)
            continue;
        size_t start = 0;
        // Each turn takes one record. The search starts behind its own tag and stops at the next
        // record or at the line's end; in the latter case nextLevel is null and the loop ends.
        while (level) {
            size_t next = start + 8;
            const char *nextLevel = nullptr;
            for (; next < line.size(); ++next)
                if ((nextLevel = recordAt(line, next)) != nullptr)
                    break;
            std::string record = line.substr(start, next - start);
            // The prefix ends at the first "# ". "WARNING 71 72 ... # init mqtt sdk failed " gives
            // "WARNING init mqtt sdk failed ", and a record without the mark is dropped.
            size_t hash = record.find("# ");
            if (hash != std::string::npos)
                out.push_back(level + record.substr(hash + 2));
            start = next;
            level = nextLevel;
        }
    }
    return out;
}

int PellinGateway::countLines(const std::string &line, size_t from) const
{
    int n = 0;
    // The whole text must be equal, with the tag's padding and any blank at the end.
    for (const std::string &l : logLines(from))
        if (l == line)
            ++n;
    return n;
}

bool PellinGateway::waitForLine(const std::string &line, int timeoutMs, size_t from) const
{
    return ::waitFor([&] { return countLines(line, from) > 0; }, scaledMs(timeoutMs), 20);
}

bool PellinGateway::hasLineWith(const std::string &level, const std::string &text, size_t from) const
{
    // The text is looked for behind the level only, so a word in the tag itself cannot match.
    for (const std::string &l : logLines(from))
        if (l.compare(0, level.size(), level) == 0 && l.find(text, level.size()) != std::string::npos)
            return true;
    return false;
}

std::vector<double> PellinGateway::hubWriteTimes(const std::string &opcode) const
{
    std::vector<double> out;
    const std::string needle = "\"opcode\":\"" + opcode + "\"";
    std::istringstream in(daemon->stderrText());
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 8, "INFO    ") != 0 || line.find("# sendMsgToServer:") == std::string::npos ||
            line.find(needle) == std::string::npos)
            continue;
        // "INFO    <pid> <tid> <yyyy-mm-dd> <hh:mm:ss.micro> ..."
        int pid, tid, y, mo, d, h, mi;
        double sec;
        // All eight fields must be read; a line whose prefix was damaged is skipped and yields no
        // false time.
        if (std::sscanf(line.c_str() + 8, "%d %d %d-%d-%d %d:%d:%lf", &pid, &tid, &y, &mo, &d, &h, &mi, &sec) != 8)
            continue;
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        // timegm() reads the stamp as UTC whatever zone the daemon logs in, so use the values for
        // the time between writes. The fraction is added with sec, as tm holds whole seconds only:
        // 12:30:05.25 adds 5.25 to 12:30:00.
        out.push_back(static_cast<double>(::timegm(&tm)) + sec);
    }
    return out;
}

std::string PellinGateway::brokerConnectLine(const std::string &clientId) const
{
    std::istringstream in(broker->logText());
    for (std::string line; std::getline(in, line);)
        if (line.find("New client connected") != std::string::npos &&
            line.find(" as " + clientId + " (") != std::string::npos)
            return line;
    return std::string();
}

bool PellinGateway::waitForBrokerConnect(const std::string &clientId, int timeoutMs) const
{
    // Returns at once when the id has connected at any time since the broker started.
    return ::waitFor([&] { return !brokerConnectLine(clientId).empty(); }, scaledMs(timeoutMs), 20);
}

std::vector<std::string> PellinGateway::gatewayConnectLines() const
{
    std::vector<std::string> out;
    std::istringstream in(broker->logText());
    for (std::string line; std::getline(in, line);)
        if (line.find("New client connected") != std::string::npos &&
            line.find(" as " + m_watcherId + " (") == std::string::npos)
            out.push_back(line);
    return out;
}

Json::Value PellinGateway::savedState() const
{
    Json::Value v;
    // The file is read anew on each call, so the result is what the daemon has saved by now.
    if (!root.exists(stateFilePath()) || !EH::parseJson(root.read(stateFilePath()), v))
        return Json::Value();
    return v;
}
