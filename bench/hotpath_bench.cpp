// Cost of the hub side's hot paths: frames through the hub client into its
// handler (over loopback), the gateway id lookup, and the inventory of a
// synchronisation (device list and SYNC_INFO replies into the adapter).
//
// The inventory runs with logging masked and with logging as shipped (level
// D, standard error and the system log): run with 2>/dev/null. Its time is
// per pass, parse of the reply texts included.
#include "EH_Client.h"
#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "main_model_access.h"

#include <ace/Log_Msg.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

void maskLog()
{
    ACE_Log_Msg::instance()->priority_mask(0, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0, ACE_Log_Msg::THREAD);
}

void shippedLog()
{
    static bool opened = false;
    if (!opened) {
        LSC_LoggerSingleton::instance()->open("SorelMarlo", DEF_LOG_LEAVE);
        opened = true;
    } else {
        LSC_LoggerSingleton::instance()->set_log_leave(DEF_LOG_LEAVE);
    }
}

const char kSwitchFrame[] = "!{\"arg\":\"ON\",\"nodeid\":\"11\",\"opcode\":\"SWITCH\",\"status\":\"success\"}$";
const char kFanCoilFrame[] =
    "!{\"arg\":{\"on\":true,\"fan_speed\":\"HIGH\",\"room_temperature\":24.5,\"setting_temperature\":22,"
    "\"run_model\":\"COLD\",\"timing_shutdown\":{\"time\":\"01:30\",\"enable\":true}},\"nodeid\":\"29\","
    "\"opcode\":\"FAN_COIL_STATUS\",\"status\":\"success\"}$";

// A relocation root with the fixed room, so placements read a real file.
const std::string &benchRoot()
{
    static std::string root;
    if (root.empty()) {
        char tmpl[] = "/tmp/sorel-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        root = tmpl;
        std::string cfg = root + "/home/nv/Vela/config";
        for (const std::string &d : {root + "/etc", root + "/home", root + "/home/nv", root + "/home/nv/Vela", cfg})
            ::mkdir(d.c_str(), 0755);
        std::ofstream(cfg + "/nv_hwroomid.json") << "[{\"roomid\":\"57\",\"name\":\"Marlo\"}]";
        setenv("SOREL_ROOT", root.c_str(), 1);
        EH_Settings::reload();
    }
    return root;
}

std::string macOf(int i)
{
    char mac[32];
    std::snprintf(mac, sizeof(mac), "00:12:4B:00:%02X:%02X:%02X:%02X", (i >> 24) & 0xff, (i >> 16) & 0xff,
                  (i >> 8) & 0xff, i & 0xff);
    return mac;
}

// One-gang switches (product 3022), one channel each.
std::string deviceListReply(int n)
{
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i)
            s += ",";
        s += "{\"mac\":\"" + macOf(i) + "\",\"product_id\":3022,\"online_status\":1,\"version\":\"1.2.0\"}";
    }
    return s + "]";
}

// unplaced: every channel reports room "-1", so each one is placed.
std::string syncInfoReply(int n, bool unplaced)
{
    std::string st = "[";
    std::string devs = "[";
    for (int i = 0; i < n; ++i) {
        const std::string node = std::to_string(100 + i);
        if (i) {
            st += ",";
            devs += ",";
        }
        st += "{\"nodeid\":" + node + ",\"arg\":\"" + (i % 2 ? "ON" : "OFF") + "\"}";
        devs += "{\"operate_type\":\"3\",\"nodeid\":\"" + node + "\",\"mac\":\"" + macOf(i) +
                "\",\"channel\":\"1\",\"room_id\":\"" + (unplaced ? "-1" : "1") + "\",\"name\":\"灯" + node + "\"}";
    }
    return "{\"device_status\":" + st + "],\"devices\":" + devs +
           "],\"rooms\":[{\"id\":\"1\",\"name\":\"客厅\"}],\"central_ac_gws\":[],\"central_ac_indoorunits\":[]}";
}

Json::Value parsed(const std::string &text)
{
    Json::Value v;
    if (!EH::parseJson(text, v))
        std::abort();
    return v;
}

// Args: device count, 1 = logging as shipped (0 = masked), 1 = unplaced.
void BM_Inventory(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const bool shipped = state.range(1) != 0;
    const bool unplaced = state.range(2) != 0;
    benchRoot();
    const std::string list = deviceListReply(n);
    const std::string sync = syncInfoReply(n, unplaced);
    size_t hubRequests = 0;
    double listSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        maskLog();
        std::unique_ptr<TestAdapter> a(new TestAdapter());
        a->gw_id = "A1B2C3D4E5F6";
        a->pushTopic = a->subTopic = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
        a->setHubSender([&](const std::string &, const std::string &, const std::string &, const std::string &) {
            ++hubRequests;
            return 0;
        });
        a->setCloudPublisher([](const std::string &, const std::string &) { return 0; });
        a->onClientStatusChanged(EH_Client::WORKING);
        if (shipped)
            shippedLog();
        auto t0 = std::chrono::steady_clock::now();
        a->onRecvMsg("*", "GET_ZIGBEE_DEVS_HW_INFO", parsed(list), "success");
        listSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
        // From the SYNC_INFO request (sent at the end of the device list) to
        // the last record built.
        a->onRecvMsg("*", "SYNC_INFO", parsed(sync), "success");
        state.PauseTiming();
        maskLog();
        if (static_cast<int>(a->devices().size()) != n)
            state.SkipWithError("not every device was built");
        a.reset();
        state.ResumeTiming();
    }
    state.counters["device_list_ms"] =
        benchmark::Counter(listSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["hub_requests"] =
        benchmark::Counter(static_cast<double>(hubRequests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Inventory)
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One hub state report through the adapter's dispatch into the cloud
// messages. Arg 0: 1 = logging as shipped (0 = masked); arg 1: 0 = switch
// report, 1 = fan-coil report. Two reports alternate so that every one
// changes something.
void BM_StateChange(benchmark::State &state)
{
    const bool shipped = state.range(0) != 0;
    const bool fanCoil = state.range(1) != 0;
    benchRoot();
    maskLog();
    TestAdapter a;
    a.gw_id = "A1B2C3D4E5F6";
    a.pushTopic = a.subTopic = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
    a.setHubSender([](const std::string &, const std::string &, const std::string &, const std::string &) { return 0; });
    size_t published = 0;
    a.setCloudPublisher([&](const std::string &, const std::string &payload) {
        published += payload.size();
        return 0;
    });
    a.onClientStatusChanged(EH_Client::WORKING);
    a.onRecvMsg("*", "GET_ZIGBEE_DEVS_HW_INFO",
                parsed("[{\"mac\":\"00:12:4B:00:1C:A1:B2:01\",\"product_id\":3022,\"online_status\":1},"
                       "{\"mac\":\"00:12:4B:00:1C:A1:B2:0E\",\"product_id\":3031,\"online_status\":1}]"),
                "success");
    a.onRecvMsg("*", "SYNC_INFO",
                parsed("{\"device_status\":[],\"devices\":[{\"operate_type\":\"3\",\"nodeid\":\"11\",\"mac\":"
                       "\"00:12:4B:00:1C:A1:B2:01\",\"channel\":\"1\",\"room_id\":\"1\",\"name\":\"a\"},"
                       "{\"operate_type\":\"15002\",\"nodeid\":\"29\",\"mac\":\"00:12:4B:00:1C:A1:B2:0E\","
                       "\"channel\":\"1\",\"room_id\":\"1\",\"name\":\"b\"}],\"rooms\":[],"
                       "\"central_ac_gws\":[],\"central_ac_indoorunits\":[]}"),
                "success");
    Json::Value reports[2];
    std::string node, opcode;
    if (fanCoil) {
        node = "29";
        opcode = "FAN_COIL_STATUS";
        reports[0] = parsed(std::string(kFanCoilFrame + 1, sizeof(kFanCoilFrame) - 3))["arg"];
        reports[1] = reports[0];
        reports[1]["on"] = false;
        reports[1]["room_temperature"] = 26;
    } else {
        node = "11";
        opcode = "SWITCH";
        reports[0] = Json::Value("ON");
        reports[1] = Json::Value("OFF");
    }
    if (shipped)
        shippedLog();
    size_t i = 0;
    for (auto _ : state)
        a.onRecvMsg(node, opcode, reports[i++ & 1], "success");
    maskLog();
    if (published == 0)
        state.SkipWithError("nothing published");
    state.counters["published_bytes_per_report"] =
        benchmark::Counter(static_cast<double>(published), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StateChange)->ArgsProduct({{0, 1}, {0, 1}});

void BM_GetMacNoSpace(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EH_ToolKit::GetMacNoSpace());
}
BENCHMARK(BM_GetMacNoSpace);

// ---- frames through the hub client

class CountingHandler : public EH_Client::EH_ClientCallBackHandler
{
public:
    void onClientStatusChanged(EH_Client::ClientStatus s) override
    {
        std::lock_guard<std::mutex> lock(m);
        status = s;
        cv.notify_all();
    }
    void onRecvMsg(std::string, std::string, Json::Value arg, std::string) override
    {
        benchmark::DoNotOptimize(arg);
        std::lock_guard<std::mutex> lock(m);
        ++received;
        cv.notify_all();
    }
    template <class P>
    bool waitFor(P pred)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), pred);
    }
    std::mutex m;
    std::condition_variable cv;
    EH_Client::ClientStatus status = EH_Client::UNINIT;
    long received = 0;
};

// Arg 0: switch frames; 1: fan-coil frames. The client is logged in over
// loopback, then fed the reads of a burst directly (as its receive loop
// does, at most 2047 bytes each), so only reassembly, parsing and the hand-
// over to the handler are timed.
void BM_HubFrames(benchmark::State &state)
{
    maskLog();
    const std::string frame = state.range(0) ? kFanCoilFrame : kSwitchFrame;
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    CountingHandler h;
    std::unique_ptr<EH_Client> c(new EH_Client());
    c->setServer("127.0.0.1", ntohs(addr.sin_port));
    c->init("", "", &h, false);
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0 || !h.waitFor([&] { return h.status == EH_Client::WORKING; })) {
        state.SkipWithError("client did not log in");
        return;
    }
    std::string burst;
    for (int i = 0; i < 256; ++i)
        burst += frame;
    const size_t kRead = RECV_MSG_SIZE - 1;
    long frames = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < burst.size(); off += kRead)
            c->onBytesReceived(burst.data() + off, std::min(kRead, burst.size() - off));
        frames += 256;
    }
    if (h.received != frames)
        state.SkipWithError("frames lost");
    state.SetItemsProcessed(frames);
    // Ends and joins the client's thread.
    c.reset();
    ::close(fd);
    ::close(lfd);
}
BENCHMARK(BM_HubFrames)->Arg(0)->Arg(1);
}
