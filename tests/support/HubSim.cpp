/*
 * Runs the Python hub simulator as a child process and drives it over a loopback control
 * connection, one JSON line out and one back. Construction forks the child, waits for the file in
 * which it reports its ports, and connects to the control port. The request methods build a
 * command object and hand it to command(), which lets one exchange finish before the next begins.
 * A broken or timed-out exchange drops the connection, and the next command connects again.
 */
#include "HubSim.h"
#include "HostKit.h"
#include "TestTime.h"

#include "EH_Json.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const char *kScript = SOREL_SOURCE_DIR "/tools/hubsim/hubsim.py";
const char *kSampleHome = SOREL_SOURCE_DIR "/tools/hubsim/sample_home.json";

// Gives local errors the "ok" field that waitForLogin() reads from a reply, so callers need no
// second error path.
Json::Value failure(const std::string &text)
{
    Json::Value v(Json::objectValue);
    v["ok"] = false;
    v["error"] = text;
    return v;
}


std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // As unsigned char a byte above 0x7f still gives an index from 0 to 15: 0xab becomes 10 and
    // 11, written "ab".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// rmdir() removes only an empty folder, so any further file put there needs a place in this list.
void removeTree(const std::string &dir)
{
    // The folder holds only the files this class puts there.
    for (const char *name : {"/hubsim.log", "/ready", "/ready.tmp"})
        ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
}

// Closes every descriptor from 3 up in the child, so that it holds none of
// the test runner's pipes. Only async-signal-safe calls after fork().
void closeInherited()
{
#ifdef SYS_close_range
    // One call closes the whole range up to the highest possible number; if the kernel refuses it,
    // the loop below does the work.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    // The limit may be unknown (-1) or huge, and one close() per possible number would delay the
    // start.
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; ++fd)
        ::close(fd);
}

}  // namespace

HubSim::HubSim(const HubSimOptions &options)
{
    // A failed start becomes a test failure, not an exception. stop() then ends a child that was
    // forked but never became ready.
    if (!start(options)) {
        ADD_FAILURE() << "hub simulator did not start: " << m_error << "\n--- log " << m_logPath << " ---\n"
                      << logText();
        stop();
    }
}

HubSim::~HubSim()
{
    stop();
    if (m_dir.empty())
        return;
    // The log is kept for reading when the current test has failed or the environment asks for it.
    // The child has been stopped by now, so nothing more is added to it.
    if (::testing::Test::HasFailure() || std::getenv("SOREL_KEEP_TEMP")) {
        std::fprintf(stderr, "hub simulator log kept: %s\n", m_logPath.c_str());
        return;
    }
    removeTree(m_dir);
}

bool HubSim::start(const HubSimOptions &options)
{
    m_dir = makeTempDir("hubsim-");
    if (m_dir.empty()) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    m_logPath = m_dir + "/hubsim.log";
    m_readyPath = m_dir + "/ready";

    // Control port 0 leaves the choice to the simulator; the real number comes back through the
    // ready file.
    std::vector<std::string> args = {"python3", kScript, "--home",
                                     options.homeFile.empty() ? kSampleHome : options.homeFile,
                                     "--port", std::to_string(options.hubPort), "--control-port", "0",
                                     "--ready-file", m_readyPath};
    if (!options.username.empty())
        args.insert(args.end(), {"--username", options.username});
    if (!options.password.empty())
        args.insert(args.end(), {"--password", options.password});
    if (!options.accessKey.empty())
        args.insert(args.end(), {"--access-key", options.accessKey});
    if (!options.pgConninfo.empty())
        args.insert(args.end(), {"--pg", options.pgConninfo});
    if (options.netOpen)
        args.push_back("--net-open");
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must not change until exec. The array is
    // built before fork() because a child of a threaded process should not allocate memory.
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // Both are close-on-exec, but the copies dup2() makes in the child do not carry that flag and
    // stay open as its standard streams.
    int logFd = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        m_error = std::string("cannot open log or /dev/null: ") + std::strerror(errno);
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return false;
    }
    // Taken before fork(): if the parent dies before prctl() has run, no signal will come, and the
    // child can tell only by its changed parent.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        ::close(logFd);
        ::close(nullFd);
        return false;
    }
    if (pid == 0) {
        // The simulator must not outlive a test that crashed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        // Has to follow the dup2() calls, because it closes their source descriptors too.
        closeInherited();
        ::execvp("python3", argv.data());
        // Reached only when exec failed. Descriptor 2 is the log by now, so logText() shows the
        // message.
        const char msg[] = "hubsim: cannot run python3\n";
        ssize_t ignored = ::write(2, msg, sizeof msg - 1);
        (void)ignored;
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    m_pid = pid;

    auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(options.startTimeoutMs));
    while (Clock::now() < deadline) {
        std::string line = readFile(m_readyPath);
        int hub = 0, control = 0;
        // Both numbers are needed. "HUBSIM LISTEN 4001 CONTROL 4002" gives hub port 4001 and
        // control port 4002; a file that is missing or still empty does not match and is read
        // again after 10 ms.
        if (std::sscanf(line.c_str(), "HUBSIM LISTEN %d CONTROL %d", &hub, &control) == 2) {
            m_hubPort = hub;
            m_controlPort = control;
            if (!connectControl()) {
                m_hubPort = 0;
                return false;
            }
            return true;
        }
        // Ends the wait early when the child has gone, for example with status 127 because python3
        // could not be run.
        if (!running()) {
            m_error = "the simulator exited before it was ready";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_error = "no ready line in time";
    return false;
}

bool HubSim::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // Returns 0 while the child lives and its pid once it has ended. The second case also reaps
    // it, so m_pid is cleared: the system may give that number to another process, which must not
    // be signalled.
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_pid = -1;
        return false;
    }
    return r == 0;
}

void HubSim::stop()
{
    disconnectControl();
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // The child has 3 seconds to end by itself. SIGKILL cannot be ignored, so the blocking
    // waitpid() after it does return.
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string HubSim::logText() const
{
    return m_logPath.empty() ? std::string() : readFile(m_logPath);
}

bool HubSim::connectControl()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_controlPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        m_error = std::string("connect to control port: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_controlFd = fd;
    // Bytes left from an earlier connection must not become the start of a reply on this one.
    m_pending.clear();
    return true;
}

void HubSim::disconnectControl()
{
    if (m_controlFd >= 0)
        ::close(m_controlFd);
    m_controlFd = -1;
    m_pending.clear();
}

Json::Value HubSim::command(const Json::Value &cmd, int timeoutMs)
{
    // Held for the whole exchange, since only the order ties a reply to its command.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Connects again if an earlier command dropped the connection, provided a control port is
    // known.
    if (m_controlFd < 0 && (m_controlPort <= 0 || !connectControl()))
        return failure("no control connection");
    std::string line = EH::toCompact(cmd);  // one line, ends with "\n"
    size_t off = 0;
    while (off < line.size()) {
        // send() may take just part of the line, so off counts what has gone out. MSG_NOSIGNAL
        // turns a closed peer into an error return; SIGPIPE would by default end the test process.
        ssize_t n = ::send(m_controlFd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            disconnectControl();
            return failure("control write failed");
        }
        off += static_cast<size_t>(n);
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
    size_t eol;
    // A reply may come in several pieces, gathered in m_pending until a newline appears. The time
    // left is worked out anew in each round, so small pieces and interruptions do not extend the
    // deadline.
    while ((eol = m_pending.find('\n')) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // A late reply would be taken for the next one: start afresh.
            disconnectControl();
            return failure("control reply timed out");
        }
        pollfd p{m_controlFd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        // A time-out needs no handling here: the check at the top of the loop finds no time left.
        if (r <= 0)
            continue;
        char chunk[65536];
        ssize_t n = ::recv(m_controlFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            disconnectControl();
            return failure("control connection closed");
        }
        m_pending.append(chunk, static_cast<size_t>(n));
    }
    // The newline goes with neither part: with "{}\nab" pending, eol is 2, the reply is "{}" and
    // "ab" stays in the buffer.
    std::string reply = m_pending.substr(0, eol);
    m_pending.erase(0, eol + 1);
    Json::Value v;
    std::string err;
    // The line was taken whole, so the connection is still in step and stays open.
    if (!EH::parseJson(reply, v, &err) || !v.isObject())
        return failure("unreadable control reply: " + reply);
    return v;
}

Json::Value HubSim::join(const std::string &mac, bool force)
{
    Json::Value c(Json::objectValue);
    c["mac"] = mac;
    c["force"] = force;
    return join(c);
}

Json::Value HubSim::join(const Json::Value &options)
{
    Json::Value c = options;
    // Set after the copy, so that a "cmd" among the options cannot replace it.
    c["cmd"] = "join";
    return command(c);
}

Json::Value HubSim::push(const std::string &opcode, const std::string &nodeid, const Json::Value &arg,
                         const std::string &status)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "push";
    c["opcode"] = opcode;
    c["nodeid"] = nodeid;
    c["arg"] = arg;
    if (!status.empty())
        c["status"] = status;
    return command(c);
}

Json::Value HubSim::syncPush()
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "sync_push";
    return command(c);
}

Json::Value HubSim::hubDelete(const std::string &mac)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "hub_delete";
    c["mac"] = mac;
    return command(c);
}

Json::Value HubSim::closeConnection()
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "close";
    return command(c);
}

Json::Value HubSim::refuseNextLogin(bool close)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "refuse_next_login";
    c["close"] = close;
    return command(c);
}

Json::Value HubSim::sendRaw(const std::string &bytes)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "raw";
    // As hex, any byte can travel inside a JSON line, a zero or a newline included.
    c["hex"] = toHex(bytes);
    return command(c);
}

Json::Value HubSim::setOnline(const std::string &mac, int onlineStatus, bool push)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "online";
    c["mac"] = mac;
    c["online_status"] = onlineStatus;
    c["push"] = push;
    return command(c);
}

Json::Value HubSim::requests(const std::string &opcode)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "requests";
    if (!opcode.empty())
        c["opcode"] = opcode;
    Json::Value r = command(c);
    // An error reply without the list reads as an empty array, so the caller can go through it as
    // usual.
    return r.isMember("requests") ? r["requests"] : Json::Value(Json::arrayValue);
}

Json::Value HubSim::waitForRequest(const std::string &opcode, int timeoutMs)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "wait_request";
    c["opcode"] = opcode;
    c["timeout_ms"] = scaledMs(timeoutMs);
    // command() scales its own limit, so the unscaled time is passed with 5 seconds added. If
    // scaledMs() doubled, 1000 would give the simulator 2000 ms and this side 12000 ms, leaving
    // room for its answer that nothing came.
    Json::Value r = command(c, timeoutMs + 5000);
    return r.get("request", Json::Value());
}

void HubSim::clearRequests()
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "clear_requests";
    command(c);
}

bool HubSim::waitForLogin(int timeoutMs, int count)
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "wait_login";
    c["timeout_ms"] = scaledMs(timeoutMs);
    c["count"] = count;
    // Has the same 5 second margin as waitForRequest(). A failed exchange reads as false, just
    // like a login that did not come.
    return command(c, timeoutMs + 5000).get("ok", false).asBool();
}

Json::Value HubSim::home()
{
    Json::Value c(Json::objectValue);
    c["cmd"] = "home";
    // Null when the reply carries no home, as after a failed exchange.
    return command(c).get("home", Json::Value());
}
