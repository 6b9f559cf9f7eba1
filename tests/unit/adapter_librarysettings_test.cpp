// The views the programs hand the library's components: every key the
// components need reaches the right field of its view, and what an empty
// configuration leaves is what each component would use on its own.
#include "MQ_CCU_LibrarySettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Every setting a component reads, with a value unlike its default and
// unlike every other row's, so a field filled from the wrong key shows.
const char kConfig[] = "{\"hub_host\":\"127.0.0.9\",\"hub_port\":5999,\"hub_username\":\"u-1\","
                       "\"hub_password\":\"p-2\",\"hub_token\":\"t-3\",\"announce_address\":\"127.0.0.7\","
                       "\"announce_port\":6999,\"cloud_trust_store\":\"/x/ca.pem\",\"mqtt_tcp_nodelay\":false,"
                       "\"alt_heartbeat_interval\":77,\"cloud_client_cert\":\"/x/gw.pem\",\"cloud_client_key\":\"/x/gw.key\","
                       "\"cloud_client_key_password\":\"k-4\"}";

TEST(LibrarySettings, EveryKeyReachesItsField)
{
    const EH_SettingsData s = EH_Settings::parse(kConfig);
    const EH_ClientSettings hub = MQ_CCU_HubClientSettings(s);
    const EH_FindCCUSettings announce = MQ_CCU_AnnounceSettings(s);
    const SR_MqttSettings cloud = MQ_CCU_CloudClientSettings(s);
    struct Row {
        const char *key;
        std::string expected;
        std::string actual;
    };
    const Row rows[] = {
        {"hub_host", "127.0.0.9", hub.hubHost},
        {"hub_port", "5999", std::to_string(hub.hubPort)},
        {"hub_username", "u-1", hub.username},
        {"hub_password", "p-2", hub.password},
        {"hub_token", "t-3", hub.token},
        {"announce_address", "127.0.0.7", announce.announceAddress},
        {"announce_port", "6999", std::to_string(announce.announcePort)},
        {"cloud_trust_store", "/x/ca.pem", cloud.trustStore},
        {"mqtt_tcp_nodelay", "0", std::to_string(cloud.tcpNoDelay)},
        {"alt_heartbeat_interval", "77", std::to_string(cloud.heartbeatInterval)},
        {"cloud_client_cert", "/x/gw.pem", cloud.clientCert},
        {"cloud_client_key", "/x/gw.key", cloud.clientKey},
        {"cloud_client_key_password", "k-4", cloud.clientKeyPassword},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.expected, r.actual) << r.key;
}

// The hub client and the MQTT client carry defaults of their own (tests
// and tools use them without a program); they must be the settings'.
TEST(LibrarySettings, ComponentDefaultsAreTheSettingsDefaults)
{
    const EH_SettingsData s;
    const EH_ClientSettings hub = MQ_CCU_HubClientSettings(s);
    const EH_ClientSettings hubOwn;
    EXPECT_EQ(hubOwn.hubHost, hub.hubHost);
    EXPECT_EQ(hubOwn.hubPort, hub.hubPort);
    EXPECT_EQ(hubOwn.username, hub.username);
    EXPECT_EQ(hubOwn.password, hub.password);
    EXPECT_EQ(hubOwn.token, hub.token);

    const SR_MqttSettings cloud = MQ_CCU_CloudClientSettings(s);
    const SR_MqttSettings cloudOwn;
    EXPECT_EQ(cloudOwn.trustStore, cloud.trustStore);
    EXPECT_EQ(cloudOwn.tcpNoDelay, cloud.tcpNoDelay);
    EXPECT_EQ(cloudOwn.heartbeatInterval, cloud.heartbeatInterval);
    // No client certificate unless one is configured.
    EXPECT_EQ("", cloud.clientCert);
    EXPECT_EQ(cloudOwn.clientCert, cloud.clientCert);
    EXPECT_EQ(cloudOwn.clientKey, cloud.clientKey);
    EXPECT_EQ(cloudOwn.clientKeyPassword, cloud.clientKeyPassword);

    // The announcement has no destination of its own: only the settings
    // name one.
    EXPECT_EQ("", EH_FindCCUSettings().announceAddress);
    EXPECT_EQ(s.announceAddress, MQ_CCU_AnnounceSettings(s).announceAddress);
    EXPECT_EQ(s.announcePort, MQ_CCU_AnnounceSettings(s).announcePort);
}

} // namespace
