// Helpers for end-to-end tests that must say exactly what the gateway
// published: waiting until the start-up synchronisation is over, and
// barriers that prove every earlier hub message has been handled and every
// resulting publication has reached the watcher (so "nothing else was sent"
// can be asserted without sleeping).
#ifndef SOREL_TEST_CLOUD_PROBE_H
#define SOREL_TEST_CLOUD_PROBE_H

#include "WaitFor.h"
#include "EH_Json.h"
#include "Gateway.h"
#include "hub_probes.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace probe {

// The barrier device, countOf, snOf and the recorded hub requests of
// hub_probes.h.
using namespace hubprobe;

// The barrier device's product. An offline report of it is the cloud
// barrier here; the home keeps it online, so the gateway's online-status
// pushes of a device list never look like a barrier.
const int kBarrierProduct = 3051;



// How many hub messages of this opcode the daemon has received: its arrival
// line, "   status:...\n   opcode:<opcode> \n" (handlers log the opcode in
// other lines as well).
inline int received(const std::string &log, const std::string &opcode)
{
    const std::string needle = "\n   opcode:" + opcode + " \n";
    int n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + needle.size())) {
        size_t lineStart = log.rfind('\n', p == 0 ? 0 : p - 1);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (log.compare(lineStart, 10, "   status:") == 0)
            ++n;
    }
    return n;
}

// Waits until standard error (from byte offset `from` on) holds text at
// least `count` times.
inline bool waitForLogCount(Gateway &gw, const std::string &text, int count, int timeoutMs, size_t from = 0)
{
    return waitFor([&] { return gw.daemon->countLog(text, from) >= count; }, timeoutMs);
}

inline bool hubBarrier(Gateway &gw, int timeoutMs = 10000)
{
    return hubprobe::hubBarrier(gw, "PROBE_BARRIER_", timeoutMs);
}

inline bool isBarrier(const Gateway &gw, const MqttMessage &m)
{
    return m.topic == gw.T() + "/offline" &&
           m.payload.find(std::string("\"devID\":\"") + kBarrierSn + "\"") != std::string::npos;
}

// The door contact reported offline (the simulator's home is left as it
// is): the daemon publishes "/offline" for it after everything that earlier
// hub messages made it publish, on the same connection, so once it is at
// the watcher the earlier ones are too.
inline bool cloudBarrier(Gateway &gw, int timeoutMs = 10000)
{
    auto match = [&gw](const MqttMessage &m) { return isBarrier(gw, m); };
    size_t before = gw.cloud->waitFor(match, 0, 0).size();
    Json::Value arg(Json::objectValue);
    arg["mac"] = kBarrierMac;
    arg["product_id"] = kBarrierProduct;
    arg["online_status"] = 2;
    size_t logFrom = gw.daemon->stderrSize();
    if (!gw.hub->push("ZIGBEE_DEV_HW_INFO_PUSH", "*", arg)["ok"].asBool())
        return false;
    if (gw.cloud->waitFor(match, before + 1, timeoutMs).size() < before + 1)
        return false;
    // The log is written by a thread of its own, in order: once the line of
    // the barrier's publish is there, so is every line logged before it.
    return gw.daemon->waitForLog(std::string("\"devID\" : \"") + kBarrierSn + "\"", timeoutMs, logFrom);
}

// Waits until the login synchronisation is over: the cloud link is up, the
// device-list query of the first cloud connection has been written (or was
// dropped because the hub link was not working yet), and every device-list
// query and "SYNC_INFO" request the daemon wrote has been answered and
// handled.
inline bool settle(Gateway &gw, int timeoutMs = 20000)
{
    const std::string ready = "sub topic Many success,ready to work.";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!hubBarrier(gw, timeoutMs))
            return false;
        const std::string log = gw.daemon->stderrText();
        const int sentQuery = countOf(log, "\"opcode\":\"GET_ZIGBEE_DEVS_HW_INFO\"");
        const int gotQuery = received(log, "GET_ZIGBEE_DEVS_HW_INFO");
        const int sentSync = countOf(log, "\"opcode\":\"SYNC_INFO\"");
        const int gotSync = received(log, "SYNC_INFO");
        const size_t up = log.find(ready);
        const bool cloudQueried =
            up != std::string::npos && (sentQuery >= 2 || log.find("NOT in WORKING", up) != std::string::npos);
        if (cloudQueried && sentSync >= 1 && sentQuery == gotQuery && sentSync == gotSync)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cloudBarrier(gw);
}

// Every message the gateway published since the watcher was last cleared,
// without barrier messages and without the watcher's own commands.
inline std::vector<MqttMessage> published(const Gateway &gw)
{
    std::vector<MqttMessage> out;
    for (const MqttMessage &m : gw.cloud->messages())
        if (!isBarrier(gw, m) && m.topic != gw.T() + "/downward")
            out.push_back(m);
    return out;
}

// "<topic suffix> <payload>" for each message, for readable comparisons.
inline std::vector<std::string> lines(const Gateway &gw, const std::vector<MqttMessage> &msgs)
{
    std::vector<std::string> out;
    for (const MqttMessage &m : msgs) {
        std::string topic = m.topic;
        if (topic.compare(0, gw.T().size(), gw.T()) == 0)
            topic = topic.substr(gw.T().size());
        out.push_back(topic + " " + m.payload);
    }
    return out;
}

// A gateway command on "/downward" as the cloud writes it.
inline std::string gatewayCommand(const std::string &key, const std::string &val)
{
    Json::Value cmd(Json::objectValue);
    cmd["key"] = key;
    cmd["val"] = val;
    Json::Value svc(Json::objectValue);
    svc["cmds"].append(cmd);
    Json::Value root(Json::objectValue);
    root["data"]["devID"] = "";
    root["data"]["svcs"].append(svc);
    std::string text = EH::toCompact(root);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}



} // namespace probe

#endif
