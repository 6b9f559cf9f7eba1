// End-to-end fixture: the real SorelMarlo in a temporary root, between the
// hub simulator and a real mosquitto, with a cloud-side watcher subscribed
// to everything the gateway publishes.
#ifndef SOREL_TEST_GATEWAY_H
#define SOREL_TEST_GATEWAY_H

#include "Broker.h"
#include "Daemon.h"
#include "HubSim.h"
#include "MqttWatcher.h"
#include "TempRoot.h"

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct GatewayOptions {
    std::string ccuId = "0123";
    // The broker checks the gateway's user name and password.
    bool brokerAuth = true;
    bool tls = false;
    // The TLS listener asks for the gateway's certificate; with
    // clientCert the gateway has one, signed by the broker's CA, its key
    // encrypted with clientKeyPassphrase when that is not empty.
    bool requireClientCert = false;
    bool clientCert = false;
    std::string clientKeyPassphrase;
    bool withHub = true;
    HubSimOptions hub;
    // Extra settings merged into the configuration file.
    Json::Value settings = Json::Value(Json::objectValue);
    std::vector<std::string> args;
    // Extra environment of the daemon ("K=V").
    std::vector<std::string> env;
    // Wait for the hub login and the cloud announcement in start().
    bool waitReady = true;
    // Handed to the daemon (Daemon::preExec).
    std::function<void()> daemonPreExec;
};

class Gateway
{
public:
    explicit Gateway(const GatewayOptions &options = GatewayOptions());
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Starts broker, simulator, watcher and daemon; false (with a message in
    // error()) when something did not come up.
    bool start();
    const std::string &error() const { return m_error; }

    // "v3/dev/sorelGateway/SOREL-CCU:9:<hub id>"
    static std::string topicBase(const std::string &ccuId);
    const std::string &T() const { return m_T; }
    // The gateway id the daemon announces (its MAC without separators; the
    // same on this host as in the test process).
    std::string gwId() const;

    // Publishes a command on T + "/downward".
    int command(const std::string &payload);
    // The compact JSON text the daemon publishes (payload + "\n").
    static std::string compact(const Json::Value &v);

    // Messages published on T + suffix, waited for.
    std::vector<MqttMessage> waitOn(const std::string &suffix, size_t count, int timeoutMs = 5000) const;
    std::vector<MqttMessage> on(const std::string &suffix) const;
    // The announcements on T + "/offline", once `count` have arrived or the
    // time is up. The topic also carries the devices' offline notices, which
    // may arrive right after it, so a count of that topic alone is a race.
    std::vector<MqttMessage> waitAnnouncements(size_t count = 1, int timeoutMs = 5000) const;

    TempRoot root;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<HubSim> hub;
    std::unique_ptr<MqttWatcher> cloud;
    std::unique_ptr<Daemon> daemon;

    static const char *kWatcherUser;
    static const char *kWatcherPassword;

private:
    GatewayOptions m_options;
    std::string m_T;
    std::string m_error;
};

#endif
