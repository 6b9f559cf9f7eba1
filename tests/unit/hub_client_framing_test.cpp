// Reassembly of the hub's byte stream into messages, the reading of the
// incoming envelope, and the login frames as they go on the wire and in the log.
#include "hub_client_fixture.h"

#include "FakeClock.h"

#include <optional>

using namespace hubtest;
using namespace std::string_literals;

namespace {

// One onBytesReceived call and what has to be left over after it. An empty pending string demands
// that nothing is left, while an unset one skips the comparison; the size bound is checked either
// way.
struct Step {
    std::string chunk;                 // one read
    std::optional<std::string> pending; // pending text after it (unchecked if unset)
};
// A message the handler has to receive. The arg text is parsed before comparing, so its spacing
// and key order do not matter, and "null" stands for a message that carried no arg.
struct Expect {
    const char *nodeId, *opcode, *arg, *status; // arg as JSON text, "null" for none
};
// One stream and its whole outcome. The msgs are compared in order of arrival, and the size of
// logs is also the exact number of drop reports allowed, so a row with empty logs asserts that
// nothing was reported as dropped.
struct Row {
    std::string name;
    std::vector<Step> steps;
    std::vector<Expect> msgs;
    std::vector<std::string> logs; // texts after the system-log prefix, line end included
};

// Lines that report a dropped frame or pending text; each row must log
// exactly the ones it lists.
const char *const kDropMarkers[] = {"recv invaild msg:", "Message format is wrong", "Messege is not match",
                                    "without frame end", "holds a NUL byte"};

// Cuts a long text into reads of the size the client itself uses, leaving pending unset in each
// step. With 2047-byte reads, the 2202-byte frame of 1,100 nested arrays becomes two steps of 2047
// and 155 bytes. An empty text gives no steps.
std::vector<Step> inReads(const std::string &text, size_t readSize = RECV_MSG_SIZE - 1)
{
    std::vector<Step> v;
    for (size_t i = 0; i < text.size(); i += readSize)
        v.push_back(Step{text.substr(i, readSize), std::nullopt});
    return v;
}

std::vector<Row> framingTable()
{
    const std::string A = "{\"nodeid\":\"n1\",\"opcode\":\"A\",\"arg\":{\"k\":1},\"status\":\"success\"}";
    const std::string B = "{\"opcode\":\"B\",\"nodeid\":\"n2\",\"arg\":[1,2]}";
    const Expect eA{"n1", "A", "{\"k\":1}", "success"};
    const Expect eB{"n2", "B", "[1,2]", ""};
    std::vector<Row> t;

    t.push_back({"two frames in one read", {{"!" + A + "$!" + B + "$", ""}}, {eA, eB}, {}});
    t.push_back({"frame split before its closing brace",
                 {{"!" + A.substr(0, A.size() - 1), "!" + A.substr(0, A.size() - 1)}, {"}$", ""}},
                 {eA},
                 {}});
    t.push_back({"whitespace around a frame; CR LF stays pending and is trimmed with the next",
                 {{"  !" + A + "$\r\n", "\r\n"}, {"!" + B + "$", ""}},
                 {eA, eB},
                 {}});
    t.push_back({"every trimmed whitespace kind", {{" \t\a\b!" + A + "\v\f\r\n$", ""}}, {eA}, {}});
    t.push_back({"letters before the '!' drop the frame",
                 {{"ab!" + A + "$", ""}},
                 {},
                 {"recv invaild msg:ab!" + A + ".\n"}});
    t.push_back({"text between '$' and the next '!' drops that frame",
                 {{"!" + A + "$xy!" + B + "$", ""}},
                 {eA},
                 {"recv invaild msg:xy!" + B + ".\n"}});
    t.push_back({"runs of '$' count as one cut; leading run gives an empty frame",
                 {{"$$!" + A + "$$", ""}},
                 {eA},
                 {"recv invaild msg:.\n"}});
    t.push_back({"a frame split over three reads", {{"!{\"opco", "!{\"opco"}, {"de\":\"C\"", std::nullopt}, {"}$", ""}},
                 {{"", "C", "null", ""}}, {}});
    // A NUL inside a frame costs that frame only; outside a frame it is
    // skipped like blank space.
    {
        const std::string withNul = A.substr(0, 10) + "\0"s + A.substr(10);
        const std::string dropped = "recv msg holds a NUL byte at 10 of " + std::to_string(withNul.size()) +
                                    " bytes, dropped:" + A.substr(0, 10) + ".\n";
        t.push_back({"NUL inside a frame drops it; the frames after it in the read arrive",
                     {{"!" + withNul + "$!" + B + "$!" + A + "$", ""}},
                     {eB, eA},
                     {dropped}});
        t.push_back({"NUL inside a frame split over reads: pending keeps it, the frame is dropped",
                     {{"!" + A.substr(0, 10) + "\0"s, "!" + A.substr(0, 10) + "\0"s},
                      {A.substr(10) + "$!" + B + "$", ""}},
                     {eB},
                     {dropped}});
    }
    t.push_back({"NUL right after the '!'",
                 {{"!\0"s + A + "$!" + B + "$", ""}},
                 {eB},
                 {"recv msg holds a NUL byte at 0 of " + std::to_string(A.size() + 1) + " bytes, dropped:.\n"}});
    t.push_back({"NUL between the closing brace and the '$' is inside the frame",
                 {{"!" + A + "\0$!"s + B + "$", ""}},
                 {eB},
                 {"recv msg holds a NUL byte at " + std::to_string(A.size()) + " of " + std::to_string(A.size() + 1) +
                  " bytes, dropped:" + A + ".\n"}});
    t.push_back({"NUL between two frames loses neither", {{"!" + A + "$\0!"s + B + "$", ""}}, {eA, eB}, {}});
    t.push_back({"NULs among the blanks before a frame",
                 {{"!" + A + "$ \0\r\n\0\0\t!"s + B + "$", ""}},
                 {eA, eB},
                 {}});
    t.push_back({"a read of NULs only stays pending and the next frame arrives",
                 {{"\0\0\0"s, "\0\0\0"s}, {"!" + B + "$", ""}},
                 {eB},
                 {}});
    t.push_back({"a NUL left pending after a frame's '$' does not cost the next frame",
                 {{"!" + A + "$\0"s, "\0"s}, {"!" + B + "$", ""}},
                 {eA, eB},
                 {}});
    t.push_back({"a NUL does not excuse letters before the '!'",
                 {{"x\0!"s + A + "$!" + B + "$", ""}},
                 {eB},
                 {"recv invaild msg:x.\n"}});
    t.push_back({"an escaped zero in a JSON string is no NUL byte",
                 {{"!{\"opcode\":\"Z\",\"arg\":\"a\\u0000b\"}$", ""}},
                 {{"", "Z", "\"a\\u0000b\"", ""}},
                 {}});
    t.push_back({"JSON array is not a message", {{"![1,2]$", ""}}, {}, {"Message format is wrong.primary msg is: [1,2]\n"}});
    t.push_back({"JSON string is not a message",
                 {{"!\"text\"$", ""}},
                 {},
                 {"Message format is wrong.primary msg is: \"text\"\n"}});
    t.push_back({"broken JSON", {{"!{\"opcode\":$", ""}}, {}, {"Message format is wrong.primary msg is: {\"opcode\":\n"}});
    t.push_back({"comments are allowed", {{"!{/* c */\"opcode\":\"D\"}$", ""}}, {{"", "D", "null", ""}}, {}});
    t.push_back({"no arg: null; no status: empty", {{"!{\"opcode\":\"E\"}$", ""}}, {{"", "E", "null", ""}}, {}});
    t.push_back({"boolean status reads as text",
                 {{"!{\"opcode\":\"F\",\"status\":true,\"nodeid\":false}$", ""}},
                 {{"false", "F", "null", "true"}},
                 {}});
    t.push_back({"numeric opcode is dropped",
                 {{"!{\"opcode\":5}$", ""}},
                 {},
                 {"Messege is not match with our protocol. primary msg is:{\"opcode\":5}\n"}});
    t.push_back({"array nodeid is dropped",
                 {{"!{\"opcode\":\"G\",\"nodeid\":[1]}$", ""}},
                 {},
                 {"Messege is not match with our protocol. primary msg is:{\"opcode\":\"G\",\"nodeid\":[1]}\n"}});
    t.push_back({"object status is dropped",
                 {{"!{\"opcode\":\"G\",\"status\":{}}$", ""}},
                 {},
                 {"Messege is not match with our protocol. primary msg is:{\"opcode\":\"G\",\"status\":{}}\n"}});
    t.push_back({"SET_HOMEBRIDGE_STATUS reaches no handler",
                 {{"!{\"opcode\":\"SET_HOMEBRIDGE_STATUS\",\"arg\":{}}$!" + B + "$", ""}},
                 {eB},
                 {}});
    t.push_back({"an empty frame body is invalid JSON", {{"!$", ""}}, {}, {"Message format is wrong.primary msg is: \n"}});

    // Deep nesting must be refused by the parser's limit, not by the stack.
    {
        Row r{"1,100 nested arrays", {}, {eA}, {"Message format is wrong.primary msg is: [[[[[[[["}};
        r.steps = inReads("!" + std::string(1100, '[') + std::string(1100, ']') + "$");
        r.steps.push_back({"!" + A + "$", ""});
        t.push_back(r);
    }
    {
        Row r{"100,000 nested arrays", {}, {eA}, {"Message format is wrong.primary msg is: [[[[[[[["}};
        r.steps = inReads("!" + std::string(100000, '[') + std::string(100000, ']') + "$");
        r.steps.push_back({"!" + A + "$", ""});
        t.push_back(r);
    }
    {
        Row r{"100,000 unclosed '['", {}, {eA}, {"Message format is wrong.primary msg is: [[[[[[[["}};
        r.steps = inReads("!" + std::string(100000, '[') + "$");
        r.steps.push_back({"!" + A + "$", ""});
        t.push_back(r);
    }
    {
        std::string deep;
        for (int i = 0; i < 20000; ++i)
            deep += "{\"a\":";
        Row r{"20,000 nested objects", {}, {eA}, {"Message format is wrong.primary msg is: {\"a\":{\"a\":"}};
        r.steps = inReads("!" + deep + "$");
        r.steps.push_back({"!" + A + "$", ""});
        t.push_back(r);
    }
    // A peer that never ends its frame: the pending text is bounded.
    {
        Row r{"pending text past the bound is dropped and reading goes on",
              {},
              {eA},
              {"pending input of " + std::to_string(EH_Client::kMaxPendingInput + 1) + " bytes without frame end, dropped.\n",
               "recv invaild msg:" + std::string(100, 'x') + ".\n"}};
        std::string big = "!" + std::string(EH_Client::kMaxPendingInput, 'x');
        r.steps = inReads(big);
        r.steps.push_back({std::string(100, 'x'), std::string(100, 'x')});
        r.steps.push_back({"$!" + A + "$", ""});
        t.push_back(r);
    }
    return t;
}

class HubClientFraming : public ::testing::Test
{
protected:
    // The settings have to be in place before a client is made, since these tests look for the
    // client's log records on standard error.
    void SetUp() override { EH_Settings::set(testSettings()); }
};

TEST_F(HubClientFraming, ReassemblyTable)
{
    StderrCapture cap;
    for (const Row &row : framingTable()) {
        SCOPED_TRACE(row.name);
        RecordingHandler h;
        LoopbackHub hub;
        ClientHolder c;
        ASSERT_FALSE(connectWorking(c, hub, h).empty());

        size_t logStart = cap.text().size();
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step &s = row.steps[i];
            c->onBytesReceived(s.chunk.data(), s.chunk.size());
            std::string pending = c->pendingInput();
            EXPECT_LE(pending.size(), EH_Client::kMaxPendingInput) << "after read " << i;
            if (s.pending) {
                EXPECT_TRUE(*s.pending == pending) << "after read " << i << ": pending " << pending.size()
                                                   << " bytes: " << pending.substr(0, 80);
            }
        }
        std::vector<Msg> got = h.msgList();
        ASSERT_EQ(row.msgs.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            Json::Value arg;
            ASSERT_TRUE(EH::parseJson(row.msgs[i].arg, arg));
            EXPECT_EQ(row.msgs[i].nodeId, got[i].nodeId) << "message " << i;
            EXPECT_EQ(row.msgs[i].opcode, got[i].opcode) << "message " << i;
            EXPECT_EQ(row.msgs[i].status, got[i].status) << "message " << i;
            EXPECT_EQ(arg, got[i].arg) << "message " << i;
        }
        std::string log = cap.text().substr(logStart);
        size_t drops = 0;
        for (const char *m : kDropMarkers)
            drops += countOf(log, m);
        EXPECT_EQ(row.logs.size(), drops) << log.substr(0, 2000);
        for (const std::string &l : row.logs) {
            // System-log lines end their prefix with "):", leveled ones with "# ".
            EXPECT_TRUE(log.find("):" + l) != std::string::npos || log.find("# " + l) != std::string::npos)
                << "missing log: " << l.substr(0, 200);
        }
        // A frame lost to a NUL is worth a warning, not a debug record.
        for (size_t p = log.find("holds a NUL byte"); p != std::string::npos; p = log.find("holds a NUL byte", p + 1)) {
            size_t lineStart = log.rfind('\n', p);
            lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
            EXPECT_EQ(0u, log.compare(lineStart, 8, "WARNING ")) << log.substr(lineStart, 200);
        }
        EXPECT_EQ(EH_Client::WORKING, c->getClientStatus());
        ASSERT_TRUE(c.finish());
    }
}

TEST_F(HubClientFraming, MessagesBeforeLoginAreDropped)
{
    StderrCapture cap;
    RecordingHandler h;
    ClientHolder c;
    const char frame[] = "!{\"opcode\":\"A\"}$";
    c->onBytesReceived(frame, sizeof(frame) - 1);
    EXPECT_TRUE(h.msgList().empty());
    EXPECT_NE(std::string::npos, cap.text().find("):client status not in WORKING,drop recv msg:{\"opcode\":\"A\"}.\n"));
}

TEST_F(HubClientFraming, BytesOverTheWireInAwkwardPieces)
{
    // The same reassembly through the real read path: frames cut at every
    // position, several frames per write, whitespace between them.
    RecordingHandler h;
    LoopbackHub hub;
    ClientHolder c;
    ASSERT_FALSE(connectWorking(c, hub, h).empty());
    std::string stream;
    // The arg grows by seven letters per message, from empty to 343, so frame ends fall at
    // shifting places. The blank and the CR LF are whitespace to be trimmed around the frames.
    for (int i = 0; i < 50; ++i)
        stream += " !{\"opcode\":\"M" + std::to_string(i) + "\",\"arg\":\"" + std::string(i * 7, 'p') + "\"}$\r\n";
    // The piece sizes run 1, 14, 27 and so on to 105, then 21, and stay between 13 and 109 after
    // the first. The offset moves by the old size before the new one is computed, so no byte is
    // skipped or sent twice.
    for (size_t i = 0, piece = 1; i < stream.size(); i += piece, piece = piece % 97 + 13) {
        ASSERT_TRUE(hub.send(stream.substr(i, piece)));
        // A gap now and then, so that the pieces reach the client in
        // separate reads (no event to wait on: it is the load's shape).
        if (i % 5 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The bytes pass through the client's own thread here, so the messages have to be waited for.
    ASSERT_TRUE(waitFor([&] { return h.msgList().size() == 50; })) << h.msgList().size();
    std::vector<Msg> got = h.msgList();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ("M" + std::to_string(i), got[i].opcode);
        EXPECT_EQ(std::string(i * 7, 'p'), got[i].arg.asString());
    }
}

// The login frame on the wire is exact; the logged copy hides the secrets.
TEST_F(HubClientFraming, LocalLoginFrameExactAndMaskedInLog)
{
    struct Case {
        std::string user, password, wire;
    };
    // The second account needs JSON escaping: its user name holds a quote and a backslash followed
    // by the letter n, and both the quote and the backslash must gain a backslash on the wire.
    const Case cases[] = {
        {"nv_gateway", "Tq4mVx8nLp", kDefaultLogin},
        {"we\"ird\\nm", "p@ss\"word", "!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\",\"arg\":{\"username\":\"we\\\"ird\\\\nm\","
                                      "\"password\":\"p@ss\\\"word\"},\"requester\":\"EH_Server\"}$"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.user);
        EH_ClientSettings account;
        account.username = k.user;
        account.password = k.password;
        // A capture per case keeps one account's log records out of the other's checks.
        StderrCapture cap;
        RecordingHandler h;
        LoopbackHub hub;
        {
            ClientHolder c;
            c->setSettings(account);
            EXPECT_EQ(k.wire, connectWorking(c, hub, h));
            Json::Value v;
            // Strips '!' and '$' and parses the rest, which shows that the expected text is itself
            // valid JSON.
            EXPECT_TRUE(EH::parseJson(k.wire.substr(1, k.wire.size() - 2), v));
            ASSERT_TRUE(c.finish());
        }
        std::string log = cap.text();
        EXPECT_NE(std::string::npos, log.find("sendMsgToServer:!{\"nodeid\":\"*\",\"opcode\":\"LC_LOGIN\""));
        EXPECT_NE(std::string::npos, log.find("\"password\":\"******\"")) << log;
        EXPECT_EQ(std::string::npos, log.find(k.password)) << log;
    }
}

TEST_F(HubClientFraming, AccessKeyLoginFrameExactAndMaskedInLog)
{
    EH_ClientSettings account;
    account.token = "tok-Zq9";
    StderrCapture cap;
    RecordingHandler h;
    FakeClock clock;
    LoopbackHub hub;
    {
        ClientHolder c;
        c->setSettings(account);
        // The clock has to be set before init(), which starts the client on its way to the first
        // pause.
        c->setClock(&clock);
        // A remote hub has no address until one is supplied: the client
        // pauses without trying to connect.
        c->setServer("", hub.port());
        ASSERT_EQ(0, c->init("CCU9", "AK-secret-77", &h, false));
        // Once the pause has begun, the address is supplied first and the time moved second. The
        // other way round, the client could wake without an address and pause again.
        ASSERT_TRUE(clock.waitForWaits(1));
        EXPECT_EQ(EH_Client::INIT_FINISH, c->getClientStatus());
        c->onCCUIpChanged("127.0.0.1");
        clock.advance(2000);
        ASSERT_TRUE(hub.accept());
        // The id given to init() goes out with "CCU_" in front of it, the key comes from init()
        // and the token from the settings. The expected keys are in sorted order, unlike those of
        // the local login frame.
        EXPECT_EQ("!{\"arg\":{\"access_key\":\"AK-secret-77\",\"device\":\"sr_c++_sdk\",\"device_id\":\"CCU_CCU9\","
                  "\"seq\":\"100\",\"token\":\"tok-Zq9\",\"username\":\"C++_SDK\",\"version\":\"1.0.0\"},"
                  "\"nodeid\":\"*\",\"opcode\":\"LOGIN_ACCESSKEY\",\"requester\":\"NV_Server\"}$",
                  hub.readFrame());
        EXPECT_TRUE(waitFor([&] { return c->getClientStatus() == EH_Client::WORKING; }));
        ASSERT_TRUE(c.finish());
    }
    // Read after finish(), so that the record of the client's destruction is included.
    std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("):ccuId:CCU9 ip:127.0.0.1.try connect to ccu.\n"));
    EXPECT_NE(std::string::npos, log.find("\"access_key\":\"******\"")) << log;
    EXPECT_NE(std::string::npos, log.find("\"token\":\"******\"")) << log;
    EXPECT_EQ(std::string::npos, log.find("AK-secret-77")) << log;
    EXPECT_EQ(std::string::npos, log.find("tok-Zq9")) << log;
    EXPECT_NE(std::string::npos, log.find("):destroy:CCU9.\n"));
}
}
