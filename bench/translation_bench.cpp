// Cost of the hot path of a state change: parsing a hub frame's JSON and
// translating it into cloud messages (logging masked, publishing counted).
// With logging masked these are not the shipped cost: sorel_e2e_bench
// measures the real program with its logging.
#include "EH_Json.h"
#include "sr_handleDeviceInfo.h"

#include <ace/Log_Msg.h>
#include <benchmark/benchmark.h>

namespace {

class CountingSink : public sr_handleDeviceInfo::Sink
{
public:
    int sendtoVela(Json::Value payload, std::string) override
    {
        bytes += EH::toCompact(payload).size();
        return 0;
    }
    void SendSETUPToCcu(std::string, std::string, std::string, std::string, std::string) override {}
    size_t bytes = 0;
};

const char kFanCoilFrame[] =
    "{\"arg\":{\"on\":true,\"fan_speed\":\"HIGH\",\"room_temperature\":24.5,\"setting_temperature\":22,"
    "\"run_model\":\"COLD\",\"timing_shutdown\":{\"time\":\"01:30\",\"enable\":true}},\"nodeid\":\"29\","
    "\"opcode\":\"FAN_COIL_STATUS\",\"status\":\"success\"}";

// Said in the output, so that no one reads these numbers as the shipped cost.
const bool kLoggingNote = [] {
    benchmark::AddCustomContext("logging", "MASKED (ACE priority mask 0; the shipped level D logs every step)");
    return true;
}();

void silenceLog()
{
    ACE_Log_Msg::instance()->priority_mask(0, ACE_Log_Msg::PROCESS);
    ACE_Log_Msg::instance()->priority_mask(0, ACE_Log_Msg::THREAD);
}

void BM_ParseHubFrame(benchmark::State &state)
{
    const std::string text(kFanCoilFrame);
    for (auto _ : state) {
        Json::Value v;
        benchmark::DoNotOptimize(EH::parseJson(text, v));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel("parse only, no logging");
}
BENCHMARK(BM_ParseHubFrame);

void BM_FanCoilStatusReport(benchmark::State &state)
{
    silenceLog();
    sr_handleDeviceInfo *info = sr_handleDeviceInfo::GetInstance();
    CountingSink sink;
    sr_handleDeviceInfo::HwSubDevMap devs;
    std::unique_ptr<sr_handleDeviceInfo::HwSubDev> dev(new sr_handleDeviceInfo::HwSubDev());
    dev->dev_model_id = "450100";
    dev->dev_type = "450100";
    dev->sn = "00124B001CA1B20E";
    dev->mac = "00:12:4B:00:1C:A1:B2:0E";
    dev->channelDevs["1"] = info->buildChannelDevice("15002", "29", "1", Json::Value(), "1", "fan coil");
    devs[dev->sn] = std::move(dev);
    std::map<std::string, std::string> nodes{{"29", "00:12:4B:00:1C:A1:B2:0E_1"}};
    Json::Value frame;
    EH::parseJson(kFanCoilFrame, frame);
    Json::Value on = frame["arg"];
    Json::Value off = on;
    off["on"] = false;
    off["room_temperature"] = 26;
    bool flip = false;
    for (auto _ : state) {
        // Alternate two reports so that every round changes something.
        info->handleDeviceStatusChanged(sink, devs, nodes, "29", "FAN_COIL_STATUS", flip ? on : off, "v3/dev/x", "gw");
        flip = !flip;
    }
    state.SetLabel("logging masked");
    state.counters["published_bytes_per_report"] =
        benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FanCoilStatusReport);
}
