// The alternate edition's hub side: what a (re)login sets off, and which
// handler each hub opcode reaches.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_HubDispatch.h"
#include "sr_StatusTables.h"

#include <ace/OS_NS_unistd.h>

#include <set>

namespace {
// The reports of device state this edition hands to the status translation:
// the opcodes of the switch, curtain, scene-panel, sensor, SOS-button and
// fresh-air rows less one, and one that no row handles. The dimmer, alarm
// and climate reports are not routed here.
const std::set<std::string> &deviceStateOpcodes()
{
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

using hub_dispatch::Message;
typedef hub_dispatch::Table<MQ_CCU_Adapter> Table;
typedef hub_dispatch::Handler<MQ_CCU_Adapter> Handler;

// ---- The rows of this program (the shared ones are in MQ_CCU_HubDispatch.h)

// "SYNC_INFO_PUSH": a synchronisation the hub pushes.
void onSyncInfoPush(MQ_CCU_Adapter &a, Message &m)
{
    a.handleSyncInfo(m.arg, m.opcode);
}

// "NEW_DEVICES_NOTIFY": the kept lists are handled (and kept).
void onNewDevicesNotify(MQ_CCU_Adapter &a, Message &)
{
    a.handleNewDevice(a.newDevices);
}

// "GET_ZIGBEE_DEVS_HW_INFO": the devices' online states (the catalogue
// match comes from the database).
void onDeviceList(MQ_CCU_Adapter &a, Message &m)
{
    a.handleGetDevsHardwareInfo(m.arg);
}

}

namespace pellin {

void MQ_CCU_Adapter::sendDeviceListQuery()
{
    hubRequest("*", "GET_ZIGBEE_DEVS_HW_INFO", adapter_steps::kDeviceListArg, "NV_Config");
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
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
        if (roomRequestPending && SaveRoomEnable)
            addCCuroom();
    } else {
        ccuSyncOK = false;
        handleNewDevices = false;
        newDevicesBeforeSync = false;
    }
}

void MQ_CCU_Adapter::onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status)
{
    // The rows that reach the login's progress and the hub requests, which
    // the adapter keeps to itself: local to this function so that they may.
    struct HubRows {
        // "SYNC_INFO": the reply to the login's synchronisation request.
        static void syncInfoReply(MQ_CCU_Adapter &a, Message &m)
        {
            a.ccuSyncOK = true;
            a.handleSyncInfo(m.arg, m.opcode);
            // A hub that reports its pending new devices before it answers
            // the synchronisation: the first "NEW_DEVICES" has been handled
            // already, so the synchronisation finishes here.
            if (a.newDevicesBeforeSync.exchange(false))
                a.finishLoginSync();
        }
        // "NEW_DEVICES": the lists are kept; the first report after a login
        // is handled at once and finishes the synchronisation once its reply
        // came.
        static void newDevices(MQ_CCU_Adapter &a, Message &m)
        {
            a.newDevices = m.arg["new_devices"];
            a.newCentralAcDevices = m.arg["new_central_ac_indoorunits"];
            a.newCentralAcGwsDevices = m.arg["new_central_ac_gws"];
            if (!a.handleNewDevices.exchange(false))
                return;
            a.handleNewDevice(a.newDevices);
            LOGD("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(a.hwSubDevs.size()));
            if (a.ccuSyncOK)
                a.finishLoginSync();
            else
                a.newDevicesBeforeSync = true;
        }
        // "ADD_INSTALL_CODE": a successful one opens the network, if it came
        // from the Zigbee gateway the database names (its pause is taken
        // before the lock).
        static void installCode(MQ_CCU_Adapter &a, Message &m)
        {
            if (m.status != "success")
                return;
            const std::string gwNode = a.gwNodeId();
            if (m.nodeId == gwNode)
                a.hubRequest(gwNode, "OPEN_NET_CHANNEL", "*", "NV_Server");
            else
                LOGW("未有Z3网关，主机不支持使用.\n");
        }
    };
    // One row per opcode, in the order of precedence; an opcode without a row
    // is ignored after the debug line. This program has no rows for the
    // gateways' list, joining devices or air conditioning.
    static const Table table = Table()
                                   .add("SYNC_INFO", HubRows::syncInfoReply)
                                   .add("SYNC_INFO_PUSH", onSyncInfoPush)
                                   .add("NEW_DEVICES", HubRows::newDevices)
                                   .add("NEW_DEVICES_NOTIFY", onNewDevicesNotify)
                                   .add("GET_ZIGBEE_DEVS_HW_INFO", onDeviceList)
                                   .add("ZIGBEE_DEV_HW_INFO_PUSH", hub_dispatch::onDeviceOnlinePush)
                                   .add(deviceStateOpcodes(), hub_dispatch::onDeviceState)
                                   .add("ADD_INSTALL_CODE", HubRows::installCode)
                                   .add("ADD_ROOM", hub_dispatch::onAddRoom)
                                   .add("DEL_DEV", hub_dispatch::onDeleteDevice)
                                   .add("OPEN_NET_CHANNEL", hub_dispatch::onOpenNetChannel)
                                   .add("CLOSE_NET_CHANNEL", hub_dispatch::onCloseNetChannel);

    LOGD("SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:%s,  status:%s ,   opcode:%s.\n", nodeId.c_str(), status.c_str(),
         opcode.c_str());

    // Part of the hub's install-code flow; taken before the model lock so
    // cloud commands are not held up by it.
    if (opcode == "ADD_INSTALL_CODE" && status == "success")
        ACE_OS::sleep(1);

    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
    try {
        if (Handler handler = table.find(opcode)) {
            Message m{nodeId, opcode, arg, status, nullptr};
            handler(*this, m);
        }
    } catch (const std::exception &e) {
        // A hub message whose members have unexpected types ends its handling
        // here; the connection and the process go on.
        LOGW("%s.\n", e.what());
    }
}

} // namespace pellin
