// The main edition's adapter: the adapter core (MQ_CCU_AdapterCore.h, where
// the device model, its lock and the cloud backlog are described) with this
// program's identity and topics, its cloud commands, the joining devices'
// product ids the hub announces, the catalogue match from the hub's device
// list, and central air-conditioning.
#ifndef MQ_CCU_ADAPTER_H
#define MQ_CCU_ADAPTER_H

#include "MQ_CCU_AdapterCore.h"
#include "sr_connect.h"

#include <list>

// The steps of an air-conditioning pass (MQ_CCU_Adapter_CentralAc.cpp).
struct CentralAcUnits;

class MQ_CCU_Adapter : public MQ_CCU_AdapterCore
{
    friend struct CentralAcUnits;

public:
    // Seam: the mac of a central air-conditioning gateway by its hub node id
    // (the hub database by default).
    typedef std::function<std::string(const std::string &nodeId)> CentralAcGwMacLookup;

    static MQ_CCU_Adapter *GetInstance();

    // What this program tells the shared parts where the two programs
    // differ (MQ_CCU_AdapterEdition.cpp).
    static const MQ_CCU_AdapterEdition &adapterEdition();
    static SR_MqttOptions cloudClientOptions();
    static MQ_CCU_RequestQueue::Options requestQueueOptions();
    static sr_connect::Options bindListenerOptions();

    MQ_CCU_Adapter();
    // The hub client's thread calls this program's hooks: it ends first.
    ~MQ_CCU_Adapter() override { client.reset(); }

    // ---- Start-up -----------------------------------------------------------
    int open(void *args = 0) override;
    void setCentralAcGwMacLookup(CentralAcGwMacLookup lookup) { centralAcGwMacLookup = lookup; }

    // ---- Hub side -----------------------------------------------------------
    virtual void onClientStatusChanged(EH_Client::ClientStatus currentStatus) override;

    // ---- Cloud side ---------------------------------------------------------
    virtual void onCloudMsgRecv(std::string payload, std::string topicName) override;
    // The cloud identity and topics, from the hub id; set before any thread
    // that reads them starts.
    void setCloudIdentity();
    // The connection, with the identity set by setCloudIdentity.
    void oninitmqttsdk();

    // ---- Cloud commands -----------------------------------------------------
    // Asks the hub for its gateways ("GET_CCU_INFO"); the reply goes to
    // handlegwNodeId, which learns the Zigbee gateway's node (gw_NodeId) and
    // opens the network if the cloud asked for it.
    void on_Query_GateWay_Infomation();
    void handlegwNodeId(Json::Value arg);
    int onDeviceRequestJoin(bool enableJoinSubdev);

    // ---- Inventory ----------------------------------------------------------
    // The catalogue match (hwBindDevMap) of every device in the hub's list.
    int loadAllSubDev(Json::Value arg);
    void handleNewDevice(Json::Value devices, Json::Value centralACdevices, Json::Value newCentralAcGwsDevices);
    // A placement request to the hub: node DevDodeId (the device's node id)
    // gets a name and a room.
    virtual void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                std::string roomid, std::string opcode) override;
    // Keeps the product id the hub announces for a joining device
    // (Join_productid_Map).
    int handle_Dev_Join_Notify(Json::Value arg);

    // ---- Central air-conditioning -------------------------------------------
    // The air-conditioning gateways of a synchronisation.
    void SYNC_handle_AcGw_Devices(Json::Value CentralAcGwsDevices);
    // The indoor units of a pass; infocome is 1 in a synchronisation and 0
    // in a new-device pass.
    void handleACindoor(std::string devroomid, std::string devname, int indoorunitsdevCount,
                        Json::Value centralACdevices, int infocome);

    // ---- Removal ------------------------------------------------------------
    // The removal events to the cloud, one "/upward" message each; load is 1
    // for a removal the hub reported, 0 for one the cloud ordered.
    void send_Deletemsg_to_marlo(std::string devSn, std::string devProdId, int load);
    void push_to_marlo(std::string devID, std::string prodID, std::string sid, std::string attrs_msg,
                       std::string evts_msg);
    // Hooks of the air-conditioning removals; they do nothing.
    void onACindoorDelete(std::string devMac);
    void handleACindoorDevNolinePush(std::string mac);

private:
    // ---- This program's answers to the core's edition hooks -------------------
    void addEditionHubRows(HubTable &table) override;
    bool logHubMessage(const std::string &nodeId, const std::string &opcode, const Json::Value &arg,
                       const std::string &status, std::string &argText) override;
    const std::set<std::string> &deviceStateOpcodes() const override;
    std::string zigbeeGatewayNode() override { return gw_NodeId; }
    void noteNewChannel(const NewChannel &c) override;
    void joinChannel(const NewChannel &c, JoiningDevices &toAdd) override;
    void registerJoined(sr_handleDeviceInfo::HwSubDevPtr rec) override;
    SRDevmapinfo catalogueMatch(const std::string &mac) override { return hwBindDevMap[mac]; }
    void placeInRoom(HwSubDevMap::iterator it) override;
    void syncExtras(Json::Value &arg) override;
    void publishOnlineState(const HwSubDev &dev, int status) override;
    void removeOrderedDevice(HwSubDevMap::iterator it) override;
    void reportHubRemoval(const std::string &sn, const std::string &modelId, const std::string &arg) override;
    void roomRequested(int) override {}
    void roomSaved() override { roomidok = 1; }
    void resendKept(MQ_CCU_CloudBacklog::Entry &e) override;

    // One registration from its publish on (kept, discarded or completed);
    // its callers hold mtx.
    void registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                           const Json::Value &payload);
    // A message that belongs with the registrations (kept like them).
    void sendWithRegistrations(const std::string &sn, const std::string &suffix, const Json::Value &payload);

protected:
    // Guarded by mtx, as the core's maps.
    // Air-conditioning gateways: their id <-> their hub node, node -> operate
    // type, gateway mac -> its units' sns, unit id -> "<gateway mac>_<address>".
    std::map<std::string, std::string> gwId2NodeId;
    std::map<std::string, std::string> NodeId2gwId;
    std::map<std::string, std::string> operate2NodeId;
    std::map<std::string, std::list<std::string>> controllerModel;
    std::map<std::string, std::string> indoorunitsId2AddrMap;
    // mac -> product id announced when the device joined.
    std::map<std::string, std::string> Join_productid_Map;
    // The room file's load at open(): 0 loaded or absent, -1 unreadable, 1
    // once the fixed room was saved.
    std::atomic<int> roomidok;
    std::string gw_NodeId;

private:
    CentralAcGwMacLookup centralAcGwMacLookup;
};

// The hub opcodes that report device state, each handed unchanged to the
// status translation (the ones the hub message dispatch looks up).
const std::set<std::string> &hubDeviceStateOpcodes();

#endif
