// The local bind listener over real loopback connections: the request and
// reply table, what is saved, the announcement that follows a binding, and
// the listener's own housekeeping (bounded reads, connections served side by
// side).
// Reachability goes through a stand-in "ping" first on PATH, so nothing is
// sent anywhere and both outcomes can be chosen.
#include "ManyThreads.h"
#include "BindMessages.h"
#include "WaitFor.h"
#include "sr_connect.h"
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "FdCapture.h"
#include "SorelVersion.h"
#include "TempRoot.h"
#include "TestTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

namespace {

const char kConnect[] = "/home/nv/Vela/config/nv_hwconnectstate.json";
const char kUnbound[] = "{\"result\":\"0\",\"client_id\":\"\",\"device_name\":\"\"}";

using Clock = std::chrono::steady_clock;

struct Exchange {
    bool connected = false;
    bool closed = false; // the gateway closed the connection
    std::string reply;
};

// Records every call into a file.
class FileHandler : public sr_connect::EH_ConnectCallBackHandler
{
public:
    explicit FileHandler(std::string path) : path_(std::move(path)) {}
    void onConnectStatusChanged(std::string state) override
    {
        std::ofstream out(path_.c_str(), std::ios::app);
        out << state;
    }

private:
    std::string path_;
};

class BindListener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stand-in ping: records its arguments; fails while "unreachable" exists.
        root.write("/bin/ping", "#!/bin/sh\necho \"$@\" >> '" + root.file("/ping-args") + "'\n[ -f '" +
                                    root.file("/unreachable") + "' ] && exit 1\nexit 0\n");
        ::chmod(root.file("/bin/ping").c_str(), 0755);
        const char *path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (root.file("/bin") + ":" + oldPath).c_str(), 1);

        announce = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(announce, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        socklen_t len = sizeof(a);
        ::getsockname(announce, reinterpret_cast<sockaddr *>(&a), &len);

        bindPort = freeLoopbackPort();
        Json::Value cfg(Json::objectValue);
        cfg["announce_address"] = "127.0.0.1";
        cfg["announce_port"] = ntohs(a.sin_port);
        cfg["bind_port"] = bindPort;
        cfg["reachability_address"] = "127.0.0.1";
        root.writeConfig(cfg);
        root.activate();
        root.write(kConnect, kUnbound);
        mac = EH_ToolKit::GetMacNoSpace();
    }
    void TearDown() override
    {
        listener.reset();
        ::close(announce);
        ::setenv("PATH", oldPath.c_str(), 1);
    }

    void start() { ASSERT_EQ(listener->init("CCU-5", "", false), 0); }

    // One client connection: sends the text, reads until the gateway closes.
    Exchange send(const std::string &text, bool sendNothing = false, int timeoutMs = 5000)
    {
        Exchange ex;
        auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
        int fd = -1;
        // The listener thread may not be listening yet.
        while (Clock::now() < deadline) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(bindPort));
            if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0)
                break;
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd < 0)
            return ex;
        ex.connected = true;
        if (!sendNothing)
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                ex.closed = true;
                break;
            }
            ex.reply.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return ex;
    }

    static std::string request(const Json::Value &gwId, const char *clientId, const char *deviceName)
    {
        Json::Value r(Json::objectValue);
        r["method"] = "bind";
        if (!gwId.isNull())
            r["gw_id"] = gwId;
        if (clientId)
            r["client_id"] = clientId;
        if (deviceName)
            r["device_name"] = deviceName;
        return EH::toCompact(r);
    }
    Json::Value savedState() const
    {
        Json::Value v;
        EH::parseJson(root.read(kConnect), v);
        return v;
    }

    // Reads announcements until one carries the state.
    bool announcedState(const std::string &state)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(scaledMs(6000));
        while (Clock::now() < deadline) {
            pollfd p{announce, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(announce, buf, sizeof(buf), 0);
            Json::Value v;
            if (n > 0 && EH::parseJson(std::string(buf, static_cast<size_t>(n)), v) && v.isObject() &&
                v["state"] == Json::Value(state))
                return true;
        }
        return false;
    }

    // The next announcement as an object (null when none comes in time).
    Json::Value nextAnnouncement(int timeoutMs = 4000)
    {
        pollfd p{announce, POLLIN, 0};
        if (::poll(&p, 1, scaledMs(timeoutMs)) <= 0)
            return Json::Value();
        char buf[4096];
        ssize_t n = ::recv(announce, buf, sizeof(buf), 0);
        Json::Value v;
        if (n <= 0 || !EH::parseJson(std::string(buf, static_cast<size_t>(n)), v) || !v.isObject())
            return Json::Value();
        return v;
    }
    void drainAnnouncements()
    {
        char buf[4096];
        while (::recv(announce, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
        }
    }

    void checkNames(bool alternate);

    TempRoot root;
    FdCapture err{2}; // every thread's log records
    std::string oldPath;
    int announce = -1;
    int bindPort = 0;
    std::string mac;
    std::unique_ptr<sr_connect> listener{new sr_connect()};
};

// ---- the request and reply table --------------------------------------------

// Rows run in order against one listener: each starts from the saved state
// the earlier rows left, or from the one it writes itself.
TEST_F(BindListener, RequestsAndReplies)
{
    start();
    const Json::Value null;
    const Json::Value me(mac);
    struct Row {
        const char *name;
        const char *stateBefore; // nullptr: keep; "-": remove the file
        bool unreachable;
        std::string request;
        std::string reply; // empty: none, the connection is just closed
        std::string stateAfter; // compact form of the saved state afterwards; "-": no file
        const char *warning;    // a WARNING text logged, or nullptr
    };
    const std::string bound = "{\"client_id\":\"c1\",\"device_name\":\"phone\",\"result\":\"1\"}\n";
    const std::string unbound = EH::toCompact(savedState());
    const Row rows[] = {
        {"another gateway while unbound", nullptr, false, request("001122334455", "c1", "phone"),
         bindReply("001122334455", "c1", "phone", "3"), unbound, nullptr},
        {"no internet", nullptr, true, request(me, "c1", "phone"), bindReply(me, "c1", "phone", "2"), unbound, nullptr},
        {"binds", nullptr, false, request(me, "c1", "phone"), bindReply(me, "c1", "phone", "0"), bound, nullptr},
        {"already bound", nullptr, false, request(me, "c2", "tablet"), bindReply(me, "c2", "tablet", "1"), bound, nullptr},
        {"already bound, another gateway", nullptr, false, request("x", "c2", "t"), bindReply("x", "c2", "t", "3"), bound,
         nullptr},
        {"not json", kUnbound, false, "hello gateway", "", unbound, "Message format is wrong. msg is: hello gateway\n"},
        {"json but not an object", nullptr, false, "[\"bind\"]", "", unbound, "Message format is wrong. msg is: "},
        {"gw_id a number", nullptr, false, "{\"gw_id\":12}", "", unbound, nullptr},
        {"gw_id an object", nullptr, false, "{\"gw_id\":{}}", "", unbound, nullptr},
        // A binding without a client id could never connect to the cloud.
        {"no client_id is refused", nullptr, false, request(me, nullptr, "phone"), "", unbound,
         "Message format is wrong. client_id is not usable. msg is: "},
        {"no client_id, another gateway, answered with null", nullptr, false, request("x", nullptr, "phone"),
         bindReply("x", null, "phone", "3"), unbound, nullptr},
        {"saved state without result counts as bound", "{\"client_id\":\"c\"}", false, request(me, "c1", "p"),
         bindReply(me, "c1", "p", "1"), "{\"client_id\":\"c\"}\n", nullptr},
        {"saved state not json", "{broken", false, request(me, "c1", "p"), "", "<unchanged>",
         "# Message format is wrong.\n"},
        {"no saved state file", "-", false, request(me, "c1", "p"), "", "-", "# open dev info file:"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stateBefore && std::string(row.stateBefore) == "-")
            ::unlink(root.file(kConnect).c_str());
        else if (row.stateBefore)
            root.write(kConnect, row.stateBefore);
        if (row.unreachable)
            root.write("/unreachable", "");
        else
            ::unlink(root.file("/unreachable").c_str());
        const std::string before = root.read(kConnect);
        size_t logBefore = err.text().size();

        Exchange ex = send(row.request);
        ASSERT_TRUE(ex.connected);
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.reply, row.reply);

        if (row.stateAfter == "-")
            EXPECT_FALSE(root.exists(kConnect));
        else if (row.stateAfter == "<unchanged>")
            EXPECT_EQ(root.read(kConnect), before);
        else
            EXPECT_EQ(EH::toCompact(savedState()), row.stateAfter);

        // The capture reads standard error on a thread of its own: wait for
        // the exchange's last line (the reply's, or the warning's).
        const std::string last = !row.reply.empty() ? "发送的消息: " + row.reply + "\n"
                                 : row.warning     ? std::string(row.warning)
                                                   : std::string("WARNING ");
        waitFor([&] { return err.text().find(last, logBefore) != std::string::npos; }, scaledMs(3000), 5);
        std::string log = err.text().substr(logBefore);
        if (row.reply.empty()) {
            // No reply: something says why, as a WARNING.
            EXPECT_NE(log.find("WARNING "), std::string::npos) << log;
            EXPECT_EQ(log.find("发送的消息"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("发送的消息: " + row.reply + "\n"), std::string::npos) << log;
        }
        if (row.warning) {
            EXPECT_NE(log.find(row.warning), std::string::npos) << log;
        }
        EXPECT_NE(log.find("Received a connection from 127.0.0.1\n"), std::string::npos) << log;
        EXPECT_NE(log.find("收到的消息: " + row.request.substr(0, 200)), std::string::npos) << log;
    }
}

// A bind is saved with tabs by the state manager and announced at once.
TEST_F(BindListener, BindingShowsInTheNextAnnouncementAndIsLogged)
{
    start();
    ASSERT_TRUE(announcedState("0"));
    Exchange ex = send(request(Json::Value(mac), "c1", "phone"));
    EXPECT_EQ(ex.reply, bindReply(mac, "c1", "phone", "0"));
    EXPECT_TRUE(announcedState("1"));
    EXPECT_NE(root.read(kConnect).find("\t\"client_id\" : \"c1\""), std::string::npos) << root.read(kConnect);
    EXPECT_NE(err.text().find("# saves :0.\n"), std::string::npos) << err.text();
    // The reachability check pinged the configured address, once.
    EXPECT_EQ(root.read("/ping-args"), "-c 1 -W 1 127.0.0.1\n");
}

// The announcement's state is the bind-state file as the state manager reads
// it at the time of each datagram.
TEST_F(BindListener, AnnouncedStateFollowsTheBindStateFile)
{
    start();
    ASSERT_TRUE(announcedState("0"));
    struct Case {
        const char *name;
        const char *content; // nullptr: no file
        const char *state;
    };
    const Case cases[] = {
        {"bound", "{\"result\":\"1\",\"client_id\":\"c\",\"device_name\":\"d\"}", "1"},
        {"unbound again", kUnbound, "0"},
        {"not json", "{result", "-1"},
        {"array", "[\"1\"]", "-1"},
        {"object without result", "{\"client_id\":\"c\"}", ""},
        {"no file", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content)
            root.write(kConnect, c.content);
        else
            ::unlink(root.file(kConnect).c_str());
        EXPECT_TRUE(announcedState(c.state));
    }
}

// The version announced is the one its owner gives, in the options or on
// its own, with or without a handler; none given, none announced. This
// program's options carry its version.
TEST_F(BindListener, AnnouncedProgramVersion)
{
    const sr_connect::Options mainOptions = MQ_CCU_Adapter::bindListenerOptions();
    struct Case {
        const char *name;
        bool withHandler;
        const sr_connect::Options *options; // nullptr: not set
        const char *version;                // nullptr: not set
        const char *announced;
    };
    const Case cases[] = {
        {"this program's options", false, &mainOptions, nullptr, SOREL_MARLO_VERSION},
        {"nothing given", false, nullptr, nullptr, ""},
        {"nothing given, with a handler", true, nullptr, nullptr, ""},
        {"given", false, nullptr, "3.1.4", "3.1.4"},
        {"given, with a handler", true, nullptr, "2.7", "2.7"},
        {"given after the options", true, &mainOptions, "2.7", "2.7"},
        {"given empty", true, nullptr, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listener.reset(new sr_connect());
        drainAnnouncements();
        if (c.options)
            listener->setOptions(*c.options);
        if (c.version)
            listener->setProgramVersion(c.version);
        FileHandler handler(root.file("/handler-calls"));
        if (c.withHandler)
            ASSERT_EQ(listener->init("CCU-5", "", &handler, false), 0);
        else
            start();
        Json::Value v = nextAnnouncement();
        EXPECT_EQ(v["sr_version"], Json::Value(c.announced)) << v;
        EXPECT_EQ(v["ccu_id"], Json::Value("CCU-5")) << v;
        listener.reset();
    }
}

// ---- names that a binding keeps ---------------------------------------------

// "client_id" becomes the cloud client id and "device_name" a topic level of
// the alternate edition, so a binding is kept only when both are non-empty
// texts of at most 128 bytes of well-formed UTF-8 without control
// characters, non-characters, "/", "+" or "#". Anything else gets no reply, one
// WARNING, nothing saved and no handler call. Both forms check.
void BindListener::checkNames(bool alternate)
{
    FileHandler handler(root.file("/handler-calls"));
    if (alternate)
        ASSERT_EQ(listener->init("CCU-5", "", &handler, false), 0);
    else
        start();
    auto quoted = [](const std::string &text) { return "\"" + text + "\""; };
    std::string chinese42;
    for (int i = 0; i < 42; ++i)
        chinese42 += "客"; // 3 bytes each
    struct Row {
        const char *name;
        std::string clientId;   // JSON text of the member; empty: absent
        std::string deviceName; // likewise
        const char *refused;    // the member named in the WARNING; nullptr: bound
    };
    const Row rows[] = {
        {"plain", quoted("c1"), quoted("phone"), nullptr},
        {"spaces and Chinese", quoted("c 1"), quoted("Living room 客厅"), nullptr},
        {"escaped Chinese", quoted("c1"), R"("\u5ba2\u5385")", nullptr},
        {"surrogate pair", quoted("c1"), R"("\ud83d\ude00 phone")", nullptr},
        {"punctuation", quoted("id-1_a.b:c@d$"), quoted("gw (1) & 'x' = \\\"y\\\" ~ %"), nullptr},
        {"128 bytes", quoted(std::string(128, 'c')), quoted(std::string(128, 'n')), nullptr},
        {"128 bytes of three-byte characters", quoted("c1"), quoted(chinese42 + "ab"), nullptr},

        {"slash", quoted("c1"), quoted("home/kitchen"), "device_name"},
        {"plus", quoted("c1"), quoted("a+b"), "device_name"},
        {"hash", quoted("c1"), quoted("#"), "device_name"},
        {"slash in client id", quoted("a/b"), quoted("phone"), "client_id"},
        {"hash in client id", quoted("c#"), quoted("phone"), "client_id"},
        {"escaped zero byte", quoted("c1"), R"("ab\u0000cd")", "device_name"},
        {"escaped zero byte in client id", R"("\u0000")", quoted("phone"), "client_id"},
        {"line end", quoted("c1"), R"("a\nb")", "device_name"},
        {"tab", quoted("c1"), R"("a\tb")", "device_name"},
        {"delete", quoted("c1"), R"("a\u007fb")", "device_name"},
        {"C1 control", quoted("c1"), R"("a\u0085b")", "device_name"},
        {"non-character", quoted("c1"), R"("a\ufffeb")", "device_name"},
        {"lone low surrogate", quoted("c1"), R"("a\udc00b")", "device_name"},
        {"invalid byte", quoted("c1"), quoted("a\xff"), "device_name"},
        {"overlong slash", quoted("c1"), quoted("a\xc0\xaf"), "device_name"},
        {"cut character", quoted("c1"), quoted("a\xe5\xae"), "device_name"},
        {"empty", quoted("c1"), quoted(""), "device_name"},
        {"empty client id", quoted(""), quoted("phone"), "client_id"},
        {"absent", quoted("c1"), "", "device_name"},
        {"null", quoted("c1"), "null", "device_name"},
        {"number", quoted("c1"), "12", "device_name"},
        {"boolean client id", "true", quoted("phone"), "client_id"},
        {"array", quoted("c1"), R"(["phone"])", "device_name"},
        {"object", quoted("c1"), "{}", "device_name"},
        {"129 bytes", quoted("c1"), quoted(std::string(129, 'n')), "device_name"},
        {"129 bytes of three-byte characters", quoted("c1"), quoted(chinese42 + "客"), "device_name"},
        {"129 bytes client id", quoted(std::string(129, 'c')), quoted("phone"), "client_id"},
        {"both unusable: client id first", quoted("a/b"), quoted("c/d"), "client_id"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        root.write(kConnect, kUnbound);
        ::unlink(root.file("/handler-calls").c_str());
        std::string text = "{\"method\":\"bind\",\"gw_id\":\"" + mac + "\"";
        if (!row.clientId.empty())
            text += ",\"client_id\":" + row.clientId;
        if (!row.deviceName.empty())
            text += ",\"device_name\":" + row.deviceName;
        text += "}";
        Json::Value req;
        ASSERT_TRUE(EH::parseJson(text, req)) << text;
        size_t logBefore = err.text().size();

        Exchange ex = send(text);
        ASSERT_TRUE(ex.connected);
        EXPECT_TRUE(ex.closed);
        // The capture reads standard error on a thread of its own: wait for
        // the line that ends this exchange before looking at the log.
        const std::string last = row.refused ? std::string(" is not usable. msg is: ") + text + "\n"
                                             : std::string("# saves :0.\n");
        waitFor([&] { return err.text().find(last, logBefore) != std::string::npos; }, scaledMs(3000), 5);
        std::string log = err.text().substr(logBefore);
        if (row.refused) {
            EXPECT_EQ(ex.reply, "");
            EXPECT_EQ(root.read(kConnect), kUnbound);
            EXPECT_FALSE(root.exists("/handler-calls"));
            size_t warnings = 0;
            for (size_t at = log.find("WARNING "); at != std::string::npos; at = log.find("WARNING ", at + 1))
                ++warnings;
            EXPECT_EQ(warnings, 1u) << log;
            EXPECT_NE(log.find(std::string("# Message format is wrong. ") + row.refused +
                               " is not usable. msg is: " + text + "\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("saves :"), std::string::npos) << log;
        } else {
            EXPECT_EQ(ex.reply, bindReply(mac, req["client_id"], req["device_name"], "0"));
            Json::Value saved(Json::objectValue);
            saved["result"] = "1";
            saved["client_id"] = req["client_id"];
            saved["device_name"] = req["device_name"];
            EXPECT_EQ(savedState(), saved);
            EXPECT_EQ(log.find("WARNING "), std::string::npos) << log;
            if (alternate) {
                EXPECT_EQ(root.read("/handler-calls"), EH::toStyled(saved));
            }
        }
    }
    listener.reset(); // before the handler goes
}

TEST_F(BindListener, UnusableNamesAreNotBound)
{
    checkNames(false);
}

TEST_F(BindListener, UnusableNamesAreNotBoundInTheAlternateForm)
{
    checkNames(true);
}

// Only a binding that would be kept is checked: the answers that save
// nothing still come, with the names copied as they are.
TEST_F(BindListener, UnusableNamesStillGetTheAnswersThatSaveNothing)
{
    start();
    const std::string clientId = "c#";
    const std::string deviceName = std::string("a/b\0c", 5);
    const std::string bound = "{\"result\":\"1\",\"client_id\":\"c\",\"device_name\":\"d\"}";
    struct Row {
        const char *name;
        const char *state;
        bool unreachable;
        bool thisGateway;
        const char *result;
    };
    const Row rows[] = {
        {"another gateway", kUnbound, false, false, "3"},
        {"no internet", kUnbound, true, true, "2"},
        {"already bound", bound.c_str(), false, true, "1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        root.write(kConnect, row.state);
        if (row.unreachable)
            root.write("/unreachable", "");
        else
            ::unlink(root.file("/unreachable").c_str());
        const std::string gw = row.thisGateway ? mac : "001122334455";
        Json::Value r(Json::objectValue);
        r["method"] = "bind";
        r["gw_id"] = gw;
        r["client_id"] = clientId;
        r["device_name"] = deviceName;
        Exchange ex = send(EH::toCompact(r)); // the zero byte goes as \u0000
        EXPECT_EQ(ex.reply, bindReply(gw, clientId, deviceName, row.result));
        EXPECT_EQ(root.read(kConnect), row.state);
    }
}

// A failed save still answers "0"; the state stays unbound, so the next
// request binds again.
TEST_F(BindListener, FailedSaveStillAnswersBoundNow)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    start();
    const std::string dir = root.file("/home/nv/Vela/config");
    ::chmod(dir.c_str(), 0555);
    Exchange first = send(request(Json::Value(mac), "c1", "p"));
    Exchange second = send(request(Json::Value(mac), "c1", "p"));
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(first.reply, bindReply(mac, "c1", "p", "0"));
    EXPECT_EQ(second.reply, bindReply(mac, "c1", "p", "0"));
    EXPECT_EQ(err.count("# saves :-1.\n"), 2) << err.text();
    EXPECT_EQ(root.read(kConnect), kUnbound);
}

// One read of at most 2047 bytes: a request that ends at byte 2047 is read
// whole, one that ends at byte 2048 is cut and does not parse.
TEST_F(BindListener, RequestReadIsCutAfter2047Bytes)
{
    start();
    // Padded in a member of its own: the names themselves are bounded.
    auto padded = [&](size_t total) {
        std::string head = "{\"gw_id\":\"" + mac + "\",\"client_id\":\"c\",\"device_name\":\"d\",\"pad\":\"";
        std::string tail = "\"}";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    std::string fits = padded(2047);
    std::string cut = padded(2048);
    Exchange ex = send(fits);
    Json::Value v;
    ASSERT_TRUE(EH::parseJson(ex.reply, v)) << ex.reply;
    EXPECT_EQ(v["result"], Json::Value("0"));

    ex = send(cut);
    EXPECT_TRUE(ex.closed);
    EXPECT_EQ(ex.reply, "");
    EXPECT_NE(err.text().find("Message format is wrong. msg is: " + cut.substr(0, 2047) + "\n"), std::string::npos);
}

// A client that sends nothing does not keep its connection for ever.
TEST_F(BindListener, SilentClientIsDroppedAfterTheReadTimeOut)
{
    start();
    auto t0 = Clock::now();
    Exchange ex = send("", true, 20000);
    EXPECT_TRUE(ex.closed);
    EXPECT_EQ(ex.reply, "");
    EXPECT_GE(Clock::now() - t0, std::chrono::seconds(9));
    EXPECT_NE(err.text().find("Accept error!.\n"), std::string::npos) << err.text();
}

// Each connection is served on its own: a client that sends nothing does not
// hold up the next one, and the listener is deleted promptly afterwards.
TEST_F(BindListener, SilentClientDoesNotHoldUpOthers)
{
    start();
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(bindPort));
    ASSERT_TRUE(send("{}").closed); // listening by now
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    for (int i = 0; i < 3; ++i) {
        Exchange ex = send(request(Json::Value(mac), "c1", "p"), false, 3000);
        EXPECT_TRUE(ex.closed);
        EXPECT_EQ(ex.reply, bindReply(mac, "c1", "p", i == 0 ? "0" : "1"));
    }
    ::close(silent); // its connection ends at once, so deleting does not wait
    auto t0 = Clock::now();
    listener.reset();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(scaledMs(3000)));
}

TEST_F(BindListener, DeletingTheListenerStopsIt)
{
    start();
    ASSERT_TRUE(send("{}").connected);
    listener.reset();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(bindPort));
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ::close(fd);
    EXPECT_NE(err.text().find("# ~EH_Client:"), std::string::npos);
}

// A port taken by another listener is logged; the process goes on.
TEST_F(BindListener, TakenPortIsLogged)
{
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(bindPort));
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    start();
    EXPECT_TRUE(err.waitFor("# bind() failed!.\n", 3000)) << err.text();
    EXPECT_TRUE(err.waitFor("# Step3: 侦听.\n", 3000)) << err.text();
    listener.reset();
    ::close(blocker);
}

// ---- the alternate edition's form ---------------------------------------------

TEST_F(BindListener, AlternateFormNeedsAHandlerAndTellsItOfABinding)
{
    EXPECT_EQ(listener->init("CCU-5", "", nullptr, false), -1);
    EXPECT_NE(err.text().find("WARNING "), std::string::npos);
    EXPECT_NE(err.text().find("please set client callback handler.\n"), std::string::npos);

    FileHandler handler(root.file("/handler-calls"));
    ASSERT_EQ(listener->init("CCU-5", "", &handler, false), 0);
    EXPECT_NE(err.text().find("# sr_connect:"), std::string::npos);

    EXPECT_EQ(send(request("x", "c1", "p")).reply, bindReply("x", "c1", "p", "3"));
    EXPECT_FALSE(root.exists("/handler-calls"));
    EXPECT_EQ(send(request(Json::Value(mac), "c1", "p")).reply, bindReply(mac, "c1", "p", "0"));
    Json::Value saved(Json::objectValue);
    saved["result"] = "1";
    saved["client_id"] = "c1";
    saved["device_name"] = "p";
    EXPECT_EQ(root.read("/handler-calls"), EH::toStyled(saved));
    EXPECT_EQ(send(request(Json::Value(mac), "c1", "p")).reply, bindReply(mac, "c1", "p", "1"));
    EXPECT_EQ(root.read("/handler-calls"), EH::toStyled(saved));
}

// The first calls race (ctest runs each case in a process of its own): all
// of them get the one object.
TEST(BindListenerSingleton, OneInstanceAlsoWhenFirstAskedFromManyThreads)
{
    const std::vector<sr_connect *> got = fromManyThreadsAtOnce(8, [] { return sr_connect::GetInstance(); });
    ASSERT_NE(nullptr, got[0]);
    for (sr_connect *p : got)
        EXPECT_EQ(got[0], p);
}

} // namespace
