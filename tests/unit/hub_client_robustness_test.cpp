// The hub client's reassembly under hostile input, seeded and reproducible:
// valid frames in random pieces, byte-wise mutated frames and garbage. Every
// valid frame fed after the damage must arrive intact, and the pending text
// stays within its bound throughout.
#include "hub_client_fixture.h"
#include "RandomInput.h"

#include <atomic>

using namespace hubtest;

namespace {

// Counts every message and keeps the ones whose node id carries a marker:
// the valid frames of a test use "valid-<i>" or "sentinel-<i>", texts that
// no damaged frame contains, so damage cannot forge one.
class MarkedHandler : public EH_Client::EH_ClientCallBackHandler
{
public:
    void onClientStatusChanged(EH_Client::ClientStatus) override {}
    void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override
    {
        ++total;
        if (nodeId.compare(0, 6, "valid-") == 0 || nodeId.compare(0, 9, "sentinel-") == 0) {
            std::lock_guard<std::mutex> l(m);
            marked.push_back(Msg{nodeId, opcode, status, arg});
        }
    }
    std::vector<Msg> take()
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<Msg> out;
        out.swap(marked);
        return out;
    }
    std::atomic<size_t> total{0};

private:
    std::mutex m;
    std::vector<Msg> marked;
};

// Message bodies as the hub writes them; "@N" is replaced by the node id.
// None holds '$' or NUL (the protocol cannot carry them).
const char *const kBodies[] = {
    R"({"nodeid":"@N","opcode":"SWITCH","arg":"ON","status":"success"})",
    R"({"opcode":"FAN_COIL_STATUS","nodeid":"@N","arg":{"on":true,"fan_speed":"AUTO","room_temperature":25.5,)"
    R"("setting_temperature":26,"run_model":"COLD","timing_shutdown":{"time":"00:00","enable":false},)"
    R"("lock_status":{"model_lock":false}}})",
    R"({"opcode":"SYNC_INFO","nodeid":"@N","status":"success","arg":{"device_status":[{"nodeid":11,"arg":"ON"}],)"
    R"("devices":[{"operate_type":"3","nodeid":"11","mac":"00:12:4B:00:1C:A1:B2:01","channel":"1","room_id":"1",)"
    "\"name\":\"\xe5\xae\xa2\xe5\x8e\x85\xe4\xb8\xbb\xe7\x81\xaf\"}],\"rooms\":[{\"id\":\"1\",\"name\":\"\xe5\xae\xa2\xe5\x8e\x85\"}]}}",
    R"({"nodeid":"@N","opcode":"DEL_DEV","arg":"00:12:4B:00:1C:A1:B2:01"})",
    R"({"nodeid":"@N","opcode":"ADD_ROOM","arg":57,"status":"success"})",
    R"({"nodeid":"@N","opcode":"LC_LOGIN","status":"success"})",
    " {\n\t\"nodeid\" : \"@N\" , /* a comment */ \"opcode\":\"CENTRAL_AC_INDOOR_UNIT_STATUS\",\r\n"
    R"("arg":{"online":true,"on":false,"roomTemperature":28,"settingTemperature":26,"runModel":"AUTO","fanSpeed":"MID"}} )",
    R"({"nodeid":"@N","opcode":"ESCAPES","arg":"q\"b\\s\/n\n\u00e9\u4e2d\ud83d\ude00","status":true})",
    R"({"nodeid":"@N","opcode":"GET_CCU_INFO","arg":{"gw_list":[{"gw_type":"6","gw_link":"1","gw_nodeid":"1"}]}})",
};

std::string bodyWith(const char *tmpl, const std::string &node)
{
    std::string s = tmpl;
    size_t p = s.find("@N");
    s.replace(p, 2, node);
    return s;
}

// A long message: a frame spread over several reads.
std::string longBody(const std::string &node, size_t n)
{
    return "{\"nodeid\":\"" + node + "\",\"opcode\":\"LONG\",\"arg\":\"" + std::string(n, 'p') + "\"}";
}

struct Expected {
    std::string body;
    Msg msg;
};

Expected expect(const std::string &body)
{
    Json::Value v;
    EXPECT_TRUE(EH::parseJson(body, v)) << body;
    Expected e{body, Msg{EH::textOf(v["nodeid"]), EH::textOf(v["opcode"]), EH::textOf(v["status"]), v["arg"]}};
    return e;
}

Expected validMessage(robust::Rng &r, const std::string &node)
{
    if (r.percent(5))
        return expect(longBody(node, r.between(2000, 9000)));
    return expect(bodyWith(kBodies[r.below(sizeof(kBodies) / sizeof(kBodies[0]))], node));
}

// Whitespace the reassembly trims around a frame.
std::string blanks(robust::Rng &r)
{
    static const char ws[] = " \a\b\f\n\r\t\v";
    std::string s;
    for (uint32_t n = r.percent(60) ? 0 : r.between(1, 4); n > 0; --n)
        s += ws[r.below(8)];
    return s;
}

class HubClientRobustness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EH_Settings::set(EH_SettingsData());
        c->setServer("127.0.0.1", hub.port());
        ASSERT_EQ(0, c->init("", "", &h, false));
        ASSERT_TRUE(hub.accept());
        ASSERT_FALSE(hub.readFrame().empty());
        ASSERT_TRUE(waitFor([&] { return c->getClientStatus() == EH_Client::WORKING; }));
    }

    // Feeds text in random reads of 1..2047 bytes (the client's read size);
    // the pending text must stay within its bound after every read.
    void feed(robust::Rng &r, const std::string &text)
    {
        for (size_t i = 0; i < text.size();) {
            size_t n = r.percent(20) ? r.between(1, 16) : r.between(1, RECV_MSG_SIZE - 1);
            n = std::min(n, text.size() - i);
            c->onBytesReceived(text.data() + i, n);
            i += n;
            const size_t pending = c->pendingInputSize();
            ASSERT_LE(pending, EH_Client::kMaxPendingInput);
        }
    }

    void expectDelivered(const std::vector<Expected> &want)
    {
        std::vector<Msg> got = h.take();
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].body.substr(0, 200));
            EXPECT_EQ(want[i].msg.nodeId, got[i].nodeId);
            EXPECT_EQ(want[i].msg.opcode, got[i].opcode);
            EXPECT_EQ(want[i].msg.status, got[i].status);
            EXPECT_TRUE(want[i].msg.arg == got[i].arg);
        }
    }

    MarkedHandler h;
    LoopbackHub hub;
    ClientHolder c;
};

TEST_F(HubClientRobustness, ValidFramesInRandomPiecesAmongJunkFramesAllArrive)
{
    robust::Rng r(0x5eed0001);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    std::string stream;
    std::vector<Expected> want;
    for (int i = 0; i < 3000; ++i) {
        Expected e = validMessage(r, "valid-" + std::to_string(i));
        stream += blanks(r) + "!" + e.body + "$" + std::string(r.percent(10) ? r.between(1, 3) : 0, '$');
        want.push_back(e);
        // A junk frame: closed by its own '$', so it costs nothing after it.
        if (r.percent(30))
            stream += r.bytes(r.between(0, 300), false, false) + "$";
        stream += blanks(r);
    }
    feed(r, stream);
    expectDelivered(want);
    EXPECT_TRUE(c->pendingInput().find_first_not_of(" \a\b\f\n\r\t\v") == std::string::npos);
}

// NULs among the blanks between frames cost nothing; a NUL inside a frame
// costs that frame alone, wherever the reads cut the stream.
TEST_F(HubClientRobustness, NulBytesCostOnlyTheFrameThatHoldsThem)
{
    robust::Rng r(0x5eed0004);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    auto nulsAndBlanks = [&r] {
        std::string s = blanks(r);
        for (uint32_t n = r.percent(50) ? 0 : r.between(1, 3); n > 0; --n)
            s.insert(r.below(static_cast<uint32_t>(s.size() + 1)), 1, '\0');
        return s;
    };
    std::string stream;
    std::vector<Expected> want;
    for (int i = 0; i < 3000; ++i) {
        Expected e = validMessage(r, "valid-" + std::to_string(i));
        std::string frame = "!" + e.body;
        const bool holdsNul = r.percent(25);
        if (holdsNul)
            frame.insert(1 + r.below(static_cast<uint32_t>(e.body.size() + 1)), 1, '\0');
        else
            want.push_back(e);
        stream += nulsAndBlanks() + frame + "$" + nulsAndBlanks();
    }
    feed(r, stream);
    expectDelivered(want);
    EXPECT_TRUE(c->pendingInput().find_first_not_of(std::string(" \a\b\f\n\r\t\v\0", 9)) == std::string::npos);
}

TEST_F(HubClientRobustness, MutatedFramesDoNotDisturbTheFrameAfterThem)
{
    robust::Rng r(0x5eed0002);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        std::string bad = "!" + validMessage(r, "damaged-" + std::to_string(i)).body + "$";
        for (uint32_t k = r.between(1, 4); k > 0; --k)
            bad = robust::mutateBytes(r, bad);
        feed(r, bad);
        // Whatever the damage left pending ends at the next '$' (a read of
        // its own).
        feed(r, "$");
        Expected sentinel = validMessage(r, "sentinel-" + std::to_string(i));
        feed(r, blanks(r) + "!" + sentinel.body + "$");
        expectDelivered({sentinel});
        if (HasFatalFailure())
            return;
    }
}

TEST_F(HubClientRobustness, GarbageAndEndlessFramesStayBoundedAndReadingGoesOn)
{
    robust::Rng r(0x5eed0003);
    SCOPED_TRACE("seed " + std::to_string(r.seed()));
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        switch (i % 4) {
        case 0: // every byte value, '$', '!' and NUL among them
            feed(r, r.bytes(r.between(1, 200000)));
            break;
        case 1: // a frame that never ends, past the bound (a few times: slow)
            if (i % 20 == 1)
                feed(r, "!{\"opcode\":\"" + r.bytes(EH_Client::kMaxPendingInput + r.between(1, 5000), false, false));
            else
                feed(r, "!{\"opcode\":\"" + r.bytes(r.between(1, 60000), false, false));
            break;
        case 2: // runs of the framing characters
            for (int k = 0; k < 2000; ++k)
                feed(r, std::string(r.between(1, 50), "!$[{"[r.below(4)]));
            break;
        default: // deep nesting in a closed frame
            feed(r, "!" + std::string(r.between(200, 100000), r.percent(50) ? '[' : '{') + "$");
            break;
        }
        feed(r, "$");
        Expected sentinel = validMessage(r, "sentinel-" + std::to_string(i));
        feed(r, "!" + sentinel.body + "$");
        expectDelivered({sentinel});
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(EH_Client::WORKING, c->getClientStatus());
}
}
