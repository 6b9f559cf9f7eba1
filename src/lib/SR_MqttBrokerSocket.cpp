/*
 * Finds a TCP connection by comparing two scans of the process's descriptors, then guards later
 * option changes on it. openSockets records socket inodes before a connection attempt;
 * newSocketTowards scans again afterwards and looks for a socket absent from that set whose peer
 * matches the address parsed by brokerAddressOf. BrokerSocket then holds the descriptor with its
 * device and inode under a mutex, and checks both again before setting an option.
 */
#include "SR_MqttBrokerSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace sr_mqtt {

BrokerAddress brokerAddressOf(const std::string &uri)
{
    BrokerAddress a;
    std::string rest = uri;
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 >= rest.size())
        return a;
    int port = 0;
    for (size_t i = colon + 1; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i)
        port = port * 10 + (rest[i] - '0');
    if (port <= 0 || port >= 65536)
        return a;
    a.port = port;
    std::string host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4;
    in6_addr v6;
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        a.host = host;
    return a;
}

namespace {

// Calls f(fd) for every TCP socket of the process.
void forEachTcpSocket(const std::function<void(int)> &f)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", where no digits parse, and the descriptor that opendir itself holds
        // for this scan.
        if (end == e->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        int type = 0, proto = 0;
        socklen_t len = sizeof(type);
        // The call fails on files and pipes, so only stream sockets get past here.
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        len = sizeof(proto);
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PROTOCOL, &proto, &len) != 0 || proto != IPPROTO_TCP)
            continue;
        f(static_cast<int>(fd));
    }
    closedir(dir);
}

// A socket's identity from its /proc entry ("socket:[inode]"), which
// touches neither the descriptor nor whatever thread of the process owns it.
bool identity(int fd, std::pair<dev_t, ino_t> &id)
{
    char path[64];
    char target[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = ::readlink(path, target, sizeof(target) - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    unsigned long long ino = 0;
    if (std::sscanf(target, "socket:[%llu]", &ino) != 1)
        return false;
    // The link names no device, so 0 fills its place. These pairs compare only with each other,
    // not with the st_dev and st_ino that BrokerSocket stores.
    id = std::make_pair(static_cast<dev_t>(0), static_cast<ino_t>(ino));
    return true;
}

bool peerIs(int fd, const BrokerAddress &broker)
{
    sockaddr_storage peer{};
    socklen_t plen = sizeof(peer);
    // Fails for a listening or unconnected socket, which therefore never matches.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0)
        return false;
    int port = 0;
    char text[INET6_ADDRSTRLEN] = {0};
    if (peer.ss_family == AF_INET) {
        const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(&peer);
        port = ntohs(in->sin_port);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (peer.ss_family == AF_INET6) {
        const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        port = ntohs(in6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof(text));
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    }
    if (port != broker.port)
        return false;
    if (broker.host.empty())
        return true;
    // Compared in canonical form ("::1" and "0:0::1" alike).
    in6_addr want6, got6;
    in_addr want4, got4;
    if (::inet_pton(AF_INET, broker.host.c_str(), &want4) == 1)
        return ::inet_pton(AF_INET, text, &got4) == 1 && want4.s_addr == got4.s_addr;
    return ::inet_pton(AF_INET6, broker.host.c_str(), &want6) == 1 && ::inet_pton(AF_INET6, text, &got6) == 1 &&
           std::memcmp(&want6, &got6, sizeof(want6)) == 0;
}

} // namespace

SocketSet openSockets()
{
    SocketSet s;
    forEachTcpSocket([&](int fd) {
        std::pair<dev_t, ino_t> id;
        if (identity(fd, id))
            s.insert(id);
    });
    return s;
}

int newSocketTowards(const BrokerAddress &broker, const SocketSet &before)
{
    if (broker.port == 0)
        return -1;
    int found = -1;
    int count = 0;
    forEachTcpSocket([&](int fd) {
        std::pair<dev_t, ino_t> id;
        if (!identity(fd, id) || before.count(id) || !peerIs(fd, broker))
            return;
        found = fd;
        ++count;
    });
    return count == 1 ? found : -1;
}

void BrokerSocket::adopt(int fd)
{
    struct stat st{};
    std::lock_guard<std::mutex> g(m_mutex);
    if (fstat(fd, &st) != 0)
        return;
    m_fd = fd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
}

bool BrokerSocket::setNoDelay(bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    struct stat st{};
    // A reused descriptor number passes fstat but shows another identity, hence the comparison.
    // The mutex keeps adopt and forget from changing the fields between this check and setsockopt.
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
        // Later calls now return false at the first test, until adopt stores a new descriptor.
        m_fd = -1;
        return false;
    }
    int value = on ? 1 : 0;
    return setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

void BrokerSocket::forget()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Drops the number without closing it, since the descriptor belongs to the library.
    m_fd = -1;
}

} // namespace sr_mqtt
