// Shared pieces of the hub client tests: a one-connection loopback hub and a
// capture of standard error (where the system-log records are copied); the
// recording handler and the client holder are in HubClientRecorder.h.
#ifndef HUB_CLIENT_FIXTURE_H
#define HUB_CLIENT_FIXTURE_H

#include "EH_Client.h"
#include "HostKit.h"
#include "HubClientRecorder.h"
#include "WaitFor.h"
#include "EH_Json.h"
#include "EH_Settings.h"
#include "FdCapture.h"

#include <gtest/gtest.h>

#include <ace/Thread_Manager.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

using Clock = std::chrono::steady_clock;

using Msg = HubClientMsg;

// A hub that accepts one connection at a time on 127.0.0.1 and a free port.
class LoopbackHub
{
public:
    // port 0: a free port.
    explicit LoopbackHub(uint16_t port = 0)
    {
        int bound = 0;
        lfd = listenOnLoopback(port, 8, &bound);
        if (lfd < 0)
            ADD_FAILURE() << "loopback hub: cannot listen";
        portNo = static_cast<uint16_t>(bound);
    }
    ~LoopbackHub()
    {
        closeConn();
        ::close(lfd);
    }
    uint16_t port() const { return portNo; }

    bool accept(int ms = 5000)
    {
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        closeConn();
        cfd = ::accept(lfd, nullptr, nullptr);
        buffered.clear();
        return cfd >= 0;
    }
    // Next frame ('!' ... '$' included); empty on time-out or close.
    std::string readFrame(int ms = 5000)
    {
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t d = buffered.find('$');
            if (d != std::string::npos) {
                std::string f = buffered.substr(0, d + 1);
                buffered.erase(0, d + 1);
                return f;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0)
                return std::string();
            pollfd p{cfd, POLLIN, 0};
            if (::poll(&p, 1, left) != 1)
                return std::string();
            char buf[65536];
            ssize_t n = ::recv(cfd, buf, sizeof(buf), 0);
            if (n <= 0)
                return std::string();
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
    bool send(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(cfd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes the client wrote that the hub has not read yet.
    size_t unread() const
    {
        int n = 0;
        if (cfd < 0 || ::ioctl(cfd, FIONREAD, &n) != 0 || n < 0)
            return 0;
        return static_cast<size_t>(n);
    }
    void closeConn()
    {
        if (cfd >= 0)
            ::close(cfd);
        cfd = -1;
    }
    // Closes the listening socket too: nothing listens on the port any more.
    void stopListening()
    {
        ::close(lfd);
        lfd = -1;
    }

private:
    int lfd = -1;
    int cfd = -1;
    uint16_t portNo = 0;
    std::string buffered;
};

// Standard error (where the system-log records are copied) while alive.
class StderrCapture : public FdCapture
{
public:
    StderrCapture() : FdCapture(2) {}
    bool waitForText(const std::string &needle, int ms = 5000) const { return waitFor(needle, ms); }
};

inline size_t countOf(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// Threads of this process with the name (the client's is "sorel-hub").
inline int threadsNamed(const std::string &name)
{
    int n = 0;
    DIR *d = ::opendir("/proc/self/task");
    if (d == nullptr)
        return -1;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string got;
        if (std::getline(comm, got) && got == name)
            ++n;
    }
    ::closedir(d);
    return n;
}

// Settings for these tests: defaults, with the system-log copy on stderr.
inline EH_SettingsData testSettings()
{
    EH_SettingsData d;
    d.syslogToStderr = true;
    return d;
}

// Starts a client against hub, accepts it and reads its login frame;
// returns the login frame (empty on failure). The client is WORKING after.
inline std::string connectWorking(ClientHolder &c, LoopbackHub &hub, RecordingHandler &h)
{
    c->setServer("127.0.0.1", hub.port());
    if (c->init("", "", &h, false) != 0)
        return std::string();
    if (!hub.accept())
        return std::string();
    std::string login = hub.readFrame();
    if (!waitFor([&] { return c->getClientStatus() == EH_Client::WORKING; }))
        return std::string();
    return login;
}

const char kDefaultLogin[] =
    "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"nv_gateway\",\"password\":\"Tq4mVx8nLp\"},"
    "\"requester\":\"EH_Server\"}$";
}

#endif
