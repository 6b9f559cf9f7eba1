// The HTTP client against a small HTTP server on loopback that records the
// raw bytes of every connection.
#include "HttpRequest.h"
#include "HostKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serves HTTP requests on 127.0.0.1, any number of connections at a time.
class TestHttpServer
{
public:
    // KeepAlive answers and leaves the connection open, CloseAfterAnswer closes it after one
    // answer, and NeverAnswer records requests but stays silent with the connection open.
    enum Mode { KeepAlive, CloseAfterAnswer, NeverAnswer };

    // The default answer declares two body bytes, matching "ok". The thread starts last, in the
    // body, when the mutex and the lists declared after thread_ are constructed and the listening
    // socket is ready.
    explicit TestHttpServer(Mode mode = KeepAlive, std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        : mode_(mode), answer_(std::move(answer))
    {
        int port = 0;
        listenFd_ = listenOnLoopback(0, 8, &port);
        // Throwing here leaves no thread behind, since none has been started yet.
        if (listenFd_ < 0)
            throw std::runtime_error("test server: bind/listen failed");
        port_ = port;
        thread_ = std::thread([this] { loop(); });
    }

    ~TestHttpServer()
    {
        // loop() sees the flag after at most one poll timeout of 50 ms if it is idle. Once the
        // thread has been joined, the descriptors can be closed without the lock.
        stop_ = true;
        thread_.join();
        // An fd of -1 was already closed by loop(). Closing it again could hit a number the system
        // has since reused.
        for (Conn &c : conns_)
            if (c.fd >= 0)
                ::close(c.fd);
        ::close(listenFd_);
    }

    int port() const { return port_; }
    std::string url(const std::string &path = "") const
    {
        // The slash is added here, so callers pass "a/b" and not "/a/b".
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

    struct Request {
        // Index into conns_, which is also the number that rawOf() takes.
        int conn;
        std::string raw;
    };

    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        // Returns a copy, because the server thread may append to the list as soon as the lock is
        // released.
        return requests_;
    }
    int accepted()
    {
        std::lock_guard<std::mutex> lock(mtx_);
        // Closed connections keep their entry, so this counts every connection accepted so far.
        return static_cast<int>(conns_.size());
    }
    // Every byte received on one connection, in order.
    std::string rawOf(int conn)
    {
        std::lock_guard<std::mutex> lock(mtx_);
        // Includes bytes that do not yet form a whole request; an unknown index throws.
        return conns_.at(conn).all;
    }
    // Waits until the server has closed this many connections after answering.
    bool waitClosed(int n)
    {
        std::unique_lock<std::mutex> lock(mtx_);
        // Returns at once if enough connections are already closed, and false after five seconds.
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_ >= n; });
    }

private:
    struct Conn {
        // Set to -1 once closed. The entry itself stays, so the indexes of later connections never
        // shift.
        int fd;
        // Bytes not yet cut into requests; loop() removes each complete request from the front,
        // while "all" is never shortened.
        std::string pending;
        std::string all;
    };

    // Length of one complete request at the front of buf, 0 when incomplete.
    static size_t completeRequest(const std::string &buf)
    {
        // With the blank line found at offset 100 and a Content-Length of 11, the request is 100 +
        // 4 + 11 = 115 bytes long. With 114 bytes in the buffer the result is still 0.
        size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos)
            return 0;
        size_t body = 0;
        size_t cl = buf.find("Content-Length: ");
        // The header only counts before the blank line, so the same words inside a body are
        // ignored. The 16 skipped characters are "Content-Length: " itself, and stoul() stops at
        // the line end.
        if (cl != std::string::npos && cl < end)
            body = std::stoul(buf.substr(cl + 16));
        size_t total = end + 4 + body;
        return buf.size() >= total ? total : 0;
    }

    void loop()
    {
        while (!stop_) {
            std::vector<pollfd> fds;
            // The listening socket is always entry 0, so connection entries start at 1 and entry k
            // belongs to idx[k - 1]. If connection 0 is closed and 1 is open, idx is {1} and entry
            // 1 leads to connection 1.
            fds.push_back({listenFd_, POLLIN, 0});
            std::vector<size_t> idx;
            {
                // The lock covers only the copying, not the poll, so tests can read the records
                // while the server waits.
                std::lock_guard<std::mutex> lock(mtx_);
                for (size_t i = 0; i < conns_.size(); ++i)
                    if (conns_[i].fd >= 0) {
                        fds.push_back({conns_[i].fd, POLLIN, 0});
                        idx.push_back(i);
                    }
            }
            // The timeout is what lets the loop notice stop_ when no traffic arrives; an error is
            // simply retried.
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int fd = ::accept(listenFd_, nullptr, nullptr);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(mtx_);
                    // The new connection is not in fds yet, so it is first read in the next round.
                    conns_.push_back({fd, "", ""});
                }
            }
            for (size_t k = 1; k < fds.size(); ++k) {
                // A hang-up or error also counts as an event: recv() then returns 0 or less and
                // the connection is closed below.
                if (!fds[k].revents)
                    continue;
                std::lock_guard<std::mutex> lock(mtx_);
                // The reference stays valid because conns_ grows only in this thread, in the
                // accept step above.
                Conn &c = conns_[idx[k - 1]];
                char buf[65536];
                ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.pending.append(buf, static_cast<size_t>(n));
                c.all.append(buf, static_cast<size_t>(n));
                // One read may hold several requests or just part of one. Each complete request is
                // cut off the front, and a length of 0 ends the loop with the rest kept for the
                // next read.
                while (size_t len = completeRequest(c.pending)) {
                    // Recorded before the answer goes out, so a client that has its answer will
                    // find its request in requests().
                    requests_.push_back({static_cast<int>(idx[k - 1]), c.pending.substr(0, len)});
                    c.pending.erase(0, len);
                    if (mode_ == NeverAnswer)
                        continue;
                    ::send(c.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                    if (mode_ == CloseAfterAnswer) {
                        ::close(c.fd);
                        c.fd = -1;
                        // Counted after the close, so a test released by waitClosed() knows that
                        // the socket is really closed.
                        ++closed_;
                        cv_.notify_all();
                        // The descriptor is gone, so further requests in the buffer must not be
                        // answered.
                        break;
                    }
                }
            }
        }
    }

    Mode mode_;
    std::string answer_;
    int listenFd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while loop() reads it without the lock.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards conns_, requests_ and closed_, which the server thread writes and the tests read.
    std::mutex mtx_;
    std::condition_variable cv_;
    std::vector<Conn> conns_;
    std::vector<Request> requests_;
    int closed_ = 0;
};

// Takes the path without its leading slash, and the host with the port exactly as the URL has it.
std::string expectedGetHead(const std::string &path, const std::string &host)
{
    return "GET /" + path + " HTTP/1.1\r\n"
           "Accept: */*\r\n"
           "Accept-Language: cn\r\n"
           "User-Agent: Mozilla/4.0\r\n"
           "Host: " + host + "\r\n"
           "Cache-Control: no-cache\r\n"
           "Connection: Keep-Alive\r\n"
           "\r\n";
}

// Each test starts without a kept connection (it is process-wide).
class HttpRequestTest : public ::testing::Test
{
protected:
    // Dropping before and after each test also protects tests outside this fixture from a leftover
    // socket.
    void SetUp() override { dropKept(); }
    void TearDown() override { dropKept(); }
    static void dropKept()
    {
        if (HttpRequest::m_iSocketFd != HttpRequest::INVALID_SOCKET)
            ::close(HttpRequest::m_iSocketFd);
        // Without this reset the next request would work on a closed descriptor number, which the
        // system may already have given to something else.
        HttpRequest::m_iSocketFd = HttpRequest::INVALID_SOCKET;
    }

    // Runs a GET with standard output captured; returns the result.
    int getCaptured(const std::string &url, std::string &out)
    {
        ::testing::internal::CaptureStdout();
        // Only the request runs under the capture, so assertion messages written by the test stay
        // visible.
        int rc = http.HttpGet(url, response.data());
        out = ::testing::internal::GetCapturedStdout();
        return rc;
    }

    HttpRequest http;
    // The 'Z' filling lets a test see that a failed request did not touch the buffer.
    std::vector<char> response = std::vector<char>(HttpRequest::BUFSIZE, 'Z');
};

// ---- URL pieces ------------------------------------------------------------

TEST(HttpUrlPieces, Table)
{
    struct Row {
        const char *url;
        const char *host;
        const char *path;
        int port;
    };
    // The host keeps its port text. A missing port gives 80, even for https, an empty one gives 0,
    // and "12ab" gives 12. The largest accepted value is 65535; 65536 and numbers too long to hold
    // give -1.
    const Row rows[] = {
        {"http://127.0.0.1", "127.0.0.1", "", 80},
        {"http://127.0.0.1:8080/a/b?x=1", "127.0.0.1:8080", "a/b?x=1", 8080},
        {"127.0.0.1", "127.0.0.1", "", 80},
        {"https://127.0.0.1/x", "127.0.0.1", "x", 80},
        {"http://127.0.0.1:/p", "127.0.0.1:", "p", 0},
        {"http://127.0.0.1:12ab/", "127.0.0.1:12ab", "", 12},
        {"http://127.0.0.1:65535/", "127.0.0.1:65535", "", 65535},
        {"http://127.0.0.1:65536/", "127.0.0.1:65536", "", -1},
        {"http://127.0.0.1:99999999999999999999/", "127.0.0.1:99999999999999999999", "", -1},
        // The first "http://" wins, wherever it is.
        {"x=http://127.0.0.2:81/q/http://h/", "127.0.0.2:81", "q/http://h/", 81},
        {"http://127.0.0.1//", "127.0.0.1", "/", 80},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(r.host, HttpRequest::GetHostAddrFromUrl(r.url));
        EXPECT_EQ(r.path, HttpRequest::GetParamFromUrl(r.url));
        EXPECT_EQ(r.port, HttpRequest::GetPortFromUrl(r.url));
    }
}

TEST(HttpUrlPieces, WhichAddressesAreUsedAsWritten)
{
    struct Row {
        const char *addr;
        bool literal;
    };
    const Row rows[] = {
        {"127.0.0.1", true},  {"999.1.1.1", true}, {"1.2.3a.4", false}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"localhost", false}, {"1.2.3.4 ", false}, {"...", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.addr);
        EXPECT_EQ(r.literal, HttpRequest::IsLiteralAddress(r.addr));
    }
    // Literal addresses come back untouched, without a lookup; hosts under two
    // characters give none.
    EXPECT_EQ("127.0.0.1", HttpRequest::GetIPFromUrl("http://127.0.0.1:8080/a"));
    // Accepted as written here; the request itself fails later, when inet_pton() rejects it.
    EXPECT_EQ("999.1.1.1", HttpRequest::GetIPFromUrl("http://999.1.1.1/"));
    EXPECT_EQ("", HttpRequest::GetIPFromUrl("http://a/"));
    // The port does not count towards the host length, so "a:80" is as short as "a".
    EXPECT_EQ("", HttpRequest::GetIPFromUrl("http://a:80/x"));
    EXPECT_EQ("", HttpRequest::GetIPFromUrl("http:///x"));
}

// ---- Request text --------------------------------------------------------

TEST(HttpHead, GetAndPostExactly)
{
    EXPECT_EQ(expectedGetHead("", "127.0.0.1"), HttpRequest::HttpHeadCreate("GET", "http://127.0.0.1", nullptr));
    EXPECT_EQ(expectedGetHead("a/b?x=1", "127.0.0.1:8080"),
              HttpRequest::HttpHeadCreate("GET", "http://127.0.0.1:8080/a/b?x=1", nullptr));

    std::string data = "hello=world";
    // The expected text below spells out the length 11, so a change to the data must fail here
    // first.
    ASSERT_EQ(11u, data.size());
    EXPECT_EQ("POST /f HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Language: cn\r\n"
              "User-Agent: Mozilla/4.0\r\n"
              "Host: 127.0.0.1:81\r\n"
              "Cache-Control: no-cache\r\n"
              "Connection: Keep-Alive\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 11\r\n"
              "\r\n"
              "hello=world",
              HttpRequest::HttpHeadCreate("POST", "http://127.0.0.1:81/f", &data));
}

// ---- Over the wire -------------------------------------------------------

TEST_F(HttpRequestTest, GetSendsTheHeadAndReturnsTheAnswer)
{
    TestHttpServer server;
    // The result is 1 for success and 0 for failure, and the buffer receives the whole answer,
    // head included.
    ASSERT_EQ(1, http.HttpGet(server.url("a/b?x=1"), response.data()));
    EXPECT_STREQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", response.data());
    ASSERT_EQ(1, server.accepted());
    // Nothing but the head went out on the connection.
    EXPECT_EQ(expectedGetHead("a/b?x=1", "127.0.0.1:" + std::to_string(server.port())), server.rawOf(0));
}

TEST_F(HttpRequestTest, PostSendsHeadAndExactlyTheData)
{
    TestHttpServer server;
    std::string data = "hello=world";
    ASSERT_EQ(1, http.HttpPost(server.url("form"), data, response.data()));
    // The port is picked at run time, so the Host line has to be built from the server.
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ("POST /form HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Language: cn\r\n"
              "User-Agent: Mozilla/4.0\r\n"
              "Host: " + host + "\r\n"
              "Cache-Control: no-cache\r\n"
              "Connection: Keep-Alive\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 11\r\n"
              "\r\n"
              "hello=world",
              server.rawOf(0));
}

TEST_F(HttpRequestTest, LongPostGoesOutWhole)
{
    // Larger than a socket's first send usually takes.
    TestHttpServer server;
    // At 3145728 bytes, a send() that takes only part of the data has to be continued with the
    // rest.
    std::string data(3 * 1024 * 1024, 'd');
    ASSERT_EQ(1, http.HttpPost(server.url("big"), data, response.data()));
    // The server records a request only when the whole declared length has arrived, so one entry
    // already means that nothing was lost.
    ASSERT_EQ(1u, server.requests().size());
    std::string raw = server.rawOf(0);
    // Without this guard the subtraction below could wrap around.
    ASSERT_GT(raw.size(), data.size());
    EXPECT_EQ(data, raw.substr(raw.size() - data.size()));
    EXPECT_NE(std::string::npos, raw.find("Content-Length: " + std::to_string(data.size()) + "\r\n"));
}

TEST_F(HttpRequestTest, KeptConnectionIsReused)
{
    TestHttpServer server;
    ASSERT_EQ(1, http.HttpGet(server.url("one"), response.data()));
    int kept = HttpRequest::m_iSocketFd;
    EXPECT_NE(HttpRequest::INVALID_SOCKET, kept);

    HttpRequest other; // the connection is shared by every object
    ASSERT_EQ(1, other.HttpGet(server.url("two"), response.data()));
    EXPECT_EQ(kept, HttpRequest::m_iSocketFd);
    ASSERT_EQ(2u, server.requests().size());
    // Together with the unchanged descriptor, one accepted connection for two requests proves the
    // reuse.
    EXPECT_EQ(1, server.accepted());
    EXPECT_EQ(0, server.requests()[0].conn);
    EXPECT_EQ(0, server.requests()[1].conn);
    EXPECT_EQ(0u, server.requests()[1].raw.find("GET /two HTTP/1.1\r\n"));
}

TEST_F(HttpRequestTest, ClosedKeptConnectionIsReplaced)
{
    TestHttpServer server(TestHttpServer::CloseAfterAnswer);
    ASSERT_EQ(1, http.HttpGet(server.url("one"), response.data()));
    // Without this wait the second request could start before the close and the health check would
    // have nothing to see.
    ASSERT_TRUE(server.waitClosed(1));

    std::string out;
    ASSERT_EQ(1, getCaptured(server.url("two"), out));
    EXPECT_STREQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", response.data());
    EXPECT_EQ(2, server.accepted());
    ASSERT_EQ(2u, server.requests().size());
    EXPECT_EQ(1, server.requests()[1].conn);
    EXPECT_EQ(0u, server.requests()[1].raw.find("GET /two HTTP/1.1\r\n"));
    // The health check saw the close as readable.
    EXPECT_NE(std::string::npos, out.find("\tsockFd是否在可寫字符集中：1，是否在可讀字符集中：1\t(0表示不在)\n")) << out;
}

TEST_F(HttpRequestTest, KeptConnectionServesOnlyItsOwnServer)
{
    // The two answers differ only in their last letter, which tells the test which server replied.
    TestHttpServer a(TestHttpServer::KeepAlive, "HTTP/1.1 200 OK\r\n\r\nA");
    TestHttpServer b(TestHttpServer::KeepAlive, "HTTP/1.1 200 OK\r\n\r\nB");
    ASSERT_EQ(1, http.HttpGet(a.url(), response.data()));
    EXPECT_STREQ("HTTP/1.1 200 OK\r\n\r\nA", response.data());
    ASSERT_EQ(1, http.HttpGet(b.url(), response.data()));
    EXPECT_STREQ("HTTP/1.1 200 OK\r\n\r\nB", response.data());
    EXPECT_EQ(1u, a.requests().size());
    EXPECT_EQ(1u, b.requests().size());
}

TEST_F(HttpRequestTest, ServerThatNeverAnswersGivesUpAfterTheBound)
{
    TestHttpServer server(TestHttpServer::NeverAnswer);
    auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(0, getCaptured(server.url("slow"), out));
    auto waited = std::chrono::steady_clock::now() - start;
    // Allows 100 ms for timer inaccuracy. There is no upper limit, so a loaded machine does not
    // fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(HttpRequest::ANSWER_WAIT_MS - 100));
    // The request did arrive, so the failure comes from the missing answer and not from sending.
    EXPECT_EQ(1u, server.requests().size());
    // The connection is dropped, so a late answer cannot be taken for the reply to the next
    // request.
    EXPECT_EQ(HttpRequest::INVALID_SOCKET, HttpRequest::m_iSocketFd);
    EXPECT_EQ('Z', response[0]);
    EXPECT_NE(std::string::npos, out.find("recv timeout!")) << out;
}

// ---- Failures --------------------------------------------------------------

TEST_F(HttpRequestTest, FailuresPrintTheirLineAndLeaveTheBuffer)
{
    // A port nobody listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname() reads it back. The
    // socket is bound but never listens, so connections are refused, and it stays open until the
    // end so that no other program takes the port.
    ASSERT_EQ(0, ::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    socklen_t len = sizeof(a);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

    struct Row {
        std::string url;
        std::string func; // the operation that prints
        std::string line;
    };
    const Row rows[] = {
        {"", "HttpRequestExec", "\tURL為空\n"},
        {"http://127.0.0.1/" + std::string(1024 - 17 + 1, 'p'), "HttpRequestExec", "\tURL的長度不能超過1024\n"},
        {"http://a/", "HttpRequestExec", "\t從URL獲取IP地址失敗\n"},
        {"http://a:8080/x", "HttpRequestExec", "\t從URL獲取IP地址失敗\n"},
        {"http://127.0.0.1:70000/", "HttpRequestExec", "\t從URL獲取端口失敗\n"},
        {"http://999.1.1.1/", "HttpRequestExec", "\tinet_pton error! Error code: "},
        {refused, "SocketFdCheck", "\tsockFd是否在可寫字符集中："},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        std::string out;
        EXPECT_EQ(0, getCaptured(r.url, out));
        // Only the fixed start of the line is searched for, since some lines go on with an error
        // code or the check's values.
        EXPECT_NE(std::string::npos, out.find(r.line)) << out;
        // "file function line<TAB>text": the file and operation come first.
        EXPECT_NE(std::string::npos, out.find("HttpRequest.cpp " + r.func + " ")) << out;
        EXPECT_EQ('Z', response[0]);
        EXPECT_EQ(HttpRequest::INVALID_SOCKET, HttpRequest::m_iSocketFd);
    }
    ::close(probe);
}

TEST_F(HttpRequestTest, UrlOfExactlyTheLimitIsAccepted)
{
    TestHttpServer server;
    std::string base = server.url();
    // The length of the base depends on how many digits the port has, so the filling is computed
    // to land exactly on the limit.
    std::string url = base + std::string(HttpRequest::URLSIZE - base.size(), 'p');
    ASSERT_EQ(static_cast<size_t>(HttpRequest::URLSIZE), url.size());
    EXPECT_EQ(1, http.HttpGet(url, response.data()));
}

TEST_F(HttpRequestTest, FailedRequestDropsTheKeptConnection)
{
    TestHttpServer server;
    ASSERT_EQ(1, http.HttpGet(server.url(), response.data()));
    ASSERT_NE(HttpRequest::INVALID_SOCKET, HttpRequest::m_iSocketFd);
    std::string out;
    // This URL fails before any server is contacted, because its host is too short to give an
    // address, and yet the kept connection is dropped.
    EXPECT_EQ(0, getCaptured("http://a/", out));
    EXPECT_EQ(HttpRequest::INVALID_SOCKET, HttpRequest::m_iSocketFd);
    ASSERT_EQ(1, http.HttpGet(server.url(), response.data()));
    // The second accepted connection shows that the last request had to connect anew.
    EXPECT_EQ(2, server.accepted());
}

TEST(HttpSocketCheck, HealthyTimeoutAndBadDescriptor)
{
    // A connected, idle socket is writable with nothing to read.
    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // A result of 1 means that the socket is fit for reuse.
    EXPECT_EQ(1, HttpRequest::SocketFdCheck(sv[0]));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(1, ::write(sv[1], "x", 1));
    // The waiting byte makes the socket readable, which gives -2. A connection closed by the peer
    // turns readable in the same way, and that is how the replaced-connection test above detects
    // it.
    EXPECT_EQ(-2, HttpRequest::SocketFdCheck(sv[0]));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("sockFd是否在可寫字符集中：1，是否在可讀字符集中：1\t(0表示不在)")) << out;
    ::close(sv[0]);
    ::close(sv[1]);
    // The descriptor number is still there but no longer open, which gives -1 instead of -2.
    EXPECT_EQ(-1, HttpRequest::SocketFdCheck(sv[0]));
}

} // namespace
