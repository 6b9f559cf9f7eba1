// A minimal MQTT peer on a free loopback port that accepts every CONNECT
// with a CONNACK and then answers nothing: subscriptions are never
// acknowledged and pings go unanswered. For the "broker never confirms" cases.
#ifndef SOREL_TEST_FAKEBROKER_H
#define SOREL_TEST_FAKEBROKER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeBroker
{
public:
    FakeBroker();
    ~FakeBroker();
    FakeBroker(const FakeBroker &) = delete;
    FakeBroker &operator=(const FakeBroker &) = delete;

    int port() const { return m_port; }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

    int connects() const { return m_connects; }
    // Packet types seen after CONNECT (8 = SUBSCRIBE, 3 = PUBLISH, 12 = PINGREQ ...).
    std::vector<int> packetTypes() const;
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connects{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_conns;
    std::vector<int> m_fds;
    std::vector<int> m_types;
};

#endif
