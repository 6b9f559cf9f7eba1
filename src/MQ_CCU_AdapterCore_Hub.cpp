// The hub dispatch both programs share: the debug line, the model lock and
// the catch around one handler per opcode, and the rows whose handling is the
// same in both.
#include "MQ_CCU_AdapterCore.h"

#include "EH_Json.h"
#include "LSC_Logger.h"

#include <ace/OS_NS_unistd.h>


const MQ_CCU_AdapterCore::HubTable &MQ_CCU_AdapterCore::hubTable()
{
    // Built on first use, under the model lock, when the edition's object is
    // complete.
    if (m_hubTableBuilt)
        return m_hubTable;
    m_hubTableBuilt = true;
    HubTable &t = m_hubTable;
    // The edition's rows first: one that is given in both keeps the
    // edition's handler.
    addEditionHubRows(t);
    t.add("SYNC_INFO_PUSH", [this](HubMessage &m) { syncFromHub(m.arg, m.opcode, m.argText); })
        .add("ZIGBEE_DEV_HW_INFO_PUSH", [this](HubMessage &m) { handleDevOnlinePush(m.arg); })
        // A report of device state, handed unchanged to the status
        // translation.
        .add(deviceStateOpcodes(),
             [this](HubMessage &m) {
                 sr_handleDeviceInfo::GetInstance()->handleDeviceStatusChanged(
                     *this, hwSubDevs, nodeId2channelMap, m.nodeId, m.opcode, m.arg, pushTopic, gw_id, m.argText);
             })
        // A successful install code opens the network, if it came from the
        // Zigbee gateway (its pause is taken before the lock).
        .add("ADD_INSTALL_CODE",
             [this](HubMessage &m) {
                 if (m.status != "success")
                     return;
                 const std::string gwNode = zigbeeGatewayNode();
                 if (m.nodeId == gwNode)
                     hubRequest(gwNode, "OPEN_NET_CHANNEL", "*", "NV_Server");
                 else
                     LOGW("未有Z3网关，主机不支持使用.\n");
             })
        // The hub's answer to the fixed room's creation.
        .add("ADD_ROOM", [this](HubMessage &m) { saveCCuroom(m.arg); })
        // A removal on the hub.
        .add("DEL_DEV", [this](HubMessage &m) { loadDelete(m.arg); })
        // The network-open flag follows the hub's successful replies only.
        .add("OPEN_NET_CHANNEL",
             [this](HubMessage &m) {
                 if (m.status != "success")
                     return;
                 SRdiscover = true;
                 LOGD("OPEN_NET_CHANNEL  discoveryEnable:%d,SRdiscover:%d\n", discoveryEnable ? 1 : 0,
                      SRdiscover ? 1 : 0);
             })
        .add("CLOSE_NET_CHANNEL", [this](HubMessage &m) {
            if (m.status == "success")
                SRdiscover = false;
        });
    return m_hubTable;
}

void MQ_CCU_AdapterCore::onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status)
{
    std::string argText;
    // The synchronisation's and the state translation's lines show the same
    // text again.
    const bool rendered = logHubMessage(nodeId, opcode, arg, status, argText);

    // This pause is part of the hub's install-code flow; it is taken before
    // the model lock so cloud commands are not held up by it.
    if (opcode == "ADD_INSTALL_CODE" && status == "success")
        ACE_OS::sleep(1);

    ModelLock guard(*this);
    try {
        if (const hub_dispatch::Handler *handler = hubTable().find(opcode)) {
            HubMessage m{nodeId, opcode, arg, status, rendered ? &argText : nullptr};
            (*handler)(m);
        }
    } catch (const std::exception &e) {
        // A hub message whose members have unexpected types ends its handling
        // here; the connection and the process go on.
        LOGW("%s.\n", e.what());
    }
}
