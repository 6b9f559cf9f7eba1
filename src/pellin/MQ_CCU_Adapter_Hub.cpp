// The alternate edition's hub side: what a (re)login sets off, and which
// handler each hub opcode reaches.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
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
    LOGD("SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:%s,  status:%s ,   opcode:%s.\n", nodeId.c_str(), status.c_str(),
         opcode.c_str());

    // Part of the hub's install-code flow; taken before the model lock so
    // cloud commands are not held up by it.
    const bool installCode = opcode == "ADD_INSTALL_CODE" && status == "success";
    if (installCode)
        ACE_OS::sleep(1);

    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
    try {
        if (opcode == "SYNC_INFO") {
            ccuSyncOK = true;
            handleSyncInfo(arg, opcode);
            // A hub that reports its pending new devices before it answers
            // the synchronisation: the first "NEW_DEVICES" has been handled
            // already, so the synchronisation finishes here.
            if (newDevicesBeforeSync.exchange(false))
                finishLoginSync();
        } else if (opcode == "SYNC_INFO_PUSH") {
            handleSyncInfo(arg, opcode);
        } else if (opcode == "NEW_DEVICES") {
            newDevices = arg["new_devices"];
            newCentralAcDevices = arg["new_central_ac_indoorunits"];
            newCentralAcGwsDevices = arg["new_central_ac_gws"];
            if (handleNewDevices.exchange(false)) {
                handleNewDevice(newDevices);
                LOGD("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(hwSubDevs.size()));
                if (ccuSyncOK)
                    finishLoginSync();
                else
                    newDevicesBeforeSync = true;
            }
        } else if (opcode == "NEW_DEVICES_NOTIFY") {
            handleNewDevice(newDevices);
        } else if (opcode == "GET_ZIGBEE_DEVS_HW_INFO") {
            handleGetDevsHardwareInfo(arg);
        } else if (opcode == "ZIGBEE_DEV_HW_INFO_PUSH") {
            handleDevOnlinePush(arg);
        } else if (deviceStateOpcodes().count(opcode)) {
            sr_handleDeviceInfo::GetInstance()->handleDeviceStatusChanged(hwSubDevs, nodeId2channelMap, nodeId,
                                                                          opcode, arg, pushTopic, gw_id);
        } else if (installCode) {
            const std::string gwNode = gwNodeId();
            if (nodeId == gwNode)
                hubRequest(gwNode, "OPEN_NET_CHANNEL", "*", "NV_Server");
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
        }
    } catch (const std::exception &e) {
        // A hub message whose members have unexpected types ends its handling
        // here; the connection and the process go on.
        LOGW("%s.\n", e.what());
    }
}

} // namespace pellin
