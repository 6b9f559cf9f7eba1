// The service manager's side of readiness and watchdog reports: a datagram
// socket like the one it names in NOTIFY_SOCKET.
#ifndef SOREL_TEST_NOTIFYSOCKET_H
#define SOREL_TEST_NOTIFYSOCKET_H

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// Binds a datagram socket at the given path and hands what arrives on it to the test as text. The
// constructor binds, env() yields the setting that points a process at the socket, and
// receiveFor() and next() then take datagrams off the same queue, so a datagram returned by one
// call is not seen by the next.
class NotifySocket
{
public:
    explicit NotifySocket(const std::string &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        socklen_t len = sizeof(a);
        if (abstract()) {
            // "@name" is the abstract name of exactly those bytes.
            a.sun_path[0] = '\0';
            // The length sets where an abstract name ends: "@abc" takes four bytes, a NUL and
            // "abc". With sizeof(a) the trailing zeros would belong to the name.
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        } else {
            ::unlink(path.c_str());
        }
        // A failed bind marks the test as failed but does not stop it.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) != 0)
            ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        // An abstract name leaves no file behind.
        if (!abstract())
            ::unlink(m_path.c_str());
    }
    bool abstract() const { return !m_path.empty() && m_path[0] == '@'; }
    std::string env() const { return "NOTIFY_SOCKET=" + m_path; }

    // Every datagram that arrives within timeoutMs.
    std::vector<std::string> receiveFor(int timeoutMs)
    {
        std::vector<std::string> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Recomputed on each pass, so arriving datagrams do not prolong the window.
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return got;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
            if (n > 0)
                got.emplace_back(buf, static_cast<size_t>(n));
        }
    }
    // Waits for one datagram; empty on time-out.
    std::string next(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::string();
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
        // An empty datagram looks the same as a time-out here.
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// How many of the datagrams are exactly `what`.
inline size_t count(const std::vector<std::string> &v, const std::string &what)
{
    // Each comparison adds 0 or 1.
    size_t n = 0;
    for (const std::string &s : v)
        n += s == what;
    return n;
}

#endif
