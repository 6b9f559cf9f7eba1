// A loopback port that refuses connections until forwardTo() is called and
// then carries every connection to the target port: a service "coming up"
// on the port the daemon was configured with.
#ifndef SOREL_TEST_LATEPORT_H
#define SOREL_TEST_LATEPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

// The port is held (bound, not listening) from construction on, so no
// other test can take it.
class LatePort
{
public:
    // Leaves m_port at 0 when any of the three calls fails, which makes forwardTo() return false;
    // port() is otherwise the number to give to the service's client.
    LatePort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // sin_port is still 0 here, so the kernel picks a free port, and getsockname() then writes
        // that number back into the same structure.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    // run() tests m_stop once per round and an idle poll lasts at most 50 ms. The join comes
    // before the close because the thread still polls m_fd until it ends.
    ~LatePort()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LatePort(const LatePort &) = delete;
    LatePort &operator=(const LatePort &) = delete;

    int port() const { return m_port; }

    // Listening is what ends the refusals. Call it successfully only once: assigning to a
    // std::thread that is still joinable terminates the process.
    bool forwardTo(int targetPort)
    {
        if (m_port <= 0 || ::listen(m_fd, 16) != 0)
            return false;
        m_thread = std::thread([this, targetPort] { run(targetPort); });
        return true;
    }

private:
    static int connectTo(int port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Moves one chunk of at most 16384 bytes. False means end of stream or an error on either
    // side, and run() then closes both ends of the link.
    static bool relay(int from, int to)
    {
        char buf[16384];
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        // send() may accept only part of the chunk, so the rest is offered again. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    }

    void run(int targetPort)
    {
        std::vector<std::pair<int, int>> links;
        while (!m_stop) {
            std::vector<pollfd> fds;
            // Slot 0 is the listening socket and link i takes slots 1 + 2i and 2 + 2i, so link 1
            // sits at 3 and 4.
            fds.push_back({m_fd, POLLIN, 0});
            for (const auto &l : links) {
                fds.push_back({l.first, POLLIN, 0});
                fds.push_back({l.second, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            std::vector<std::pair<int, int>> alive;
            for (size_t i = 0; i < links.size(); ++i) {
                const pollfd &a = fds[1 + 2 * i];
                const pollfd &b = fds[2 + 2 * i];
                bool ok = true;
                // A hang-up or error also goes through recv(), which hands over bytes still queued
                // before it reports the end.
                if (a.revents & (POLLIN | POLLHUP | POLLERR))
                    ok = relay(links[i].first, links[i].second);
                if (ok && (b.revents & (POLLIN | POLLHUP | POLLERR)))
                    ok = relay(links[i].second, links[i].first);
                if (ok) {
                    alive.push_back(links[i]);
                } else {
                    ::close(links[i].first);
                    ::close(links[i].second);
                }
            }
            links.swap(alive);
            // Accepted last, since the slots above match only the links that were polled; a new
            // pair is first polled in the next round.
            if (fds[0].revents & POLLIN) {
                int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                int server = client >= 0 ? connectTo(targetPort) : -1;
                if (server >= 0)
                    links.emplace_back(client, server);
                else if (client >= 0)
                    ::close(client);
            }
        }
        for (const auto &l : links) {
            ::close(l.first);
            ::close(l.second);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

#endif
