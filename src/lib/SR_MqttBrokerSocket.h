// The library's own socket to the broker.
//
// The library neither sets TCP_NODELAY nor tells which descriptor is its
// connection, so the client finds the socket itself once connected: a TCP
// socket to the broker's address and port that was not open before the
// attempt began. A descriptor the process inherited or opened earlier, even
// to the same broker, is never taken for the client's own.
#ifndef SR_MQTTBROKERSOCKET_H
#define SR_MQTTBROKERSOCKET_H

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace sr_mqtt {

// Where the client connects, as read from its server URI.
struct BrokerAddress {
    // The host when it is a numeric address (else empty: any peer address).
    std::string host;
    int port = 0; // 0: unknown
};
BrokerAddress brokerAddressOf(const std::string &uri);

// The identities of the process's open TCP sockets (their inodes).
typedef std::set<std::pair<dev_t, ino_t>> SocketSet;
SocketSet openSockets();

// The descriptor of the one TCP socket connected to `broker` that is not in
// `before`; -1 when there is none, or more than one (another connection to
// the same broker made meanwhile: neither is touched).
int newSocketTowards(const BrokerAddress &broker, const SocketSet &before);

// One client's socket, for switching Nagle's algorithm while a backlog
// waits. Kept by descriptor and identity: once the library has closed it,
// the number may name another socket, which is then left alone.
class BrokerSocket
{
public:
    void adopt(int fd);
    // Returns false when the socket is gone.
    bool setNoDelay(bool on);
    void forget();

private:
    std::mutex m_mutex;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

} // namespace sr_mqtt

#endif
