#include "MQ_CCU_LibrarySettings.h"

EH_ClientSettings MQ_CCU_HubClientSettings(const EH_SettingsData &s)
{
    EH_ClientSettings v;
    v.hubHost = s.hubHost;
    v.hubPort = s.hubPort;
    v.username = s.hubUsername;
    v.password = s.hubPassword;
    v.token = s.hubToken;
    return v;
}

EH_FindCCUSettings MQ_CCU_AnnounceSettings(const EH_SettingsData &s)
{
    EH_FindCCUSettings v;
    v.announceAddress = s.announceAddress;
    v.announcePort = s.announcePort;
    return v;
}

SR_MqttSettings MQ_CCU_CloudClientSettings(const EH_SettingsData &s)
{
    SR_MqttSettings v;
    v.trustStore = s.cloudTrustStore;
    v.clientCert = s.cloudClientCert;
    v.clientKey = s.cloudClientKey;
    v.clientKeyPassword = s.cloudClientKeyPassword;
    v.tcpNoDelay = s.mqttTcpNoDelay;
    v.heartbeatInterval = s.altHeartbeatInterval;
    return v;
}
