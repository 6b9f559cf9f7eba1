// The ceiling of the end-to-end benchmark: a bare Paho async client that
// publishes ready-made payloads (QoS 0, as the gateway does) to a broker, as
// fast as the library takes them or at a fixed rate. It never drops one: when
// the library's buffer is full it waits and tries again.
//
//   sorel_bare_publisher --broker tcp://127.0.0.1:P --topic T --payloads FILE
//                        --count N [--rate R] [--times FILE] [--settle-ms MS]
//                        [--nodelay 1]   (TCP_NODELAY on the client's socket)
//                        [--trace-callback 1]   (an empty library trace callback
//                        and the fatal trace level set, as the gateway sets
//                        them: the library then formats fatal records only)
//
// FILE holds one payload per line, used in turn. --times writes the
// CLOCK_MONOTONIC nanoseconds of every send (int64, native order), so that
// another process on this host can pair them with its arrival times.
#include "BenchTime.h"

#include <MQTTAsync.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_connected{0};

void onConnect(void *, MQTTAsync_successData *)
{
    g_connected = 1;
}

void onConnectFailure(void *, MQTTAsync_failureData *response)
{
    std::fprintf(stderr, "bare publisher: connect failed (%d)\n", response ? response->code : 0);
    g_connected = -1;
}

// Paho leaves Nagle's algorithm on, and on loopback a delayed ACK then holds
// small publishes for up to 40 ms. The library has no option for it, so the
// client's one TCP socket is found among this process's descriptors.
int setNoDelayOnTcpSockets()
{
    int done = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 0;
    while (dirent *e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        struct stat st;
        if (fd < 3 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int type = 0;
        socklen_t len = sizeof(type);
        sockaddr_storage peer;
        socklen_t plen = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0 || peer.ss_family != AF_INET)
            continue;
        int one = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0)
            ++done;
    }
    closedir(d);
    return done;
}

void ignoreTrace(enum MQTTASYNC_TRACE_LEVELS, char *) {}

int usage()
{
    std::fprintf(stderr, "usage: sorel_bare_publisher --broker URL --topic T --payloads FILE --count N "
                         "[--rate R] [--times FILE] [--client-id ID] [--settle-ms MS] [--nodelay 0|1]\n"
                         "       [--trace-callback 0|1]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string broker, topic, payloadFile, timesFile, clientId = "sorel-bare-publisher";
    long count = 0;
    double rate = 0;
    long settleMs = 500;
    bool noDelay = false;
    bool traceCallback = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char *v = argv[i + 1];
        if (k == "--broker")
            broker = v;
        else if (k == "--topic")
            topic = v;
        else if (k == "--payloads")
            payloadFile = v;
        else if (k == "--count")
            count = std::atol(v);
        else if (k == "--rate")
            rate = std::atof(v);
        else if (k == "--times")
            timesFile = v;
        else if (k == "--client-id")
            clientId = v;
        else if (k == "--settle-ms")
            settleMs = std::atol(v);
        else if (k == "--nodelay")
            noDelay = std::atoi(v) != 0;
        else if (k == "--trace-callback")
            traceCallback = std::atoi(v) != 0;
        else
            return usage();
    }
    if (broker.empty() || topic.empty() || payloadFile.empty() || count <= 0)
        return usage();

    std::vector<std::string> payloads;
    {
        std::ifstream in(payloadFile);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                payloads.push_back(line);
    }
    if (payloads.empty()) {
        std::fprintf(stderr, "bare publisher: no payloads in %s\n", payloadFile.c_str());
        return 2;
    }

    if (traceCallback) {
        MQTTAsync_setTraceCallback(ignoreTrace);
        // At the library's default level every publish is formatted into the
        // callback; the gateway asks for fatal records only.
        MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_FATAL);
    }
    MQTTAsync client;
    MQTTAsync_createOptions createOpts = MQTTAsync_createOptions_initializer;
    createOpts.sendWhileDisconnected = 0;
    createOpts.maxBufferedMessages = 100; // the gateway's bound
    if (MQTTAsync_createWithOptions(&client, broker.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                    &createOpts) != MQTTASYNC_SUCCESS) {
        std::fprintf(stderr, "bare publisher: cannot create the client\n");
        return 1;
    }
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer;
    opts.keepAliveInterval = 60;
    opts.cleansession = 1;
    opts.onSuccess = onConnect;
    opts.onFailure = onConnectFailure;
    if (MQTTAsync_connect(client, &opts) != MQTTASYNC_SUCCESS) {
        std::fprintf(stderr, "bare publisher: cannot start connecting\n");
        return 1;
    }
    for (int i = 0; i < 1000 && g_connected == 0; ++i)
        usleep(10000);
    if (g_connected != 1) {
        MQTTAsync_destroy(&client);
        return 1;
    }

    if (noDelay && setNoDelayOnTcpSockets() != 1)
        std::fprintf(stderr, "bare publisher: TCP_NODELAY not set on exactly one socket\n");
    // As long connected as the gateway is when its runs begin.
    usleep(static_cast<useconds_t>(settleMs) * 1000);

    std::vector<int64_t> times(static_cast<size_t>(count));
    long retries = 0;
    const int64_t start = nowNs();
    for (long i = 0; i < count; ++i) {
        if (rate > 0)
            sleepUntil(start + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate));
        const std::string &p = payloads[static_cast<size_t>(i) % payloads.size()];
        times[static_cast<size_t>(i)] = nowNs();
        MQTTAsync_message msg = MQTTAsync_message_initializer;
        msg.payload = const_cast<char *>(p.data());
        msg.payloadlen = static_cast<int>(p.size());
        msg.qos = 0;
        for (;;) {
            int rc = MQTTAsync_sendMessage(client, topic.c_str(), &msg, nullptr);
            if (rc == MQTTASYNC_SUCCESS)
                break;
            if (rc != MQTTASYNC_MAX_BUFFERED_MESSAGES) {
                std::fprintf(stderr, "bare publisher: send failed (%d)\n", rc);
                return 1;
            }
            ++retries;
            usleep(20);
        }
    }
    const int64_t end = nowNs();
    // Let the library write what it still holds.
    for (int i = 0; i < 3000; ++i) {
        MQTTAsync_token *tokens = nullptr;
        MQTTAsync_getPendingTokens(client, &tokens);
        bool none = !tokens || tokens[0] == -1;
        MQTTAsync_free(tokens);
        if (none)
            break;
        usleep(1000);
    }
    MQTTAsync_disconnectOptions dopts = MQTTAsync_disconnectOptions_initializer;
    dopts.timeout = 2000;
    MQTTAsync_disconnect(client, &dopts);
    usleep(100000);
    MQTTAsync_destroy(&client);

    if (!timesFile.empty()) {
        FILE *f = std::fopen(timesFile.c_str(), "wb");
        if (!f || std::fwrite(times.data(), sizeof(int64_t), times.size(), f) != times.size()) {
            std::fprintf(stderr, "bare publisher: cannot write %s\n", timesFile.c_str());
            return 1;
        }
        std::fclose(f);
    }
    std::printf("sent %ld in %.3f s, %ld retries on a full buffer\n", count, static_cast<double>(end - start) / 1e9,
                retries);
    return 0;
}
