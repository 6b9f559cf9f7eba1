// The library's components each take the few settings they need, as a small
// view of their own; the programs fill the views from their settings here.
#ifndef MQ_CCU_LIBRARYSETTINGS_H
#define MQ_CCU_LIBRARYSETTINGS_H

#include "EH_Client.h"
#include "EH_FindCCU.h"
#include "EH_Settings.h"
#include "SR_MqttSdk.h"

// The hub client: address, port and the accounts it logs in with.
EH_ClientSettings MQ_CCU_HubClientSettings(const EH_SettingsData &s);
// The gateway's announcement: its destination.
EH_FindCCUSettings MQ_CCU_AnnounceSettings(const EH_SettingsData &s);
// The MQTT client: trust store, client certificate, no-delay and the
// heartbeat interval.
SR_MqttSettings MQ_CCU_CloudClientSettings(const EH_SettingsData &s);

#endif
