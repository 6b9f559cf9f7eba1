// Soak with faults under load: the real SorelMarlo between the hub simulator
// and a real mosquitto, fed a steady stream of switch reports, with device
// joins and removals, hub drops and broker restarts mixed in. Every state
// change is counted at a subscriber of its own; RSS, open descriptors and
// threads of the daemon are sampled at a fixed period.
//
//   sorel_soak [--minutes M] [--rate R] [--sample-seconds S]
//              [--fault-seconds F] [--join-seconds J]
//
// What must hold, checked at the end (exit status 1 otherwise):
//   - no state change lost while both links were up: the load is stopped
//     for a moment around each fault, a barrier drains the daemon, and the
//     counts of the up window are compared;
//   - every fault recovered (re-login and re-synchronisation after a hub
//     drop, re-announcement after a broker restart) and every join and
//     removal reached the cloud;
//   - no growth of RSS, descriptors or threads after the warm-up;
//   - the daemon never ended.
// Reports written while a link is down may be lost: they are counted apart.
#include "WaitFor.h"
#include "Broker.h"
#include "Daemon.h"
#include "HubSim.h"
#include "TempRoot.h"

#include <MQTTAsync.h>
#include <json/json.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The id is also the last part of kTopicBase. The daemon gets it through writeCcuId() while
// Counter filters on kTopicBase, so the two must change together or nothing is counted.
const char kCcuId[] = "0123";
const char kTopicBase[] = "v3/dev/sorelGateway/SOREL-CCU:9:0123";
// The sample home's one-gang switch: the load.
const char kLoadNode[] = "11";
const char kLoadSn[] = "00124B001CA1B201";
// The door contact: its online push is the barrier (the home keeps it online,
// so device-list answers never look like it).
const char kBarrierMac[] = "00:12:4B:00:1C:A1:B2:09";
// The mac without its colons, the form in which payloads name a device; joinAndRemove() derives
// its id the same way.
const char kBarrierSn[] = "00124B001CA1B209";

// Defaults of the command line. Only minutes keeps a fraction; main() cuts the others to whole
// numbers and refuses values that are not positive.
struct Args {
    double minutes = 60;
    int rate = 1000;
    int sampleSeconds = 60;
    int faultSeconds = 60;
    int joinSeconds = 20;
};

// Based on the steady clock, so setting the system time during a long run does not disturb the
// schedule or the measured recovery times.
long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A subscriber on T/# that only counts: state changes of the load switch,
// barriers, announcements, joins and removals by device id. It reconnects by
// itself and subscribes again after each reconnection.
class Counter
{
public:
    // Returns before the connection exists. Callers must wait for subscribed(), which turns true
    // only when the broker has answered the subscription.
    explicit Counter(const std::string &url)
    {
        MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer;
        MQTTAsync_createWithOptions(&m_client, url.c_str(), "soak-counter", MQTTCLIENT_PERSISTENCE_NONE, nullptr, &co);
        MQTTAsync_setCallbacks(m_client, this, &Counter::onLost, &Counter::onArrived, nullptr);
        // Called after the first connection and after each automatic reconnection, which makes it
        // the one place that has to subscribe. It is set before connecting so that the first call
        // is not missed.
        MQTTAsync_setConnected(m_client, this, &Counter::onConnected);
        MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer;
        o.keepAliveInterval = 20;
        // With a clean session the broker forgets the subscription when the connection ends, and
        // messages published in the meantime are not delivered later.
        o.cleansession = 1;
        o.automaticReconnect = 1;
        o.minRetryInterval = 1;
        o.maxRetryInterval = 2;
        o.context = this;
        MQTTAsync_connect(m_client, &o);
    }
    ~Counter()
    {
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer;
        d.timeout = 0;
        MQTTAsync_disconnect(m_client, &d);
        MQTTAsync_destroy(&m_client);
    }

    // These getters are read by the main thread while the client library's thread writes the
    // values, hence the atomics behind them.
    bool subscribed() const { return m_subscribed; }
    long long stateChanges() const { return m_state; }
    long long barriers() const { return m_barriers; }
    long long announcements() const { return m_announce; }

    // Returns 0 once the library has accepted the message, which does not mean that it was
    // delivered. The caller has to wait for an effect, as joinAndRemove() does with the hub's
    // OPEN_NET_CHANNEL request.
    int publish(const std::string &topic, const std::string &payload)
    {
        MQTTAsync_message m = MQTTAsync_message_initializer;
        m.payload = const_cast<char *>(payload.data());
        m.payloadlen = static_cast<int>(payload.size());
        return MQTTAsync_sendMessage(m_client, topic.c_str(), &m, nullptr);
    }

    // Messages on T + suffix whose payload names this device id.
    long long countFor(const std::string &suffix, const std::string &sn)
    {
        // The library's thread appends to m_events while the main thread polls here.
        std::lock_guard<std::mutex> g(m_mutex);
        long long n = 0;
        for (const auto &e : m_events)
            if (e.first == suffix && e.second.find(sn) != std::string::npos)
                ++n;
        return n;
    }
    // Called after each completed join and removal. It keeps the list short in a long run, and it
    // matters for correctness too: ids repeat after 256 joins, and an old event would otherwise
    // satisfy the wait for a new one.
    void forgetEvents()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.clear();
    }

private:
    static void onConnected(void *ctx, char *)
    {
        auto *self = static_cast<Counter *>(ctx);
        MQTTAsync_responseOptions r = MQTTAsync_responseOptions_initializer;
        r.context = self;
        // The flag is set by the answer to the subscription, not by the connection: between the
        // two, messages would still pass unseen. The lambda captures nothing, so it converts to
        // the C callback type and gets the object through the context.
        r.onSuccess = [](void *c, MQTTAsync_successData *) { static_cast<Counter *>(c)->m_subscribed = true; };
        std::string filter = std::string(kTopicBase) + "/#";
        MQTTAsync_subscribe(self->m_client, filter.c_str(), 0, &r);
    }
    // Stays false until the next subscription has been answered; brokerRestart() waits for that
    // before it lets a window open.
    static void onLost(void *ctx, char *) { static_cast<Counter *>(ctx)->m_subscribed = false; }
    // Runs on the library's thread, message by message in the order of arrival. The barrier rests
    // on this: when m_barriers rises, the state changes that arrived earlier are already in
    // m_state.
    static int onArrived(void *ctx, char *topic, int, MQTTAsync_message *msg)
    {
        auto *self = static_cast<Counter *>(ctx);
        std::string t(topic);
        // The payload has no terminating zero, so the length must be given.
        std::string p(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
        // sizeof counts the terminating zero, hence the minus one. The base has 36 characters, so
        // a topic of 43 characters ending in "/online" leaves exactly "/online". The filter also
        // matches the bare base topic, which is kept whole and fits no branch below.
        std::string suffix = t.size() > sizeof(kTopicBase) - 1 ? t.substr(sizeof(kTopicBase) - 1) : t;
        // The id is compared with its key and both quotes, so a longer id that merely begins with
        // the same characters is not counted.
        if (suffix == "/devicestatechange") {
            if (p.find(std::string("\"dev_id\":\"") + kLoadSn + "\"") != std::string::npos)
                ++self->m_state;
        } else if (suffix == "/online" && p.find(kBarrierSn) != std::string::npos) {
            ++self->m_barriers;
        } else if (suffix == "/offline" && p.find("\"gw_id\"") != std::string::npos) {
            ++self->m_announce;
        } else if (suffix == "/devicejoined" || suffix == "/upward") {
            std::lock_guard<std::mutex> g(self->m_mutex);
            self->m_events.emplace_back(suffix, p);
        }
        // Returning 1 tells the library that the message is dealt with, and leaves it to this
        // function to free both the message and the topic.
        MQTTAsync_freeMessage(&msg);
        MQTTAsync_free(topic);
        return 1;
    }

    MQTTAsync m_client = nullptr;
    std::atomic<bool> m_subscribed{false};
    std::atomic<long long> m_state{0};
    std::atomic<long long> m_barriers{0};
    std::atomic<long long> m_announce{0};
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// One row of the table. A value that could not be read from /proc is -1, for instance when the
// process is gone.
struct Sample {
    long long tMs;
    long rssKb;
    int fds;
    int threads;
    long long sent;
    long long received;
};

// Reads one number from /proc/<pid>/status. The colon must follow the name directly, so a name
// that only begins like the wanted one does not match. From "VmRSS:   10240 kB" atol skips the
// blanks and stops at the unit, giving 10240. Returns -1 when the file or the field is missing.
long statusField(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Counts the entries of the daemon's fd directory without "." and "..". The descriptor opened here
// belongs to the soak process and is not in the count. Returns -1 when the directory cannot be
// opened.
int countFds(pid_t pid)
{
    DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n;
}

// The main thread runs the schedule, the faults, the joins and the samples; a second thread writes
// the load. The run alternates between up windows, whose sent and received counts must agree, and
// fault windows, whose counts are only reported. A failed step puts its text into m_failure, which
// ends the main loop and makes the run fail.
class Soak
{
public:
    explicit Soak(const Args &a) : m_args(a) {}

    // Returns 2 when the set-up fails before any load was written, otherwise the verdict of
    // report(): 0 or 1.
    int run()
    {
        Broker::Options bo; // anonymous: the account checks are the suite's
        m_broker.reset(new Broker(bo));
        m_hub.reset(new HubSim());
        if (!m_broker->running() || !m_hub->started()) {
            std::cerr << "soak: broker or hub simulator did not start\n";
            return 2;
        }
        m_counter.reset(new Counter(m_broker->url()));
        // The subscriber must be in place before the daemon starts, or the announcement awaited
        // below could be published with nobody listening.
        if (!waitFor([&] { return m_counter->subscribed(); }, 15000)) {
            std::cerr << "soak: the counting subscriber did not subscribe\n";
            return 2;
        }
        m_root.writeCcuId(kCcuId);
        Json::Value cfg(Json::objectValue);
        cfg["hub_port"] = m_hub->hubPort();
        cfg["cloud_broker"] = m_broker->hostPort();
        cfg["db_port"] = freeLoopbackPort();
        // No system-log daemon: the records go nowhere, as on a quiet gateway.
        cfg["syslog_socket"] = m_root.path() + "/no-syslog";
        m_root.writeConfig(cfg);
        m_daemon.reset(new Daemon("SorelMarlo", m_root.path()));
        m_daemon->start();

        if (!m_hub->waitForLogin(20000) || !waitFor([&] { return requests("SYNC_INFO") >= 1; }, 20000) ||
            !waitFor([&] { return m_counter->announcements() >= 1; }, 20000)) {
            std::cerr << "soak: the daemon did not come up\n" << m_daemon->stderrText().substr(0, 20000);
            return 2;
        }
        // Baseline for hubDrop(), which takes a count above this one as the new synchronisation.
        m_syncs = requests("SYNC_INFO");
        m_queries = requests("GET_ZIGBEE_DEVS_HW_INFO");
        consumeLoginDeviceList();
        if (!openWindow()) {
            std::cerr << "soak: no first window\n";
            return 2;
        }

        m_t0 = Clock::now();
        // The thread uses this object's members, so it is joined below before report() reads the
        // totals.
        std::thread load([this] { loadLoop(); });
        const long long endMs = static_cast<long long>(m_args.minutes * 60000.0);
        long long nextSample = 0, nextFault = m_args.faultSeconds * 1000LL, nextJoin = m_args.joinSeconds * 1000LL;
        int faultNo = 0;
        printHeader();
        while (m_failure.empty()) {
            long long now = msSince(m_t0);
            // The loop ends normally only here, at the first sampling point at or past the end.
            // With one minute and samples every 40 s the points are 0, 40 and 80 s, so the run
            // lasts 80 s. The next point is counted from the last planned one, not from now, so
            // delays do not shift the grid.
            if (now >= nextSample) {
                sample();
                nextSample += m_args.sampleSeconds * 1000LL;
                if (now >= endMs)
                    break;
            }
            if (!m_daemon->running()) {
                m_failure = "the daemon ended";
                break;
            }
            // Nothing new is started in the last five seconds. When a fault and a join are due
            // together the fault goes first, and the join follows on a later pass.
            if (now >= nextFault && now + 5000 < endMs) {
                // Ends the up window but lets the load go on, so the fault strikes while reports
                // are being written; those go to the fault window's counts.
                closeWindow();
                // Faults take turns: the first, third and fifth drop the hub link, the second,
                // fourth and sixth restart the broker.
                if (faultNo++ % 2 == 0)
                    hubDrop();
                else
                    brokerRestart();
                if (m_failure.empty() && !openWindow())
                    m_failure = "no window after a fault";
                // Counted from the end of the recovery, so a slow one does not make the next fault
                // follow at once.
                nextFault = msSince(m_t0) + m_args.faultSeconds * 1000LL;
            } else if (now >= nextJoin && now + 5000 < endMs) {
                joinAndRemove();
                nextJoin = msSince(m_t0) + m_args.joinSeconds * 1000LL;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // The last window has to be closed to enter the totals. After a failure its counts would
        // say nothing, so it is left out.
        if (m_failure.empty())
            closeWindow();
        {
            // The load thread reads it under this lock.
            std::lock_guard<std::mutex> g(m_loadMutex);
            m_stop = true;
        }
        m_cv.notify_all();
        load.join();
        return report();
    }

private:
    // Number of requests with this opcode that the simulator has recorded. Callers look for a rise
    // above a count taken earlier, so each baseline must be read before the action that causes the
    // request.
    int requests(const std::string &opcode) { return static_cast<int>(m_hub->requests(opcode).size()); }

    // A hub opens its new-device list once after each login; this one is
    // empty, so that a join later is handled once, on its notice.
    void consumeLoginDeviceList()
    {
        Json::Value arg(Json::objectValue);
        arg["new_devices"] = Json::Value(Json::arrayValue);
        arg["new_central_ac_gws"] = Json::Value(Json::arrayValue);
        arg["new_central_ac_indoorunits"] = Json::Value(Json::arrayValue);
        m_hub->push("NEW_DEVICES", "*", arg);
    }

    // --- the load ----------------------------------------------------------

    void loadLoop()
    {
        // At 1000 a second a burst has 50 reports and the period is 50000 us. Below 20 a second
        // the burst would round down to 0, so it is held at 1 and the period grows instead: 10 a
        // second gives one report every 100000 us.
        const int perBurst = std::max(1, m_args.rate / 20); // 20 bursts a second
        const auto period = std::chrono::microseconds(1000000LL * perBurst / m_args.rate);
        auto next = Clock::now();
        std::unique_lock<std::mutex> lk(m_loadMutex);
        while (!m_stop) {
            if (m_paused) {
                m_idle = true;
                m_cv.notify_all();
                m_cv.wait(lk, [this] { return m_stop || !m_paused; });
                m_idle = false;
                // The schedule starts afresh after a pause, so the reports not written meanwhile
                // are not made up for.
                next = Clock::now();
                continue;
            }
            // The lock is not held during the command, which may take up to 30 s; otherwise the
            // main thread could not even ask for a pause or a stop.
            lk.unlock();
            Json::Value cmd(Json::objectValue);
            cmd["cmd"] = "burst";
            cmd["nodeid"] = kLoadNode;
            cmd["count"] = perBurst;
            // Begins with the opposite of the last state written, so that the first report of a
            // burst is a change as well.
            cmd["first"] = m_last == "ON" ? "OFF" : "ON";
            Json::Value r = m_hub->command(cmd, 30000);
            lk.lock();
            if (r["ok"].asBool()) {
                m_sent += r["sent"].asInt();
                m_last = r["last"].asString();
            } else {
                // A burst cut by a hub drop: written in part, counted whole.
                m_sent += perBurst;
                ++m_failedBursts;
            }
            // Added to the planned time, not to the current one, so the time a burst takes does
            // not lower the rate.
            next += period;
            auto now = Clock::now();
            if (next < now - std::chrono::seconds(1))
                next = now; // fell behind (a fault): no catching up in one rush
            // A pause or a stop ends the wait early instead of sitting out the rest of the period.
            m_cv.wait_until(lk, next, [this] { return m_stop || m_paused; });
        }
        m_idle = true;
        m_cv.notify_all();
    }

    void pauseLoad()
    {
        std::unique_lock<std::mutex> lk(m_loadMutex);
        m_paused = true;
        m_cv.notify_all();
        m_cv.wait(lk, [this] { return m_idle; });
    }

    void resumeLoad()
    {
        // Changed under the lock, so the load thread cannot test the flag, miss the change and
        // then go to sleep.
        std::lock_guard<std::mutex> lk(m_loadMutex);
        m_paused = false;
        m_cv.notify_all();
    }

    // Once the barrier's "/online" is at the subscriber, everything the
    // earlier reports made the daemon publish is there too.
    bool barrier(int timeoutMs = 60000)
    {
        // Read before the push: the "/online" may arrive before setOnline() returns, and would
        // then already be part of the baseline.
        long long before = m_counter->barriers();
        if (!m_hub->setOnline(kBarrierMac, 1)["ok"].asBool())
            return false;
        return waitFor([&] { return m_counter->barriers() > before; }, timeoutMs);
    }

    // Both links up: the load switch is put into a known state (its last
    // report may have been lost with a link), the daemon drained, and the
    // window's counts taken.
    bool openWindow()
    {
        pauseLoad();
        // Brings in late reports of the fault first, so that noteFaultWindow() charges them to the
        // fault window and not to the new one.
        if (!barrier())
            return false;
        noteFaultWindow();
        // Whatever state the daemon held, it ends at OFF, and the second barrier waits until these
        // two reports have been dealt with. They belong to no window: the fault counts are already
        // taken, and the new baselines are read only afterwards.
        if (!m_hub->push("SWITCH", kLoadNode, Json::Value("ON"))["ok"].asBool() ||
            !m_hub->push("SWITCH", kLoadNode, Json::Value("OFF"))["ok"].asBool() || !barrier())
            return false;
        // Matches the state just pushed, so the next burst begins with ON.
        m_last = "OFF";
        m_winSent = m_sent;
        m_winRecv = m_counter->stateChanges();
        resumeLoad();
        return true;
    }

    void closeWindow()
    {
        pauseLoad();
        if (!barrier()) {
            m_failure = "barrier not through at the end of a window";
            return;
        }
        // Differences from the baselines that openWindow() took. With 5000 sent at the opening and
        // 65000 now, the window has 60000 sent; 59998 received prints a loss of 2 of 60000.
        long long sent = m_sent - m_winSent;
        long long recv = m_counter->stateChanges() - m_winRecv;
        m_upSent += sent;
        m_upRecv += recv;
        if (recv != sent)
            std::cout << "!! window lost " << (sent - recv) << " of " << sent << std::endl;
        // The fault window starts here. Its baselines are read before the load resumes, so no
        // report falls between the two windows.
        m_faultSent = m_sent;
        m_faultRecv = m_counter->stateChanges();
        resumeLoad();
    }

    // Adds what was sent and received since the last closeWindow(). On the first call the
    // baselines are still 0, so state changes seen during start-up enter the received sum. This
    // does no harm, because report() prints these sums without judging them.
    void noteFaultWindow()
    {
        m_downSent += m_sent - m_faultSent;
        m_downRecv += m_counter->stateChanges() - m_faultRecv;
    }

    // --- faults --------------------------------------------------------------

    void hubDrop()
    {
        ++m_hubDrops;
        // Read before the link is cut, as a quick re-login would otherwise be in the baseline and
        // the wait would run out.
        int logins = m_hub->home()["logins"].asInt();
        auto t = Clock::now();
        m_hub->closeConnection();
        bool ok = waitFor([&] { return m_hub->home()["logins"].asInt() > logins; }, 60000, 5) &&
                  waitFor([&] { return requests("SYNC_INFO") > m_syncs; }, 60000, 5);
        // Covers the whole way from the cut to the new SYNC_INFO, not just the login.
        long long ms = msSince(t);
        if (!ok) {
            m_failure = "no re-login and re-synchronisation after a hub drop";
            return;
        }
        m_syncs = requests("SYNC_INFO");
        m_queries = requests("GET_ZIGBEE_DEVS_HW_INFO");
        consumeLoginDeviceList();
        ++m_hubRecovered;
        m_worstHubMs = std::max(m_worstHubMs, ms);
    }

    void brokerRestart()
    {
        ++m_brokerRestarts;
        // The hub's side is watched because the announcement itself may be published before the
        // counting subscriber is back, and would then go unseen.
        int queries = requests("GET_ZIGBEE_DEVS_HW_INFO");
        auto t = Clock::now();
        m_broker->stop();
        m_broker->start();
        // After its announcement the daemon asks the hub for its devices.
        bool ok = waitFor([&] { return requests("GET_ZIGBEE_DEVS_HW_INFO") > queries; }, 90000, 20);
        // Taken before the wait for the subscriber, so that its own reconnection time is not
        // charged to the daemon.
        long long ms = msSince(t);
        // The barrier of the next openWindow() needs the subscriber: an "/online" published before
        // it has subscribed again would never be counted.
        ok = ok && waitFor([&] { return m_counter->subscribed(); }, 30000);
        if (!ok) {
            m_failure = "no re-announcement after a broker restart";
            return;
        }
        m_queries = requests("GET_ZIGBEE_DEVS_HW_INFO");
        ++m_brokerRecovered;
        m_worstBrokerMs = std::max(m_worstBrokerMs, ms);
    }

    // A one-gang switch joins through the cloud's permit-join and is removed
    // on the hub; the load keeps running.
    void joinAndRemove()
    {
        ++m_joins;
        char mac[32];
        // The last byte is the join number modulo 256: join 1 gives the mac ending in D0:01 and
        // the id 00124B001CA1D001, join 257 gives the same again. This works because each device
        // is removed before the next one joins.
        std::snprintf(mac, sizeof mac, "00:12:4B:00:1C:A1:D0:%02X", m_joins % 256);
        std::string sn;
        for (const char *c = mac; *c; ++c)
            if (*c != ':')
                sn += *c;
        // Baseline for the wait below. Earlier joins have left requests of the same kind, so only
        // a rise shows that this command came through.
        int opens = requests("OPEN_NET_CHANNEL");
        std::string cmd = "{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"Set_Zigbee_Net\",\"val\":\"1\"}]}]}}";
        if (m_counter->publish(std::string(kTopicBase) + "/downward", cmd) != 0 ||
            !waitFor([&] { return requests("OPEN_NET_CHANNEL") > opens && m_hub->home()["net_open"].asBool(); },
                       20000) ||
            !barrier(20000)) {
            m_failure = std::string("permit-join did not reach the hub for ") + mac;
            return;
        }
        Json::Value dev(Json::objectValue);
        dev["mac"] = mac;
        dev["product_id"] = 3022;
        dev["online_status"] = 1;
        dev["version"] = "1.0.0";
        // One channel makes it a one-gang device. It starts OFF and is never switched, so it adds
        // nothing to the load's count, which looks at another id.
        Json::Value ch(Json::objectValue);
        ch["channel"] = "1";
        ch["operate_type"] = "3";
        ch["room_id"] = "-1";
        ch["name"] = "";
        ch["state"] = "OFF";
        dev["channels"].append(ch);
        Json::Value join(Json::objectValue);
        join["device"] = dev;
        join["force"] = true;
        if (!m_hub->join(join)["ok"].asBool() ||
            !waitFor([&] { return m_counter->countFor("/devicejoined", sn) >= 1; }, 30000)) {
            m_failure = std::string("join not registered: ") + mac;
            return;
        }
        // Raised only once the cloud has seen the join, so a run that stops in between shows a gap
        // between joins and registered in the summary.
        ++m_joinsOk;
        if (!m_hub->hubDelete(mac)["ok"].asBool() ||
            !waitFor([&] { return m_counter->countFor("/upward", sn) >= 1; }, 30000)) {
            m_failure = std::string("removal not reported: ") + mac;
            return;
        }
        ++m_removalsOk;
        m_counter->forgetEvents();
    }

    // --- samples -------------------------------------------------------------

    void printHeader()
    {
        std::printf("%8s %9s %5s %7s %10s %10s %6s %6s %6s\n", "t[s]", "RSS[KB]", "fds", "threads", "sent", "received",
                    "hub", "broker", "joins");
        std::fflush(stdout);
    }

    void sample()
    {
        pid_t pid = m_daemon->pid();
        // Sent and received are read while the load may be running, so a small difference within a
        // row is reports still on their way, not a loss. Only the window counts decide.
        Sample s{msSince(m_t0), statusField(pid, "VmRSS"), countFds(pid), static_cast<int>(statusField(pid, "Threads")),
                 m_sent.load(), m_counter->stateChanges()};
        m_samples.push_back(s);
        std::printf("%8.0f %9ld %5d %7d %10lld %10lld %6d %6d %6d\n", s.tMs / 1000.0, s.rssKb, s.fds, s.threads, s.sent,
                    s.received, m_hubDrops, m_brokerRestarts, m_joins);
        std::fflush(stdout);
        // The daemon's log would grow by about a kilobyte a state change:
        // nothing here reads it after start-up.
        char link[4096];
        // Descriptor 2 of the daemon leads to its log file, so the path need not be known here.
        // readlink() writes no terminating zero; one byte is kept free for it.
        ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), link, sizeof link - 1);
        if (n > 0) {
            link[n] = '\0';
            if (::truncate(link, 0) != 0)
                std::perror("truncate");
        }
    }

    // Call it only after the load thread has been joined: m_failedBursts is read here without the
    // lock.
    int report()
    {
        std::vector<std::string> problems;
        if (!m_failure.empty())
            problems.push_back(m_failure);
        // Any difference counts, so receiving more than was sent fails as well and shows as a
        // negative number.
        if (m_upSent != m_upRecv)
            problems.push_back("state changes lost with both links up: " + std::to_string(m_upSent - m_upRecv));
        // Warm-up: the first quarter (at least the first two samples).
        size_t n = m_samples.size();
        // With fewer than four samples the growth checks are skipped. With 61 samples the warm-up
        // is samples 1 to 14 and the end is samples 46 to 60. Sample 0 is left out, being taken
        // before the load has had time to act.
        if (n >= 4) {
            size_t warm = std::max<size_t>(2, n / 4);
            // Largest value in the half-open range. It starts from 0, so a reading of -1 never
            // wins. Comparing peaks with peaks keeps a brief high during the warm-up from being
            // outdone by an ordinary one at the end.
            auto maxOf = [&](size_t from, size_t to, auto field) {
                long m = 0;
                for (size_t i = from; i < to; ++i)
                    m = std::max<long>(m, field(m_samples[i]));
                return m;
            };
            auto rss = [](const Sample &s) { return s.rssKb; };
            auto fds = [](const Sample &s) { return static_cast<long>(s.fds); };
            auto thr = [](const Sample &s) { return static_cast<long>(s.threads); };
            size_t tail = n - std::max<size_t>(1, n / 4);
            long rssWarm = maxOf(1, warm, rss), rssEnd = maxOf(tail, n, rss);
            long fdWarm = maxOf(1, warm, fds), fdEnd = maxOf(tail, n, fds);
            long thWarm = maxOf(1, warm, thr), thEnd = maxOf(tail, n, thr);
            std::printf("after warm-up: RSS %ld -> %ld KB, fds %ld -> %ld, threads %ld -> %ld\n", rssWarm, rssEnd,
                        fdWarm, fdEnd, thWarm, thEnd);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // (A sanitizer build's daemon keeps freed memory in quarantine:
            // its RSS says nothing about leaks; LeakSanitizer does.)
            if (rssEnd > rssWarm + 2048)
                problems.push_back("RSS grew by " + std::to_string(rssEnd - rssWarm) + " KB");
#endif
            // One descriptor more than the warm-up peak is tolerated, while the thread count may
            // not rise at all.
            if (fdEnd > fdWarm + 1)
                problems.push_back("descriptors grew by " + std::to_string(fdEnd - fdWarm));
            if (thEnd > thWarm)
                problems.push_back("threads grew by " + std::to_string(thEnd - thWarm));
        }
        // Includes the pauses and the recoveries, so the printed rate can lie below the one asked
        // for.
        double secs = msSince(m_t0) / 1000.0;
        std::printf("duration %.0f s, %lld reports (%.0f/s), %ld failed bursts\n", secs, m_sent.load(), m_sent.load() / secs,
                    m_failedBursts);
        std::printf("both links up: %lld sent, %lld received, %lld lost\n", m_upSent, m_upRecv, m_upSent - m_upRecv);
        std::printf("fault windows: %lld sent, %lld received\n", m_downSent, m_downRecv);
        std::printf("hub drops %d, recovered %d, worst re-login+re-sync %lld ms\n", m_hubDrops, m_hubRecovered,
                    m_worstHubMs);
        std::printf("broker restarts %d, recovered %d, worst re-announcement %lld ms\n", m_brokerRestarts,
                    m_brokerRecovered, m_worstBrokerMs);
        std::printf("joins %d, registered %d, removals reported %d\n", m_joins, m_joinsOk, m_removalsOk);
        // Catches an end of the daemon after the main loop last looked, for example while the
        // final window was being closed.
        if (m_daemon->running() == false)
            problems.push_back("the daemon is not running at the end");
        for (const std::string &p : problems)
            std::printf("FAIL: %s\n", p.c_str());
        std::printf("%s\n", problems.empty() ? "SOAK PASSED" : "SOAK FAILED");
        std::fflush(stdout);
        return problems.empty() ? 0 : 1;
    }

    Args m_args;
    // Members are destroyed in reverse order: the daemon goes first, then the counter, the
    // simulator and the broker, and the root last. Keep this order, so the daemon's files and
    // peers outlast it.
    TempRoot m_root;
    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<HubSim> m_hub;
    std::unique_ptr<Counter> m_counter;
    std::unique_ptr<Daemon> m_daemon;
    Clock::time_point m_t0;
    // Empty as long as all went well; the main loop runs on only while it is.
    std::string m_failure;

    // Guards the flags between the two threads. Whoever changes m_paused or m_stop must also
    // notify m_cv, because the load thread sleeps on it.
    std::mutex m_loadMutex;
    std::condition_variable m_cv;
    bool m_paused = false;
    bool m_idle = true; // no burst in progress
    bool m_stop = false;
    // Written by the load thread but read by sample() without the lock, hence atomic.
    std::atomic<long long> m_sent{0};
    long m_failedBursts = 0;
    std::string m_last = "OFF";

    // m_win* are the readings at the opening of the current up window, m_up* the sums over the
    // closed ones. The next line has the same pair for the fault windows.
    long long m_winSent = 0, m_winRecv = 0, m_upSent = 0, m_upRecv = 0;
    long long m_faultSent = 0, m_faultRecv = 0, m_downSent = 0, m_downRecv = 0;
    int m_syncs = 0, m_queries = 0;
    int m_hubDrops = 0, m_hubRecovered = 0, m_brokerRestarts = 0, m_brokerRecovered = 0;
    int m_joins = 0, m_joinsOk = 0, m_removalsOk = 0;
    long long m_worstHubMs = 0, m_worstBrokerMs = 0;
    std::vector<Sample> m_samples;
};

} // namespace

int main(int argc, char **argv)
{
    // Line buffering also when the output goes to a file or a pipe, so a long run can be followed
    // row by row.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        // Text that is not a number becomes 0 and is refused by the check below. So is "--rate
        // 0.5", which is cut to 0, while "--minutes 0.5" is a valid run of 30 s.
        double v = std::atof(argv[i + 1]);
        if (k == "--minutes")
            a.minutes = v;
        else if (k == "--rate")
            a.rate = static_cast<int>(v);
        else if (k == "--sample-seconds")
            a.sampleSeconds = static_cast<int>(v);
        else if (k == "--fault-seconds")
            a.faultSeconds = static_cast<int>(v);
        else if (k == "--join-seconds")
            a.joinSeconds = static_cast<int>(v);
        else {
            std::cerr << "usage: sorel_soak [--minutes M] [--rate R] [--sample-seconds S] [--fault-seconds F] "
                         "[--join-seconds J]\n";
            return 2;
        }
    }
    // These values are used as a divisor and as steps of the schedule: a rate of 0 would divide by
    // zero in loadLoop(), and a sample period of 0 would take a sample on every pass.
    if (a.rate <= 0 || a.sampleSeconds <= 0 || a.faultSeconds <= 0 || a.joinSeconds <= 0 || a.minutes <= 0) {
        std::cerr << "sorel_soak: values must be positive\n";
        return 2;
    }
    std::printf("soak: %.1f min at %d state changes/s, a fault every %d s, a join every %d s, samples every %d s\n",
                a.minutes, a.rate, a.faultSeconds, a.joinSeconds, a.sampleSeconds);
    Soak s(a);
    return s.run();
}
