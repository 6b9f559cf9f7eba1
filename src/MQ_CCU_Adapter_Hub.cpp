// The main edition's hub side: what a (re)login sets off, and the hub
// dispatch rows of this program only.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_ScopeEnd.h"
#include "sr_StatusTables.h"

#include <ace/Log_Msg.h>
#include <ace/OS_NS_unistd.h>

#include <set>
#include <utility>

const std::set<std::string> &hubDeviceStateOpcodes()
{
    // Every opcode a status row is written for, and two that no row handles.
    static const std::set<std::string> opcodes = [] {
        std::set<std::string> ops = sr_status::rowOpcodes();
        // The translation finds the device and sends nothing for these (the
        // floor-heating rows log them as unhandled).
        ops.insert("POWER_NOTIFY");
        ops.insert("ADJUST_LUMINANCE");
        return ops;
    }();
    return opcodes;
}

const std::set<std::string> &MQ_CCU_Adapter::deviceStateOpcodes() const
{
    return hubDeviceStateOpcodes();
}

void MQ_CCU_Adapter::onClientStatusChanged(EH_Client::ClientStatus currentStatus)
{
    LOGI("ccu client status:%s \n", EH_Client::getClientStatusStr(currentStatus).c_str());
    if (currentStatus == EH_Client::WORKING) {
        handleNewDevices = true;
        ccuSyncOK = true;
        sendDeviceListQuery();
        if (roomidok == -1) {
            LOGW("未创建房间，开始创建.\n");
            ACE_OS::sleep(1);
            addCCuroom();
        }
    } else {
        ccuSyncOK = false;
        handleNewDevices = false;
    }
}

bool MQ_CCU_Adapter::logHubMessage(const std::string &nodeId, const std::string &opcode, const Json::Value &arg,
                                   const std::string &status, std::string &argText)
{
    // Rendered once, and only for the debug line: the synchronisation's own
    // debug line shows the same text.
    if (ACE_Log_Msg::instance()->log_priority_enabled(LM_DEBUG) == 0)
        return false;
    argText = EH_ToolKit::JsonToString(arg);
    LOGD("SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:%s\n   status:%s\n   opcode:%s \n   arg:%s.\n",
         nodeId.c_str(), status.c_str(), opcode.c_str(), argText.c_str());
    return true;
}

void MQ_CCU_Adapter::addEditionHubRows(HubTable &t)
{
    // "SYNC_INFO": the reply to the login's synchronisation request.
    t.add("SYNC_INFO",
          [this](HubMessage &m) {
              // The synchronisation ends with this reply even when it cannot
              // be read; otherwise every later device list would restart it.
              auto end = atScopeEnd([this] { ccuSyncOK = false; });
              syncFromHub(m.arg, m.opcode, m.argText);
          })
        // "NEW_DEVICES": the lists are kept; the first report after a login
        // is handled at once, later ones wait for "NEW_DEVICES_NOTIFY".
        .add("NEW_DEVICES",
             [this](HubMessage &m) {
                 newDevices = m.arg["new_devices"];
                 newCentralAcDevices = m.arg["new_central_ac_indoorunits"];
                 newCentralAcGwsDevices = m.arg["new_central_ac_gws"];
                 if (!handleNewDevices)
                     return;
                 {
                     auto end = atScopeEnd([this] { handleNewDevices = false; });
                     handleNewDevice(newDevices, newCentralAcDevices, newCentralAcGwsDevices);
                 }
                 LOGI("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(hwSubDevs.size()));
             })
        // "GET_CCU_INFO": the hub's gateways.
        .add("GET_CCU_INFO", [this](HubMessage &m) { handlegwNodeId(m.arg); })
        // "NEW_DEVICES_NOTIFY": the kept lists are handled.
        .add("NEW_DEVICES_NOTIFY",
             [this](HubMessage &) {
                 // The stored lists are used once, also when they cannot be
                 // read.
                 auto end = atScopeEnd([this] {
                     newDevices = Json::Value("");
                     newCentralAcDevices = Json::Value("");
                     newCentralAcGwsDevices = Json::Value("");
                 });
                 handleNewDevice(newDevices, newCentralAcDevices, newCentralAcGwsDevices);
             })
        // "ZIGBEE_DEV_JOIN_NOTIFY": the product of a joining device.
        .add("ZIGBEE_DEV_JOIN_NOTIFY", [this](HubMessage &m) { handle_Dev_Join_Notify(m.arg); })
        // "GET_ZIGBEE_DEVS_HW_INFO": during a login's synchronisation the
        // catalogue match of every device, then the synchronisation request;
        // afterwards the devices' online states.
        .add("GET_ZIGBEE_DEVS_HW_INFO",
             [this](HubMessage &m) {
                 // The device lists are long and read only once: handed over,
                 // not copied.
                 if (ccuSyncOK) {
                     loadAllSubDev(std::move(m.arg));
                     hubRequest("*", "SYNC_INFO", "*", "NV_Config");
                 } else {
                     handleGetDevsHardwareInfo(std::move(m.arg));
                 }
             });
    // "CENTRAL_AC_INDOOR_UNIT_STATUS" and "..._SETTING": an indoor unit's
    // report.
    const auto centralAcReport = [this](HubMessage &m) {
        sr_handleDeviceInfo::GetInstance()->handleCentralACStatusPush(*this, hwSubDevs, indoorunitsId2AddrMap, pushTopic,
                                                                      m.nodeId, m.arg, m.opcode);
    };
    // After the state reports in precedence, as these rows always were.
    for (const char *op : {"CENTRAL_AC_INDOOR_UNIT_STATUS", "CENTRAL_AC_INDOOR_UNIT_SETTING"})
        if (!deviceStateOpcodes().count(op))
            t.add(op, centralAcReport);
}
