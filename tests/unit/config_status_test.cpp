// The status view: link states and their counts, the Prometheus exposition,
// the health answer, the service manager's status line, the HTTP listener
// and the thread that keeps STATUS= up to date.
#include "MQ_CCU_Status.h"

#include "EH_Json.h"
#include "EH_Metrics.h"
#include "HostKit.h"
#include "NotifySocket.h"
#include "StatusClient.h"
#include "TempRoot.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Link states

TEST(LinkState, CountsChangesOnlyAndTellsEachNewReason)
{
    // A link of its own, not one of the registry's; the observer set on EH_Metrics is told about
    // it all the same.
    EH_LinkState link;
    std::atomic<int> told{0};
    // The observer refers to a local counter, so it has to be removed before the test returns.
    EH_Metrics::GetInstance()->setLinkObserver([&] { ++told; });

    const uint64_t start = link.snapshot().sinceMs;
    EXPECT_GT(start, 0u) << "down since the start before any change";
    link.down("connect refused");      // already down: a new reason, no change
    link.error("connect refused");     // the same reason again: nothing new
    link.error("connect refused again");
    // Told twice: for the first reason given and for the one that differs from it. Repeating a
    // reason tells no one, and neither the disconnect count nor the time of the last change moves.
    EXPECT_EQ(2, told.load());
    EH_LinkState::Snapshot s = link.snapshot();
    EXPECT_EQ(0u, s.disconnects);
    EXPECT_EQ(start, s.sinceMs);
    link.up();
    // Counted neither as a connect nor as news: connects stays 1 and the total told is 3.
    link.up();                         // the same state again
    s = link.snapshot();
    EXPECT_TRUE(s.up);
    EXPECT_EQ(1u, s.connects);
    EXPECT_EQ(0u, s.disconnects);
    // Coming up does not clear the last error; it stays readable as the reason of the previous
    // outage.
    EXPECT_EQ("connect refused again", s.lastError);
    EXPECT_GE(s.sinceMs, start);
    EXPECT_EQ(3, told.load());
    link.down();                       // no reason: the last one stays
    link.down("lost");                 // already down, a new reason
    s = link.snapshot();
    EXPECT_FALSE(s.up);
    EXPECT_EQ(1u, s.disconnects);
    EXPECT_EQ("lost", s.lastError);
    // The change to down makes it 4 and the new reason makes it 5. Both belong to one outage, so
    // disconnects is 1.
    EXPECT_EQ(5, told.load());
    EH_Metrics::GetInstance()->setLinkObserver(nullptr);
}

TEST(LinkState, ConcurrentFlapsCountEveryChange)
{
    // Four threads flap one link, so many calls find it already in the wanted state. Each thread
    // ends with down(), which leaves the link down whatever the order was.
    EH_LinkState link;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                link.up();
                link.down("x");
                (void)link.snapshot();
            }
        });
    for (std::thread &t : threads)
        t.join();
    EH_LinkState::Snapshot s = link.snapshot();
    EXPECT_FALSE(s.up);
    // Every up that changed something was followed by exactly one down.
    EXPECT_EQ(s.connects, s.disconnects);
    // Take a single thread: the link is down after each of its down() calls and up after its next
    // up(), so at least one counted connect lies in between. Its 1000 rounds therefore give at
    // least 1000, however the others interleave.
    EXPECT_GE(s.connects, 1000u);
}

// ---------------------------------------------------------------------------
// Exposition

// A metric name: [a-z_][a-z0-9_]*, from pos on; its end, or pos when none.
size_t nameEnd(const std::string &s, size_t pos)
{
    // Digits are accepted after the first character, so a name cannot begin with one. Returning
    // pos tells the caller that no name stands there.
    size_t i = pos;
    while (i < s.size() && (std::islower(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                            (i > pos && std::isdigit(static_cast<unsigned char>(s[i])))))
        ++i;
    return i;
}

// A sample line of the text format: name, optional {label="value",...} with
// escapes, one blank, a decimal number. Its name, or empty when it is not one.
std::string sampleName(const std::string &line)
{
    size_t i = nameEnd(line, 0);
    if (i == 0)
        return std::string();
    const std::string name = line.substr(0, i);
    if (i < line.size() && line[i] == '{') {
        ++i;
        // One round per label. A comma asks for another label and a closing brace ends the list,
        // so "{}" and a comma right before the brace are refused: no name follows where one is
        // needed.
        for (;;) {
            const size_t e = nameEnd(line, i);
            if (e == i || line.compare(e, 2, "=\"") != 0)
                return std::string();
            i = e + 2;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. The step of 2 may pass the end of the line, which the check after the loop
            // catches.
            while (i < line.size() && line[i] != '"')
                i += line[i] == '\\' ? 2 : 1;
            if (i >= line.size())
                return std::string();
            ++i;
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            if (i < line.size() && line[i] == '}') {
                ++i;
                break;
            }
            return std::string();
        }
    }
    if (i >= line.size() || line[i] != ' ')
        return std::string();
    const std::string value = line.substr(i + 1);
    char *end = nullptr;
    std::strtod(value.c_str(), &end);
    // strtod() must use up the whole text. The set of characters then rules out what it would
    // accept beyond plain decimals, such as exponents, "inf", "nan", hexadecimal numbers or
    // leading blanks.
    if (value.empty() || *end != '\0' || value.find_first_not_of("-0123456789.") != std::string::npos)
        return std::string();
    return name;
}

// The counters and sizes all differ, so a series fed from the wrong field shows up in the tests.
// The hub is up and the cloud down, and nowMs lies 60 seconds after the cloud's last change.
MQ_CCU_StatusSnapshot sample()
{
    MQ_CCU_StatusSnapshot s;
    s.program = "SorelMarlo";
    s.edition = "main";
    s.version = "1.0.2.11";
    s.hub.up = true;
    s.hub.connects = 3;
    s.hub.disconnects = 2;
    s.hub.sinceMs = 1700000000500;
    s.cloud.up = false;
    s.cloud.connects = 5;
    s.cloud.disconnects = 4;
    s.cloud.sinceMs = 1700000100000;
    s.cloud.lastError = "connection lost: socket error";
    s.cloud.lastErrorMs = 1700000100000;
    s.binding.connects = 77; // not shown without a binding
    s.hubFramesIn = 11;
    s.hubFramesOut = 12;
    s.stateChanges = 13;
    s.stateChangesFailed = 14;
    s.cloudPublishes = 15;
    s.cloudPublishFailures = 16;
    s.cloudKept = 17;
    s.cloudBacklog = 18;
    s.devices = 19;
    s.channels = 20;
    s.logDropped = 21;
    s.uptimeSeconds = 22.5;
    s.nowMs = 1700000160000;
    return s;
}

// Each field of the snapshot reaches its own series, with its own value.
TEST(MetricsText, EverySeriesCarriesItsField)
{
    const std::string text = MQ_CCU_MetricsText(sample());
    // Times are kept in milliseconds and shown in seconds with their fraction: the hub's
    // 1700000000500 becomes 1700000000.5.
    const struct {
        const char *series;
        double value;
    } rows[] = {
        {"sorel_build_info{program=\"SorelMarlo\",edition=\"main\",version=\"1.0.2.11\"}", 1},
        {"sorel_uptime_seconds", 22.5},
        {"sorel_link_up{link=\"hub\"}", 1},
        {"sorel_link_up{link=\"cloud\"}", 0},
        {"sorel_link_connects_total{link=\"hub\"}", 3},
        {"sorel_link_connects_total{link=\"cloud\"}", 5},
        {"sorel_link_disconnects_total{link=\"hub\"}", 2},
        {"sorel_link_disconnects_total{link=\"cloud\"}", 4},
        {"sorel_link_last_change_timestamp_seconds{link=\"hub\"}", 1700000000.5},
        {"sorel_link_last_change_timestamp_seconds{link=\"cloud\"}", 1700000100},
        {"sorel_hub_frames_received_total", 11},
        {"sorel_hub_frames_sent_total", 12},
        {"sorel_state_changes_published_total", 13},
        {"sorel_state_changes_failed_total", 14},
        {"sorel_cloud_publishes_total", 15},
        {"sorel_cloud_publish_failures_total", 16},
        {"sorel_cloud_backlog_kept_total", 17},
        {"sorel_cloud_backlog_messages", 18},
        {"sorel_devices", 19},
        {"sorel_channels", 20},
        {"sorel_log_records_dropped_total", 21},
    };
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(r.value, metricValue(text, r.series)) << r.series << "\n" << text;
    // The whole text is searched, so not even a HELP line may mention the binding while hasBinding
    // is unset.
    EXPECT_EQ(std::string::npos, text.find("binding")) << "the main edition has no binding";
}

// What a scraper insists on: HELP and TYPE once per family, before its
// samples; a sample line is name, optional labels, one number; counters end
// in _total; names are snake case.
TEST(MetricsText, ParsesAsTheTextFormat)
{
    // The binding is switched on so that the third link's samples go through the format checks
    // too.
    MQ_CCU_StatusSnapshot s = sample();
    s.hasBinding = true;
    s.binding.up = true;
    const std::string text = MQ_CCU_MetricsText(s);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    std::map<std::string, std::string> types;
    // Names already seen. A failed insertion into the first set reveals a repeated HELP, and a hit
    // in the second one reveals a header that comes after its samples.
    std::set<std::string> helped, sampled;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        if (line.compare(0, 7, "# HELP ") == 0) {
            // Both header prefixes are 7 characters long, so the metric name begins at index 7.
            const size_t e = nameEnd(line, 7);
            ASSERT_GT(e, 7u);
            ASSERT_LT(e + 1, line.size()) << "HELP without a text";
            const std::string name = line.substr(7, e - 7);
            EXPECT_TRUE(helped.insert(name).second) << "HELP twice";
            EXPECT_EQ(0u, sampled.count(name)) << "HELP after samples";
        } else if (line.compare(0, 7, "# TYPE ") == 0) {
            const size_t e = nameEnd(line, 7);
            const std::string name = line.substr(7, e - 7);
            // The limit keeps substr() within the line when nothing follows the name; the type is
            // then empty and fails the check below.
            const std::string type = line.substr(std::min(e + 1, line.size()));
            EXPECT_TRUE(type == "counter" || type == "gauge") << type;
            EXPECT_TRUE(types.emplace(name, type).second) << "TYPE twice";
            EXPECT_EQ(0u, sampled.count(name)) << "TYPE after samples";
        } else {
            const std::string name = sampleName(line);
            ASSERT_FALSE(name.empty()) << "not a line of the text format";
            sampled.insert(name);
            // Has to stop the test: types[name] below would otherwise insert an entry and falsify
            // the comparison of sizes at the end.
            ASSERT_EQ(1u, types.count(name)) << "a sample without its TYPE";
            EXPECT_EQ(1u, helped.count(name)) << "a sample without its HELP";
            EXPECT_EQ(0u, name.find("sorel_"));
            const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
            // Works in both directions: a counter without the ending fails, and so does a gauge
            // that has it.
            EXPECT_EQ(types[name] == "counter", total) << "counters, and only they, end in _total";
        }
    }
    // Each sampled name is known to have a TYPE by now, so equal sizes mean that each declared
    // family has at least one sample.
    EXPECT_EQ(types.size(), sampled.size()) << "a family without samples";
    EXPECT_EQ(1, metricValue(text, "sorel_link_up{link=\"binding\"}"));
    // The 77 that sample() sets for the binding appears now that hasBinding is true.
    EXPECT_EQ(77, metricValue(text, "sorel_link_connects_total{link=\"binding\"}"));
}

TEST(MetricsText, LabelValuesAreEscaped)
{
    MQ_CCU_StatusSnapshot s = sample();
    // Holds the three characters that the format escapes: a quote, a backslash and a line feed.
    // The last would otherwise split the sample into two lines.
    s.version = "1.0\"x\\y\nz";
    const std::string text = MQ_CCU_MetricsText(s);
    EXPECT_NE(std::string::npos, text.find("version=\"1.0\\\"x\\\\y\\nz\"} 1\n")) << text;
}

// ---------------------------------------------------------------------------
// Health and the status line

TEST(Health, OkOnlyWithBothLinksUpAndSaysWhatIsDown)
{
    const struct {
        const char *name;
        // The binding's state is set in every row, but the answer may mention it just where
        // hasBinding is true.
        bool hub, cloud, binding, hasBinding;
        int code;
        std::vector<std::string> down;
    } cases[] = {
        {"both up", true, true, false, false, 200, {}},
        {"cloud down", true, false, false, false, 503, {"cloud"}},
        {"hub down", false, true, false, false, 503, {"hub"}},
        {"both down", false, false, false, false, 503, {"hub", "cloud"}},
        // Unbound, the cloud is down too: that decides; the binding is named.
        {"unbound", true, false, false, true, 503, {"cloud", "binding"}},
        {"bound, both up", true, true, true, true, 200, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MQ_CCU_StatusSnapshot s = sample();
        s.hub.up = c.hub;
        s.cloud.up = c.cloud;
        s.binding.up = c.binding;
        s.hasBinding = c.hasBinding;
        MQ_CCU_Health h = MQ_CCU_HealthOf(s);
        EXPECT_EQ(c.code, h.code);
        Json::Value body;
        ASSERT_TRUE(EH::parseJson(h.body, body)) << h.body;
        EXPECT_EQ(c.code == 200 ? "ok" : "unavailable", body["status"].asString());
        std::vector<std::string> down;
        // Collected in the order given, so the order hub, cloud, binding is checked too. A missing
        // list and an empty one both leave the vector empty.
        for (const Json::Value &d : body["down"])
            down.push_back(d.asString());
        EXPECT_EQ(c.down, down) << h.body;
        // The "binding" member has to be absent, not merely false, in an edition without one.
        EXPECT_EQ(c.hasBinding, body.isMember("binding")) << h.body;
    }
}

TEST(Health, NamesSinceWhenAndTheLastError)
{
    MQ_CCU_Health h = MQ_CCU_HealthOf(sample());
    Json::Value body;
    ASSERT_TRUE(EH::parseJson(h.body, body)) << h.body;
    const Json::Value &cloud = body["cloud"];
    EXPECT_FALSE(cloud["up"].asBool());
    // 1700000100000 ms in sample() is this moment in UTC. The duration below is nowMs minus
    // sinceMs, 60000 ms, which makes 60 seconds.
    EXPECT_EQ("2023-11-14T22:15:00Z", cloud["since"].asString());
    EXPECT_EQ(60u, cloud["for_seconds"].asUInt64());
    EXPECT_EQ("connection lost: socket error", cloud["last_error"].asString());
    EXPECT_EQ("2023-11-14T22:15:00Z", cloud["last_error_at"].asString());
    EXPECT_EQ(5u, cloud["connects"].asUInt64());
    EXPECT_EQ(4u, cloud["disconnects"].asUInt64());
    EXPECT_TRUE(body["hub"]["up"].asBool());
    EXPECT_FALSE(body["hub"].isMember("last_error_at")) << "no error, no time of it";
}

TEST(StatusLine, OneLineOfLinksAndModelSize)
{
    const struct {
        const char *name;
        // The order of these flags differs from the table of the health test: hasBinding comes
        // before binding here.
        bool hub, cloud, hasBinding, binding;
        std::string error;
        uint64_t devices, channels;
        // The time of the outage appears for the cloud when it is down, the error in parentheses
        // when there is one, and the singular is used for a count of 1. A line end in the error
        // becomes a blank, since the service manager's protocol separates its fields by line ends.
        std::string line;
    } cases[] = {
        {"all up", true, true, false, false, "", 3, 7, "hub logged in, cloud connected, 3 devices (7 channels)"},
        {"one of each", true, true, false, false, "", 1, 1, "hub logged in, cloud connected, 1 device (1 channel)"},
        {"cloud down", true, false, false, false, "connection lost: x", 0, 0,
         "hub logged in, cloud down since 2023-11-14T22:15:00Z (connection lost: x), 0 devices (0 channels)"},
        {"a line end in the error", true, false, false, false, "a\nb", 0, 0,
         "hub logged in, cloud down since 2023-11-14T22:15:00Z (a b), 0 devices (0 channels)"},
        {"unbound", true, false, true, false, "", 2, 2,
         "hub logged in, cloud down since 2023-11-14T22:15:00Z, not bound, 2 devices (2 channels)"},
        {"bound", true, true, true, true, "", 2, 2, "hub logged in, cloud connected, bound, 2 devices (2 channels)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MQ_CCU_StatusSnapshot s = sample();
        s.hub.up = c.hub;
        s.cloud.up = c.cloud;
        s.cloud.lastError = c.error;
        s.hasBinding = c.hasBinding;
        s.binding.up = c.binding;
        s.devices = c.devices;
        s.channels = c.channels;
        EXPECT_EQ(c.line, MQ_CCU_StatusLine(s));
    }
    MQ_CCU_StatusSnapshot s = sample();
    // An error of 1000 characters must not fill the line; the test fixes an upper bound and leaves
    // the exact cut open.
    s.cloud.lastError = std::string(1000, 'e');
    EXPECT_LT(MQ_CCU_StatusLine(s).size(), 300u) << "a long error is cut";
}

// ---------------------------------------------------------------------------
// The view: snapshot, listener, status thread

struct FakeModel {
    // The members have the shape that MQ_CCU_CountModel() works on: a lock, and a map of devices
    // that each hold a channelDevs map.
    ACE_Recursive_Thread_Mutex lock;
    struct Device {
        std::map<std::string, int> channelDevs;
    };
    std::map<std::string, std::unique_ptr<Device>> devices;
    void add(const std::string &sn, int channels)
    {
        // Adding the same serial again replaces the device and its channels. The channels get the
        // keys "0", "1" and so on.
        devices[sn].reset(new Device());
        for (int i = 0; i < channels; ++i)
            devices[sn]->channelDevs[std::to_string(i)] = i;
    }
};

MQ_CCU_StatusSources sourcesFor(FakeModel &model)
{
    MQ_CCU_StatusSources src;
    src.program = "SorelMarlo";
    src.edition = "main";
    src.version = "9.9";
    // Refers to the model instead of copying it, so the model has to outlive the view; the tests
    // declare it first for that reason.
    src.modelSize = [&model](uint64_t &d, uint64_t &c) { return MQ_CCU_CountModel(model.lock, model.devices, d, c); };
    return src;
}

TEST(StatusView, ShowsTheLastModelSizeWhileTheLockIsBusy)
{
    FakeModel model;
    model.add("A", 2);
    model.add("B", 3);
    MQ_CCU_StatusView view(sourcesFor(model));
    // This first snapshot is also what the view remembers: 2 devices with 2 + 3 = 5 channels.
    MQ_CCU_StatusSnapshot s = view.snapshot();
    EXPECT_EQ(2u, s.devices);
    EXPECT_EQ(5u, s.channels);

    // A handler holds the model lock on another thread: the scrape does not
    // wait, and shows the size it saw last.
    std::atomic<bool> held{false}, release{false};
    // Another thread is needed because the lock is recursive: the test's own thread could take it
    // a second time and would not find it busy.
    std::thread handler([&] {
        model.lock.acquire();
        held = true;
        while (!release)
            std::this_thread::yield();
        model.add("C", 1);
        model.lock.release();
    });
    ASSERT_TRUE(waitFor([&] { return held.load(); }, 5000));
    // release is set after this call returns, so a snapshot that waited for the lock would hang
    // here.
    s = view.snapshot();
    EXPECT_EQ(2u, s.devices);
    EXPECT_EQ(5u, s.channels);
    release = true;
    handler.join();
    // With the lock free again the size is counted anew and includes device "C".
    EXPECT_EQ(3u, view.snapshot().devices);
}

TEST(StatusView, ServesHealthAndMetricsOverHttp)
{
    FakeModel model;
    MQ_CCU_StatusView view(sourcesFor(model));
    const int port = freeLoopbackPort();
    std::string why;
    ASSERT_EQ(0, view.listen("127.0.0.1", port, &why)) << why;
    ASSERT_TRUE(view.listening());

    HttpReply m = httpRequest(port, "/metrics");
    EXPECT_EQ(200, m.status);
    // The version here is that of the Prometheus text format, not of the program.
    EXPECT_EQ("text/plain; version=0.0.4; charset=utf-8", m.header("Content-Type"));
    EXPECT_EQ(1, metricValue(m.body, "sorel_build_info{program=\"SorelMarlo\",edition=\"main\",version=\"9.9\"}"))
        << m.body;

    // The links' states are this process's: up or down, the answer follows.
    EH_Metrics *reg = EH_Metrics::GetInstance();
    // The view takes the link states from the process-wide registry, not from its sources. Both
    // links are put down again further on, so that other tests do not inherit them.
    reg->hub.up();
    reg->cloud.down("test");
    HttpReply h = httpRequest(port, "/healthz");
    EXPECT_EQ(503, h.status) << h.body;
    EXPECT_EQ("application/json", h.header("Content-Type"));
    // Compared as raw text, so the answer has to be compact JSON without blanks.
    EXPECT_NE(std::string::npos, h.body.find("\"down\":[\"cloud\"]")) << h.body;
    reg->cloud.up();
    EXPECT_EQ(200, httpRequest(port, "/healthz").status);
    reg->cloud.down();
    reg->hub.down();

    // Paths are matched whole, so "/metricsx" is unknown and gives 404. A known path with a method
    // it does not serve gives 405 instead.
    const struct {
        const char *method, *path;
        int code;
    } others[] = {
        {"GET", "/", 404}, {"GET", "/metricsx", 404}, {"POST", "/metrics", 405}, {"DELETE", "/healthz", 405},
    };
    for (const auto &o : others)
        EXPECT_EQ(o.code, httpRequest(port, o.path, o.method).status) << o.method << " " << o.path;
    // HEAD is answered with the status of a GET but without a body.
    HttpReply head = httpRequest(port, "/metrics", "HEAD");
    EXPECT_EQ(200, head.status);
    EXPECT_TRUE(head.body.empty());

    view.stop();
    EXPECT_FALSE(view.listening());
    EXPECT_EQ(0, httpRequest(port, "/metrics").status) << "closed with stop()";
}

TEST(StatusView, ListenOffOrRefusedSaysWhy)
{
    FakeModel model;
    MQ_CCU_StatusView view(sourcesFor(model));
    std::string why;
    // Being switched off is a success, so 0 does not prove that a listener runs; listening() tells
    // the two apart.
    EXPECT_EQ(0, view.listen("127.0.0.1", 0, &why)) << "port 0: off";
    EXPECT_EQ(0, view.listen("", 8762, &why)) << "no address: off";
    EXPECT_FALSE(view.listening());

    // Host names are not resolved: an address has to be written as numbers, even for "localhost".
    EXPECT_EQ(-1, view.listen("localhost", 1234, &why));
    EXPECT_EQ("not an IPv4 or IPv6 address", why);

    // A port someone else holds.
    const int port = freeLoopbackPort();
    // Holds the port with a listening socket, so the bind must fail and the system's own text must
    // reach the caller.
    const int other = listenOnLoopback(port, 1, nullptr);
    ASSERT_GE(other, 0);
    EXPECT_EQ(-1, view.listen("127.0.0.1", port, &why));
    EXPECT_EQ("Address already in use", why);
    ::close(other);
    EXPECT_FALSE(view.listening());

    // IPv6 loopback works where the host has it.
    MQ_CCU_StatusView v6(sourcesFor(model));
    // A host without IPv6 may refuse, which is not counted as a failure.
    if (v6.listen("::1", freeLoopbackPort(), &why) == 0) {
        EXPECT_TRUE(v6.listening());
    }
}

TEST(StatusView, SendsStatusAtStartAndOnEveryLinkChange)
{
    TempRoot scratch;
    // The socket and the environment variable are in place before the view starts, so its first
    // message already has a receiver.
    NotifySocket sock(scratch.path() + "/notify");
    ::setenv("NOTIFY_SOCKET", (scratch.path() + "/notify").c_str(), 1);
    FakeModel model;
    model.add("A", 1);
    EH_Metrics *reg = EH_Metrics::GetInstance();
    // The registry is shared by the whole process, so both links are put into a known state before
    // the first status is sent.
    reg->hub.down();
    reg->cloud.down();
    {
        MQ_CCU_StatusView view(sourcesFor(model));
        view.startServiceStatus();
        const std::string first = sock.next(5000);
        // Just the beginning is compared, because the time of the outage follows and differs from
        // run to run.
        EXPECT_EQ(0u, first.find("STATUS=hub down since ")) << first;
        EXPECT_NE(std::string::npos, first.find(", 1 device (1 channel)")) << first;
        reg->hub.up();
        const std::string second = sock.next(5000);
        EXPECT_EQ(0u, second.find("STATUS=hub logged in, cloud down since ")) << second;
        reg->cloud.up();
        // With both links up the line contains no time, so it can be compared whole.
        EXPECT_EQ("STATUS=hub logged in, cloud connected, 1 device (1 channel)", sock.next(5000));
        // Nothing changed: nothing more is sent.
        reg->hub.up();
        // next() gives an empty string when nothing arrives in the given time. The short wait of
        // 300 ms keeps the test quick where silence is the expected result.
        EXPECT_EQ("", sock.next(300));
        view.stop();
    }
    reg->hub.down();
    reg->cloud.down();
    // Stopped: a change reaches no one.
    EXPECT_EQ("", sock.next(300));
    ::unsetenv("NOTIFY_SOCKET");
}

} // namespace
