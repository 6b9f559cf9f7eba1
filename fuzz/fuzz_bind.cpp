// The bind listener's request handling, from the read of an accepted
// connection to the reply written on it. Input: a flags byte (bit 0: the
// internet is reachable; bits 1-2: the saved state is unbound, bound,
// missing or malformed), then the bytes the client sends.
//
// Checked besides the sanitizers: a reply is one JSON object with "method"
// "bind" and a known result, and a binding ("0") saved the state "1" with
// names that can become topic levels.
#include "fuzz_env.h"

#include "EH_Json.h"
#include "SR_HwDevManager.h"
#include "sr_connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {
const char kStateFile[] = "/home/nv/Vela/config/nv_hwconnectstate.json";
bool g_reachable = false;

sr_connect &listener()
{
    static sr_connect *l = [] {
        sr_connect *c = new sr_connect();
        c->setReachabilityCheck([] { return g_reachable; });
        return c;
    }();
    return *l;
}

std::string readAll(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            fuzzenv::fail("no end of the reply");
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    fuzzenv::init();
    const uint8_t flags = data[0];
    g_reachable = flags & 1;
    switch ((flags >> 1) & 3) {
    case 0:
        fuzzenv::writeFile(kStateFile, R"({"result":"0","client_id":"","device_name":""})");
        break;
    case 1:
        fuzzenv::writeFile(kStateFile, R"({"result":"1","client_id":"c-42","device_name":"gw-living"})");
        break;
    case 2:
        fuzzenv::removeFile(kStateFile);
        break;
    default:
        fuzzenv::writeFile(kStateFile, "{\"result\":");
        break;
    }

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        fuzzenv::fail("socketpair");
    int bufSize = 256 * 1024;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof(bufSize));
    size_t off = 1;
    while (off < size) {
        ssize_t n = ::send(sv[0], data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break; // the rest would not be read anyway
        off += static_cast<size_t>(n);
    }
    ::shutdown(sv[0], SHUT_WR);
    listener().serveConnection(sv[1]); // closes sv[1]
    std::string reply = readAll(sv[0]);
    ::close(sv[0]);

    if (reply.empty())
        return 0;
    Json::Value r;
    if (!EH::parseJson(reply, r) || !r.isObject() || r["method"] != Json::Value("bind"))
        fuzzenv::fail("reply is not a bind answer", reply);
    const Json::Value &result = r["result"];
    if (result == Json::Value("0")) {
        Json::Value saved = SR_HwDevManager::GetInstance()->loadConnectState();
        if (!saved.isObject() || saved["result"] != Json::Value("1") ||
            !sr_connect::usableBindName(saved["client_id"]) || !sr_connect::usableBindName(saved["device_name"]))
            fuzzenv::fail("a binding saved an unusable state", EH::toCompact(saved));
    } else if (result != Json::Value("1") && result != Json::Value("2") && result != Json::Value("3")) {
        fuzzenv::fail("unknown bind result", reply);
    }
    return 0;
}
