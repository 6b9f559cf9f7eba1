// What the end-to-end tests ask of the daemon's hub side, shared by the
// probes of cloud_probe.h and the steps of gateway_steps.h: the barrier
// device of the sample home, the hub barrier and the hub requests recorded.
#ifndef SOREL_ITEST_HUB_PROBES_H
#define SOREL_ITEST_HUB_PROBES_H

#include "Gateway.h"

#include <json/json.h>

#include <atomic>
#include <string>
#include <vector>

namespace hubprobe {

// The sample home's door contact: the cloud barriers report it.
const char kBarrierMac[] = "00:12:4B:00:1C:A1:B2:09";
const char kBarrierSn[] = "00124B001CA1B209";

inline std::string snOf(const std::string &mac)
{
    std::string out;
    for (char c : mac)
        if (c != ':')
            out += c;
    return out;
}

inline int countOf(const std::string &hay, const std::string &needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        ++n;
    return n;
}

// A message of an opcode nobody handles: once the daemon has logged its
// arrival, every hub message sent before it has been handled (one receive
// thread handles them in order). prefix names the opcode.
inline bool hubBarrier(Gateway &gw, const std::string &prefix, int timeoutMs)
{
    static std::atomic<int> counter(0);
    const std::string opcode = prefix + std::to_string(++counter);
    size_t from = gw.daemon->stderrSize();
    if (!gw.hub->push(opcode, "*", Json::Value("*"))["ok"].asBool())
        return false;
    return gw.daemon->waitForLog("   opcode:" + opcode + " \n", timeoutMs, from);
}

// Hub requests of one opcode recorded after sequence number `after`.
inline std::vector<Json::Value> requestsAfter(Gateway &gw, const std::string &opcode, int after)
{
    std::vector<Json::Value> out;
    for (const Json::Value &r : gw.hub->requests(opcode))
        if (r["seq"].asInt() > after)
            out.push_back(r);
    return out;
}

inline int lastSeq(Gateway &gw)
{
    Json::Value all = gw.hub->requests();
    return all.empty() ? 0 : all[all.size() - 1]["seq"].asInt();
}

} // namespace hubprobe

#endif
