// The debug command port: each input is one datagram sent to the real port
// on loopback, received and carried out by the port's own thread, with a
// recording target in place of the MQTT client. A second datagram
// ("del_mqtt") after each input tells when the input has been handled.
//
// Checked besides the sanitizers: the commands carried out are exactly those
// the datagram names (at most 512 bytes used, compared whole).
#include "fuzz_env.h"

#include "EH_Settings.h"
#include "MQ_CCU_Debug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

class Recorder : public MQ_CCU_DebugTarget
{
public:
    int reinit(std::string serverAddr) override { return add("reinit " + serverAddr); }
    int con(int autoRecon, int timeoutInSec) override
    {
        return add("con " + std::to_string(autoRecon) + " " + std::to_string(timeoutInSec));
    }
    int discon() override { return add("discon"); }
    int destroy() override { return add("destroy"); }

    // Waits until `n` destroy calls were seen in all; the calls since the
    // last wait, the final one excluded.
    std::vector<std::string> waitDestroys(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return destroys >= n; }))
            fuzzenv::fail("a datagram was not handled");
        std::vector<std::string> out;
        out.swap(calls);
        out.pop_back();
        return out;
    }

private:
    int add(const std::string &c)
    {
        std::lock_guard<std::mutex> l(m);
        calls.push_back(c);
        if (c == "destroy")
            ++destroys;
        cv.notify_all();
        return 0;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    size_t destroys = 0;
};

Recorder g_rec;
int g_fd = -1;
size_t g_expectedDestroys = 0;

void start()
{
    fuzzenv::init();
    EH_SettingsData s = EH_Settings::get();
    s.debugAddress = "127.0.0.1";
    s.debugPort = fuzzenv::freeLoopbackPort(true);
    EH_Settings::set(s);
    setDebugTarget(&g_rec);
    if (oepnDebug() != 0)
        fuzzenv::fail("debug port did not open");
    g_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(s.debugPort));
    if (::connect(g_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
        fuzzenv::fail("cannot reach the debug port");
}

std::vector<std::string> expectedCalls(const uint8_t *data, size_t size)
{
    if (size == 0)
        return {}; // an empty datagram is a failed receive
    std::string text(reinterpret_cast<const char *>(data), size < 512 ? size : 512);
    text = text.substr(0, text.find('\0'));
    const EH_SettingsData &s = EH_Settings::get();
    if (text == "new_mqtt_tcp")
        return {"reinit " + s.debugTcpBroker};
    if (text == "new_mqtt_ssl")
        return {"reinit " + s.debugSslBroker};
    if (text == "con_mqtt_0")
        return {"con 0 2"};
    if (text == "con_mqtt_1")
        return {"con 1 2"};
    if (text == "discon_mqtt")
        return {"discon"};
    if (text == "del_mqtt")
        return {"destroy"};
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    if (g_fd < 0)
        start();
    std::vector<std::string> want = expectedCalls(data, size);
    for (const std::string &c : want)
        if (c == "destroy")
            ++g_expectedDestroys;
    if (::send(g_fd, data, size, 0) != static_cast<ssize_t>(size) || ::send(g_fd, "del_mqtt", 8, 0) != 8)
        fuzzenv::fail("cannot send to the debug port");
    std::vector<std::string> got = g_rec.waitDestroys(++g_expectedDestroys);
    if (got != want) {
        std::string detail;
        for (const std::string &c : got)
            detail += "[" + c + "]";
        fuzzenv::fail("commands differ from the datagram", detail);
    }
    return 0;
}
