// End-to-end benchmark of the real path: a hub frame in, a cloud message out.
//
// Runs the real SorelMarlo (logging as shipped: level D, standard error and
// the system log) in a temporary root, between a fast hub played by this
// program and a fresh mosquitto on loopback, and compares it in the same run
// with a bare Paho publisher (sorel_bare_publisher) sending the same payloads
// to its own fresh mosquitto. Only ratios and differences within one run mean
// anything: each ratio is printed with the ceiling it is taken against (the
// bare publisher as shipped, the faster of its two variants, or, with a
// system-log daemon, the floor its datagrams set), and the goals last, met
// or not. The program measures and prints, it asserts nothing.
//
//   sorel_e2e_bench [--burst N] [--rounds N] [--p3-count-1k N] [--p3-count-10k N]
//                   [--p5-sizes 1000,2000,5000,7000,20000] [--devices N]
//                   [--phases idle,daemon,syslog,bare,p5] [--smaps-rows N]
//                   [--daemon-wrapper "heaptrack -o /tmp/x"] [--hold-seconds S]
//                   [--datagrams N] [--dump-latencies PREFIX] [--keep] [--verbose]
//
// Every process it starts is ended before it returns (also on SIGINT/SIGTERM).
#include "BenchTime.h"
#include "HostKit.h"

#include <json/json.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <MQTTAsync.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef SOREL_MARLO_PATH
// Used when the build gives no path. It contains a slash, so execvpe takes it relative to the
// current directory and does not search PATH: a run that relies on it has to start in the build's
// top folder. The bare publisher's path below works the same way.
#define SOREL_MARLO_PATH "src/SorelMarlo"
#endif
#ifndef SOREL_BARE_PUBLISHER_PATH
#define SOREL_BARE_PUBLISHER_PATH "bench/sorel_bare_publisher"
#endif

namespace {

// This id goes into the daemon's /etc/nv_ccuid and is the last part of the topic base in both
// DaemonRig and BareBench. Subscriber cuts that base off each topic before it compares the rest,
// so the id file and the two bases have to change together.
const char kCcuId[] = "0123";
const char kMosquitto[] = "/usr/sbin/mosquitto";

// ------------------------------------------------------------------ basics

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Set by --keep. It makes removeTree return without doing anything, so the roots, broker folders
// and logs of every phase stay after the run.
bool g_keep = false;

// Ends the whole program when no folder can be made, so callers use the result without a check.
// std::exit still runs killAllChildren once main has registered it, so children started earlier
// are ended too.
std::string tempDirOrExit(const std::string &prefix)
{
    std::string dir = makeTempDir(prefix);
    if (dir.empty()) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return dir;
}

// Removes a temporary folder (through spawn, like every child).
void removeTree(const std::string &path);

// ------------------------------------------------------------- children

std::mutex g_childMutex;
// Process ids from spawn that have not been reaped yet. stopChild, waitChild and killAllChildren
// take an id out once its process is waited for, because the kernel may then give the same number
// to an unrelated process, which a later kill would hit.
std::set<pid_t> g_children;

// A child gets standard input, output and error and nothing else: the
// bench's own sockets (the hub it plays, its subscribers, other children's
// pipes) must not reach the daemon, the broker or the bare publisher, where
// they would be taken for their own or keep a peer's connection open.
void closeDescriptorsFrom(int first, long openMax)
{
    // Only async-signal-safe calls: this runs between fork and exec.
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0)
        return;
    // Reached when the kernel or a sandbox refuses close_range. Numbers that are not open only
    // make close fail, which does no harm, so the loop needs no list of what is open; reading one
    // from /proc would allocate memory, which is not allowed here.
    for (long fd = first; fd < openMax; ++fd)
        ::close(static_cast<int>(fd));
}

// The environment of a child: ours, with `env`'s NAME=value entries in
// place of ours of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string> &env)
{
    std::vector<std::string> all;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        // The comparison includes the '=' so that only whole names match. For the entry
        // SOREL_ROOT=/a the name is the 10 characters before '=', and the first 11 of each
        // override are compared with "SOREL_ROOT=". An override SOREL_ROOT2=/b therefore does not
        // displace it.
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &o : env)
            replaced = replaced || o.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            all.push_back(entry);
    }
    // The overrides go in once each, after our own entries of the same names were left out above,
    // so that the child does not find two values for one name and pick the first.
    all.insert(all.end(), env.begin(), env.end());
    return all;
}

// Starts a program in a process group of its own, with input from /dev/null and output and errors
// written to the two files, which are emptied first. Returns its pid, or -1 when the fork fails. A
// program that cannot be executed still yields a pid; it shows up later as exit code 127.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &outPath,
            const std::string &errPath)
{
    // Everything the child needs is made before the fork: in a threaded
    // program only async-signal-safe calls may come between fork and exec.
    std::vector<char *> args;
    // The pointers refer to the strings in argv, so no copies are made, and argv must not change
    // before the fork. The cast is needed because execvpe takes non-const pointers although it
    // does not write through them.
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Kept in a named local because envp holds pointers into these strings. A temporary would be
    // gone before the child uses them.
    const std::vector<std::string> envText = childEnvironment(env);
    std::vector<char *> envp;
    for (const auto &e : envText)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // sysconf returns -1 when there is no fixed limit, and the maximum then gives 1024. It is
    // asked here rather than in the child to keep the code after the fork to plain system calls.
    const long openMax = std::max(1024L, ::sysconf(_SC_OPEN_MAX));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Runs after the three dup2 calls: by then the files are reachable as 0, 1 and 2, and the
        // descriptors they were first opened on are closed here along with everything inherited.
        closeDescriptorsFrom(3, openMax);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // The group is set in the parent as well as in the child, so it exists whichever of the two
    // runs first, and a kill(-pid) soon after spawn finds it. If the child has already passed its
    // exec the call here fails, which does not matter since the child has then done it itself.
    if (pid > 0) {
        ::setpgid(pid, pid);
        std::lock_guard<std::mutex> lock(g_childMutex);
        g_children.insert(pid);
    }
    return pid;
}

// The descriptors of a process beyond 0-2, each as "N -> target".
std::vector<std::string> descriptorsBeyondStdio(pid_t pid)
{
    std::vector<std::string> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = std::atoi(e->d_name);
        // When we list our own descriptors, the one opendir has just opened is among them and
        // would be counted as a leak, so it is left out. For another process that descriptor is
        // not in its table and the check does not apply.
        if (fd < 3 || (pid == ::getpid() && fd == ::dirfd(d)))
            continue;
        char target[256] = {0};
        // readlink does not end the text with a null, so the returned length is used to build the
        // string. A descriptor closed since the directory was read gives an error and is listed
        // with "?" as its target.
        ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
        found.push_back(std::string(e->d_name) + " -> " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"));
    }
    ::closedir(d);
    return found;
}

// How many of our own descriptors an exec would pass on by itself (no
// close-on-exec flag): what the children's closing has to catch.
int inheritableDescriptors()
{
    int count = 0;
    for (const std::string &entry : descriptorsBeyondStdio(::getpid())) {
        // Each entry looks like "7 -> socket:[...]", and atoi stops at the space, which leaves the
        // number 7. fcntl returns a negative value for a descriptor that was closed in the
        // meantime, and that one is not counted.
        int flags = ::fcntl(std::atoi(entry.c_str()), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ++count;
    }
    return count;
}

// Ends a child (SIGTERM, then SIGKILL to its process group) and reaps it.
// Returns its wait status, or -1.
int stopChild(pid_t pid, int graceMs = 3000)
{
    // This guard matters for a failed spawn, which leaves -1: kill(-1, SIGTERM) would signal every
    // process this user may signal, and kill(0, ...) our own process group.
    if (pid <= 0)
        return -1;
    int status = 0;
    ::kill(pid, SIGTERM);
    int64_t deadline = nowNs() + static_cast<int64_t>(graceMs) * 1000000;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Any waitpid error other than an interruption also ends the wait, for instance when the
        // child has already been reaped elsewhere. The status returned is then the initial 0.
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (nowNs() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        sleepMs(5);
    }
    // A wrapper (heaptrack) may leave members of its group behind.
    ::kill(-pid, SIGKILL);
    // Taken off the list only after the last signal to its group, so that an exit of the program
    // before this point still finds the child in g_children.
    std::lock_guard<std::mutex> lock(g_childMutex);
    g_children.erase(pid);
    return status;
}

// Returns the exit code of a child that ended by itself: 0 to 255, with 127 for a program that
// could not be started. A child that was killed by a signal, or that was still running after
// timeoutMs and was stopped here, gives -1.
int waitChild(pid_t pid, int timeoutMs)
{
    int status = 0;
    int64_t deadline = nowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            std::lock_guard<std::mutex> lock(g_childMutex);
            g_children.erase(pid);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (nowNs() > deadline) {
            // stopChild also reaps the child and takes it out of g_children, so nothing is left to
            // do here. The short grace of 100 ms is enough after a timeout that was already spent
            // waiting.
            stopChild(pid, 100);
            return -1;
        }
        sleepMs(5);
    }
}

void removeTree(const std::string &path)
{
    // Waits for rm to finish, up to a minute, rather than leaving it to run beside the next phase,
    // where its work would disturb the timings. The "--" keeps rm from reading a path as an
    // option.
    if (path.empty() || g_keep)
        return;
    waitChild(spawn({"rm", "-rf", "--", path}, {}, "/dev/null", "/dev/null"), 60000);
}

// Registered with atexit for the exits that skip destructors: std::exit does not unwind the stack,
// so a DaemonRig or Mosquitto that is alive then never stops its process. On a normal return the
// destructors have emptied the set before this runs.
void killAllChildren()
{
    std::lock_guard<std::mutex> lock(g_childMutex);
    for (pid_t pid : g_children) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    g_children.clear();
}

// A process that dies from a signal does not run its atexit functions, so the children are ended
// here. Restoring the default action and raising the signal again lets the program die from that
// same signal, and a calling shell sees an interrupted run instead of an ordinary exit code.
void onSignal(int sig)
{
    // Nothing may outlive an interrupted run.
    for (pid_t pid : g_children) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// ---------------------------------------------------------------- broker

class Mosquitto
{
public:
    // Writes a configuration of its own, starts the broker on a free loopback port and polls that
    // port for up to 5 seconds (500 tries, 10 ms apart), so that the clients constructed next do
    // not meet a refused connection.
    Mosquitto()
    {
        m_dir = tempDirOrExit("sorel-bench-broker-");
        m_port = freeLoopbackPort();
        std::ostringstream c;
        // As root mosquitto would drop to its own user and lose the folder.
        if (::geteuid() == 0)
            c << "user root\n";
        // Debug records (one per PUBLISH) would make the broker the bottleneck
        // of both sides; an unlimited queue keeps it from dropping QoS 0
        // messages to the subscriber, which would read as the publisher's loss;
        // without Nagle on its side the subscriber's hop adds no 40 ms stalls.
        c << "persistence false\n"
          << "log_dest file " << m_dir << "/mosquitto.log\n"
          << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
          << "allow_anonymous true\n"
          << "max_queued_messages 0\n"
          << "set_tcp_nodelay true\n"
          << "listener " << m_port << " 127.0.0.1\n";
        writeFile(m_dir + "/mosquitto.conf", c.str());
        m_pid = spawn({kMosquitto, "-c", m_dir + "/mosquitto.conf"}, {}, "/dev/null", m_dir + "/stderr");
        for (int i = 0; i < 500 && !portAccepts(m_port); ++i)
            sleepMs(10);
    }
    ~Mosquitto()
    {
        // The broker is stopped before its folder goes, since it has its log file open there for
        // as long as it runs.
        stopChild(m_pid);
        removeTree(m_dir);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string log() const { return readFile(m_dir + "/mosquitto.log"); }

private:
    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

// -------------------------------------------------------------- inventory

// Devices of one product (three-gang switch 3024 or one-gang 3022), every
// channel a switch; node ids from 11 on, so node 11 is the first channel.
struct Inventory {
    int devices = 0;
    // Either 3 or 1. product() picks the three-gang model for 3 and the one-gang model for
    // anything else.
    int channels = 3;

    int product() const { return channels == 3 ? 3024 : 3022; }
    int total() const { return devices * channels; }
    // Spells dev + 1 as the last four bytes behind a fixed prefix. Device 0 becomes
    // 00:12:4B:00:00:00:00:01; device 299 is number 300, hexadecimal 12C, and becomes
    // 00:12:4B:00:00:00:01:2C.
    static std::string mac(int dev)
    {
        char b[40];
        unsigned v = static_cast<unsigned>(dev + 1);
        std::snprintf(b, sizeof(b), "00:12:4B:00:%02X:%02X:%02X:%02X", (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                      (v >> 8) & 0xFF, v & 0xFF);
        return b;
    }
    // The same sixteen digits as mac() without the colons, so device 299 is 00124B000000012C.
    // chanOf takes this form apart again and payloadFor searches for it, so the three have to
    // agree on prefix and width.
    static std::string sn(int dev)
    {
        char b[24];
        std::snprintf(b, sizeof(b), "00124B00%08X", static_cast<unsigned>(dev + 1));
        return b;
    }
    int node(int chan) const { return 11 + chan; }
    // Channel index from a cloud message's device id and endpoint; -1 when
    // it is not one of ours.
    int chanOf(const std::string &sn, int ep) const
    {
        if (sn.size() != 16 || sn.compare(0, 8, "00124B00") != 0)
            return -1;
        // Undoes sn() and numbers channels device by device. With three channels,
        // "00124B000000012C" and endpoint 2 give 300 - 1 = 299 for the device and 299 * 3 + 2 - 1
        // = 898 for the channel, which is the hub's node 909.
        long dev = std::strtol(sn.c_str() + 8, nullptr, 16) - 1;
        if (dev < 0 || ep < 1 || ep > channels)
            return -1;
        return static_cast<int>(dev) * channels + ep - 1;
    }

    std::string hwInfoFrame() const
    {
        std::string s = "!{\"nodeid\":\"*\",\"opcode\":\"GET_ZIGBEE_DEVS_HW_INFO\",\"status\":\"success\",\"arg\":[";
        for (int d = 0; d < devices; ++d) {
            if (d)
                s += ',';
            s += "{\"mac\":\"" + mac(d) + "\",\"product_id\":" + std::to_string(product()) +
                 ",\"online_status\":1,\"version\":\"1.2.0\"}";
        }
        s += "]}$";
        return s;
    }
    std::string syncInfoFrame() const
    {
        // Reports every channel as OFF. DaemonRig::start fills its own record of the states on
        // that basis, so another starting value here has to be changed there too, or the first
        // paced reports would repeat a state instead of changing it.
        std::string s = "!{\"nodeid\":\"*\",\"opcode\":\"SYNC_INFO\",\"status\":\"success\",\"arg\":{\"device_status\":[";
        for (int c = 0; c < total(); ++c) {
            if (c)
                s += ',';
            s += "{\"nodeid\":" + std::to_string(node(c)) + ",\"arg\":\"OFF\"}";
        }
        s += "],\"devices\":[";
        for (int c = 0; c < total(); ++c) {
            if (c)
                s += ',';
            // Splits the running channel number into device and endpoint, counted from 0 and from
            // 1. With three channels, c = 4 is device 1, endpoint 2, on node 15; chanOf puts the
            // same two numbers together again.
            int d = c / channels;
            std::string ch = std::to_string(c % channels + 1);
            s += "{\"operate_type\":\"3\",\"nodeid\":\"" + std::to_string(node(c)) + "\",\"mac\":\"" + mac(d) +
                 "\",\"channel\":\"" + ch + "\",\"room_id\":\"1\",\"name\":\"switch " + std::to_string(d) + "/" + ch +
                 "\"}";
        }
        s += "],\"rooms\":[{\"id\":\"1\",\"name\":\"living room\",\"room_icon\":\"a_1\",\"floor_id\":\"1\","
             "\"room_pos\":\"1\"}],\"central_ac_gws\":[],\"central_ac_indoorunits\":[]}}$";
        return s;
    }
    std::string switchFrame(int chan, bool on) const
    {
        return "!{\"nodeid\":\"" + std::to_string(node(chan)) + "\",\"opcode\":\"SWITCH\",\"arg\":\"" +
               (on ? "ON" : "OFF") + "\"}$";
    }
};

// ------------------------------------------------------------- subscriber

struct Arrival {
    // Monotonic nanoseconds from nowNs(), comparable with the send times of this process and with
    // those the bare publisher writes to its file.
    int64_t t;
    // Index into the inventory's channels, or -1 when the payload names no channel of ours. No
    // send carries -1, so latencies() passes over such an arrival, although it still counts as a
    // state change.
    int32_t chan;
};

// Cloud side: subscribed to T/#, it timestamps every state change as it
// arrives (on the library's thread; kept short).
class Subscriber
{
public:
    // Connects, then subscribes, and waits up to 5 seconds for each answer. The library's thread
    // moves m_state from 0 to 1 when connected and to 2 when subscribed, or to -1 on a failure.
    // The constructor returns in any case; ready() tells whether it got to 2.
    Subscriber(const std::string &url, const std::string &base, const Inventory *inv) : m_base(base), m_inv(inv)
    {
        // Room for the arrivals of several runs, so that the callback seldom has to move the whole
        // vector to a larger block. Such a move would hold up the library's thread and the time
        // stamps of the messages behind it.
        m_arrivals.reserve(400000);
        // The process id makes the client id unique on the host. The subscribers of one run share
        // it, which works because each connects to a broker of its own; on a common broker the
        // later one would push the earlier off.
        MQTTAsync_create(&m_client, url.c_str(), ("sorel-bench-sub-" + std::to_string(::getpid())).c_str(),
                         MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        // Has to come before the connect call, as Paho refuses to change callbacks on a connected
        // client. The object's address is handed over as the context, so a Subscriber must stay
        // where it was constructed until its destructor has run.
        MQTTAsync_setCallbacks(m_client, this, nullptr, &Subscriber::onMessage, nullptr);
        MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer;
        o.keepAliveInterval = 60;
        o.cleansession = 1;
        o.context = this;
        o.onSuccess = [](void *ctx, MQTTAsync_successData *) {
            static_cast<Subscriber *>(ctx)->m_state = 1;
        };
        o.onFailure = [](void *ctx, MQTTAsync_failureData *) { static_cast<Subscriber *>(ctx)->m_state = -1; };
        MQTTAsync_connect(m_client, &o);
        for (int i = 0; i < 500 && m_state == 0; ++i)
            sleepMs(10);
        if (m_state != 1)
            return;
        MQTTAsync_responseOptions r = MQTTAsync_responseOptions_initializer;
        r.context = this;
        r.onSuccess = [](void *ctx, MQTTAsync_successData *) { static_cast<Subscriber *>(ctx)->m_state = 2; };
        r.onFailure = [](void *ctx, MQTTAsync_failureData *) { static_cast<Subscriber *>(ctx)->m_state = -1; };
        MQTTAsync_subscribe(m_client, (base + "/#").c_str(), 0, &r);
        for (int i = 0; i < 500 && m_state == 1; ++i)
            sleepMs(10);
    }
    ~Subscriber()
    {
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer;
        d.timeout = 500;
        MQTTAsync_disconnect(m_client, &d);
        // MQTTAsync_disconnect only queues the request. The pause gives it time to reach the
        // broker before destroy takes the client down.
        sleepMs(50);
        MQTTAsync_destroy(&m_client);
    }
    bool ready() const { return m_state == 2; }

    size_t stateCount() const { return m_count.load(); }
    std::vector<Arrival> arrivalsFrom(size_t from) const
    {
        // Copies the tail under the lock so that the caller can work on it while messages keep
        // coming in. A run notes stateCount() before its first send and passes that number here,
        // which leaves out the arrivals of earlier runs.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (from >= m_arrivals.size())
            return {};
        return std::vector<Arrival>(m_arrivals.begin() + static_cast<long>(from), m_arrivals.end());
    }
    int64_t lastArrival() const { return m_last.load(); }
    size_t announcements() const { return m_announce.load(); }
    size_t otherMessages() const { return m_other.load(); }
    std::string lastPayload() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPayload;
    }

    // Waits until `count` state changes have arrived in all, or no new one
    // arrived for idleMs. Returns the count.
    size_t waitStates(size_t count, int idleMs, int maxMs = 600000) const
    {
        // Polls every 2 ms. The count is the total since construction, so callers pass their
        // starting count plus what they sent. When messages are lost the wait ends idleMs after
        // the last arrival, and the result is then smaller than asked for; it can also be larger
        // if more arrived than were expected.
        int64_t start = nowNs();
        size_t seen = stateCount();
        int64_t lastChange = nowNs();
        while (seen < count) {
            sleepMs(2);
            size_t n = stateCount();
            if (n != seen) {
                seen = n;
                lastChange = nowNs();
            } else if (nowNs() - lastChange > static_cast<int64_t>(idleMs) * 1000000) {
                break;
            }
            if (nowNs() - start > static_cast<int64_t>(maxMs) * 1000000)
                break;
        }
        return seen;
    }

private:
    static int onMessage(void *ctx, char *topic, int, MQTTAsync_message *msg)
    {
        // Taken before anything else, so that the parsing and the wait for the lock below are not
        // part of the measured latency.
        int64_t t = nowNs();
        Subscriber *self = static_cast<Subscriber *>(ctx);
        // Points past the base when the topic starts with it. Any other topic is compared whole
        // and ends up among the other messages unless it happens to equal one of the two suffixes.
        const char *suffix = topic + (std::strncmp(topic, self->m_base.c_str(), self->m_base.size()) == 0
                                          ? self->m_base.size()
                                          : 0);
        if (std::strcmp(suffix, "/devicestatechange") == 0) {
            std::string payload(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
            int chan = -1;
            size_t p = payload.find("\"dev_id\":\"");
            size_t q = payload.find("\"dev_ep_id\":");
            if (p != std::string::npos && q != std::string::npos) {
                // The 10 is the length of the text "dev_id":" with its three quotes and colon, and
                // the 12 two lines down that of "dev_ep_id": with two quotes and colon. Both
                // change if the search texts do. A payload without spaces after the colons is
                // expected; others leave chan at -1.
                p += 10;
                size_t e = payload.find('"', p);
                int ep = std::atoi(payload.c_str() + q + 12);
                chan = self->m_inv ? self->m_inv->chanOf(payload.substr(p, e - p), ep) : -1;
            }
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_arrivals.push_back({t, chan});
                // Swapping hands the text over without a copy. The previous payload ends up in the
                // local string and is freed after the lock has been released.
                self->m_lastPayload.swap(payload);
            }
            self->m_last = t;
            // Raised last, after the arrival is stored and m_last is set. A thread that sees the
            // new count can therefore rely on arrivalsFrom() holding that arrival and on
            // lastArrival() being at least as recent.
            self->m_count++;
        } else if (std::strcmp(suffix, "/offline") == 0) {
            // The daemon's sign that it has reached the broker. DaemonRig's login gate waits for
            // the first of these before the hub answers the login.
            self->m_announce++;
        } else {
            self->m_other++;
        }
        MQTTAsync_freeMessage(&msg);
        MQTTAsync_free(topic);
        // A return value of 1 tells Paho that the message has been dealt with; it is then ours to
        // free, which the two calls above do. With 0 the library would keep it and deliver it
        // again.
        return 1;
    }

    MQTTAsync m_client = nullptr;
    std::string m_base;
    const Inventory *m_inv;
    std::atomic<int> m_state{0};
    mutable std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
    std::string m_lastPayload;
    // Kept beside the vector so that the polling in waitStates reads an atomic and does not
    // compete for the mutex with the library's thread.
    std::atomic<size_t> m_count{0};
    std::atomic<int64_t> m_last{0};
    std::atomic<size_t> m_announce{0};
    std::atomic<size_t> m_other{0};
};

// -------------------------------------------------------------------- hub

// The hub: one connection, '!' + JSON + '$' frames. It answers the login
// (held until the gate opens, so that the cloud side is up before the
// inventory arrives), the device list, the synchronisation and the gateway
// list, and writes whatever the benchmark asks.
class Hub
{
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back for the
    // daemon's configuration. The two large answers are built here in advance, which keeps their
    // making out of the measured inventory time. The thread starts last because run() uses
    // everything set before it.
    explicit Hub(const Inventory &inv) : m_inv(inv)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_listen, 4);
        m_hwInfo = inv.hwInfoFrame();
        m_syncInfo = inv.syncInfoFrame();
        m_thread = std::thread([this] { run(); });
    }
    ~Hub()
    {
        // The stop flag is set first, then the shutdowns wake the thread from a blocking accept or
        // recv. The descriptors are closed only after the join: closed earlier, their numbers
        // could be given to new files while the thread still uses them.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        int fd = m_fd.exchange(-1);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
        if (fd >= 0)
            ::close(fd);
    }
    int port() const { return m_port; }
    // The function runs on the hub's thread, which reads m_gate without a lock, so it has to be
    // set before the daemon is started. DaemonRig does this in its constructor.
    void setLoginGate(std::function<void()> gate) { m_gate = std::move(gate); }
    size_t syncFrameBytes() const { return m_syncInfo.size(); }
    size_t hwInfoFrameBytes() const { return m_hwInfo.size(); }

    // Time the synchronisation answer's first byte went out (0: not yet).
    int64_t syncWritten() const { return m_syncStart.load(); }
    int64_t syncWriteEnd() const { return m_syncEnd.load(); }
    bool loggedIn() const { return m_loggedIn.load(); }
    std::map<std::string, int> requestCounts() const
    {
        std::lock_guard<std::mutex> lock(m_reqMutex);
        return m_requests;
    }

    // Writes bytes whole (blocking); false when the connection is gone.
    bool write(const char *data, size_t len)
    {
        // Two threads write: the hub's own, with its answers, and the benchmark's, with reports.
        // The lock is held until all bytes of one call are out, so a large synchronisation answer
        // is not broken up by a report when send takes it in pieces.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        int fd = m_fd.load();
        if (fd < 0)
            return false;
        size_t done = 0;
        while (done < len) {
            ssize_t n = ::send(fd, data + done, len - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool write(const std::string &s) { return write(s.data(), s.size()); }
    // After the synchronisation answer, the next frame written (from the
    // reader, before anything else it reads is handled).
    void setAfterSync(std::string frame) { m_afterSync = std::move(frame); }

private:
    void run()
    {
        while (!m_stop) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // The destructor's shutdown makes accept fail, and the flag tells that case from a
                // passing error, after which the loop tries again in 5 ms.
                if (m_stop)
                    return;
                sleepMs(5);
                continue;
            }
            // Reports are small frames written one by one. With Nagle's algorithm a frame could
            // wait for the acknowledgement of the one before, and that wait would be counted as
            // the daemon's latency.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            // serve() returns without closing its socket, so the old connection is closed here,
            // when the next one takes its place, or else in the destructor. The login does not
            // carry over: a daemon that reconnects has to log in again before its requests are
            // answered.
            int old = m_fd.exchange(fd);
            if (old >= 0)
                ::close(old);
            m_loggedIn = false;
            serve(fd);
        }
    }

    void serve(int fd)
    {
        std::string buf;
        std::vector<char> chunk(65536);
        Json::CharReaderBuilder rb;
        std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
        while (!m_stop) {
            ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                return;
            buf.append(chunk.data(), static_cast<size_t>(n));
            // Walks over the complete frames in the buffer; what follows the last '$' stays for
            // the next recv. With "!{A}$!{B" in the buffer the first frame is handled, start moves
            // behind its '$', and "!{B" is kept until the rest arrives.
            size_t start = 0;
            for (;;) {
                size_t cut = buf.find('$', start);
                if (cut == std::string::npos)
                    break;
                // Anything in front of the '!' is ignored, and a '$' with no '!' before it only
                // ends the stretch that is skipped. Text that does not parse as a JSON object is
                // dropped without an answer.
                size_t bang = buf.find('!', start);
                if (bang != std::string::npos && bang < cut) {
                    Json::Value msg;
                    std::string errs;
                    const char *b = buf.data() + bang + 1;
                    if (reader->parse(b, buf.data() + cut, &msg, &errs) && msg.isObject())
                        handle(msg);
                }
                start = cut + 1;
            }
            buf.erase(0, start);
        }
    }

    // Answers under the request's own opcode and node, with "*" when the node id is not a string.
    // argJson is inserted as it is, so it has to be complete JSON text: a plain string needs its
    // own quotes, as in the "success" answers below.
    void reply(const Json::Value &req, const std::string &argJson)
    {
        std::string node = req["nodeid"].isString() ? req["nodeid"].asString() : "*";
        write("!{\"nodeid\":\"" + node + "\",\"opcode\":\"" + req["opcode"].asString() +
              "\",\"status\":\"success\",\"arg\":" + argJson + "}$");
    }

    void handle(const Json::Value &msg)
    {
        std::string op = msg["opcode"].isString() ? msg["opcode"].asString() : "";
        {
            std::lock_guard<std::mutex> lock(m_reqMutex);
            m_requests[op]++;
        }
        if (op == "LC_LOGIN" || op == "LOGIN_ACCESSKEY") {
            // While the gate holds, this thread reads nothing more, so requests that follow the
            // login wait in the socket and are answered in order afterwards.
            if (m_gate)
                m_gate();
            m_loggedIn = true;
            // An access-key login is answered under the opcode LOGIN, not under the name it was
            // asked with, while LC_LOGIN is answered under its own.
            write("!{\"nodeid\":\"*\",\"opcode\":\"" + std::string(op == "LC_LOGIN" ? "LC_LOGIN" : "LOGIN") +
                  "\",\"status\":\"success\",\"arg\":\"login success\"}$");
            return;
        }
        // Requests that come before the login are counted in m_requests but get no answer.
        if (!m_loggedIn)
            return;
        if (op == "GET_ZIGBEE_DEVS_HW_INFO") {
            write(m_hwInfo);
        } else if (op == "SYNC_INFO") {
            int64_t t = nowNs();
            write(m_syncInfo);
            // The first answer is the one the inventory is built from.
            if (m_syncStart == 0) {
                // The end is stored before the start because the start doubles as the sign that
                // the answer is out: a thread that sees a start other than 0 finds the end already
                // in place.
                m_syncEnd = nowNs();
                m_syncStart = t;
            }
            // Goes out after each synchronisation answer, the later ones included, whereas the
            // times above are kept for the first alone.
            if (!m_afterSync.empty())
                write(m_afterSync);
        } else if (op == "GET_CCU_INFO") {
            reply(msg, "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"1\"}]}");
        } else if (op == "ADD_ROOM") {
            reply(msg, "99");
        } else if (op == "OPEN_NET_CHANNEL" || op == "CLOSE_NET_CHANNEL" || op == "SETUP_NODE") {
            reply(msg, "\"success\"");
        }
    }

    // A reference, so the inventory has to outlive the hub. DaemonRig passes its own member, which
    // is declared before the hub and so destroyed after it.
    const Inventory &m_inv;
    int m_listen = -1;
    int m_port = 0;
    // -1 until the first connection and again once the destructor has begun; write() then returns
    // false at once. Between a disconnect and the next accept it still names the old socket, and
    // sending fails there.
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<int64_t> m_syncStart{0};
    std::atomic<int64_t> m_syncEnd{0};
    std::function<void()> m_gate;
    std::string m_hwInfo, m_syncInfo, m_afterSync;
    std::mutex m_sendMutex;
    mutable std::mutex m_reqMutex;
    std::map<std::string, int> m_requests;
    std::thread m_thread;
};

// ------------------------------------------------------------- /proc

struct ProcMem {
    long rssKb = 0, hwmKb = 0, anonKb = 0, fileKb = 0, threads = 0;
};

// Values are in kB, as the kernel prints them, except the thread count. A field whose line is not
// found keeps its 0.
ProcMem procMem(pid_t pid)
{
    ProcMem m;
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        auto val = [&](const char *key, long &out) {
            size_t n = std::strlen(key);
            // The key is compared at the start of the line with its colon, and atol skips the
            // blanks after it and stops at the unit: "VmRSS:  1234 kB" gives 1234.
            if (line.compare(0, n, key) == 0)
                out = std::atol(line.c_str() + n);
        };
        val("VmRSS:", m.rssKb);
        val("VmHWM:", m.hwmKb);
        val("RssAnon:", m.anonKb);
        val("RssFile:", m.fileKb);
        val("Threads:", m.threads);
    }
    return m;
}

// Where the resident memory is: every mapping of /proc/<pid>/smaps sorted
// into libraries (by file), the main heap, glibc's per-thread arenas (the
// 64 MiB-aligned heaps), thread stacks (8 MiB mappings behind a guard page)
// and other anonymous mappings.
std::string smapsBreakdown(pid_t pid, int maxRows)
{
    struct Map {
        uint64_t lo, hi;
        std::string perms, path;
        long rss = 0, pss = 0, anon = 0, priv = 0;
    };
    std::vector<Map> maps;
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        char *end = nullptr;
        uint64_t lo = std::strtoull(line.c_str(), &end, 16);
        // Tells the first line of a mapping (lo-hi perms ...) from the fields below it. A field
        // such as "Anonymous:" also begins with a hexadecimal digit, but there strtoull stops at
        // the 'n' and not at a '-'.
        if (end && *end == '-' && std::isxdigit(static_cast<unsigned char>(line[0]))) {
            Map m;
            m.lo = lo;
            m.hi = std::strtoull(end + 1, &end, 16);
            std::istringstream h(line);
            std::string range, off, dev, inode;
            h >> range >> m.perms >> off >> dev >> inode;
            // The rest of the line is read as one piece because a path may contain spaces; the
            // padding in front of it is removed next. An anonymous mapping leaves the path empty.
            std::getline(h, m.path);
            size_t s = m.path.find_first_not_of(' ');
            m.path = s == std::string::npos ? "" : m.path.substr(s);
            maps.push_back(m);
            continue;
        }
        if (maps.empty())
            continue;
        Map &m = maps.back();
        if (line.compare(0, 4, "Rss:") == 0)
            m.rss = std::atol(line.c_str() + 4);
        else if (line.compare(0, 4, "Pss:") == 0)
            m.pss = std::atol(line.c_str() + 4);
        else if (line.compare(0, 10, "Anonymous:") == 0)
            m.anon = std::atol(line.c_str() + 10);
        else if (line.compare(0, 14, "Private_Dirty:") == 0)
            m.priv = std::atol(line.c_str() + 14);
    }
    std::map<std::string, long> rss, pss, dirty;
    std::map<std::string, int> counts;
    // 64 MiB, the size and alignment of a glibc thread heap on 64-bit systems. Such a heap shows
    // as two neighbouring mappings: a readable and writable part that starts on the boundary, and
    // the reserved rest without permissions, which ends on the next one.
    const uint64_t kArena = 64ull << 20;
    // The kernel lists mappings by rising address, so entries i - 1 and i + 1 are the neighbours
    // the tests below look at. The arena test comes before the stack test, and a stack is
    // recognised by a 4096-byte mapping without permissions directly below at least 1 MiB of
    // writable memory.
    for (size_t i = 0; i < maps.size(); ++i) {
        const Map &m = maps[i];
        std::string cat;
        uint64_t size = m.hi - m.lo;
        if (!m.path.empty() && m.path[0] == '/') {
            std::string base = m.path.substr(m.path.rfind('/') + 1);
            cat = "file " + base;
        } else if (m.path == "[heap]") {
            cat = "main heap (brk)";
        } else if (m.path == "[stack]") {
            cat = "main thread stack";
        } else if (!m.path.empty()) {
            cat = m.path;
        } else if (m.perms.compare(0, 2, "rw") == 0 && (m.lo % kArena) == 0 && i + 1 < maps.size() &&
                   maps[i + 1].lo == m.hi && maps[i + 1].perms.compare(0, 3, "---") == 0 &&
                   (maps[i + 1].hi % kArena) == 0) {
            cat = "malloc arenas (threads)";
        } else if (m.perms.compare(0, 2, "rw") == 0 && i > 0 && maps[i - 1].hi == m.lo &&
                   maps[i - 1].perms.compare(0, 3, "---") == 0 && maps[i - 1].hi - maps[i - 1].lo == 4096 &&
                   size >= (1u << 20)) {
            cat = "thread stacks";
        } else {
            cat = "other anonymous";
        }
        // Parts of a file with no resident page are left out, so the map count of a library covers
        // only the parts that use memory. Anonymous groups are counted even when nothing of them
        // is resident.
        if (m.rss == 0 && cat.compare(0, 5, "file ") == 0)
            continue;
        rss[cat] += m.rss;
        pss[cat] += m.pss;
        dirty[cat] += m.priv;
        counts[cat]++;
    }
    std::vector<std::pair<long, std::string>> order;
    long total = 0, totalPss = 0, totalDirty = 0;
    for (const auto &e : rss) {
        order.push_back({e.second, e.first});
        total += e.second;
        totalPss += pss[e.first];
        totalDirty += dirty[e.first];
    }
    // Sorting through reverse iterators puts the largest resident size first. Mappings beyond
    // maxRows are summed in "(the rest)", so the printed rows add up to the total.
    std::sort(order.rbegin(), order.rend());
    std::ostringstream out;
    char b[200];
    std::snprintf(b, sizeof(b), "    %-40s %8s %8s %8s %5s\n", "where", "Rss kB", "Pss kB", "dirty kB", "maps");
    out << b;
    long shown = 0, shownPss = 0, shownDirty = 0;
    int rows = 0;
    for (const auto &e : order) {
        if (rows++ >= maxRows)
            break;
        shown += e.first;
        shownPss += pss[e.second];
        shownDirty += dirty[e.second];
        std::snprintf(b, sizeof(b), "    %-40s %8ld %8ld %8ld %5d\n", e.second.c_str(), e.first, pss[e.second],
                      dirty[e.second], counts[e.second]);
        out << b;
    }
    std::snprintf(b, sizeof(b), "    %-40s %8ld %8ld %8ld\n    %-40s %8ld %8ld %8ld\n", "(the rest)", total - shown,
                  totalPss - shownPss, totalDirty - shownDirty, "total", total, totalPss, totalDirty);
    out << b;
    return out.str();
}

// ------------------------------------------------------- system-log stand-in

// A system-log daemon's socket: a datagram socket that reads and discards,
// counting what arrives.
class SyslogSink
{
public:
    explicit SyslogSink(const std::string &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        ::unlink(path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
            std::perror("bind syslog socket");
        ::chmod(path.c_str(), 0666);
        // Receiving gives up after 100 ms so that the thread looks at m_stop even when nothing
        // arrives; the join in the destructor takes about that long at most.
        timeval tv{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_thread = std::thread([this] {
            // Many datagrams a call, as a system-log daemon reads them.
            const unsigned kBatch = 256;
            // Room for one datagram; a longer one is cut and counted with what fitted. The buffer
            // holds 256 of these, 2 MiB in all, and datagram i is read at offset i * 8192.
            const size_t kSize = 8192;
            std::vector<char> buf(kBatch * kSize);
            std::vector<iovec> iov(kBatch);
            std::vector<mmsghdr> msgs(kBatch);
            while (!m_stop) {
                // The headers are filled in again before each call because recvmmsg writes its
                // results, such as lengths and flags, into them.
                for (unsigned i = 0; i < kBatch; ++i) {
                    iov[i] = {buf.data() + i * kSize, kSize};
                    msgs[i] = mmsghdr{};
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                }
                // Waits for the first datagram only and then takes whatever else is already
                // queued, up to the batch. On a timeout n is -1, so the loop adds nothing and the
                // counters stay as they are.
                int n = ::recvmmsg(m_fd, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
                size_t bytes = 0;
                for (int i = 0; i < n; ++i)
                    bytes += msgs[i].msg_len;
                if (n > 0) {
                    // Set before the counters: whoever sees the last record counted, as
                    // datagramRate does, reads a time from this batch or a later one and not from
                    // the batch before.
                    m_last = nowNs();
                    m_bytes += bytes;
                    m_records += static_cast<size_t>(n);
                }
            }
        });
    }
    ~SyslogSink()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    size_t records() const { return m_records.load(); }
    size_t bytes() const { return m_bytes.load(); }
    // When the last datagram so far was read.
    int64_t lastRead() const { return m_last.load(); }
    const std::string &path() const { return m_path; }

    // Waits until no datagram has arrived for quietMs (the daemon's log
    // writer may still be sending after the last state change arrived).
    void waitQuiet(int quietMs, int maxMs = 30000) const
    {
        // Gives up after maxMs even if datagrams keep coming, so a daemon that never falls silent
        // delays a round but does not stop it. Polls every 5 ms.
        const int64_t start = nowNs();
        size_t seen = records();
        int64_t change = nowNs();
        while (nowNs() - change < static_cast<int64_t>(quietMs) * 1000000 &&
               nowNs() - start < static_cast<int64_t>(maxMs) * 1000000) {
            sleepMs(5);
            if (records() != seen) {
                seen = records();
                change = nowNs();
            }
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    // Bytes before records: a reader that sees the records of a batch sees
    // its bytes too.
    std::atomic<size_t> m_bytes{0}, m_records{0};
    std::atomic<int64_t> m_last{0};
    std::thread m_thread;
};

// The kernel's cost of the system log's datagrams: one thread sends `count`
// datagrams of `size` bytes over a connected socket to a reader like the
// one the daemon is given (its socket in a temporary folder), timed from the
// first send until the reader has had the last one. `batch` datagrams go in
// one call: 1 is send() per datagram, 128 is how the daemon's log writer
// sends them (sendmmsg). Returns datagrams per second, 0 on failure.
double datagramRate(const std::string &dir, size_t size, long count, unsigned batch)
{
    // Its own socket name in the folder, because the rig's root already holds the daemon's
    // syslog.sock, which is still in use while this runs.
    SyslogSink sink(dir + "/floor.sock");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", sink.path().c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    // A log line's shape: priority, time stamp, tag, text.
    std::string line = "<15>Dec 20 01:03:00 SorelMarlo[4242]: ";
    // Pads the sample with 'x' or cuts it to the wanted size, with at least one byte. The contents
    // do not matter to the reader, which only counts.
    line.resize(std::max<size_t>(size, 1), 'x');
    // All entries point to the one line: the sender only reads it, so a batch needs no copies.
    std::vector<iovec> iov(batch, iovec{const_cast<char *>(line.data()), line.size()});
    std::vector<mmsghdr> msgs(batch);
    for (unsigned i = 0; i < batch; ++i) {
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int64_t t0 = nowNs();
    long sent = 0;
    while (sent < count) {
        // Keeps the last call from sending too many. With 200000 datagrams in batches of 128, 1562
        // full calls make 199936 and the last asks for 64. sendmmsg may also send fewer than
        // asked, so the loop goes by its return value.
        const unsigned want = static_cast<unsigned>(std::min<long>(batch, count - sent));
        int n = batch == 1 ? (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) >= 0 ? 1 : -1)
                           : ::sendmmsg(fd, msgs.data(), want, MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (errno != EINTR && errno != EAGAIN)
            break;
    }
    ::close(fd);
    // The sender is done, but the reader may still have datagrams queued; it gets up to 10
    // seconds. Datagrams already queued at the receiver survive the close of the sending socket.
    const int64_t deadline = nowNs() + 10ll * 1000000000;
    while (sink.records() < static_cast<size_t>(sent) && nowNs() < deadline)
        sleepMs(1);
    const double seconds = static_cast<double>(sink.lastRead() - t0) / 1e9;
    // A rate is given only when every datagram was sent and read; a partial run returns 0 instead
    // of a figure for fewer datagrams than asked.
    return sent == count && sink.records() == static_cast<size_t>(count) && seconds > 0
               ? static_cast<double>(count) / seconds
               : 0;
}

// ---------------------------------------------------------------- daemon

struct Options {
    long burst = 100000;
    // P1's bursts are taken this many times, the daemon's and the bare
    // publisher's in turn, and the medians compared: one burst of each, a
    // minute apart on a shared host, differed by half.
    int rounds = 5;
    long p3Count1k = 5000;
    long p3Count10k = 20000;
    int devices = 1000;
    std::vector<int> p5Sizes = {1000, 2000, 5000, 7000, 20000};
    // Split at white space in DaemonRig::start and put in front of the daemon's path. Quotes have
    // no meaning there, so no single argument can contain a space.
    std::string wrapper;
    bool verbose = false;
    // Writes every paired latency (send index, ms) to <prefix><n>.txt.
    std::string dumpPrefix;
    std::set<std::string> phases = {"idle", "daemon", "syslog", "bare", "p5"};
    int smapsRows = 18;
    // Keeps the loaded daemon running this long before the runs (to look at
    // it with other tools).
    int holdSeconds = 0;
    // Datagrams of each way of sending them, timed in every round of the
    // system-log phase (the floor that phase is held against).
    long datagrams = 200000;
};
// Filled in by main while it reads the arguments, before any thread or child is started, and only
// read after that.
Options g_opt;
// Numbers the dump files in the order latencies() is called, so <prefix>0.txt belongs to the first
// paced run of the program.
int g_dumpCount = 0;

// The real SorelMarlo in a temporary root, its own broker and our hub.
class DaemonRig
{
public:
    // withSyslog: a system-log stand-in listens on the socket the daemon is
    // pointed at; without, the socket named does not exist.
    explicit DaemonRig(const Inventory &inv, bool withSyslog = false) : inv(inv)
    {
        // The order follows the needs: the broker first, because the subscriber connects to it,
        // and the subscriber before the daemon exists, so that the announcement the login gate
        // waits for cannot be missed. Nothing here starts the daemon; that is left to start().
        broker.reset(new Mosquitto());
        base = std::string("v3/dev/sorelGateway/SOREL-CCU:9:") + kCcuId;
        // this->inv is the member, not the constructor's parameter of the same name. Subscriber
        // and Hub keep its address for their whole life, and the parameter may be gone by then.
        sub.reset(new Subscriber(broker->url(), base, &this->inv));
        hub.reset(new Hub(this->inv));
        // Runs on the hub's thread when the daemon logs in. It waits up to 15 seconds (1500 times
        // 10 ms) for the announcement and then opens even without one, so a daemon that does not
        // reach the broker fails later in start() and does not hang here.
        hub->setLoginGate([this] {
            // The cloud connection first, so the inventory is built with
            // nothing else going on.
            for (int i = 0; i < 1500 && sub->announcements() == 0; ++i)
                sleepMs(10);
            sleepMs(300);
        });
        // The marker that start() waits for: the synchronisation says channel 0 is OFF, so ON is a
        // change to report. An empty inventory has no node that could send it.
        if (inv.total() > 0)
            hub->setAfterSync(inv.switchFrame(0, true));
        root = tempDirOrExit("sorel-bench-root-");
        makeDirs(root + "/etc");
        makeDirs(root + "/home/nv/Vela/config");
        writeFile(root + "/etc/nv_ccuid", std::string(kCcuId) + "\n");
        Json::Value cfg(Json::objectValue);
        cfg["syslog_to_stderr"] = false;
        cfg["hub_port"] = hub->port();
        cfg["cloud_broker"] = broker->hostPort();
        // No hub database: a closed loopback port.
        cfg["db_port"] = freeLoopbackPort();
        // Free ports instead of fixed ones, so that the daemon does not collide with another one
        // running on this host.
        cfg["debug_port"] = freeLoopbackPort();
        cfg["status_port"] = freeLoopbackPort();
        // Read by builds that have the setting (others ignore the key).
        cfg["syslog_socket"] = root + "/syslog.sock";
        // The socket has to be bound before the daemon starts and first writes to it, hence here
        // and not in start().
        if (withSyslog)
            syslog.reset(new SyslogSink(root + "/syslog.sock"));
        writeFile(root + "/home/nv/Vela/config/mq_config.json", Json::StyledWriter().write(cfg));
    }
    ~DaemonRig()
    {
        // The daemon goes first, while all it talks to is still there. The hub goes before the
        // subscriber because its thread may be inside the login gate, which uses sub; resetting
        // the hub joins that thread. The root is removed last, when nothing writes to it any more.
        stop();
        syslog.reset();
        hub.reset();
        sub.reset();
        broker.reset();
        removeTree(root);
    }

    // Starts the daemon; true once the inventory is built (the marker state
    // change after the synchronisation answer has reached the cloud).
    bool start()
    {
        std::vector<std::string> argv;
        if (!g_opt.wrapper.empty()) {
            std::istringstream w(g_opt.wrapper);
            std::string word;
            while (w >> word)
                argv.push_back(word);
        }
        argv.push_back(SOREL_MARLO_PATH);
        logFile = root + "/stderr.log";
        pid = spawn(argv, {"SOREL_ROOT=" + root}, "/dev/null", logFile);
        // Two limits apply: 120 seconds for the whole start, and 30 seconds for the marker once
        // the synchronisation answer has gone out. A daemon that does not take the inventory is
        // thus given up early.
        int64_t deadline = nowNs() + 120ll * 1000000000;
        while (nowNs() < deadline) {
            if (hub->syncWritten() != 0) {
                // With no devices there is no marker to wait for, so a second after the answer is
                // taken as ready and p5Ns stays 0.
                if (inv.total() == 0) {
                    sleepMs(1000);
                    return true;
                }
                if (sub->stateCount() > 0) {
                    // From the moment before the first byte of the answer was written to the
                    // marker's arrival at the subscriber, so it includes sending the answer and
                    // the marker's way through the broker. state then mirrors what the hub has
                    // told the daemon: all OFF except channel 0.
                    p5Ns = sub->arrivalsFrom(0).front().t - hub->syncWritten();
                    state.assign(static_cast<size_t>(inv.total()), false);
                    state[0] = true;
                    return true;
                }
                if (nowNs() - hub->syncWritten() > 30ll * 1000000000)
                    return false;
            }
            sleepMs(1);
        }
        return false;
    }
    void stop()
    {
        if (pid > 0)
            stopChild(pid);
        // Lets the destructor call stop() again after an earlier call without signalling a number
        // that may by now belong to another process.
        pid = -1;
    }
    // Frees what the daemon's standard error has written so far (its size
    // stays): the rounds write over half a gigabyte.
    void releaseLogPages() const
    {
        // A second descriptor on the same file; the daemon keeps its own and goes on writing at
        // its old offset. Since the size is kept, the log size reported after the rounds still
        // covers everything written. A file system that cannot punch holes leaves the file as it
        // was.
        int fd = ::open(logFile.c_str(), O_WRONLY);
        struct stat st{};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0)
            (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size);
        if (fd >= 0)
            ::close(fd);
    }
    // The process whose memory counts (the daemon, also under a wrapper).
    pid_t daemonPid() const
    {
        if (g_opt.wrapper.empty())
            return pid;
        // Lists the direct children of the wrapper's main thread; the one whose command name
        // contains SorelMarlo is the daemon. When none matches, for instance because the wrapper
        // replaced itself with the daemon by exec, the started pid is returned.
        std::string out = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::istringstream in(out);
        pid_t c = 0;
        while (in >> c) {
            std::string exe = readFile("/proc/" + std::to_string(c) + "/comm");
            if (exe.find("SorelMarlo") != std::string::npos)
                return c;
        }
        return pid;
    }

    Inventory inv;
    std::unique_ptr<Mosquitto> broker;
    std::unique_ptr<Subscriber> sub;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<SyslogSink> syslog;
    std::string root, base, logFile;
    pid_t pid = -1;
    // Nanoseconds from the start of the synchronisation answer to the marker's arrival, or 0 when
    // start() saw no marker.
    int64_t p5Ns = 0;
    std::vector<bool> state; // every channel's state as last reported
};

// ------------------------------------------------------------ statistics

struct Latency {
    double p50 = 0, p99 = 0, max = 0; // ms
    // sent counts the planned sends and matched the arrivals paired with one; the three times
    // above come from the matched pairs alone, so a loss lowers matched and does not show in the
    // latencies.
    size_t sent = 0, matched = 0;
};

// Pairs arrivals with sends: the path keeps the order, so an arrival on
// channel c belongs to the next send on c after the previous match (losses
// are skipped over).
Latency latencies(const std::vector<int64_t> &sentAt, const std::vector<int32_t> &sentChan,
                  const std::vector<Arrival> &arrivals, int channels)
{
    Latency l;
    l.sent = sentAt.size();
    std::vector<double> ms;
    size_t j = 0;
    FILE *dump = g_opt.dumpPrefix.empty()
                     ? nullptr
                     : std::fopen((g_opt.dumpPrefix + std::to_string(g_dumpCount++) + ".txt").c_str(), "w");
    for (const Arrival &a : arrivals) {
        size_t k = j;
        // Looks at most one turn of all channels plus one ahead. With three channels, sends 0 1 2
        // 0 1 2 and arrivals 0 2, the first arrival takes send 0; the second starts at send 1,
        // passes it as lost and takes send 2. An arrival without a match leaves j alone and costs
        // the following ones nothing.
        size_t limit = std::min(sentAt.size(), j + static_cast<size_t>(channels) + 1);
        while (k < limit && sentChan[k] != a.chan)
            ++k;
        if (k >= limit)
            continue;
        ms.push_back(static_cast<double>(a.t - sentAt[k]) / 1e6);
        if (dump)
            std::fprintf(dump, "%zu %.3f\n", k, ms.back());
        j = k + 1;
    }
    if (dump)
        std::fclose(dump);
    l.matched = ms.size();
    if (ms.empty())
        return l;
    std::sort(ms.begin(), ms.end());
    // Picks the nearest measured value and does not interpolate. With 5000 values, p99 is index
    // 0.99 * 4999 + 0.5 = 4949.51, cut to 4949. The upper bound keeps the index inside the vector.
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * (ms.size() - 1) + 0.5))]; };
    l.p50 = pct(0.50);
    l.p99 = pct(0.99);
    l.max = ms.back();
    return l;
}

struct BurstResult {
    size_t sent = 0, received = 0;
    // seconds runs to the last arrival and is what rate is taken from; offeredSeconds covers only
    // the writing or publishing. A large gap between them means that the messages were queued on
    // the way.
    double seconds = 0, rate = 0, offeredSeconds = 0;
};

// The sequence of a paced run: channels in turn, each report the opposite of
// the channel's last state.
void pacedPlan(const Inventory &inv, std::vector<bool> &state, long count, long &cursor, std::vector<int32_t> &chans,
               std::vector<bool> &values)
{
    chans.clear();
    values.clear();
    for (long i = 0; i < count; ++i) {
        // The cursor is carried from run to run, so the next run goes on where the last one
        // stopped. With 3000 channels and a cursor of 1, a run of 5000 leaves it at 5001, and the
        // next begins with channel 2001.
        int c = static_cast<int>(cursor++ % inv.total());
        state[static_cast<size_t>(c)] = !state[static_cast<size_t>(c)];
        chans.push_back(c);
        values.push_back(state[static_cast<size_t>(c)]);
    }
}

Latency daemonPaced(DaemonRig &rig, double rate, long count, long &cursor)
{
    std::vector<int32_t> chans;
    std::vector<bool> values;
    pacedPlan(rig.inv, rig.state, count, cursor, chans, values);
    // The frames are built before the clock starts, so the timed loop below only sleeps, stamps
    // and writes.
    std::vector<std::string> frames;
    frames.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        frames.push_back(rig.inv.switchFrame(chans[static_cast<size_t>(i)], values[static_cast<size_t>(i)]));
    std::vector<int64_t> sentAt(static_cast<size_t>(count));
    size_t before = rig.sub->stateCount();
    int64_t start = nowNs() + 1000000;
    for (long i = 0; i < count; ++i) {
        // Each send has a due time counted from the start: at 10,000 a second, send 3 is due
        // 300,000 ns after it. A send that runs late is followed by quicker ones until the plan is
        // met again, so delays do not add up and the mean rate holds.
        sleepUntil(start + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate));
        // The real time after waking, not the planned one, so that a late wake-up of this thread
        // is not counted as latency of the path.
        sentAt[static_cast<size_t>(i)] = nowNs();
        rig.hub->write(frames[static_cast<size_t>(i)]);
    }
    rig.sub->waitStates(before + static_cast<size_t>(count), 3000);
    return latencies(sentAt, chans, rig.sub->arrivalsFrom(before), rig.inv.total());
}

// The burst: node 11 reporting ON and OFF in turn, written as fast as the
// socket takes them.
BurstResult daemonBurst(DaemonRig &rig, long count, long *peakRssKb)
{
    // The whole burst is one string made in advance, which leaves nothing but socket writes in the
    // timed part. It starts with the opposite of the channel's last state, so the first report is
    // already a change; after an even count the state is back where it was.
    std::string all;
    bool on = rig.state[0];
    for (long i = 0; i < count; ++i) {
        on = !on;
        all += rig.inv.switchFrame(0, on);
    }
    rig.state[0] = on;
    std::atomic<bool> sampling{true};
    long peak = 0;
    pid_t dp = rig.daemonPid();
    // Reads the daemon's resident memory every 5 ms during the burst, so a shorter peak can slip
    // through. peak is a plain variable because it is read only after the join.
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak, procMem(dp).rssKb);
            sleepMs(5);
        }
    });
    size_t before = rig.sub->stateCount();
    int64_t t0 = nowNs();
    // Pieces of 64 KiB cut frames in the middle, as a fast sender would on TCP; the daemon has to
    // join them again.
    const size_t chunk = 64 * 1024;
    for (size_t off = 0; off < all.size(); off += chunk)
        rig.hub->write(all.data() + off, std::min(chunk, all.size() - off));
    int64_t written = nowNs();
    size_t got = rig.sub->waitStates(before + static_cast<size_t>(count), 3000);
    sampling = false;
    sampler.join();
    if (peakRssKb)
        *peakRssKb = peak;
    BurstResult r;
    r.sent = static_cast<size_t>(count);
    r.received = got - before;
    r.seconds = static_cast<double>(rig.sub->lastArrival() - t0) / 1e9;
    r.offeredSeconds = static_cast<double>(written - t0) / 1e9;
    // If nothing arrived, lastArrival() is older than t0 and seconds is negative, so the rate is
    // set to 0 instead of a meaningless figure.
    r.rate = r.seconds > 0 ? static_cast<double>(r.received) / r.seconds : 0;
    return r;
}

// ---------------------------------------------------------- bare publisher

// Payload for a channel and state, made from the ones the daemon published
// for the first channel (same members, same order, same length).
std::string payloadFor(const std::string &onTemplate, const std::string &offTemplate, const Inventory &inv, int chan,
                       bool on)
{
    std::string p = on ? onTemplate : offTemplate;
    // Swaps the first channel's serial number and endpoint for the wanted ones. With three
    // channels, channel 4 is device 1, endpoint 2: 00124B0000000001 becomes 00124B0000000002 and
    // "dev_ep_id":1 becomes "dev_ep_id":2. Both replacements have the length of the original, so
    // the payload size stays the same.
    std::string from = Inventory::sn(0), to = Inventory::sn(chan / inv.channels);
    size_t at = p.find(from);
    if (at != std::string::npos)
        p.replace(at, from.size(), to);
    std::string ep0 = "\"dev_ep_id\":1", ep = "\"dev_ep_id\":" + std::to_string(chan % inv.channels + 1);
    at = p.find(ep0);
    if (at != std::string::npos)
        p.replace(at, ep0.size(), ep);
    return p;
}

struct BareRun {
    bool ok = false;
    std::vector<int64_t> sentAt;
    std::string out;
};

// Runs the publisher to its end and returns its send times and its output. Since those times come
// from the same monotonic clock, they can be compared directly with the arrivals stamped in this
// process. A rate of 0 leaves out --rate, which means as fast as the library takes them.
BareRun runBare(const Mosquitto &broker, const std::string &topic, const std::vector<std::string> &payloads,
                long count, double rate, bool noDelay, const std::string &dir, bool traceCallback = false)
{
    BareRun r;
    std::string pf = dir + "/payloads.txt", tf = dir + "/times.bin", of = dir + "/bare.out";
    {
        std::ofstream out(pf, std::ios::trunc);
        for (const auto &p : payloads)
            out << p << "\n";
    }
    std::vector<std::string> argv = {SOREL_BARE_PUBLISHER_PATH, "--broker", broker.url(), "--topic", topic,
                                     "--payloads", pf, "--count", std::to_string(count), "--times", tf};
    if (rate > 0) {
        argv.push_back("--rate");
        argv.push_back(std::to_string(rate));
    }
    argv.push_back("--nodelay");
    argv.push_back(noDelay ? "1" : "0");
    argv.push_back("--trace-callback");
    argv.push_back(traceCallback ? "1" : "0");
    pid_t pid = spawn(argv, {}, of, dir + "/bare.err");
    int rc = waitChild(pid, 600000);
    r.out = readFile(of) + readFile(dir + "/bare.err");
    std::string t = readFile(tf);
    // The file is a plain row of native 64-bit integers, one per send, so its size gives their
    // number. A run counts as good only with exit code 0 and one time for each message.
    r.sentAt.resize(t.size() / sizeof(int64_t));
    std::memcpy(r.sentAt.data(), t.data(), r.sentAt.size() * sizeof(int64_t));
    r.ok = rc == 0 && r.sentAt.size() == static_cast<size_t>(count);
    return r;
}

struct LinkFloor {
    ProcMem mem;
    bool ran = false;
    // What the child held beyond 0-2 once up (it opens nothing itself), and
    // how many of ours had no close-on-exec flag when it was started.
    std::vector<std::string> childDescriptors;
    int parentInheritable = 0;
};

// The resident memory of a program that only loads the daemon's libraries.
LinkFloor linkFloor()
{
    LinkFloor f;
    std::string dir = tempDirOrExit("sorel-floor-");
    std::string out = dir + "/out";
    // Counted before the child is started, because these are the descriptors it would have
    // inherited without the closing in spawn.
    f.parentInheritable = inheritableDescriptors();
    pid_t pid = spawn({SOREL_LINK_FLOOR_PATH}, {}, out, dir + "/err");
    int64_t deadline = nowNs() + 10ll * 1000000000;
    // The program prints "ready" once it is up; its memory and descriptors are read after that,
    // while it is still running. After 10 seconds without the word, ran stays false and the report
    // leaves the rows out.
    while (nowNs() < deadline && readFile(out).find("ready") == std::string::npos)
        sleepMs(5);
    if (readFile(out).find("ready") != std::string::npos) {
        f.ran = true;
        f.mem = procMem(pid);
        f.childDescriptors = descriptorsBeyondStdio(pid);
    }
    stopChild(pid);
    removeTree(dir);
    return f;
}

// ------------------------------------------------------------ daemon phase

// The bare publisher's side: its own broker and subscriber, kept for the
// whole run so that its bursts can be taken in turn with the daemon's. It
// sends the payloads the daemon published, once they are known.
class BareBench
{
public:
    explicit BareBench(const Inventory &inv)
        : m_inv(inv), m_base(std::string("v3/dev/sorelGateway/SOREL-CCU:9:") + kCcuId),
          m_topic(m_base + "/devicestatechange"), m_sub(m_broker.url(), m_base, &m_inv),
          m_dir(tempDirOrExit("sorel-bench-bare-")), m_state(static_cast<size_t>(inv.total()), false)
    {
    }
    ~BareBench() { removeTree(m_dir); }

    void setPayloads(const std::string &on, const std::string &off)
    {
        // The first payloads win. When both daemon phases run, the second brings its own, and
        // ignoring them keeps the ceilings of both phases based on the same messages.
        if (m_on.empty()) {
            m_on = on;
            m_off = off;
        }
    }
    bool ready() const { return !m_on.empty(); }
    const std::string &note() const { return m_note; }

    Latency paced(double rate, long count, bool noDelay)
    {
        std::vector<int32_t> chans;
        std::vector<bool> values;
        // The same channel plan as the daemon's paced runs, with this object's own states and
        // cursor, so both sides send equal sequences of channels at equal rates.
        pacedPlan(m_inv, m_state, count, m_cursor, chans, values);
        std::vector<std::string> payloads;
        for (size_t i = 0; i < chans.size(); ++i)
            payloads.push_back(payloadFor(m_on, m_off, m_inv, chans[i], values[i]));
        size_t before = m_sub.stateCount();
        BareRun r = runBare(m_broker, m_topic, payloads, count, rate, noDelay, m_dir);
        if (!r.ok)
            m_note += r.out;
        m_sub.waitStates(before + static_cast<size_t>(count), 3000);
        return latencies(r.sentAt, chans, m_sub.arrivalsFrom(before), m_inv.total());
    }

    BurstResult burst(bool noDelay, bool trace)
    {
        BurstResult b;
        size_t before = m_sub.stateCount();
        // Two payloads used in turn give ON and OFF for the first channel, the same reports as
        // daemonBurst sends through the daemon.
        BareRun r = runBare(m_broker, m_topic, {m_on, m_off}, g_opt.burst, 0, noDelay, m_dir, trace);
        if (!r.ok)
            m_note += r.out;
        size_t got = m_sub.waitStates(before + static_cast<size_t>(g_opt.burst), 3000);
        b.sent = static_cast<size_t>(g_opt.burst);
        b.received = got - before;
        // Timed from the publisher's first send, so starting the process, connecting and settling
        // are not counted. Without any send times the durations and the rate stay 0.
        if (!r.sentAt.empty()) {
            b.seconds = static_cast<double>(m_sub.lastArrival() - r.sentAt.front()) / 1e9;
            b.offeredSeconds = static_cast<double>(r.sentAt.back() - r.sentAt.front()) / 1e9;
        }
        b.rate = b.seconds > 0 ? static_cast<double>(b.received) / b.seconds : 0;
        return b;
    }

private:
    // The order of the members matters, because they are constructed in it: the subscriber needs
    // the inventory's address, the broker's URL and the topic base. Destruction goes the other
    // way, so the subscriber disconnects while its broker is still running.
    Inventory m_inv;
    Mosquitto m_broker;
    std::string m_base, m_topic;
    Subscriber m_sub;
    std::string m_dir;
    std::vector<bool> m_state;
    // Starts at 1 like the cursor in runDaemonPhase, so that both sides begin their paced runs
    // with the same channel.
    long m_cursor = 1;
    std::string m_on, m_off, m_note;
};

struct DaemonPhase {
    bool ran = false;
    ProcMem loaded, afterBurst;
    long burstPeak = 0;
    Latency d1k, d10k;
    // One entry per round; the bare publisher's bursts of that round beside
    // the daemon's (none when the bare runs are not selected).
    std::vector<BurstResult> bursts, bareNagle, bareNoDelay;
    // With a system-log daemon, per round: the datagrams the burst sent
    // and their bytes, and the datagram rates of one thread timed right
    // after it (send() one a call; sendmmsg 128 a call, as the log writer).
    std::vector<size_t> burstDatagrams, burstDatagramBytes;
    std::vector<double> dgramSingle, dgramBatched;
    std::string onPayload, offPayload, loadedSmaps, burstSmaps, logSize;
    double p5ms = 0;
    size_t syslogRecords = 0, syslogBytes = 0;
};

std::string fmtKb(long kb)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%.1f MB", static_cast<double>(kb) / 1024.0);
    return b;
}

// One daemon from start to stop: capture the payloads, read the memory at rest, run the two paced
// series, then the rounds. The order counts, since the memory figure has to come before the load
// and the bare bursts need the payloads. Returns false if the daemon did not come up; out.ran then
// stays false.
bool runDaemonPhase(const Inventory &inv, bool withSyslog, BareBench *bare, DaemonPhase &out)
{
    DaemonRig rig(inv, withSyslog);
    if (!rig.start()) {
        std::printf("the daemon did not come up with %d devices (log %s)\n", inv.devices, rig.logFile.c_str());
        return false;
    }
    out.ran = true;
    out.p5ms = static_cast<double>(rig.p5Ns) / 1e6;
    // The newest message is the marker's, so this is the payload for channel 0 switched ON.
    out.onPayload = rig.sub->lastPayload();
    // The first channel back to OFF, to capture that payload too.
    size_t n = rig.sub->stateCount();
    rig.hub->write(inv.switchFrame(0, false));
    rig.state[0] = false;
    rig.sub->waitStates(n + 1, 2000);
    out.offPayload = rig.sub->lastPayload();
    sleepMs(500);
    if (g_opt.holdSeconds > 0) {
        std::printf("daemon pid %d (root %s) held for %d s\n", rig.daemonPid(), rig.root.c_str(), g_opt.holdSeconds);
        sleepMs(g_opt.holdSeconds * 1000);
    }
    out.loaded = procMem(rig.daemonPid());
    out.loadedSmaps = smapsBreakdown(rig.daemonPid(), g_opt.smapsRows);
    long cursor = 1; // the first channel has had its turn
    out.d1k = daemonPaced(rig, 1000, g_opt.p3Count1k, cursor);
    out.d10k = daemonPaced(rig, 10000, g_opt.p3Count10k, cursor);
    if (bare)
        bare->setPayloads(out.onPayload, out.offPayload);
    for (int r = 0; r < g_opt.rounds; ++r) {
        long peak = 0;
        size_t records0 = 0, bytes0 = 0;
        if (rig.syslog) {
            // The snapshot is taken in silence; records still on their way from the previous step
            // would otherwise be counted to this burst. The same wait after the burst catches
            // those that trail behind its last arrival.
            rig.syslog->waitQuiet(100);
            records0 = rig.syslog->records();
            bytes0 = rig.syslog->bytes();
        }
        out.bursts.push_back(daemonBurst(rig, g_opt.burst, &peak));
        out.burstPeak = std::max(out.burstPeak, peak);
        if (rig.syslog) {
            rig.syslog->waitQuiet(100);
            out.burstDatagrams.push_back(rig.syslog->records() - records0);
            out.burstDatagramBytes.push_back(rig.syslog->bytes() - bytes0);
        }
        rig.releaseLogPages();
        // Taken in the same round as the daemon's burst, so that a slow spell of the host touches
        // both and largely drops out of their ratio.
        if (bare && bare->ready()) {
            out.bareNagle.push_back(bare->burst(false, false));
            out.bareNoDelay.push_back(bare->burst(true, false));
        }
        if (rig.syslog) {
            const size_t n = out.burstDatagrams.back();
            // The mean size of this burst's datagrams, so the floor is timed with what the daemon
            // really sent: 30,000,000 bytes in 200,000 datagrams give 150. If none were seen, 200
            // bytes stand in and the division by zero is avoided.
            const size_t size = n ? out.burstDatagramBytes.back() / n : 200;
            out.dgramSingle.push_back(datagramRate(rig.root, size, g_opt.datagrams, 1));
            out.dgramBatched.push_back(datagramRate(rig.root, size, g_opt.datagrams, 128));
        }
    }
    // Its peak value covers the daemon's whole life, the start and the paced runs included,
    // whereas burstPeak comes from the samples taken during the bursts.
    out.afterBurst = procMem(rig.daemonPid());
    out.burstSmaps = smapsBreakdown(rig.daemonPid(), g_opt.smapsRows);
    struct stat st{};
    if (::stat(rig.logFile.c_str(), &st) == 0)
        out.logSize = fmtKb(static_cast<long>(st.st_size / 1024));
    if (rig.syslog) {
        out.syslogRecords = rig.syslog->records();
        out.syslogBytes = rig.syslog->bytes();
    }
    if (g_opt.verbose) {
        std::printf("hub requests:");
        for (const auto &e : rig.hub->requestCounts())
            std::printf(" %s=%d", e.first.c_str(), e.second);
        std::printf("\nother cloud messages: %zu\n", rig.sub->otherMessages());
    }
    return true;
}

// ------------------------------------------------------------------ main

std::vector<int> parseList(const char *s)
{
    std::vector<int> v;
    std::stringstream ss(s);
    std::string item;
    // Empty items are skipped, so "1000,,2000" gives two sizes. Text that is no number becomes 0.
    while (std::getline(ss, item, ','))
        if (!item.empty())
            v.push_back(std::atoi(item.c_str()));
    return v;
}

const char kUsage[] =
    "usage: sorel_e2e_bench [--burst N] [--rounds N] [--p3-count-1k N] [--p3-count-10k N] [--devices N]\n"
    "                       [--p5-sizes a,b,c] [--phases idle,daemon,syslog,bare,p5] [--daemon-wrapper CMD]\n"
    "                       [--smaps-rows N] [--hold-seconds S] [--datagrams N]\n"
    "                       [--dump-latencies PREFIX] [--keep] [--verbose] [--help]\n";

void usage()
{
    std::fputs(kUsage, stderr);
    std::exit(2);
}

void help()
{
    std::fputs(kUsage, stdout);
    std::fputs("\n"
               "Runs the real SorelMarlo of this build (logging as shipped) between a hub played here and a fresh\n"
               "mosquitto, and sorel_bare_publisher with the same payloads against its own, in one run; prints\n"
               "the figures, each ratio with the ceiling it is taken against, and the goals met or not.\n"
               "\n"
               "  --phases LIST       idle (memory at rest, beside sorel_link_floor), daemon (no system-log\n"
               "                      daemon), syslog (a reader on the daemon's system-log socket), bare (the\n"
               "                      bare publisher's runs: the ceilings), p5 (inventory sizes); all by default\n"
               "  --burst N           reports in a P1 burst (100000)\n"
               "  --rounds N          P1 rounds, each the daemon's burst and the bare ones in turn (5)\n"
               "  --datagrams N       datagrams of each timing of the system-log floor, every round (200000)\n"
               "  --devices N         three-gang switches of the daemon phases (1000)\n"
               "  --p3-count-1k N     reports paced at 1,000/s (5000); --p3-count-10k N at 10,000/s (20000)\n"
               "  --p5-sizes a,b,c    one-gang homes of the inventory runs (1000,2000,5000,7000,20000)\n"
               "  --smaps-rows N      rows of each memory breakdown (18)\n"
               "  --hold-seconds S    keeps the loaded daemon up S seconds before the runs, to look at it\n"
               "  --daemon-wrapper C  starts the daemon under C (e.g. \"heaptrack -o FILE\")\n"
               "  --dump-latencies P  writes every paired latency to P<n>.txt\n"
               "  --keep              leaves the temporary roots in place\n"
               "  --verbose           also prints the hub requests and other cloud messages seen\n",
               stdout);
    std::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the value that follows an option and moves i past it. At the end of the arguments
        // it calls usage(), which exits, so the callers always get a string.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--help" || a == "-h")
            help();
        else if (a == "--burst")
            g_opt.burst = std::atol(next());
        else if (a == "--rounds")
            g_opt.rounds = std::max(1, std::atoi(next()));
        else if (a == "--p3-count-1k")
            g_opt.p3Count1k = std::atol(next());
        else if (a == "--p3-count-10k")
            g_opt.p3Count10k = std::atol(next());
        else if (a == "--devices")
            g_opt.devices = std::atoi(next());
        else if (a == "--p5-sizes")
            g_opt.p5Sizes = parseList(next());
        else if (a == "--daemon-wrapper")
            g_opt.wrapper = next();
        else if (a == "--keep")
            g_keep = true;
        else if (a == "--verbose")
            g_opt.verbose = true;
        else if (a == "--dump-latencies")
            g_opt.dumpPrefix = next();
        else if (a == "--phases") {
            // The list given replaces the default set and does not add to it. Names that match no
            // phase are kept but select nothing.
            g_opt.phases.clear();
            std::stringstream ss(next());
            std::string item;
            while (std::getline(ss, item, ','))
                g_opt.phases.insert(item);
        } else if (a == "--smaps-rows")
            g_opt.smapsRows = std::atoi(next());
        else if (a == "--hold-seconds")
            g_opt.holdSeconds = std::atoi(next());
        else if (a == "--datagrams")
            g_opt.datagrams = std::max(1L, std::atol(next()));
        else
            usage();
    }
    // The temporary roots (the daemon's standard-error file among them) go
    // to memory where they can: on a disk, its writeback and the removal of
    // a previous phase's log stalled the daemon's writes, which the bare
    // publisher never makes. (In the field the log goes to the journal.)
    struct stat shm{};
    if (!std::getenv("TMPDIR") && ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
        ::access("/dev/shm", W_OK) == 0)
        ::setenv("TMPDIR", "/dev/shm", 1);
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);
    ::signal(SIGPIPE, SIG_IGN);
    // Registered before the first child is started. Exits during the option parsing above need no
    // clean-up.
    std::atexit(killAllChildren);
    // Line buffering lets the messages of a long run appear as they are printed, even when the
    // output goes to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("SorelMarlo end-to-end benchmark (the real programs, logging as shipped: level D, standard error\n"
                "to a file and the system log; no system-log daemon on this host: %s)\n",
                access("/dev/log", F_OK) == 0 ? "one listens on /dev/log" : "/dev/log is absent");

    // ---- idle
    ProcMem idle;
    LinkFloor floor;
    std::string idleSmaps;
    // The rig lives in this block only, so the idle daemon, its broker and its hub are gone before
    // the next phase is measured.
    if (g_opt.phases.count("idle")) {
        Inventory none;
        none.devices = 0;
        DaemonRig rig(none);
        if (rig.start()) {
            sleepMs(1000);
            idle = procMem(rig.daemonPid());
            idleSmaps = smapsBreakdown(rig.daemonPid(), g_opt.smapsRows);
        } else {
            std::printf("idle: the daemon did not come up (log %s)\n", rig.logFile.c_str());
        }
        // While the idle run's hub, subscriber and broker are up, so that
        // the child's descriptors show whether ours reach it.
        floor = linkFloor();
    }

    // ---- the daemon: devices x 3 channels, latency, burst; without and
    // with a system-log daemon
    Inventory inv;
    inv.devices = g_opt.devices;
    inv.channels = 3;
    // The bare publisher's broker comes up first: its bursts are taken in
    // turn with the daemon's.
    std::unique_ptr<BareBench> bare;
    // Made before the daemon phases and used inside their rounds. The phases pass its pointer on,
    // and a null one means that no bare runs are wanted.
    if (g_opt.phases.count("bare"))
        bare.reset(new BareBench(inv));
    DaemonPhase ph[2];
    // Index 0 is the run without a system-log daemon and 1 the one with it; ph, rc and modeName
    // are all indexed this way. A daemon that does not start ends the program here with code 1,
    // before any table is printed.
    for (int withSyslog = 0; withSyslog < 2; ++withSyslog) {
        if (!g_opt.phases.count(withSyslog ? "syslog" : "daemon"))
            continue;
        if (!runDaemonPhase(inv, withSyslog == 1, bare.get(), ph[withSyslog]))
            return 1;
    }

    // ---- the bare publisher's latency, same payloads, its own broker; as
    // the library ships (Nagle on, as in the gateway) and with TCP_NODELAY
    Latency b1k[2], b10k[2];
    BurstResult traceBurst;
    // The payloads come from a daemon phase, so with --phases bare alone ready() is false and no
    // bare run takes place.
    if (bare && bare->ready()) {
        // nd is 0 with Nagle's algorithm on and 1 with TCP_NODELAY; the tables below read b1k and
        // b10k by the same index.
        for (int nd = 0; nd < 2; ++nd) {
            b1k[nd] = bare->paced(1000, g_opt.p3Count1k, nd == 1);
            b10k[nd] = bare->paced(10000, g_opt.p3Count10k, nd == 1);
        }
        // The gateway sets an (empty) library trace callback at the fatal
        // level; what that alone costs.
        traceBurst = bare->burst(false, true);
    }
    const std::string bareNote = bare ? bare->note() : std::string();
    // Ends the bare side's broker and subscriber so that they are not running beside the inventory
    // phase. The note had to be copied before this.
    bare.reset();

    // ---- inventory sizes (one-gang switches: the hub's answer must stay
    // under the gateway's 1 MiB frame bound)
    struct P5Row {
        int devices;
        size_t bytes;
        bool ok;
        double ms;
        ProcMem mem;
    };
    std::vector<P5Row> p5;
    // Each size gets a fresh rig. A size whose inventory is not built stays in the table as a row
    // with ok false, and the loop goes on with the next.
    for (int size : g_opt.phases.count("p5") ? g_opt.p5Sizes : std::vector<int>()) {
        Inventory one;
        one.devices = size;
        one.channels = 1;
        DaemonRig rig(one);
        P5Row row{size, rig.hub->syncFrameBytes(), false, 0, {}};
        row.ok = rig.start();
        row.ms = static_cast<double>(rig.p5Ns) / 1e6;
        // A daemon that was started is measured even when start() gave up on it; only a failed
        // fork leaves the row without memory figures.
        if (rig.pid > 0)
            row.mem = procMem(rig.daemonPid());
        p5.push_back(row);
    }

    // ---- the table
    const char *modeName[2] = {"no syslog daemon", "syslog daemon"};
    const std::string sample = !ph[0].onPayload.empty() ? ph[0].onPayload : ph[1].onPayload;
    if (!sample.empty())
        std::printf("\nsample payload: %s\n", sample.c_str());
    if (floor.ran)
        std::printf("children's descriptors beyond 0-2: %s (sorel_link_floor once up, started while this program held "
                    "%d without close-on-exec)\n",
                    floor.childDescriptors.empty() ? "none" : std::to_string(floor.childDescriptors.size()).c_str(),
                    floor.parentInheritable);
    for (const std::string &d : floor.childDescriptors)
        std::printf("  %s\n", d.c_str());

    // Every goal, with what was measured and whether it was met (printed
    // last, together).
    struct Goal {
        std::string what, goal, measured;
        bool ok;
    };
    std::vector<Goal> goals;
    auto addGoal = [&](const std::string &what, const std::string &goal, const std::string &measured, bool ok) {
        goals.push_back({what, goal, measured, ok});
    };
    auto fmt = [](const char *f, double v) {
        char b[64];
        std::snprintf(b, sizeof(b), f, v);
        return std::string(b);
    };

    // Takes a copy because it sorts. {3, 1, 2} gives 2 and {1, 2, 3, 4} gives 2.5; an empty list
    // gives 0, which the table prints as a rate of 0.
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto rates = [](const std::vector<BurstResult> &b) {
        std::vector<double> v;
        for (const BurstResult &r : b)
            v.push_back(r.rate);
        return v;
    };
    auto over = [](double rate, double ceiling) { return ceiling > 0 ? rate / ceiling : 0.0; };
    // Per round of a phase: the ceilings its burst is held against, each
    // taken in that round right after the daemon's burst.
    struct RoundCeilings {
        std::vector<double> shipped, faster, datagram, logFloor;
        std::vector<double> perChange, datagramBytes;
    };
    // shipped and faster get one entry for each round, 0 where no bare burst was taken. The other
    // lists are filled only for rounds with datagram timings, so code that reads them checks their
    // length first.
    RoundCeilings rc[2];
    std::vector<BurstResult> allNagle, allNoDelay;
    for (int m = 0; m < 2; ++m) {
        allNagle.insert(allNagle.end(), ph[m].bareNagle.begin(), ph[m].bareNagle.end());
        allNoDelay.insert(allNoDelay.end(), ph[m].bareNoDelay.begin(), ph[m].bareNoDelay.end());
        for (size_t r = 0; r < ph[m].bursts.size(); ++r) {
            const bool bareRan = r < ph[m].bareNagle.size();
            const double shipped = bareRan ? ph[m].bareNagle[r].rate : 0;
            rc[m].shipped.push_back(shipped);
            rc[m].faster.push_back(bareRan ? std::max(shipped, ph[m].bareNoDelay[r].rate) : 0);
            if (r < ph[m].dgramBatched.size()) {
                const size_t n = ph[m].burstDatagrams[r];
                const double perChange = ph[m].bursts[r].received
                                             ? static_cast<double>(n) / static_cast<double>(ph[m].bursts[r].received)
                                             : 0;
                // Turns datagrams into state changes. If a burst sent 300,000 datagrams for
                // 100,000 changes received, each change costs 3; when the faster way manages
                // 600,000 datagrams a second, the log alone allows 200,000 changes a second.
                const double fastest = std::max(ph[m].dgramSingle[r], ph[m].dgramBatched[r]);
                const double cap = perChange > 0 ? fastest / perChange : 0;
                rc[m].perChange.push_back(perChange);
                rc[m].datagramBytes.push_back(n ? static_cast<double>(ph[m].burstDatagramBytes[r]) / n : 0);
                rc[m].datagram.push_back(cap);
                // Without bare runs the datagrams alone are the floor.
                rc[m].logFloor.push_back(bareRan ? std::min(shipped, cap) : cap);
            }
        }
    }
    // Divides round by round, and the table takes the median of these ratios rather than the ratio
    // of two medians, so that speed changes of the host from one round to the next do not enter.
    // Rounds without a ceiling are left out, and an empty result is printed as "-".
    auto roundRatios = [&](int m, const std::vector<double> &ceilings) {
        std::vector<double> v;
        for (size_t r = 0; r < ph[m].bursts.size() && r < ceilings.size(); ++r)
            if (ceilings[r] > 0)
                v.push_back(ph[m].bursts[r].rate / ceilings[r]);
        return v;
    };
    // Taken over the rounds of both daemon phases together. These fill the two bare rows and the
    // trace callback's ratio; the daemon's ratios use the ceiling of their own round.
    const double shippedMedian = median(rates(allNagle)), noDelayMedian = median(rates(allNoDelay));
    const bool bareRan = !allNagle.empty();
    const bool daemonRan = ph[0].ran || ph[1].ran;

    if (bareRan || daemonRan) {
        std::printf(
            "\nP1 state changes, a burst of %ld reports: delivered rate (received / first write..last arrival),\n"
            "   medians of %d rounds; a round is the daemon's burst, then the bare publisher's two bursts (as\n"
            "   shipped, Nagle on as an outside publisher runs it; then with TCP_NODELAY), then (system-log\n"
            "   phase) the datagram timings\n",
            g_opt.burst, g_opt.rounds);
        std::printf("  %-52s %10s %7s  %s\n", "", "rate", "ratio", "ceiling of the ratio");
        const char *rowF = "  %-52s %8.0f/s %7s  %s\n";
        std::printf(rowF, "bare Paho as shipped (Nagle on)", shippedMedian, "", "");
        std::printf(rowF, "bare Paho + TCP_NODELAY", noDelayMedian, "", "");
        if (traceBurst.received > 0)
            std::printf(rowF, "bare Paho + fatal-level trace callback (as gateway)", traceBurst.rate,
                        fmt("%.3f", over(traceBurst.rate, std::max(shippedMedian, noDelayMedian))).c_str(),
                        "the faster bare variant (medians of all rounds)");
        for (int m = 0; m < 2; ++m) {
            if (!ph[m].ran)
                continue;
            const std::string name = std::string("SorelMarlo, ") + modeName[m];
            const std::vector<double> toShipped = roundRatios(m, rc[m].shipped),
                                      toFaster = roundRatios(m, rc[m].faster);
            if (m == 1) {
                std::printf(
                    "  system-log datagrams, one thread to a reader like the daemon's (%ld of %.0f bytes each):\n",
                    g_opt.datagrams, median(rc[m].datagramBytes));
                std::printf("  %-52s %8.0f/s\n", "  send(), one a call", median(ph[m].dgramSingle));
                std::printf("  %-52s %8.0f/s\n", "  sendmmsg, 128 a call (as the daemon's log writer)",
                            median(ph[m].dgramBatched));
                std::printf("  %-52s %10.1f\n", "  datagrams per state change (the daemon's bursts)",
                            median(rc[m].perChange));
                std::printf("  %-52s %8.0f/s\n", "  datagram cap: the faster way / datagrams a change",
                            median(rc[m].datagram));
                std::printf("  %-52s %8.0f/s\n",
                            bareRan ? "  floor: min(bare as shipped, datagram cap)"
                                    : "  floor: the datagram cap (no bare runs)",
                            median(rc[m].logFloor));
                const std::vector<double> toFloor = roundRatios(m, rc[m].logFloor);
                std::printf(rowF, name.c_str(), median(rates(ph[m].bursts)),
                            toFloor.empty() ? "-" : fmt("%.3f", median(toFloor)).c_str(),
                            "the system-log floor of the same round");
                // With a system-log daemon the goal is held against the floor; the ratio to the
                // bare publisher is printed below for information and makes no goal. Without one,
                // the goal is the ratio to the bare publisher as shipped.
                if (!toFloor.empty())
                    addGoal(std::string("P1 ") + modeName[m] + ": rate / system-log floor", ">= 0.900", fmt("%.3f", median(toFloor)),
                            median(toFloor) >= 0.9);
                if (!toShipped.empty())
                    std::printf("  %-52s %10s %7.3f  %s\n", "", "", median(toShipped),
                                "the bare publisher as shipped, same round");
            } else {
                std::printf(rowF, name.c_str(), median(rates(ph[m].bursts)),
                            toShipped.empty() ? "-" : fmt("%.3f", median(toShipped)).c_str(),
                            "the bare publisher as shipped, same round");
                if (!toShipped.empty()) {
                    std::printf("  %-52s %10s %7.3f  %s\n", "", "", median(toFaster),
                                "the faster bare variant of the same round");
                    addGoal(std::string("P1 ") + modeName[m] + ": rate / bare as shipped", ">= 0.900", fmt("%.3f", median(toShipped)),
                            median(toShipped) >= 0.9);
                }
            }
            for (size_t r = 0; r < ph[m].bursts.size(); ++r) {
                std::string line = fmt("    round %.0f: ", static_cast<double>(r + 1)) +
                                   fmt("SorelMarlo %.0f/s", ph[m].bursts[r].rate);
                // The guard also protects the bareNoDelay access in the line below: a shipped rate
                // above 0 means that a bare round was taken, and each round adds one entry to both
                // lists.
                if (rc[m].shipped[r] > 0)
                    line += fmt("; bare as shipped %.0f/s", rc[m].shipped[r]) +
                            fmt(", + TCP_NODELAY %.0f/s", ph[m].bareNoDelay[r].rate);
                if (m == 1 && r < rc[m].logFloor.size())
                    line += fmt("; datagram cap %.0f/s", rc[m].datagram[r]) +
                            fmt("; ratio to the floor %.3f", over(ph[m].bursts[r].rate, rc[m].logFloor[r]));
                else if (m == 0 && rc[m].shipped[r] > 0)
                    line += fmt("; ratios %.3f", over(ph[m].bursts[r].rate, rc[m].shipped[r])) +
                            fmt(" / %.3f", over(ph[m].bursts[r].rate, rc[m].faster[r]));
                std::printf("%s\n", line.c_str());
            }
        }
        std::printf("\n%-52s %10s %10s %10s\n", "P1b bursts while connected, all rounds", "sent", "received", "lost");
        auto lossRow = [&](const std::string &name, const std::vector<BurstResult> &b, bool goal) {
            size_t sent = 0, received = 0;
            for (const BurstResult &r : b) {
                sent += r.sent;
                received += r.received;
            }
            // Signed on purpose: if more messages arrived than were sent, the difference shows as
            // a negative number instead of wrapping round, and the goal of 0 is not met either.
            const long lost = static_cast<long>(sent) - static_cast<long>(received);
            std::printf("  %-50s %10zu %10zu %10ld\n", name.c_str(), sent, received, lost);
            if (goal)
                addGoal("P1b " + name + ", lost", "0", std::to_string(lost) + " of " + std::to_string(sent), lost == 0);
        };
        lossRow("bare Paho (waits on a full buffer)", allNagle, false);
        lossRow("bare Paho + NODELAY (waits on a full buffer)", allNoDelay, false);
        lossRow("bare Paho + fatal-level trace callback", {traceBurst}, false);
        for (int m = 0; m < 2; ++m)
            if (ph[m].ran)
                lossRow(std::string("SorelMarlo, ") + modeName[m], ph[m].bursts, true);
    }
    if (bareRan || daemonRan) {
        std::printf("\nP3 latency, frame/publish -> subscriber (ms)          %8s %8s %8s %8s %9s  goal p99\n", "p50",
                    "p99", "max", "matched", "sent");
        auto latRow = [](const std::string &name, const Latency &l) {
            std::printf("  %-50s %8.3f %8.3f %8.3f %8zu %9zu\n", name.c_str(), l.p50, l.p99, l.max, l.matched, l.sent);
        };
        // Subtracts percentile from percentile. This is not the percentile of per-message
        // differences, which the two separate runs could not give, and a value can come out
        // negative.
        auto diffRow = [](const std::string &name, const Latency &d, const Latency &b, const char *goal) {
            std::printf("  %-50s %8.3f %8.3f %8.3f %18s  %s\n", name.c_str(), d.p50 - b.p50, d.p99 - b.p99,
                        d.max - b.max, "", goal);
        };
        for (int r = 0; r < 2; ++r) {
            const char *rate = r ? "10,000/s" : "1,000/s";
            const Latency *bl = r ? b10k : b1k;
            // The p99 the gateway may add: 0.25 ms at 1,000 reports a second and 1 ms at 10,000.
            const double goalMs = r ? 1.0 : 0.25;
            latRow(std::string(rate) + " bare Paho (Nagle on, as shipped)", bl[0]);
            latRow(std::string(rate) + " bare Paho + TCP_NODELAY (baseline)", bl[1]);
            for (int m = 0; m < 2; ++m) {
                if (!ph[m].ran)
                    continue;
                const Latency &d = r ? ph[m].d10k : ph[m].d1k;
                latRow(std::string(rate) + " SorelMarlo, " + modeName[m], d);
                const std::string goal = fmt("<= %.2f", goalMs);
                diffRow(std::string(rate) + "   added by the gateway", d, bl[1], goal.c_str());
                // Without a matched message on either side the percentiles are the initial 0, and
                // a goal judged on them would say nothing, so none is added.
                if (bl[1].matched > 0 && d.matched > 0)
                    addGoal(std::string("P3 ") + rate + " " + modeName[m] + ": p99 added (ms)", goal,
                            fmt("%+.3f", d.p99 - bl[1].p99), d.p99 - bl[1].p99 <= goalMs);
            }
        }
        std::printf("  (\"added by the gateway\": SorelMarlo minus the bare publisher with TCP_NODELAY, the baseline\n"
                    "   row, not the bare publisher as shipped)\n");
    }
    std::printf("\n%-52s %10s %10s %8s %10s\n", "P4 SorelMarlo memory", "VmRSS", "VmHWM", "threads", "goal");
    std::printf("  %-50s %10s %10s %8ld\n", "idle (logged in, no devices)", fmtKb(idle.rssKb).c_str(),
                fmtKb(idle.hwmKb).c_str(), idle.threads);
    if (floor.mem.rssKb > 0) {
        std::printf("  %-50s %10s %10s %8ld\n", "  sorel_link_floor: its libraries, no code run",
                    fmtKb(floor.mem.rssKb).c_str(), fmtKb(floor.mem.hwmKb).c_str(), floor.mem.threads);
        if (idle.rssKb > 0) {
            // The memory figures are in kB, so the 3 MB goal is 3 * 1024. It needs both the idle
            // phase and a floor program that came up.
            const long added = idle.rssKb - floor.mem.rssKb;
            std::printf("  %-50s %10s %10s %8s %10s\n", "  added by the daemon (idle - floor)", fmtKb(added).c_str(),
                        "", "", "<= 3.0 MB");
            addGoal("P4 idle VmRSS above sorel_link_floor", "<= 3.0 MB", fmtKb(added), added <= 3 * 1024);
        }
    }
    for (int m = 0; m < 2; ++m) {
        if (!ph[m].ran)
            continue;
        const std::string loaded = std::to_string(inv.devices) + " devices x 3 channels, " + modeName[m];
        std::printf("  %-50s %10s %10s %8ld %10s\n", loaded.c_str(), fmtKb(ph[m].loaded.rssKb).c_str(),
                    fmtKb(ph[m].loaded.hwmKb).c_str(), ph[m].loaded.threads, "<= 16 MB");
        std::printf("  %-50s %10s %10s %8ld %10s\n", "  after the burst (peak sampled during it / VmHWM)",
                    fmtKb(ph[m].burstPeak).c_str(), fmtKb(ph[m].afterBurst.hwmKb).c_str(), ph[m].afterBurst.threads,
                    "<= 20 MB");
        addGoal("P4 VmRSS, " + std::to_string(inv.devices) + " x 3 channels, " + modeName[m], "<= 16 MB", fmtKb(ph[m].loaded.rssKb), ph[m].loaded.rssKb <= 16 * 1024);
        addGoal(std::string("P4 highest VmRSS in the bursts, ") + modeName[m], "<= 20 MB", fmtKb(ph[m].burstPeak),
                ph[m].burstPeak <= 20 * 1024);
        std::printf("  %-50s %s", "  log written to standard error", ph[m].logSize.c_str());
        if (m == 1)
            std::printf("; the system-log socket got %zu records, %s", ph[m].syslogRecords,
                        fmtKb(static_cast<long>(ph[m].syslogBytes / 1024)).c_str());
        std::printf("\n");
    }
    if (daemonRan || !p5.empty()) {
        std::printf("\nP5 inventory: SYNC_INFO answer written -> records built (a state change written right after\n"
                    "   the answer reaches the cloud)                        %10s %10s %10s %10s %12s\n",
                    "frame", "time", "VmRSS", "VmHWM", "ms / 1,000");
        for (int m = 0; m < 2; ++m)
            if (ph[m].ran)
                std::printf("  %-50s %10s %7.1f ms\n",
                            (std::to_string(inv.devices) + " devices x 3 channels, " + modeName[m]).c_str(), "",
                            ph[m].p5ms);
        for (const P5Row &r : p5) {
            char name[64];
            std::snprintf(name, sizeof(name), "%d one-gang devices", r.devices);
            // The last column is the time for 1,000 devices: 150 ms for 5,000 devices gives 30.0.
            // If it grows with the size, building the inventory is worse than linear.
            if (r.ok)
                std::printf("  %-50s %7.0f kB %7.1f ms %10s %10s %12.1f\n", name, static_cast<double>(r.bytes) / 1024.0,
                            r.ms, fmtKb(r.mem.rssKb).c_str(), fmtKb(r.mem.hwmKb).c_str(), r.ms * 1000.0 / r.devices);
            else
                std::printf("  %-50s %7.0f kB %10s   (no record built: the frame is over the 1 MiB bound?)\n", name,
                            static_cast<double>(r.bytes) / 1024.0, "none");
            // The time goal is tied to this one size, so a --p5-sizes list without 5000 has no
            // such goal. When the inventory was not built the goal is listed as not met, with
            // "none" as its measurement.
            if (r.devices == 5000)
                addGoal("P5 5,000 one-gang devices (ms)", "<= 200", r.ok ? fmt("%.1f", r.ms) : "none",
                        r.ok && r.ms <= 200);
        }
        std::printf("  goal: 5,000 devices <= 200 ms, linear in the count (the last column stays level)\n");
    }
    std::printf("\nP4 where the resident memory is (from /proc/<pid>/smaps)\n  idle:\n%s", idleSmaps.c_str());
    for (int m = 0; m < 2; ++m) {
        if (!ph[m].ran)
            continue;
        std::printf("  %d devices x 3 channels, %s:\n%s", inv.devices, modeName[m], ph[m].loadedSmaps.c_str());
        std::printf("  after the burst, %s:\n%s", modeName[m], ph[m].burstSmaps.c_str());
    }
    if (!bareNote.empty())
        std::printf("\nbare publisher said: %s\n", bareNote.c_str());

    if (floor.ran)
        addGoal("children's descriptors beyond 0-2", "none", std::to_string(floor.childDescriptors.size()),
                floor.childDescriptors.empty());
    std::printf("\nGoals (the ratios' ceilings as stated above)          %-12s %-16s %s\n", "goal", "measured",
                "result");
    for (const Goal &g : goals)
        std::printf("  %-52s %-12s %-16s %s\n", g.what.c_str(), g.goal.c_str(), g.measured.c_str(),
                    g.ok ? "met" : "NOT met");
    // Unmet goals do not change the exit code. 1 stands for a daemon phase that did not come up or
    // a folder that could not be made, and 2 for wrong arguments.
    return 0;
}
