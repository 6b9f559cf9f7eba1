#include "fuzz_env.h"

#include "EH_Settings.h"
#include "LSC_Logger.h"

#include <ace/Init_ACE.h>
#include <ace/Thread_Manager.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

// Link-time stand-ins, in the fuzz targets only. The adapters pause whole
// seconds in some flows (the install-code answer, the room request at
// login); those pauses are skipped so an input runs in microseconds, while
// shorter waits (the logger's, the libraries') keep their real length. The
// unbinding flushes every file system, which a fuzzer must not do millions
// of times on a shared machine.
extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
    if (req && req->tv_sec >= 1) {
        if (rem) {
            rem->tv_sec = 0;
            rem->tv_nsec = 0;
        }
        return 0;
    }
    return static_cast<int>(syscall(SYS_nanosleep, req, rem));
}

extern "C" void sync(void) {}

namespace fuzzenv {

namespace {

std::string g_root;
bool g_inited = false;

int removeEntry(const char *p, const struct stat *, int, struct FTW *)
{
    return ::remove(p);
}

void removeRoot()
{
    if (!g_root.empty())
        ::nftw(g_root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void makeDirs(const std::string &dir)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        ::mkdir(cur.c_str(), 0700);
    }
}

} // namespace

void init()
{
    if (g_inited)
        return;
    g_inited = true;
    struct stat st;
    std::string base = (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
    if (const char *t = std::getenv("SOREL_FUZZ_TMP"))
        base = t;
    std::string tmpl = base + "/sorel-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        fail("cannot create the temporary root", tmpl);
    g_root = buf.data();
    // Also after a finding: the sanitizers' reports end the process without
    // the exit handlers.
    std::atexit(removeRoot);
    __sanitizer_set_death_callback(removeRoot);
    makeDirs(g_root + "/etc");
    makeDirs(g_root + "/home/nv/Vela/config");
    ::setenv("SOREL_ROOT", g_root.c_str(), 1);
    EH_Settings::reload();

    ACE::init();
    EH_SettingsData s = EH_Settings::get();
    // Nothing listens there: system-log records are dropped, never sent to
    // the host's daemon.
    s.syslogSocket = g_root + "/no-syslog";
    s.syslogToStderr = false;
    // Field addresses stay on loopback, whatever an input does.
    s.reachabilityAddress = "127.0.0.1";
    s.announceAddress = "127.0.0.1";
    s.hubHost = "127.0.0.1";
    s.altUnbindGrace = 0;
    s.cloudBroker = "";
    EH_Settings::set(s);
    const char *level = std::getenv("SOREL_FUZZ_LOG");
    LSC_LoggerSingleton::instance()->open("sorel-fuzz", level && *level ? level : "E");
}

const std::string &root()
{
    return g_root;
}

std::string path(const std::string &fixedPath)
{
    return g_root + fixedPath;
}

void writeFile(const std::string &fixedPath, const uint8_t *data, size_t size)
{
    std::string p = path(fixedPath);
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f)
        fail("cannot write", p);
    if (size && std::fwrite(data, 1, size, f) != size)
        fail("cannot write", p);
    std::fclose(f);
}

void writeFile(const std::string &fixedPath, const std::string &content)
{
    writeFile(fixedPath, reinterpret_cast<const uint8_t *>(content.data()), content.size());
}

void removeFile(const std::string &fixedPath)
{
    ::unlink(path(fixedPath).c_str());
}

int freeLoopbackPort(bool udp)
{
    int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        fail("no free loopback port");
    ::close(fd);
    return ntohs(a.sin_port);
}

void fail(const char *what, const std::string &detail)
{
    // Through the sanitizers' report channel: it is where libFuzzer's own
    // lines go when the target's standard error is closed (-close_fd_mask).
    std::string line = std::string("FUZZ FINDING: ") + what + (detail.empty() ? "" : ": ") + detail.substr(0, 4000);
    __sanitizer_report_error_summary(line.c_str());
    removeRoot();
    std::abort();
}

// ---------------------------------------------------------------- hub link

class HubLink::Forwarder : public EH_Client::EH_ClientCallBackHandler
{
public:
    explicit Forwarder(HubLink &l) : link(l) {}
    void onClientStatusChanged(EH_Client::ClientStatus) override {}
    void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override
    {
        if (link.m_receiver)
            link.m_receiver(std::move(nodeId), std::move(opcode), std::move(arg), std::move(status));
    }

private:
    HubLink &link;
};

namespace {
HubLink *g_link = nullptr;

// The client's thread must be gone before ACE's exit-time clean-up joins it.
void endLink()
{
    if (!g_link)
        return;
    g_link->setReceiver(nullptr);
    g_link->client()->destroy();
    ACE_Thread_Manager::instance()->wait();
}
}

HubLink &HubLink::instance()
{
    if (!g_link) {
        g_link = new HubLink();
        std::atexit(endLink);
    }
    return *g_link;
}

HubLink::HubLink() : m_forwarder(new Forwarder(*this)), m_client(new EH_Client()), m_listenFd(-1), m_peerFd(-1)
{
    init();
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::listen(m_listenFd, 1) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        fail("hub link: cannot listen on loopback");
    m_client->setServer("127.0.0.1", ntohs(a.sin_port));
    if (m_client->init("", "", m_forwarder, false) != 0)
        fail("hub link: init failed");
    pollfd p{m_listenFd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
        fail("hub link: the client did not connect");
    m_peerFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_client->getClientStatus() != EH_Client::WORKING) {
        if (std::chrono::steady_clock::now() > end)
            fail("hub link: the client did not log in");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The login frame waits unread in the socket; nothing else is written.
}

size_t HubLink::readSize(uint8_t selector, size_t index)
{
    // 0: whole reads; otherwise sizes from 1 byte up, varying read by read.
    if (selector == 0)
        return RECV_MSG_SIZE - 1;
    size_t base = selector;
    size_t n = (base * (index + 1) * 2654435761u) % (base * 4) + 1;
    return n > RECV_MSG_SIZE - 1 ? RECV_MSG_SIZE - 1 : n;
}

void HubLink::feed(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const uint8_t selector = data[0];
    ++data;
    --size;
    // A read fills a cleared buffer of RECV_MSG_SIZE bytes, as the client's
    // loop does, so the bytes after a NUL are there but not used.
    char buf[RECV_MSG_SIZE];
    size_t off = 0;
    for (size_t i = 0; off < size; ++i) {
        size_t n = readSize(selector, i);
        if (n > size - off)
            n = size - off;
        std::memset(buf, 0, sizeof(buf));
        std::memcpy(buf, data + off, n);
        m_client->onBytesReceived(buf, n);
        off += n;
    }
    if (!m_client->pendingInput().empty())
        m_client->onBytesReceived("$", 1);
}

}
