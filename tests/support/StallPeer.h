// An MQTT peer that takes one connection with a CONNACK and then reads
// nothing until drain(): the gateway's socket buffers fill, as behind a
// broker that stopped reading.
#ifndef SOREL_TEST_STALLPEER_H
#define SOREL_TEST_STALLPEER_H

#include "MqttWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// Its receive buffer is small, so the gateway's side fills soon.
class StallPeer
{
public:
    // Binds with port 0, so the kernel picks a free port, and getsockname reads it back for url().
    // The thread starts last, once the listening socket it polls is ready.
    StallPeer()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Set before listen because accepted sockets inherit the size from the listening one.
        int small = 4096;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(m_listenFd, 4) != 0)
            throw std::runtime_error("StallPeer: bind/listen failed");
        socklen_t len = sizeof(a);
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // The flag and the notify end a wait for drain(), and the shutdown ends a read blocked on the
    // connection; without them join could hang. The listening socket closes after the join, since
    // run() polls it.
    ~StallPeer()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
        int fd = m_connFd.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_listenFd);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

    // From now on everything is read, and PUBLISH packets counted.
    void drain()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_drain = true;
        }
        m_cond.notify_all();
    }
    // Closes the connection unread: the gateway's side is reset.
    void cut()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // run() looks at this flag only while it waits, so it has no effect once draining has
            // begun.
            m_cut = true;
        }
        m_cond.notify_all();
    }
    int publishes()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_publishes;
    }

private:
    void run()
    {
        int fd = -1;
        while (fd < 0) {
            {
                std::lock_guard<std::mutex> g(m_mutex);
                if (m_stop)
                    return;
            }
            // The 50 ms limit lets the loop see m_stop when no client ever connects; a bare accept
            // would block.
            pollfd p{m_listenFd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        m_connFd = fd;
        int type;
        std::string body;
        if (readPacket(fd, type, body) && type == 1) {
            // The explicit length 4 keeps the zero bytes, at which a plain C string would end.
            sendAll(fd, std::string("\x20\x02\x00\x00", 4));
            bool drain;
            {
                std::unique_lock<std::mutex> g(m_mutex);
                // The predicate is tested before sleeping, so a drain() or cut() called earlier is
                // not missed.
                m_cond.wait(g, [this] { return m_drain || m_stop || m_cut; });
                drain = m_drain && !m_stop && !m_cut;
            }
            while (drain && readPacket(fd, type, body)) {
                // Type 12 is a PINGREQ, answered so that the client's keep-alive holds while
                // draining. PUBLISH, type 3, gets no acknowledgement, which suits QoS 0 only.
                if (type == 12)
                    sendAll(fd, std::string("\xD0\x00", 2));
                std::lock_guard<std::mutex> g(m_mutex);
                if (type == 3)
                    ++m_publishes;
                drain = !m_stop;
            }
        }
        m_connFd = -1;
        ::close(fd);
    }

    int m_listenFd = -1;
    int m_port = 0;
    // Atomic because the destructor reads it without m_mutex.
    std::atomic<int> m_connFd{-1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    // The three flags and the count are guarded by m_mutex.
    bool m_stop = false;
    bool m_drain = false;
    bool m_cut = false;
    int m_publishes = 0;
};

#endif
