/*
 * Brings up a broker, an optional hub simulator, a subscribed MQTT client and the daemon as one
 * end-to-end setup. start() builds them in that order, because the daemon's configuration takes
 * its ports and certificate files from the others, and the subscription has to stand before the
 * daemon publishes. After that, commands and waits go through the watcher on topics under m_T. A
 * part that does not come up ends start() with its reason in m_error.
 */
#include "Gateway.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"

const char *Gateway::kWatcherUser = "cloud-watcher";
const char *Gateway::kWatcherPassword = "watcher-secret";

Gateway::Gateway(const GatewayOptions &options) : m_options(options), m_T(topicBase(options.ccuId))
{
}

Gateway::~Gateway()
{
    // The daemon is killed while the broker and the hub simulator still exist; the members are
    // destroyed only after this body.
    if (daemon)
        daemon->kill();
}

std::string Gateway::topicBase(const std::string &ccuId)
{
    return "v3/dev/sorelGateway/SOREL-CCU:9:" + ccuId;
}

std::string Gateway::gwId() const
{
    return EH_ToolKit::GetMacNoSpace();
}

std::string Gateway::compact(const Json::Value &v)
{
    return EH::toCompact(v);
}

bool Gateway::start()
{
    Broker::Options bo;
    if (m_options.brokerAuth) {
        bo.anonymous = false;
        bo.users.push_back({"Dev&sorelGateway&SOREL-CCU:9:" + m_options.ccuId, "5b0e7d2c9a41f8e3d6b2c0a9e7f41d38"});
        bo.users.push_back({kWatcherUser, kWatcherPassword});
    }
    bo.tls = m_options.tls;
    bo.requireClientCert = m_options.requireClientCert;
    broker.reset(new Broker(bo));
    if (!broker->running()) {
        m_error = "broker did not start: " + broker->logText();
        return false;
    }

    if (m_options.withHub) {
        hub.reset(new HubSim(m_options.hub));
        if (!hub->started()) {
            m_error = "hub simulator did not start: " + hub->error();
            return false;
        }
    }

    MqttWatcher::Options wo;
    if (m_options.brokerAuth) {
        wo.username = kWatcherUser;
        wo.password = kWatcherPassword;
    }
    cloud.reset(new MqttWatcher(broker->url(), m_T + "/#", wo));
    if (!cloud->connected()) {
        m_error = "watcher could not connect";
        return false;
    }

    root.writeCcuId(m_options.ccuId);
    Json::Value cfg(Json::objectValue);
    cfg["syslog_to_stderr"] = true;
    // Without a simulator the daemon gets a port that was bound and closed again a moment ago, so
    // its hub connection should find no listener.
    cfg["hub_port"] = hub ? hub->hubPort() : freeLoopbackPort();
    if (m_options.tls) {
        cfg["cloud_broker"] = broker->tlsUrl();
        cfg["cloud_trust_store"] = broker->caFile();
        if (m_options.clientCert) {
            TestClientCert how;
            how.passphrase = m_options.clientKeyPassphrase;
            const auto made = makeTestClientCert(broker->dir(), "ca", "gateway", how);
            cfg["cloud_client_cert"] = made.first;
            cfg["cloud_client_key"] = made.second;
            cfg["cloud_client_key_password"] = m_options.clientKeyPassphrase;
        }
    } else {
        cfg["cloud_broker"] = broker->hostPort();
    }
    // No hub database unless a test provides one: a closed loopback port.
    cfg["db_port"] = freeLoopbackPort();
    // Merged last, so a test's value wins over one set above: a db_port in settings replaces the
    // closed port.
    for (const std::string &key : m_options.settings.getMemberNames())
        cfg[key] = m_options.settings[key];
    root.writeConfig(cfg);

    daemon.reset(new Daemon("SorelMarlo", root.path()));
    daemon->preExec = m_options.daemonPreExec;
    daemon->start(m_options.args, m_options.env);
    // With waitReady off, true says only that the daemon was told to start; the test has to wait
    // for logins and messages itself.
    if (!m_options.waitReady)
        return true;
    if (hub && !hub->waitForLogin(10000)) {
        m_error = "no hub login: " + daemon->stderrText();
        return false;
    }
    if (cloud->waitFor(m_T + "/offline", 1, 10000).empty()) {
        m_error = "no cloud announcement: " + daemon->stderrText();
        return false;
    }
    return true;
}

int Gateway::command(const std::string &payload)
{
    // The watcher's filter, m_T + "/#", covers this topic too, so the command can also turn up
    // among the recorded messages.
    return cloud->publish(m_T + "/downward", payload);
}

std::vector<MqttMessage> Gateway::waitOn(const std::string &suffix, size_t count, int timeoutMs) const
{
    return cloud->waitFor(m_T + suffix, count, timeoutMs);
}

std::vector<MqttMessage> Gateway::waitAnnouncements(size_t count, int timeoutMs) const
{
    // The payload has to equal this text to the byte; an added member or space would keep a
    // message from counting.
    const std::string topic = m_T + "/offline";
    const std::string text = "{\"gw_id\":\"" + gwId() + "\"}";
    return cloud->waitFor([&](const MqttMessage &m) { return m.topic == topic && m.payload == text; }, count,
                          timeoutMs);
}

std::vector<MqttMessage> Gateway::on(const std::string &suffix) const
{
    return cloud->messagesOn(m_T + suffix);
}
