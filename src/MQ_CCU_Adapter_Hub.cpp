// The adapter's hub side: what a (re)login sets off, and which handler each
// hub opcode reaches.
#include "MQ_CCU_Adapter.h"
#include "MQ_CCU_AdapterInventory.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_ScopeEnd.h"
#include "sr_StatusTables.h"

#include <ace/OS_NS_unistd.h>

#include <optional>
#include <set>
#include <utility>

namespace {
// Reports of device state, handed unchanged to the status translation: every
// opcode a status row is written for, and two that no row handles.
const std::set<std::string> &deviceStateOpcodes()
{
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
}

void MQ_CCU_Adapter::sendDeviceListQuery()
{
    hubRequest("*", "GET_ZIGBEE_DEVS_HW_INFO", adapter_steps::kDeviceListArg, "NV_Config");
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

void MQ_CCU_Adapter::onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status)
{
    // Rendered once, and only for the debug line: the synchronisation's own
    // debug line shows the same text.
    const bool rendered = adapter_inventory::debugLinesOn();
    const std::string argText = rendered ? EH_ToolKit::JsonToString(arg) : std::string();
    if (rendered)
        LOGD("SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:%s\n   status:%s\n   opcode:%s \n   arg:%s.\n",
             nodeId.c_str(), status.c_str(), opcode.c_str(), argText.c_str());
    const std::string *argTextIfRendered = rendered ? &argText : nullptr;
    // The state translation logs the same text again.
    std::optional<EH::RenderedText> shown;
    if (rendered)
        shown.emplace(arg, argText);

    // This pause is part of the hub's install-code flow; it is taken before
    // the model lock so cloud commands are not held up by it.
    const bool installCode = opcode == "ADD_INSTALL_CODE" && status == "success";
    if (installCode)
        ACE_OS::sleep(1);

    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
    try {
        if (opcode == "SYNC_INFO") {
            // The synchronisation ends with this reply even when it cannot be
            // read; otherwise every later device list would restart it.
            auto end = atScopeEnd([this] { ccuSyncOK = false; });
            adapter_inventory::handleSyncInfo(*this, arg, opcode, argTextIfRendered);
        } else if (opcode == "SYNC_INFO_PUSH") {
            adapter_inventory::handleSyncInfo(*this, arg, opcode, argTextIfRendered);
        } else if (opcode == "NEW_DEVICES") {
            newDevices = arg["new_devices"];
            newCentralAcDevices = arg["new_central_ac_indoorunits"];
            newCentralAcGwsDevices = arg["new_central_ac_gws"];
            if (handleNewDevices) {
                {
                    auto end = atScopeEnd([this] { handleNewDevices = false; });
                    handleNewDevice(newDevices, newCentralAcDevices, newCentralAcGwsDevices);
                }
                LOGI("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(hwSubDevs.size()));
            }
        } else if (opcode == "GET_CCU_INFO") {
            handlegwNodeId(arg);
        } else if (opcode == "NEW_DEVICES_NOTIFY") {
            // The stored lists are used once, also when they cannot be read.
            auto end = atScopeEnd([this] {
                newDevices = Json::Value("");
                newCentralAcDevices = Json::Value("");
                newCentralAcGwsDevices = Json::Value("");
            });
            handleNewDevice(newDevices, newCentralAcDevices, newCentralAcGwsDevices);
        } else if (opcode == "ZIGBEE_DEV_JOIN_NOTIFY") {
            handle_Dev_Join_Notify(arg);
        } else if (opcode == "GET_ZIGBEE_DEVS_HW_INFO") {
            // The device lists are long and read only once: handed over, not copied.
            if (ccuSyncOK) {
                loadAllSubDev(std::move(arg));
                hubRequest("*", "SYNC_INFO", "*", "NV_Config");
            } else {
                handleGetDevsHardwareInfo(std::move(arg));
            }
        } else if (opcode == "ZIGBEE_DEV_HW_INFO_PUSH") {
            handleDevOnlinePush(arg);
        } else if (deviceStateOpcodes().count(opcode)) {
            sr_handleDeviceInfo::GetInstance()->handleDeviceStatusChanged(hwSubDevs, nodeId2channelMap, nodeId,
                                                                          opcode, arg, pushTopic, gw_id);
        } else if (installCode) {
            if (nodeId == gw_NodeId)
                hubRequest(gw_NodeId, "OPEN_NET_CHANNEL", "*", "NV_Server");
            else
                LOGW("未有Z3网关，主机不支持使用.\n");
        } else if (opcode == "ADD_ROOM") {
            saveCCuroom(arg);
        } else if (opcode == "DEL_DEV") {
            loadDelete(arg);
        } else if (opcode == "OPEN_NET_CHANNEL") {
            if (status == "success") {
                SRdiscover = true;
                LOGD("OPEN_NET_CHANNEL  discoveryEnable:%d,SRdiscover:%d\n", discoveryEnable ? 1 : 0,
                     SRdiscover ? 1 : 0);
            }
        } else if (opcode == "CLOSE_NET_CHANNEL") {
            if (status == "success")
                SRdiscover = false;
        } else if (opcode == "CENTRAL_AC_INDOOR_UNIT_STATUS" || opcode == "CENTRAL_AC_INDOOR_UNIT_SETTING") {
            sr_handleDeviceInfo::GetInstance()->handleCentralACStatusPush(hwSubDevs, indoorunitsId2AddrMap, pushTopic,
                                                                          nodeId, arg, opcode);
        }
    } catch (const std::exception &e) {
        // A hub message whose members have unexpected types ends its handling
        // here; the connection and the process go on.
        LOGW("%s.\n", e.what());
    }
}

const std::set<std::string> &hubDeviceStateOpcodes()
{
    return deviceStateOpcodes();
}
