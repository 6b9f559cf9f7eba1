// The adapter's hub side: what a (re)login sets off, and which handler each
// hub opcode reaches.
#include "MQ_CCU_Adapter.h"
#include "MQ_CCU_AdapterInventory.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_HubDispatch.h"
#include "MQ_CCU_ScopeEnd.h"
#include "sr_StatusTables.h"

#include <ace/OS_NS_unistd.h>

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

using hub_dispatch::Message;
typedef hub_dispatch::Table<MQ_CCU_Adapter> Table;
typedef hub_dispatch::Handler<MQ_CCU_Adapter> Handler;

// ---- The rows of this program (the shared ones are in MQ_CCU_HubDispatch.h)

// "SYNC_INFO": the reply to the login's synchronisation request.
void onSyncInfoReply(MQ_CCU_Adapter &a, Message &m)
{
    // The synchronisation ends with this reply even when it cannot be
    // read; otherwise every later device list would restart it.
    auto end = atScopeEnd([&a] { a.ccuSyncOK = false; });
    adapter_inventory::handleSyncInfo(a, m.arg, m.opcode, m.argText);
}

// "SYNC_INFO_PUSH": a synchronisation the hub pushes (it also checks the
// fixed room).
void onSyncInfoPush(MQ_CCU_Adapter &a, Message &m)
{
    adapter_inventory::handleSyncInfo(a, m.arg, m.opcode, m.argText);
}

// "NEW_DEVICES": the lists are kept; the first report after a login is
// handled at once, later ones wait for "NEW_DEVICES_NOTIFY".
void onNewDevices(MQ_CCU_Adapter &a, Message &m)
{
    a.newDevices = m.arg["new_devices"];
    a.newCentralAcDevices = m.arg["new_central_ac_indoorunits"];
    a.newCentralAcGwsDevices = m.arg["new_central_ac_gws"];
    if (!a.handleNewDevices)
        return;
    {
        auto end = atScopeEnd([&a] { a.handleNewDevices = false; });
        a.handleNewDevice(a.newDevices, a.newCentralAcDevices, a.newCentralAcGwsDevices);
    }
    LOGI("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(a.hwSubDevs.size()));
}

// "NEW_DEVICES_NOTIFY": the kept lists are handled.
void onNewDevicesNotify(MQ_CCU_Adapter &a, Message &)
{
    // The stored lists are used once, also when they cannot be read.
    auto end = atScopeEnd([&a] {
        a.newDevices = Json::Value("");
        a.newCentralAcDevices = Json::Value("");
        a.newCentralAcGwsDevices = Json::Value("");
    });
    a.handleNewDevice(a.newDevices, a.newCentralAcDevices, a.newCentralAcGwsDevices);
}

// "GET_CCU_INFO": the hub's gateways.
void onGatewayInfo(MQ_CCU_Adapter &a, Message &m)
{
    a.handlegwNodeId(m.arg);
}

// "ZIGBEE_DEV_JOIN_NOTIFY": the product of a joining device.
void onDeviceJoinNotify(MQ_CCU_Adapter &a, Message &m)
{
    a.handle_Dev_Join_Notify(m.arg);
}

// "CENTRAL_AC_INDOOR_UNIT_STATUS" and "..._SETTING": an indoor unit's report.
void onCentralAcReport(MQ_CCU_Adapter &a, Message &m)
{
    sr_handleDeviceInfo::GetInstance()->handleCentralACStatusPush(a, a.hwSubDevs, a.indoorunitsId2AddrMap, a.pushTopic,
                                                                  m.nodeId, m.arg, m.opcode);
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
    // The rows that ask the hub for more. They are local to this function so
    // that they reach the adapter's hub requests, which it keeps to itself.
    struct HubRows {
        // "GET_ZIGBEE_DEVS_HW_INFO": during a login's synchronisation the
        // catalogue match of every device, then the synchronisation request;
        // afterwards the devices' online states.
        static void deviceList(MQ_CCU_Adapter &a, Message &m)
        {
            // The device lists are long and read only once: handed over, not copied.
            if (a.ccuSyncOK) {
                a.loadAllSubDev(std::move(m.arg));
                a.hubRequest("*", "SYNC_INFO", "*", "NV_Config");
            } else {
                a.handleGetDevsHardwareInfo(std::move(m.arg));
            }
        }
        // "ADD_INSTALL_CODE": a successful one opens the network, if it came
        // from the Zigbee gateway (its pause is taken before the lock).
        static void installCode(MQ_CCU_Adapter &a, Message &m)
        {
            if (m.status != "success")
                return;
            if (m.nodeId == a.gw_NodeId)
                a.hubRequest(a.gw_NodeId, "OPEN_NET_CHANNEL", "*", "NV_Server");
            else
                LOGW("未有Z3网关，主机不支持使用.\n");
        }
    };
    // One row per opcode, in the order of precedence; an opcode without a row
    // is ignored after the debug line.
    static const Table table = Table()
                                   .add("SYNC_INFO", onSyncInfoReply)
                                   .add("SYNC_INFO_PUSH", onSyncInfoPush)
                                   .add("NEW_DEVICES", onNewDevices)
                                   .add("GET_CCU_INFO", onGatewayInfo)
                                   .add("NEW_DEVICES_NOTIFY", onNewDevicesNotify)
                                   .add("ZIGBEE_DEV_JOIN_NOTIFY", onDeviceJoinNotify)
                                   .add("GET_ZIGBEE_DEVS_HW_INFO", HubRows::deviceList)
                                   .add("ZIGBEE_DEV_HW_INFO_PUSH", hub_dispatch::onDeviceOnlinePush)
                                   .add(deviceStateOpcodes(), hub_dispatch::onDeviceState)
                                   .add("ADD_INSTALL_CODE", HubRows::installCode)
                                   .add("ADD_ROOM", hub_dispatch::onAddRoom)
                                   .add("DEL_DEV", hub_dispatch::onDeleteDevice)
                                   .add("OPEN_NET_CHANNEL", hub_dispatch::onOpenNetChannel)
                                   .add("CLOSE_NET_CHANNEL", hub_dispatch::onCloseNetChannel)
                                   .add("CENTRAL_AC_INDOOR_UNIT_STATUS", onCentralAcReport)
                                   .add("CENTRAL_AC_INDOOR_UNIT_SETTING", onCentralAcReport);

    // Rendered once, and only for the debug line: the synchronisation's own
    // debug line and the state translation's line show the same text.
    const bool rendered = adapter_inventory::debugLinesOn();
    const std::string argText = rendered ? EH_ToolKit::JsonToString(arg) : std::string();
    if (rendered)
        LOGD("SorelPellin recv MQ_CCU_AdapterMsg:\n   nodeId:%s\n   status:%s\n   opcode:%s \n   arg:%s.\n",
             nodeId.c_str(), status.c_str(), opcode.c_str(), argText.c_str());

    // This pause is part of the hub's install-code flow; it is taken before
    // the model lock so cloud commands are not held up by it.
    if (opcode == "ADD_INSTALL_CODE" && status == "success")
        ACE_OS::sleep(1);

    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
    try {
        if (Handler handler = table.find(opcode)) {
            Message m{nodeId, opcode, arg, status, rendered ? &argText : nullptr};
            handler(*this, m);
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
