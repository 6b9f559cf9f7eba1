// The alternate edition's hub side: what a (re)login sets off, and the hub
// dispatch rows of this program only.
#include "pellin/MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "LSC_Logger.h"
#include "sr_StatusTables.h"

#include <set>

namespace pellin {

const std::set<std::string> &MQ_CCU_Adapter::deviceStateOpcodes() const
{
    // The opcodes of the switch, curtain, scene-panel, sensor, SOS-button and
    // fresh-air rows less one, and one that no row handles. The dimmer,
    // alarm and climate reports are not routed here.
    static const std::set<std::string> opcodes = [] {
        std::set<std::string> ops = sr_status::rowOpcodes({&sr_status::kSwitch, &sr_status::kCurtain,
                                                           &sr_status::kScenePanel, &sr_status::kSensor,
                                                           &sr_status::kSosButton, &sr_status::kFreshAir});
        // This edition never routed the fresh-air lock report.
        ops.erase("FRESH_AIR_SET_LOCK_STATUS");
        // The translation finds the device and sends nothing for it (the
        // floor-heating rows log it as unhandled).
        ops.insert("POWER_NOTIFY");
        return ops;
    }();
    return opcodes;
}

void MQ_CCU_Adapter::finishLoginSync()
{
    hubRequest("*", "GET_CCU_INFO", "*", "NV_Server");
    sendDeviceListQuery();
}

void MQ_CCU_Adapter::onClientStatusChanged(EH_Client::ClientStatus currentStatus)
{
    LOGI("ccu client status:%s \n", EH_Client::getClientStatusStr(currentStatus).c_str());
    if (currentStatus == EH_Client::WORKING) {
        handleNewDevices = true;
        newDevicesBeforeSync = false;
        hubRequest("*", "SYNC_INFO", "*", "NV_Config");
        // The room asked for at start-up, before the hub link was up. The
        // lock orders this with open(), which asks under it: a request that
        // failed there is marked pending before this looks.
        ModelLock guard(*this);
        if (roomRequestPending && SaveRoomEnable)
            addCCuroom();
    } else {
        ccuSyncOK = false;
        handleNewDevices = false;
        newDevicesBeforeSync = false;
    }
}

bool MQ_CCU_Adapter::logHubMessage(const std::string &nodeId, const std::string &opcode, const Json::Value &,
                                   const std::string &status, std::string &)
{
    LOGD("SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:%s,  status:%s ,   opcode:%s.\n", nodeId.c_str(), status.c_str(),
         opcode.c_str());
    return false;
}

void MQ_CCU_Adapter::addEditionHubRows(HubTable &t)
{
    // This program has no rows for the gateways' list, joining devices or
    // air conditioning.
    // "SYNC_INFO": the reply to the login's synchronisation request.
    t.add("SYNC_INFO",
          [this](HubMessage &m) {
              ccuSyncOK = true;
              syncFromHub(m.arg, m.opcode, m.argText);
              // A hub that reports its pending new devices before it answers
              // the synchronisation: the first "NEW_DEVICES" has been handled
              // already, so the synchronisation finishes here.
              if (newDevicesBeforeSync.exchange(false))
                  finishLoginSync();
          })
        // "NEW_DEVICES": the lists are kept; the first report after a login
        // is handled at once and finishes the synchronisation once its reply
        // came.
        .add("NEW_DEVICES",
             [this](HubMessage &m) {
                 newDevices = m.arg["new_devices"];
                 newCentralAcDevices = m.arg["new_central_ac_indoorunits"];
                 newCentralAcGwsDevices = m.arg["new_central_ac_gws"];
                 if (!handleNewDevices.exchange(false))
                     return;
                 handleNewDevice(newDevices);
                 LOGD("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(hwSubDevs.size()));
                 if (ccuSyncOK)
                     finishLoginSync();
                 else
                     newDevicesBeforeSync = true;
             })
        // "NEW_DEVICES_NOTIFY": the kept lists are handled (and kept).
        .add("NEW_DEVICES_NOTIFY", [this](HubMessage &) { handleNewDevice(newDevices); })
        // "GET_ZIGBEE_DEVS_HW_INFO": the devices' online states (the
        // catalogue match comes from the database).
        .add("GET_ZIGBEE_DEVS_HW_INFO", [this](HubMessage &m) { handleGetDevsHardwareInfo(m.arg); });
}

} // namespace pellin
