// A loopback UDP socket that belongs to another user: a forked child drops
// to that user's uid and gid, then opens and binds the socket, and sends the
// datagrams it is handed until the object goes. The socket stays open all
// that time, so the receiver can still find out whose it is.
//
//   ForeignSender nobody(65534, 65534);   // needs root
//   ASSERT_TRUE(nobody.ok());
//   nobody.send(port, "del_mqtt");
#ifndef SOREL_TEST_FOREIGNSENDER_H
#define SOREL_TEST_FOREIGNSENDER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

class ForeignSender
{
public:
    ForeignSender(uid_t uid, gid_t gid)
    {
        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0)
            return;
        if (::pipe2(up, O_CLOEXEC) != 0) {
            ::close(down[0]);
            ::close(down[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            child(uid, gid, down[0], up[1]);
        }
        ::close(down[0]);
        ::close(up[1]);
        m_toChild = down[1];
        m_fromChild = up[0];
        if (m_pid < 0)
            return;
        int32_t port = 0;
        if (readAll(m_fromChild, &port, sizeof(port)))
            m_port = port;
    }
    ~ForeignSender()
    {
        if (m_toChild >= 0)
            ::close(m_toChild); // the child ends at the end of its input
        if (m_fromChild >= 0)
            ::close(m_fromChild);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    ForeignSender(const ForeignSender &) = delete;
    ForeignSender &operator=(const ForeignSender &) = delete;

    // The child runs as the user and its socket is bound.
    bool ok() const { return m_port > 0; }
    // The socket's port on 127.0.0.1.
    int port() const { return m_port; }

    // Sends one datagram to 127.0.0.1:toPort; true once it has been sent.
    bool send(int toPort, const std::string &datagram)
    {
        if (!ok())
            return false;
        const uint32_t header[2] = {static_cast<uint32_t>(toPort), static_cast<uint32_t>(datagram.size())};
        if (!writeAll(m_toChild, header, sizeof(header)) || !writeAll(m_toChild, datagram.data(), datagram.size()))
            return false;
        char sent = 0;
        return readAll(m_fromChild, &sent, 1) && sent == '1';
    }

private:
    static bool readAll(int fd, void *to, size_t n)
    {
        char *p = static_cast<char *>(to);
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static bool writeAll(int fd, const void *from, size_t n)
    {
        const char *p = static_cast<const char *>(from);
        while (n > 0) {
            ssize_t r = ::write(fd, p, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    // Only system calls after the fork: the parent has other threads. The
    // rights go before the socket is made, so that the socket is the user's.
    [[noreturn]] static void child(uid_t uid, gid_t gid, int in, int out)
    {
        int32_t port = 0;
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
            writeAll(out, &port, sizeof(port));
            ::_exit(2);
        }
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            writeAll(out, &port, sizeof(port));
            ::_exit(3);
        }
        port = ntohs(a.sin_port);
        writeAll(out, &port, sizeof(port));
        char buf[65536];
        for (;;) {
            uint32_t header[2];
            if (!readAll(in, header, sizeof(header)) || header[1] > sizeof(buf) || !readAll(in, buf, header[1]))
                ::_exit(0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<uint16_t>(header[0]));
            ssize_t n = ::sendto(fd, buf, header[1], 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
            const char sent = n == static_cast<ssize_t>(header[1]) ? '1' : '0';
            writeAll(out, &sent, 1);
        }
    }

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    int m_port = 0;
};

#endif
