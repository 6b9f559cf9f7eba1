/*
 * Listens on loopback with one accepting thread and starts a further thread per connection, which
 * answers the CONNECT and then just notes the type of each packet that follows. The sockets,
 * connection threads and types are shared under one mutex. stop() ends the threads before it
 * closes the sockets.
 */
#include "FakeBroker.h"
#include "HostKit.h"
#include "MqttWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Reads one MQTT packet; returns its type (high nibble), -1 at end.
int readPacket(int fd)
{
    int type = -1;
    std::string body;
    return ::readPacket(fd, type, body) ? type : -1;
}
} // namespace

FakeBroker::FakeBroker()
{
    int port = 0;
    m_listenFd = listenOnLoopback(0, 8, &port);
    if (m_listenFd < 0)
        throw std::runtime_error("bind/listen failed");
    m_port = port;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FakeBroker::~FakeBroker()
{
    stop();
}

void FakeBroker::stop()
{
    // The exchange lets one call do the work, so the destructor may follow an explicit stop().
    if (m_stop.exchange(true))
        return;
    // Joined first: after this no new connection can be added to the lists.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> conns;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // shutdown() wakes a serve() blocked in a read. Its thread is then joined without the
        // mutex, which serve() needs to record a type.
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        conns.swap(m_conns);
    }
    for (auto &t : conns)
        t.join();
    std::lock_guard<std::mutex> g(m_mutex);
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    ::close(m_listenFd);
    m_listenFd = -1;
}

std::vector<int> FakeBroker::packetTypes() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_types;
}

void FakeBroker::acceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms limit lets the loop notice m_stop when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> g(m_mutex);
        m_fds.push_back(fd);
        m_conns.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeBroker::serve(int fd)
{
    if (readPacket(fd) != 1) // CONNECT
        return;
    const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
    if (::send(fd, connack, sizeof(connack), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(connack)))
        return;
    ++m_connects;
    for (;;) {
        int type = readPacket(fd);
        if (type < 0)
            return;
        std::lock_guard<std::mutex> g(m_mutex);
        m_types.push_back(type);
    }
}
