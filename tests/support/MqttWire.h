// MQTT packets on a raw socket, for the tests' fake peers: whole packets in,
// ready-made bytes out.
#ifndef SOREL_TEST_MQTTWIRE_H
#define SOREL_TEST_MQTTWIRE_H

#include <sys/socket.h>

#include <cstddef>
#include <string>

// Reads exactly len bytes; false at the end of the stream or on an error.
inline bool readFull(int fd, unsigned char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::recv(fd, buf + got, len - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reads one packet: its type (the high nibble of the first byte) and body.
inline bool readPacket(int fd, int &type, std::string &body)
{
    unsigned char hdr;
    if (!readFull(fd, &hdr, 1))
        return false;
    size_t remaining = 0, mult = 1;
    for (int i = 0; i < 4; ++i) {
        unsigned char b;
        if (!readFull(fd, &b, 1))
            return false;
        remaining += (b & 0x7Fu) * mult;
        mult *= 128;
        if (!(b & 0x80))
            break;
    }
    body.assign(remaining, '\0');
    type = hdr >> 4;
    return remaining == 0 || readFull(fd, reinterpret_cast<unsigned char *>(&body[0]), remaining);
}

inline void sendAll(int fd, const std::string &bytes)
{
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

#endif
