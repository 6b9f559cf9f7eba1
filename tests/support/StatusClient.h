// The operator's side of the daemon's status view: one HTTP/1.0 request over
// loopback, and the reading of a Prometheus text exposition.
#ifndef SOREL_TEST_STATUSCLIENT_H
#define SOREL_TEST_STATUSCLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

struct HttpReply {
    int status = 0; // 0: no answer (refused, closed early, timed out)
    std::string head;
    std::string body;
    // A header's value (name matched case-insensitively), empty when absent.
    std::string header(const std::string &name) const
    {
        std::istringstream in(head);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon != name.size())
                continue;
            bool same = true;
            for (size_t i = 0; i < colon && same; ++i)
                same = std::tolower(static_cast<unsigned char>(line[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
        return std::string();
    }
};

// One request to 127.0.0.1:port; the answer as far as it came.
inline HttpReply httpRequest(int port, const std::string &path, const std::string &method = "GET",
                             int timeoutMs = 5000)
{
    HttpReply r;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return r;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return r;
    }
    const std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return r;
    }
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t split = all.find("\r\n\r\n");
    if (all.compare(0, 5, "HTTP/") != 0 || split == std::string::npos)
        return r;
    r.head = all.substr(0, split + 2);
    r.body = all.substr(split + 4);
    r.status = std::atoi(all.c_str() + all.find(' ') + 1);
    return r;
}

// The value of one sample ("name" or "name{labels}", exactly as exposed);
// -1 when the exposition has no such sample.
inline double metricValue(const std::string &exposition, const std::string &series)
{
    std::istringstream in(exposition);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ')
            return std::atof(line.c_str() + series.size() + 1);
    }
    return -1;
}

#endif
