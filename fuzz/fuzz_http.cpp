// The HTTP client's handling of an answer: each input is what a server on
// loopback answers to one GET, through the client's real request path (the
// kept connection, its health check, the first block of the answer).
// Input: a flags byte (bit 0: the server closes the connection after
// answering; an empty answer always closes), then the answer's bytes.
//
// Checked besides the sanitizers: a request that succeeds hands back a
// non-empty beginning of the answer, cut at its first zero byte, as a
// terminated text inside the buffer.
#include "fuzz_env.h"

#include "HttpRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// One connection at a time: reads a request head, writes the answer of the
// current input, and closes when told to.
class Server
{
public:
    Server()
    {
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(lfd, 4) != 0 ||
            ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            fuzzenv::fail("http server: cannot listen");
        port = ntohs(a.sin_port);
        std::thread(&Server::run, this).detach();
    }
    void setAnswer(const std::string &a, bool close)
    {
        std::lock_guard<std::mutex> l(m);
        answer = a;
        closeAfter = close || a.empty();
    }
    int port = 0;

private:
    void run()
    {
        for (;;) {
            int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c)
    {
        std::string in;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
            size_t end;
            while ((end = in.find("\r\n\r\n")) != std::string::npos) {
                in.erase(0, end + 4);
                std::string a;
                bool close;
                {
                    std::lock_guard<std::mutex> l(m);
                    a = answer;
                    close = closeAfter;
                }
                size_t off = 0;
                while (off < a.size()) {
                    ssize_t w = ::send(c, a.data() + off, a.size() - off, MSG_NOSIGNAL);
                    if (w <= 0)
                        return;
                    off += static_cast<size_t>(w);
                }
                if (close)
                    return;
            }
        }
    }
    int lfd = -1;
    std::mutex m;
    std::string answer;
    bool closeAfter = true;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 128 * 1024)
        return 0;
    fuzzenv::init();
    static Server *server = new Server();
    static std::unique_ptr<char[]> response(new char[HttpRequest::BUFSIZE + 16]);
    std::string answer(reinterpret_cast<const char *>(data + 1), size - 1);
    server->setAnswer(answer, data[0] & 1);

    const char kCanary = '\x5a';
    std::memset(response.get(), kCanary, HttpRequest::BUFSIZE + 16);
    HttpRequest http;
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port) + "/status?x=1";
    int rc = http.HttpGet(url, response.get());
    for (int i = HttpRequest::BUFSIZE; i < HttpRequest::BUFSIZE + 16; ++i)
        if (response[i] != kCanary)
            fuzzenv::fail("the answer was written past the buffer");
    if (rc == 1) {
        size_t len = strnlen(response.get(), HttpRequest::BUFSIZE);
        if (len == HttpRequest::BUFSIZE)
            fuzzenv::fail("the answer is not terminated within the buffer");
        std::string got(response.get(), len);
        std::string whole = answer.substr(0, answer.find('\0'));
        if (got.empty() && !whole.empty())
            fuzzenv::fail("an empty answer was handed back");
        if (whole.compare(0, got.size(), got) != 0)
            fuzzenv::fail("the answer handed back is not the beginning of what was sent");
    } else if (rc != 0) {
        fuzzenv::fail("unexpected result");
    }
    return 0;
}
