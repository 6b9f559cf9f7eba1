/*
 * Sends one HTTP request over a kept IPv4 TCP connection and hands back what the first successful
 * recv delivers. A request is built as text first, then tried on the kept socket if that was
 * opened for the same host text and passes the health check; otherwise, or if that try fails, a
 * new socket is opened, connected without blocking and kept in turn. The descriptor and its host
 * text are static and change together, so a failed exchange must leave both reset. The URL helpers
 * each cut their piece from the full URL again and share no state.
 */
#include "HttpRequest.h"

#include "EH_Settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// A macro, so that the file, function and line printed are those of the place that reports, not of
// DebugOut.
#define HTTP_OUT(FMT, ...) HttpRequest::DebugOut(__FILE__, __func__, __LINE__, FMT, ##__VA_ARGS__)

int HttpRequest::m_iSocketFd = HttpRequest::INVALID_SOCKET;
std::string HttpRequest::m_strSocketHost;

namespace {

typedef std::chrono::steady_clock Clock;

// Milliseconds left until the deadline, never negative.
int msLeft(Clock::time_point deadline)
{
    // The clamp matters because poll takes a negative time-out as "wait without limit". A part of
    // a millisecond is cut off, so 0.9 ms left gives 0 and poll only looks once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for one event on the socket until the deadline: 1 ready, 0 time-out, -1 error.
int waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = events;
        pfd.revents = 0;
        int rc = ::poll(&pfd, 1, msLeft(deadline));
        // A signal ends poll early. The next round computes the time left from the same deadline,
        // so repeated signals cannot stretch the wait.
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return rc;
        // An error or a hang-up on the socket also counts as ready; the send or recv that follows
        // then reports it.
        return 1;
    }
}

// The text after the scheme, or the whole URL.
std::string restOfUrl(const std::string &url)
{
    static const char *const schemes[] = {"http://", "https://"};
    for (const char *scheme : schemes) {
        std::string::size_type at = url.find(scheme);
        if (at != std::string::npos)
            return url.substr(at + std::strlen(scheme));
    }
    return url;
}

// The host part up to its ':'.
std::string addressOf(const std::string &url)
{
    std::string host = HttpRequest::GetHostAddrFromUrl(url);
    std::string::size_type colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

} // namespace

HttpRequest::HttpRequest() {}
HttpRequest::~HttpRequest() {}

int HttpRequest::HttpGet(const std::string &strUrl, char *strResponse)
{
    return HttpRequestExec("GET", strUrl, nullptr, strResponse);
}

int HttpRequest::HttpPost(const std::string &strUrl, const std::string &strData, char *strResponse)
{
    return HttpRequestExec("POST", strUrl, &strData, strResponse);
}

void HttpRequest::CloseKeptSocket()
{
    // Does nothing to the descriptor when none is kept, so error paths can call it freely.
    if (m_iSocketFd != INVALID_SOCKET)
        ::close(m_iSocketFd);
    m_iSocketFd = INVALID_SOCKET;
    m_strSocketHost.clear();
}

// Sends on the kept connection; on failure HttpDataTransmit has closed it.
int HttpRequest::ExecOnSocket(const std::string &strHead, char *strResponse)
{
    std::unique_ptr<char[]> answer = HttpDataTransmit(strHead, m_iSocketFd);
    if (!answer) {
        // Only forgets the descriptor: a second close here could hit an unrelated one that had
        // since been given the same number.
        m_iSocketFd = INVALID_SOCKET;
        m_strSocketHost.clear();
        return 0;
    }
    // Copies up to and including the first zero byte, so an answer holding one is cut there. The
    // length never exceeds BUFSIZE, because recv leaves the buffer's last byte zero.
    std::memcpy(strResponse, answer.get(), std::strlen(answer.get()) + 1);
    return 1;
}

int HttpRequest::HttpRequestExec(const std::string &strMethod, const std::string &strUrl,
                                 const std::string *strData, char *strResponse)
{
    if (strUrl.empty()) {
        HTTP_OUT("URL為空");
        return 0;
    }
    if (strUrl.size() > static_cast<std::string::size_type>(URLSIZE)) {
        HTTP_OUT("URL的長度不能超過%d", URLSIZE);
        return 0;
    }

    std::string head = HttpHeadCreate(strMethod, strUrl, strData);
    std::string host = GetHostAddrFromUrl(strUrl);

    // The kept connection only serves the host and port it was opened for:
    // a request for another server on it would be answered by the wrong one.
    if (m_iSocketFd != INVALID_SOCKET) {
        // The host text includes the port, so "h" and "h:80" count as different servers. A
        // connection the server has closed, or one with unread bytes of an earlier answer, shows
        // as readable and fails the check; those old bytes are therefore not taken for the new
        // answer.
        if (host == m_strSocketHost && SocketFdCheck(m_iSocketFd) > 0) {
            // A failure here is not final: the descriptor has been reset and control goes on to
            // open a new connection for the same request.
            if (ExecOnSocket(head, strResponse) == 1)
                return 1;
        } else {
            CloseKeptSocket();
        }
    }

    m_iSocketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iSocketFd < 0) {
        // errno is saved first, since later calls may overwrite it before it is printed.
        int err = errno;
        m_iSocketFd = INVALID_SOCKET;
        HTTP_OUT("socket error! Error code: %d，Error message: %s", err, std::strerror(err));
        return 0;
    }

    // The port is checked before the address, so a bad port fails without a name lookup.
    int port = GetPortFromUrl(strUrl);
    if (port < 0) {
        HTTP_OUT("從URL獲取端口失敗");
        CloseKeptSocket();
        return 0;
    }

    std::string ip = GetIPFromUrl(strUrl);
    if (ip.empty()) {
        HTTP_OUT("從URL獲取IP地址失敗");
        CloseKeptSocket();
        return 0;
    }

    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    errno = 0;
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        int err = errno;
        HTTP_OUT("inet_pton error! Error code: %d，Error message: %s", err, std::strerror(err));
        CloseKeptSocket();
        return 0;
    }

    // Non-blocking mode must be set before connect, so that the wait for the connection is bounded
    // by SocketFdCheck and not by the system's own connect time-out. The other flags are kept.
    int flags = ::fcntl(m_iSocketFd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_iSocketFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        int err = errno;
        CloseKeptSocket();
        HTTP_OUT("fcntl error! Error code: %d，Error message: %s", err, std::strerror(err));
        return 0;
    }

    int rc = ::connect(m_iSocketFd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
    if (rc != 0) {
        if (errno != EINPROGRESS) {
            CloseKeptSocket();
            return 0;
        }
        // The connection completes (or fails) while we wait in the health check.
        if (SocketFdCheck(m_iSocketFd) <= 0) {
            CloseKeptSocket();
            return 0;
        }
    }

    // Recorded only once connected. The answer deadline starts in HttpDataTransmit, so the lookup
    // and the connect wait are not part of it.
    m_strSocketHost = host;
    return ExecOnSocket(head, strResponse);
}

std::string HttpRequest::HttpHeadCreate(const std::string &strMethod, const std::string &strUrl,
                                        const std::string *strData)
{
    std::string head;
    head += strMethod;
    head += " /";
    head += GetParamFromUrl(strUrl);
    head += " HTTP/1.1\r\n";
    head += "Accept: */*\r\n";
    head += "Accept-Language: cn\r\n";
    head += "User-Agent: Mozilla/4.0\r\n";
    head += "Host: " + GetHostAddrFromUrl(strUrl) + "\r\n";
    head += "Cache-Control: no-cache\r\n";
    head += "Connection: Keep-Alive\r\n";
    bool post = strMethod == "POST";
    if (post) {
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
        // The length is counted in bytes; a null body is announced as 0.
        head += "Content-Length: " + std::to_string(strData ? strData->size() : 0) + "\r\n";
    }
    head += "\r\n";
    // Data passed with any method other than POST is not sent.
    if (post && strData)
        head += *strData;
    return head;
}

std::unique_ptr<char[]> HttpRequest::HttpDataTransmit(const std::string &strHttpHead, int iSockFd)
{
    // One bound for the whole exchange up to the first answer bytes; the
    // waits sleep in poll instead of retrying a non-blocking call in a loop.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ANSWER_WAIT_MS);

    // A non-blocking send may take only part of a long request: send the rest
    // as the socket drains, so the server never sees a cut request.
    const char *p = strHttpHead.data();
    size_t left = strHttpHead.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(iSockFd, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        int err = errno;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
            int w = waitFor(iSockFd, POLLOUT, deadline);
            if (w > 0)
                continue;
            // poll sets no errno on a time-out, so one is supplied for the message.
            err = w == 0 ? ETIMEDOUT : errno;
        }
        HTTP_OUT("send error! Error code: %d，Error message: %s", err, std::strerror(err));
        ::close(iSockFd);
        return nullptr;
    }

    std::unique_ptr<char[]> buf(new char[BUFSIZE]());
    for (;;) {
        // One successful recv ends the exchange, with at most 40999 bytes; the zeroed last byte
        // terminates the text.
        ssize_t n = ::recv(iSockFd, buf.get(), BUFSIZE - 1, 0);
        if (n > 0)
            return buf;
        // The server closed the connection before sending any answer.
        if (n == 0) {
            ::close(iSockFd);
            return nullptr;
        }
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            ::close(iSockFd);
            return nullptr;
        }
        // Uses the deadline set before sending: if the send took 2000 ms, 3000 ms remain for the
        // answer.
        int w = waitFor(iSockFd, POLLIN, deadline);
        if (w == 0) {
            HTTP_OUT("recv timeout! no answer within %d ms", ANSWER_WAIT_MS);
            ::close(iSockFd);
            return nullptr;
        }
        if (w < 0) {
            ::close(iSockFd);
            return nullptr;
        }
    }
}

std::string HttpRequest::GetHostAddrFromUrl(const std::string &strUrl)
{
    std::string rest = restOfUrl(strUrl);
    std::string::size_type slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(0, slash);
}

std::string HttpRequest::GetParamFromUrl(const std::string &strUrl)
{
    std::string rest = restOfUrl(strUrl);
    std::string::size_type slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(slash + 1);
}

int HttpRequest::GetPortFromUrl(const std::string &strUrl)
{
    std::string host = GetHostAddrFromUrl(strUrl);
    std::string::size_type colon = host.find(':');
    if (colon == std::string::npos)
        return 80;
    // Leading digits only, 0 when there are none. A number past the TCP port
    // range is refused rather than wrapped onto some other port.
    long port = 0;
    // "h:8080x" gives 8080 and "h:" gives 0. Checking after each digit also keeps a long run of
    // digits from overflowing: 70000 is refused at its fifth digit.
    for (std::string::size_type i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
        port = port * 10 + (host[i] - '0');
        if (port > 65535)
            return -1;
    }
    return static_cast<int>(port);
}

bool HttpRequest::IsLiteralAddress(const std::string &strAddr)
{
    // Only the shape is tested, not the value of each number; an empty text has no dots and gives
    // false.
    int dots = 0;
    for (char c : strAddr) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

std::string HttpRequest::GetIPFromUrl(const std::string &strUrl)
{
    std::string address = addressOf(strUrl);
    if (address.size() < 2)
        return std::string();
    if (IsLiteralAddress(address))
        return address;

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Only IPv4 is asked for, to match the AF_INET socket and sockaddr_in used by HttpRequestExec.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res)
        return std::string();
    std::string ip;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {0};
        const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) {
            ip = text;
            // The first address that converts is used; later ones are not tried if connecting to
            // it fails.
            break;
        }
    }
    ::freeaddrinfo(res);
    return ip;
}

int HttpRequest::SocketFdCheck(int iSockFd)
{
    // poll rather than select: select cannot take descriptors past FD_SETSIZE.
    // Readiness is read the way select reports it.
    struct pollfd pfd;
    pfd.fd = iSockFd;
    pfd.events = POLLIN | POLLOUT;
    pfd.revents = 0;
    struct timespec wait;
    wait.tv_sec = CHECK_WAIT_SEC;
    // 500 microseconds become 500000 ns, so the whole wait is 3.0005 seconds.
    wait.tv_nsec = CHECK_WAIT_USEC * 1000L;
    int rc = ::ppoll(&pfd, 1, &wait, nullptr);
    if (rc == 0)
        return 0;
    if (rc < 0)
        return -1;

    // A hang-up counts as readable and an error as both, so either one ends in -2 below.
    int readable = (pfd.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
    int writable = (pfd.revents & (POLLOUT | POLLERR)) ? 1 : 0;
    if (pfd.revents & POLLNVAL)
        return -1;
    if (writable && !readable) {
        int error = 0;
        socklen_t len = sizeof(error);
        // SO_ERROR tells whether a non-blocking connect succeeded, since being writable alone does
        // not prove it. Reading it also clears the pending error.
        if (::getsockopt(iSockFd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) {
            int err = errno;
            HTTP_OUT("getsockopt failed. error code:%d,error message:%s", err, std::strerror(err));
            return -2;
        }
        if (error != 0) {
            HTTP_OUT("getsockopt error code:%d,error message:%s", error, std::strerror(error));
            return -2;
        }
        // One descriptor was polled, so this is 1.
        return rc;
    }
    HTTP_OUT("sockFd是否在可寫字符集中：%d，是否在可讀字符集中：%d\t(0表示不在)", writable, readable);
    return -2;
}

void HttpRequest::DebugOut(const char *file, const char *func, int line, const char *fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 2047 characters and still terminated.
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    std::fprintf(stdout, "%s %s %d\t%s\n", file, func, line, text);
    // Flushed at once, so that the line is not held back when standard output is a pipe or a file.
    std::fflush(stdout);
}

void HttpRequest::Diagnose()
{
    // Static, which keeps 41000 bytes off the calling thread's stack.
    static char response[BUFSIZE];
    HttpRequest http;
    // The second entry has no scheme, port or path, so it becomes a request for "/" on port 80 of
    // this machine.
    const std::string urls[] = {EH_Settings::get().httpDiagUrl, "127.0.0.1"};
    for (const std::string &url : urls) {
        std::memset(response, 0, sizeof(response));
        if (http.HttpGet(url, response))
            std::printf("%s\n", response);
        else
            std::printf("%s HttpGet請求失敗!\n", url.c_str());
    }
}
