// The hub link's byte stream: reassembly into frames, the envelope's
// reading, and the hand-over to the handler, through the client's own read
// function. Input: one byte choosing the read sizes, then the bytes the hub
// writes. Besides the sanitizers, what reaches the handler is checked
// against the framing rules computed independently here.
#include "fuzz_env.h"

#include "EH_Json.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Msg {
    std::string nodeId, opcode, status, arg;
    bool operator==(const Msg &o) const
    {
        return nodeId == o.nodeId && opcode == o.opcode && status == o.status && arg == o.arg;
    }
};

bool frameSpace(char c)
{
    return c != '\0' && std::strchr(" \a\b\f\n\r\t\v", c) != nullptr;
}

// The messages the rules say the bytes carry.
std::vector<Msg> expected(const uint8_t *data, size_t size)
{
    std::string stream;
    const uint8_t selector = data[0];
    size_t off = 1;
    for (size_t i = 0; off < size; ++i) {
        size_t n = fuzzenv::HubLink::readSize(selector, i);
        if (n > size - off)
            n = size - off;
        stream.append(reinterpret_cast<const char *>(data + off), n);
        off += n;
    }
    size_t lastCut = stream.rfind('$');
    if (lastCut == std::string::npos ? !stream.empty() : lastCut + 1 < stream.size())
        stream += '$'; // what the feeder adds to end the input

    std::vector<Msg> out;
    size_t last = stream.rfind('$');
    size_t framesEnd = last == std::string::npos ? 0 : last + 1;
    size_t start = 0;
    while (start < framesEnd) {
        size_t cut = stream.find('$', start);
        std::string piece = stream.substr(start, cut - start);
        start = cut;
        while (start < framesEnd && stream[start] == '$')
            ++start;
        // A NUL before the '!' is skipped; one inside the frame drops it.
        size_t b = 0, e = piece.size();
        while (b < e && (frameSpace(piece[b]) || piece[b] == '\0'))
            ++b;
        while (e > b && frameSpace(piece[e - 1]))
            --e;
        if (e == b || piece[b] != '!')
            continue;
        Json::Value root;
        std::string text = piece.substr(b + 1, e - b - 1);
        if (text.find('\0') != std::string::npos)
            continue;
        if (!EH::parseJson(text, root) || !root.isObject())
            continue;
        Msg m;
        try {
            m.opcode = EH::textOf(root["opcode"]);
            m.nodeId = EH::textOf(root["nodeid"]);
            m.status = EH::textOf(root["status"]);
        } catch (const std::exception &) {
            continue;
        }
        if (m.opcode == "SET_HOMEBRIDGE_STATUS")
            continue;
        m.arg = EH::toCompact(root["arg"]);
        out.push_back(m);
    }
    return out;
}

std::string show(const std::vector<Msg> &v)
{
    std::string s;
    for (const Msg &m : v)
        s += "[" + m.nodeId + "|" + m.opcode + "|" + m.status + "|" + m.arg + "]";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 256 * 1024)
        return 0;
    fuzzenv::HubLink &link = fuzzenv::HubLink::instance();
    std::vector<Msg> got;
    link.setReceiver([&](std::string nodeId, std::string opcode, Json::Value arg, std::string status) {
        got.push_back(Msg{nodeId, opcode, status, EH::toCompact(arg)});
    });
    link.feed(data, size);
    link.setReceiver(nullptr);
    if (!link.client()->pendingInput().empty())
        fuzzenv::fail("text left pending after a closing '$'", link.client()->pendingInput());
    std::vector<Msg> want = expected(data, size);
    if (!(got == want))
        fuzzenv::fail("messages differ from the framing rules", "got " + show(got) + " want " + show(want));
    return 0;
}
