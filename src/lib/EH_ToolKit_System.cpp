// System helpers of EH_ToolKit: commands, reachability, the gateway's own
// addresses, files, single-instance and privilege checks, clocks, console.
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/Process_Mutex.h>
#include <ace/UUID.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

namespace {
// Kernel interface listing every network device; not a deployment setting.
const char kProcNetDev[] = "/proc/net/dev";

const unsigned kMaxInterfaceNames = 128;
const unsigned kInterfaceNameMax = IFNAMSIZ - 1;

// ---- SIGCHLD around system()
//
// The saved disposition is process-wide. Commands may run on several threads
// at once, so the first command saves it and the last one restores it;
// otherwise an overlapping call would save the default and "restore" that,
// losing the program's own disposition for good.
std::mutex g_sigchldLock;
int g_sigchldUsers = 0;
struct sigaction g_sigchldSaved;

void enterDefaultSigchld()
{
    std::lock_guard<std::mutex> lock(g_sigchldLock);
    if (g_sigchldUsers++ == 0) {
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, &g_sigchldSaved);
    }
}

void leaveDefaultSigchld()
{
    std::lock_guard<std::mutex> lock(g_sigchldLock);
    if (--g_sigchldUsers == 0)
        sigaction(SIGCHLD, &g_sigchldSaved, nullptr);
}

// ---- dotted quads

// Exactly four groups of one to three digits separated by dots, and an
// address the C library accepts (which also refuses values over 255 and
// leading zeros).
bool isDottedQuad(const std::string &text)
{
    int groups = 0;
    int digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 3)
                return false;
        } else if (c == '.') {
            if (digits == 0)
                return false;
            ++groups;
            digits = 0;
        } else {
            return false;
        }
    }
    if (digits == 0 || groups != 3)
        return false;
    struct in_addr addr;
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// ---- MAC discovery

std::mutex g_macLock;
// Interface names gathered for one lookup (guarded by g_macLock).
std::vector<std::string> g_ifNames;

void addInterfaceName(std::string name)
{
    if (name.empty())
        return;
    if (name.size() > kInterfaceNameMax)
        name.resize(kInterfaceNameMax);
    if (g_ifNames.size() >= kMaxInterfaceNames)
        return;
    if (std::find(g_ifNames.begin(), g_ifNames.end(), name) == g_ifNames.end())
        g_ifNames.push_back(name);
}

// Returns false when no usable address was found; `mac` gets six bytes.
bool discoverMac(unsigned char mac[6])
{
    std::lock_guard<std::mutex> lock(g_macLock);
    g_ifNames.clear();

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;

    char confBuf[1024];
    struct ifconf ifc;
    std::memset(&ifc, 0, sizeof(ifc));
    ifc.ifc_len = sizeof(confBuf);
    ifc.ifc_buf = confBuf;
    if (ioctl(sock, SIOCGIFCONF, &ifc) == 0) {
        int count = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
        for (int i = 0; i < count; ++i)
            addInterfaceName(std::string(ifc.ifc_req[i].ifr_name, strnlen(ifc.ifc_req[i].ifr_name, IFNAMSIZ)));
    }

    FILE *fp = std::fopen(kProcNetDev, "re");
    if (!fp) {
        close(sock);
        return false;
    }
    char line[512];
    // Two header lines.
    for (int i = 0; i < 2; ++i) {
        if (!std::fgets(line, sizeof(line), fp))
            break;
    }
    while (std::fgets(line, sizeof(line), fp))
        addInterfaceName(EH_ToolKit::NetDevInterfaceName(line));
    std::fclose(fp);

    bool found = false;
    for (const std::string &name : g_ifNames) {
        if (name.compare(0, 3, "eth") != 0)
            continue;
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::memcpy(ifr.ifr_name, name.c_str(), name.size());
        if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0)
            continue;
        if (ifr.ifr_flags & IFF_LOOPBACK)
            continue;
        if (ioctl(sock, SIOCGIFHWADDR, &ifr) != 0)
            continue;
        const unsigned char *hw = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
        if (std::all_of(hw, hw + 6, [](unsigned char b) { return b == 0; }))
            continue;
        std::memcpy(mac, hw, 6);
        found = true;
        break;
    }
    close(sock);
    return found;
}
}

// ---------------------------------------------------------------- commands

int EH_ToolKit::DoSystem(const std::string &cmd)
{
    enterDefaultSigchld();
    int status = system(cmd.c_str());
    int err = errno;
    leaveDefaultSigchld();

    if (status == -1) {
        EH_DEBUG("do cmd:%s failed.system return -1.error:%s\n", cmd.c_str(), strerror(err));
        return -1;
    }
    if (!WIFEXITED(status)) {
        EH_DEBUG("do cmd:%s failed.exit none normal.\n", cmd.c_str());
        return -1;
    }
    int code = WEXITSTATUS(status);
    if (code == 0)
        EH_DEBUG("do cmd:%s ok.exit with code:%d\n", cmd.c_str(), code);
    else
        EH_DEBUG("do cmd:%s failed.exit with code:%d\n", cmd.c_str(), code);
    return code;
}

bool EH_ToolKit::Ping(const std::string &destIP)
{
    // Only a validated numeric address ever reaches the shell.
    if (!isDottedQuad(destIP))
        return false;
    // Only the report on standard output is dropped; the utility's own
    // complaints still reach standard error beside the daemon's log.
    std::string cmd = "ping -c 1 -W 1 " + destIP + " > /dev/null";
    return DoSystem(cmd) == 0;
}

long EH_ToolKit::GetCpuCoreNum()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}

// ---------------------------------------------------------------- identity

// The text lives in a per-thread buffer: valid until this thread's next
// call, and never overwritten by another thread.
const char *EH_ToolKit::GetLocalIP(const std::string &interface)
{
    thread_local char text[INET_ADDRSTRLEN];
    text[0] = '\0';

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return text;

    struct ifreq reqs[16];
    struct ifconf ifc;
    std::memset(&ifc, 0, sizeof(ifc));
    ifc.ifc_len = sizeof(reqs);
    ifc.ifc_req = reqs;
    if (ioctl(sock, SIOCGIFCONF, &ifc) != 0) {
        close(sock);
        return text;
    }

    const bool any = interface == "NOT_SET";
    int count = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int i = count - 1; i >= 0; --i) {
        std::string name(reqs[i].ifr_name, strnlen(reqs[i].ifr_name, IFNAMSIZ));
        if (!any && name != interface)
            continue;
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::memcpy(ifr.ifr_name, reqs[i].ifr_name, IFNAMSIZ);
        if (ioctl(sock, SIOCGIFADDR, &ifr) != 0)
            continue;
        const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
            text[0] = '\0';
        break;
    }
    close(sock);
    return text;
}

std::string EH_ToolKit::NetDevInterfaceName(const std::string &line)
{
    std::string::size_type p = 0;
    while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p])))
        ++p;
    std::string name;
    while (p < line.size()) {
        char c = line[p];
        if (std::isspace(static_cast<unsigned char>(c)))
            break;
        if (c == ':') {
            // "eth0:1:" is the alias eth0:1; "eth0:" ends the name.
            std::string::size_type q = p + 1;
            while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q])))
                ++q;
            if (q > p + 1 && q < line.size() && line[q] == ':')
                name.append(line, p, q - p);
            break;
        }
        name.push_back(c);
        ++p;
    }
    return name;
}

namespace {
// The gateway's address is its identity for the life of the process, and it
// is asked for on every air-conditioning report: it is looked up once. Only
// a found address is kept (a gateway whose interface comes up late still
// finds it later). A forked child looks it up again: it may sit in another
// network namespace.
struct MacCache {
    std::mutex lock;
    bool known = false;
    std::string withColons, noSpace;
};

MacCache &macCache()
{
    static MacCache *cache = [] {
        MacCache *c = new MacCache();
        // Held across fork() so the child never inherits it locked.
        pthread_atfork([] { macCache().lock.lock(); }, [] { macCache().lock.unlock(); },
                       [] {
                           macCache().known = false;
                           macCache().lock.unlock();
                       });
        return c;
    }();
    return *cache;
}

// Fills the cache when the address can be found; false otherwise.
bool cachedMac(MacCache &c)
{
    if (c.known)
        return true;
    unsigned char mac[6];
    if (!discoverMac(mac))
        return false;
    char colons[3 * 6];
    EH_ToolKit::HexToString(mac, colons, 6, ":");
    char plain[2 * 6 + 1];
    EH_ToolKit::HexToStringNoSpace(mac, plain, 6);
    c.withColons = colons;
    c.noSpace = plain;
    c.known = true;
    return true;
}
}

std::string EH_ToolKit::GetMac()
{
    MacCache &c = macCache();
    std::lock_guard<std::mutex> lock(c.lock);
    return cachedMac(c) ? c.withColons : std::string();
}

std::string EH_ToolKit::GetMacNoSpace()
{
    MacCache &c = macCache();
    std::lock_guard<std::mutex> lock(c.lock);
    return cachedMac(c) ? c.noSpace : std::string();
}

// ---------------------------------------------------------------- files, processes

std::string EH_ToolKit::GetFileContent(const std::string &filePath, bool &error)
{
    int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        EH_DEBUG("Open file:%s error:%s.\n", filePath.c_str(), strerror(errno));
        error = true;
        return std::string();
    }
    std::string content;
    char chunk[200];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk) - 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            EH_DEBUG("Read from file:%s error:%s.\n", filePath.c_str(), strerror(errno));
            close(fd);
            error = true;
            return std::string();
        }
        if (n == 0)
            break;
        chunk[n] = '\0';
        // The content is text: each chunk counts up to its first NUL.
        content.append(chunk);
    }
    close(fd);
    error = false;
    return content;
}

bool EH_ToolKit::HasSpareProcess(const std::string &processName)
{
    // Created once under the first caller's name and never destroyed: the
    // operating system gives the lock up when the process ends.
    static std::mutex createLock;
    static ACE_Process_Mutex *instanceLock = nullptr;
    {
        std::lock_guard<std::mutex> lock(createLock);
        if (!instanceLock)
            instanceLock = new ACE_Process_Mutex(processName.c_str(), nullptr, 0644);
    }
    if (instanceLock->tryacquire() == 0)
        return false;
    EH_DEBUG("The same process is running.This process will abort.\n");
    return true;
}

bool EH_ToolKit::CheckRoot()
{
    uid_t euid = geteuid();
    if (euid == 0) {
        EH_DEBUG("\"root\" execution of the  program is not permitted.\n"
                 "The program must be started under an unprivileged user ID to prevent\n"
                 "possible system security compromise.\n");
        return false;
    }
    if (euid != getuid()) {
        EH_DEBUG("real and effective user IDs must match\n");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- clocks, identifiers

uint64_t EH_ToolKit::getSystemTimeInMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

std::string EH_ToolKit::GetTimestamp()
{
    return UInt64ToString(getSystemTimeInMs());
}

std::string EH_ToolKit::GetCurrentTime()
{
    time_t now = time(nullptr);
    struct tm local;
    std::memset(&local, 0, sizeof(local));
    localtime_r(&now, &local);
    char text[64];
    snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string EH_ToolKit::GetUUID()
{
    // The generator's initialisation is not guarded against a concurrent
    // generation, so one UUID is made at a time.
    static std::mutex uuidLock;
    std::lock_guard<std::mutex> lock(uuidLock);
    ACE_Utils::UUID_Generator *gen = ACE_Utils::UUID_GENERATOR::instance();
    gen->init();
    ACE_Utils::UUID uuid;
    gen->generate_UUID(uuid, 0x0001, 0x80);
    const ACE_CString *text = uuid.to_string();
    return text ? std::string(text->c_str()) : std::string();
}

// Now plus timeoutMS milliseconds, normalised (the microsecond field stays
// below one second).
ACE_Time_Value *EH_ToolKit::BuildAbsTimeOut(ACE_Time_Value *timeout, long timeoutMS)
{
    *timeout = ACE_OS::gettimeofday();
    ACE_Time_Value delta;
    delta.msec(timeoutMS);
    *timeout += delta;
    return timeout;
}

// ---------------------------------------------------------------- console

void EH_ToolKit::ShowVersionInfo(const std::string &proc, const std::string &version)
{
    std::cout << "[" << proc << "]:" << version << std::endl;
}

void EH_ToolKit::ShowHelpInfo()
{
    std::cout << "\t-A : 'A' means 'Print All Log Message'\n"
              << "\t-D : 'D' means 'Print Above(include) DEBUG Message'\n"
              << "\t-I : 'I' means 'Print Above(include) INFO Message'\n"
              << "\t-N : 'N' means 'Print Above(include) NOTICE Message'\n"
              << "\t-W : 'W' means 'Print Above(include) WARNING Message'\n"
              << "\t-E : 'E' means 'Print Above(include) ERROR Message'\n"
              << "\t-H : printing help information\n"
              << "\t-V : printing version information\n"
              << std::flush;
}

void EH_SetThreadName(const char *name)
{
    char shortName[16];
    std::snprintf(shortName, sizeof(shortName), "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}
