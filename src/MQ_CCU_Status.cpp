#include "MQ_CCU_Status.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_Service.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

namespace {

// How often the status thread looks at the model's size between link
// changes: a synchronisation changes it without any link changing.
const int kStatusRefreshSeconds = 5;
// An error text is cut to this in the one-line status.
const size_t kStatusErrorChars = 120;
// A request is tiny; these bound what a stuck or hostile client can hold.
const unsigned kMaxConnections = 16;
const unsigned kConnectionTimeoutSeconds = 10;
const size_t kConnectionMemory = 32 * 1024;

// A label value: backslash, double quote and line end escaped.
std::string labelValue(const std::string &v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

class Exposition
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        m_out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    void sample(const char *name, const std::string &labels, uint64_t v)
    {
        m_out << name << labels << ' ' << v << '\n';
    }
    void sample(const char *name, const std::string &labels, int64_t v)
    {
        m_out << name << labels << ' ' << v << '\n';
    }
    void sampleSeconds(const char *name, const std::string &labels, double v)
    {
        char b[64];
        std::snprintf(b, sizeof(b), "%.3f", v);
        m_out << name << labels << ' ' << b << '\n';
    }
    std::string text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

struct NamedLink {
    const char *name;
    const EH_LinkState::Snapshot *link;
};

std::vector<NamedLink> linksOf(const MQ_CCU_StatusSnapshot &s)
{
    std::vector<NamedLink> links{{"hub", &s.hub}, {"cloud", &s.cloud}};
    if (s.hasBinding)
        links.push_back({"binding", &s.binding});
    return links;
}

Json::Value linkJson(const EH_LinkState::Snapshot &l, uint64_t nowMs)
{
    Json::Value v(Json::objectValue);
    v["up"] = l.up;
    v["since"] = MQ_CCU_UtcText(l.sinceMs);
    v["for_seconds"] = Json::UInt64(nowMs > l.sinceMs ? (nowMs - l.sinceMs) / 1000 : 0);
    v["connects"] = Json::UInt64(l.connects);
    v["disconnects"] = Json::UInt64(l.disconnects);
    v["last_error"] = l.lastError;
    if (!l.lastError.empty())
        v["last_error_at"] = MQ_CCU_UtcText(l.lastErrorMs);
    return v;
}

std::string downText(const char *what, const EH_LinkState::Snapshot &l)
{
    std::string t = std::string(what) + " down since " + MQ_CCU_UtcText(l.sinceMs);
    if (!l.lastError.empty()) {
        std::string e = l.lastError.size() > kStatusErrorChars ? l.lastError.substr(0, kStatusErrorChars) + "..."
                                                                : l.lastError;
        for (char &c : e)
            if (c == '\n' || c == '\r')
                c = ' ';
        t += " (" + e + ")";
    }
    return t;
}

uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

std::string MQ_CCU_UtcText(uint64_t ms)
{
    time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof(b), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

std::string MQ_CCU_MetricsText(const MQ_CCU_StatusSnapshot &s)
{
    Exposition e;
    e.family("sorel_build_info", "gauge", "The running program: its edition and version.");
    e.sample("sorel_build_info",
             "{program=\"" + labelValue(s.program) + "\",edition=\"" + labelValue(s.edition) + "\",version=\"" +
                 labelValue(s.version) + "\"}",
             int64_t(1));
    e.family("sorel_uptime_seconds", "gauge", "Seconds since the process started.");
    e.sampleSeconds("sorel_uptime_seconds", "", s.uptimeSeconds);

    const std::vector<NamedLink> links = linksOf(s);
    auto perLink = [&](const char *name, const char *type, const char *help,
                       const std::function<void(const char *, const EH_LinkState::Snapshot &)> &one) {
        e.family(name, type, help);
        for (const NamedLink &l : links)
            one(l.name, *l.link);
    };
    auto label = [](const char *link) { return std::string("{link=\"") + link + "\"}"; };
    perLink("sorel_link_up", "gauge", "1 while the link is up: hub logged in, cloud connected, gateway bound.",
            [&](const char *n, const EH_LinkState::Snapshot &l) { e.sample("sorel_link_up", label(n), int64_t(l.up)); });
    perLink("sorel_link_connects_total", "counter", "Times the link came up.",
            [&](const char *n, const EH_LinkState::Snapshot &l) {
                e.sample("sorel_link_connects_total", label(n), l.connects);
            });
    perLink("sorel_link_disconnects_total", "counter", "Times the link went down.",
            [&](const char *n, const EH_LinkState::Snapshot &l) {
                e.sample("sorel_link_disconnects_total", label(n), l.disconnects);
            });
    perLink("sorel_link_last_change_timestamp_seconds", "gauge",
            "When the link last came up or went down (the process start before that), Unix time.",
            [&](const char *n, const EH_LinkState::Snapshot &l) {
                e.sampleSeconds("sorel_link_last_change_timestamp_seconds", label(n),
                                static_cast<double>(l.sinceMs) / 1000.0);
            });

    e.family("sorel_hub_frames_received_total", "counter", "Frames received from the hub.");
    e.sample("sorel_hub_frames_received_total", "", s.hubFramesIn);
    e.family("sorel_hub_frames_sent_total", "counter", "Frames written to the hub.");
    e.sample("sorel_hub_frames_sent_total", "", s.hubFramesOut);
    e.family("sorel_state_changes_published_total", "counter", "Device state changes handed to the cloud link.");
    e.sample("sorel_state_changes_published_total", "", s.stateChanges);
    e.family("sorel_state_changes_failed_total", "counter", "Device state changes the cloud link refused.");
    e.sample("sorel_state_changes_failed_total", "", s.stateChangesFailed);
    e.family("sorel_cloud_publishes_total", "counter", "Publishes the broker took.");
    e.sample("sorel_cloud_publishes_total", "", s.cloudPublishes);
    e.family("sorel_cloud_publish_failures_total", "counter",
             "Publishes that failed: no connection, no room in time, or refused.");
    e.sample("sorel_cloud_publish_failures_total", "", s.cloudPublishFailures);
    e.family("sorel_cloud_backlog_kept_total", "counter",
             "Messages kept to be sent once the cloud link is up again.");
    e.sample("sorel_cloud_backlog_kept_total", "", s.cloudKept);
    e.family("sorel_cloud_backlog_messages", "gauge", "Messages kept now for the cloud link.");
    e.sample("sorel_cloud_backlog_messages", "", s.cloudBacklog);
    e.family("sorel_devices", "gauge", "Devices known.");
    e.sample("sorel_devices", "", s.devices);
    e.family("sorel_channels", "gauge", "Channels of the devices known.");
    e.sample("sorel_channels", "", s.channels);
    e.family("sorel_log_records_dropped_total", "counter", "Log records dropped because the log's ring was full.");
    e.sample("sorel_log_records_dropped_total", "", s.logDropped);
    return e.text();
}

MQ_CCU_Health MQ_CCU_HealthOf(const MQ_CCU_StatusSnapshot &s)
{
    MQ_CCU_Health h;
    const bool ok = s.hub.up && s.cloud.up;
    h.code = ok ? 200 : 503;
    Json::Value body(Json::objectValue);
    body["status"] = ok ? "ok" : "unavailable";
    Json::Value down(Json::arrayValue);
    for (const NamedLink &l : linksOf(s)) {
        body[l.name] = linkJson(*l.link, s.nowMs);
        if (!l.link->up)
            down.append(l.name);
    }
    body["down"] = down;
    h.body = EH::toCompact(body);
    return h;
}

std::string MQ_CCU_StatusLine(const MQ_CCU_StatusSnapshot &s)
{
    std::string line = s.hub.up ? "hub logged in" : downText("hub", s.hub);
    line += s.cloud.up ? ", cloud connected" : ", " + downText("cloud", s.cloud);
    if (s.hasBinding)
        line += s.binding.up ? ", bound" : ", not bound";
    line += ", " + std::to_string(s.devices) + (s.devices == 1 ? " device" : " devices") + " (" +
            std::to_string(s.channels) + (s.channels == 1 ? " channel)" : " channels)");
    return line;
}

// ---------------------------------------------------------------------------

MQ_CCU_StatusView::MQ_CCU_StatusView(const MQ_CCU_StatusSources &sources) : m_sources(sources) {}

MQ_CCU_StatusView::~MQ_CCU_StatusView()
{
    stop();
}

MQ_CCU_StatusSnapshot MQ_CCU_StatusView::snapshot()
{
    EH_Metrics *m = EH_Metrics::GetInstance();
    MQ_CCU_StatusSnapshot s;
    s.program = m_sources.program;
    s.edition = m_sources.edition;
    s.version = m_sources.version;
    s.hasBinding = m_sources.binding;
    s.hub = m->hub.snapshot();
    s.cloud = m->cloud.snapshot();
    if (s.hasBinding)
        s.binding = m->binding.snapshot();
    s.hubFramesIn = m->hubFramesIn.get();
    s.hubFramesOut = m->hubFramesOut.get();
    s.stateChanges = m->stateChanges.get();
    s.stateChangesFailed = m->stateChangesFailed.get();
    s.cloudPublishes = m->cloudPublishes.get();
    s.cloudPublishFailures = m->cloudPublishFailures.get();
    s.cloudKept = m->cloudKept.get();
    s.cloudBacklog = m->cloudBacklog.get();
    uint64_t devices = 0, channels = 0;
    if (m_sources.modelSize && m_sources.modelSize(devices, channels)) {
        m_devices = devices;
        m_channels = channels;
    }
    s.devices = m_devices.load();
    s.channels = m_channels.load();
    if (LSC_LogSink *sink = LSC_Logger::sink())
        s.logDropped = sink->dropped();
    s.uptimeSeconds = m->uptimeSeconds();
    s.nowMs = nowMs();
    return s;
}

MQ_CCU_StatusView::Answer MQ_CCU_StatusView::answer(const std::string &method, const std::string &path)
{
    const bool known = path == "/healthz" || path == "/metrics";
    if (!known)
        return {404, "text/plain; charset=utf-8", "not found: try /healthz or /metrics\n"};
    if (method != "GET" && method != "HEAD")
        return {405, "text/plain; charset=utf-8", "only GET\n"};
    MQ_CCU_StatusSnapshot s = snapshot();
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", MQ_CCU_MetricsText(s)};
    MQ_CCU_Health h = MQ_CCU_HealthOf(s);
    return {h.code, "application/json", h.body};
}

namespace {

MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                     const char *, size_t *uploadSize, void **)
{
    MQ_CCU_StatusView *view = static_cast<MQ_CCU_StatusView *>(cls);
    // A body is never wanted: whatever was sent is taken and ignored.
    if (uploadSize && *uploadSize)
        *uploadSize = 0;
    MQ_CCU_StatusView::Answer a = view->answer(method ? method : "", url ? url : "");
    MHD_Response *r = MHD_create_response_from_buffer(a.body.size(), const_cast<char *>(a.body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a.type);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (a.code == 405)
        MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_Result rc = MHD_queue_response(connection, static_cast<unsigned>(a.code), r);
    MHD_destroy_response(r);
    return rc;
}

// The listening socket is made here, so that a failure names its reason.
int listenSocket(const std::string &address, int port, bool *v6, std::string *why)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    sockaddr_in *in4 = reinterpret_cast<sockaddr_in *>(&ss);
    sockaddr_in6 *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof(*in4);
        *v6 = false;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof(*in6);
        *v6 = true;
    } else {
        *why = "not an IPv4 or IPv6 address";
        return -1;
    }
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (*v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(fd, 16) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int MQ_CCU_StatusView::listen(const std::string &address, int port, std::string *why)
{
    std::string reason;
    if (address.empty() || port == 0)
        return 0;
    if (m_daemon) {
        if (why)
            *why = "already listening";
        return -1;
    }
    bool v6 = false;
    int fd = listenSocket(address, port, &v6, &reason);
    if (fd < 0) {
        if (why)
            *why = reason;
        return -1;
    }
    unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | (v6 ? MHD_USE_IPv6 : 0);
    m_daemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &onRequest, this,
                                MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                                MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_END);
    if (!m_daemon) {
        ::close(fd);
        if (why)
            *why = "the HTTP server did not start";
        return -1;
    }
    return 0;
}

void MQ_CCU_StatusView::startServiceStatus()
{
    if (m_thread.joinable() || !MQ_CCU_ServiceManagerListens())
        return;
    m_wake = std::make_shared<Wake>();
    std::shared_ptr<Wake> wake = m_wake;
    EH_Metrics::GetInstance()->setLinkObserver([wake] {
        std::lock_guard<std::mutex> g(wake->mutex);
        wake->changed = true;
        wake->cv.notify_one();
    });
    m_thread = std::thread([this] { serviceStatusLoop(); });
}

void MQ_CCU_StatusView::serviceStatusLoop()
{
    EH_SetThreadName("sorel-status");
    Wake &w = *m_wake;
    std::string sent;
    std::unique_lock<std::mutex> lk(w.mutex);
    while (!w.stop) {
        w.changed = false;
        lk.unlock();
        const std::string line = MQ_CCU_StatusLine(snapshot());
        if (line != sent) {
            MQ_CCU_NotifyStatus(line);
            sent = line;
        }
        lk.lock();
        w.cv.wait_for(lk, std::chrono::seconds(kStatusRefreshSeconds), [&w] { return w.stop || w.changed; });
    }
}

void MQ_CCU_StatusView::stop()
{
    if (m_thread.joinable()) {
        EH_Metrics::GetInstance()->setLinkObserver(nullptr);
        {
            std::lock_guard<std::mutex> g(m_wake->mutex);
            m_wake->stop = true;
        }
        m_wake->cv.notify_all();
        m_thread.join();
    }
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}
