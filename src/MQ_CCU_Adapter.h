// The adapter: owns the hub client and the device model, is the callback
// target of the hub client and of the MQTT client, and paces the hub
// requests that go through its queue.
//
// Thread safety of the device model. The maps below are used from the hub
// client's thread (onClientStatusChanged, onRecvMsg and all they call) and
// from the MQTT client's callback thread (onCloudConnect, onCloudDisConnect,
// onCloudMsgRecv; the MQTT client hands every library callback to one thread
// of its own, in arrival order). One lock guards them all, the model lock
// `mtx`: every handler that touches a map holds it for its whole run, so the
// two directions never see a map half-changed, and each direction keeps its
// own message order; the registration and removal steps run inside those
// handlers. It is recursive because handlers call one another (a cloud
// command that opens the network takes it again). The flags are atomic.
// Nothing under `mtx` waits for the other direction: hub writes and MQTT
// publishes only take the sockets' own short locks.
//
// Cloud backlog. A registration (and an air-conditioning gateway's unit
// list) that cannot be published because the cloud link is not up is kept
// in `cloudBacklog` and sent once the link is up and subscribed
// (sendCloudBacklog, from onCloudConnect). Both the backlog and `cloudReady`
// are changed under `mtx` only, so a registration failing on the hub
// thread is either kept before the backlog is sent or sees the link up. A
// registration that fails while the link is up is discarded, as before.
#ifndef MQ_CCU_ADAPTER_H
#define MQ_CCU_ADAPTER_H

#include "EH_Client.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_CloudBacklog.h"
#include "SR_MqttSdk.h"
#include "SR_HwDevManager.h"
#include "sr_connect.h"
#include "sr_handleDeviceInfo.h"

#include "MQ_CCU_RequestQueue.h"

#include <ace/Recursive_Thread_Mutex.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

class MQ_CCU_Adapter : public MQ_CCU_RequestQueue,
                       public EH_Client::EH_ClientCallBackHandler,
                       public SR_MQTTSDK::EH_SDKCallbackHandler,
                       public sr_handleDeviceInfo::Sink
{
public:
    typedef sr_handleDeviceInfo::HwSubDev HwSubDev;
    typedef sr_handleDeviceInfo::HwSubDevMap HwSubDevMap;
    typedef sr_handleDeviceInfo::SRDevmapinfo SRDevmapinfo;

    // Seam: how a cloud publication leaves the adapter (the MQTT client by
    // default); the hub seam is the queue's setHubSender.
    typedef adapter_steps::CloudPublisher CloudPublisher;
    // Seam: the mac of a central air-conditioning gateway by its hub node id
    // (the hub database by default).
    typedef std::function<std::string(const std::string &nodeId)> CentralAcGwMacLookup;
    // Seam: whether the MQTT client is connected (the client's own view by
    // default).
    typedef std::function<bool()> CloudConnected;

    static MQ_CCU_Adapter *GetInstance();

    // What this program tells the shared parts where the two programs
    // differ (MQ_CCU_AdapterEdition.cpp).
    static SR_MqttOptions cloudClientOptions();
    static MQ_CCU_RequestQueue::Options requestQueueOptions();
    static sr_connect::Options bindListenerOptions();

    MQ_CCU_Adapter();
    virtual ~MQ_CCU_Adapter();

    // ---- Start-up and diagnostics ---------------------------------------
    int open(void *args = 0) override;
    // The HTTP client's diagnostic (read: "HTTP request"; the spelling is
    // its established name). Nothing calls it.
    void Http_equest();
    void setCloudPublisher(CloudPublisher publisher) { cloudPublisher = publisher; }
    void setCentralAcGwMacLookup(CentralAcGwMacLookup lookup) { centralAcGwMacLookup = lookup; }
    void setCloudConnected(CloudConnected connected) { cloudConnected = connected; }

    // ---- Hub side -------------------------------------------------------
    virtual void onClientStatusChanged(EH_Client::ClientStatus currentStatus) override;
    virtual void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override;

    // ---- Cloud side -----------------------------------------------------
    virtual void onCloudConnect() override;
    virtual void onCloudDisConnect() override;
    virtual void onCloudMsgRecv(std::string payload, std::string topicName) override;
    // The cloud identity and topics, from the hub id; set before any thread
    // that reads them starts.
    void setCloudIdentity();
    // The connection, with the identity set by setCloudIdentity.
    void oninitmqttsdk();
    // The one way out of every cloud message (Vela is the cloud platform).
    virtual int sendtoVela(Json::Value payload, std::string respTopic) override;
    // The link is up and subscribed: what was kept while it was not goes
    // now (called by onCloudConnect).
    void sendCloudBacklog();

    // ---- Cloud commands ---------------------------------------------------
    // Asks the hub for its gateways ("GET_CCU_INFO"); the reply goes to
    // handlegwNodeId, which learns the Zigbee gateway's node (gw_NodeId) and
    // opens the network if the cloud asked for it.
    void on_Query_GateWay_Infomation();
    void handlegwNodeId(Json::Value arg);
    int onDeviceRequestJoin(bool enableJoinSubdev);

    // ---- Inventory ------------------------------------------------------
    // The catalogue match (hwBindDevMap) of every device in the hub's list.
    int loadAllSubDev(Json::Value arg);
    void handleSyncInfo(Json::Value arg, std::string opcode);
    void handleNewDevice(Json::Value devices, Json::Value centralACdevices, Json::Value newCentralAcGwsDevices);
    void handleCcuDeviceToHwSubDev(std::string operateType, std::string nodeid, std::string mac,
                                   std::string channel, std::string sn, Json::Value status,
                                   std::string devroomid, std::string devname);
    // Registers the devices a new-device pass accepted.
    void addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs);
    // A placement request to the hub: node DevDodeId (the device's node id)
    // gets a name and a room.
    virtual void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                std::string roomid, std::string opcode) override;
    // Keeps the product id the hub announces for a joining device
    // (Join_productid_Map).
    int handle_Dev_Join_Notify(Json::Value arg);
    // Online states: of every device in the hub's list, of one device.
    void handleGetDevsHardwareInfo(Json::Value arg);
    void handleDevOnlinePush(Json::Value arg);

    // ---- Central air-conditioning -------------------------------------------
    // The air-conditioning gateways of a synchronisation.
    void SYNC_handle_AcGw_Devices(Json::Value CentralAcGwsDevices);
    // The indoor units of a pass; infocome is 1 in a synchronisation and 0
    // in a new-device pass.
    void handleACindoor(std::string devroomid, std::string devname, int indoorunitsdevCount,
                        Json::Value centralACdevices, int infocome);

    // ---- Rooms ----------------------------------------------------------
    // The gateway's fixed room: asked of the hub, saved from its "ADD_ROOM"
    // reply, and asked again when a room list no longer holds it.
    int addCCuroom();
    int saveCCuroom(Json::Value arg);
    void Specific_rooms(Json::Value rooms);

    // ---- Removal --------------------------------------------------------
    // Removals ordered by the cloud, and removals the hub reports ("DEL_DEV").
    int onDeviceRequestDelete(std::string devSn);
    int loadDelete(Json::Value arg);
    // The removal events to the cloud, one "/upward" message each; load is 1
    // for a removal the hub reported, 0 for one the cloud ordered.
    void send_Deletemsg_to_marlo(std::string devSn, std::string devProdId, int load);
    void push_to_marlo(std::string devID, std::string prodID, std::string sid, std::string attrs_msg,
                       std::string evts_msg);
    // Hooks of the air-conditioning removals; they do nothing.
    void onACindoorDelete(std::string devMac);
    void handleACindoorDevNolinePush(std::string mac);

    // ---- Read access for tests and diagnostics (take the model lock) -------
    ACE_Recursive_Thread_Mutex &getModelLock() { return mtx; }
    HwSubDevMap &devices() { return hwSubDevs; }
    std::map<std::string, SRDevmapinfo> &bindDevices() { return hwBindDevMap; }
    const std::string &getPushTopic() const { return pushTopic; }
    const MQ_CCU_CloudBacklog &backlog() const { return cloudBacklog; }

protected:
    int sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                  const std::string &requester) override;

private:
    void sendDeviceListQuery();
    // One registration from its publish on (kept, discarded or completed);
    // its callers hold mtx.
    void registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                           const Json::Value &payload);
    // A message that belongs with the registrations (kept like them).
    void sendWithRegistrations(const std::string &sn, const std::string &suffix, const Json::Value &payload);
    // Connected and subscribed.
    bool cloudLinkUp();

public:
    std::unique_ptr<EH_Client> client;
    SR_MQTTSDK *mqttSdk;
    // The model lock (see above): guards the maps and strings below.
    ACE_Recursive_Thread_Mutex mtx;
    std::set<std::string> ccuDeleteMacs;
    std::map<std::string, std::string> nodeId2channelMap;
    HwSubDevMap hwSubDevs;
    std::map<std::string, SRDevmapinfo> hwBindDevMap;
    // The gateway's one fixed room, by room id.
    std::map<std::string, SR_HwDevManager::SRRoomId> onlyroomid;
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
    std::string ccuId;
    std::string gw_id;
    std::string gw_NodeId;
    std::string clientId, username;
    std::string pushTopic, subTopic, willTopic;
    // The hub's Zigbee network is open for joining.
    std::atomic<bool> SRdiscover;
    // A login is being synchronised (until the "SYNC_INFO" reply).
    std::atomic<bool> ccuSyncOK;
    // The next "NEW_DEVICES" is handled at once.
    std::atomic<bool> handleNewDevices;
    Json::Value newDevices, newCentralAcDevices, newCentralAcGwsDevices;
    // "UNINIT" from construction on; nothing reads it.
    std::string ccuStatus;
    // The sn whose removal the cloud ordered last.
    std::string Deletesn;
    // Connected, and the post-connect hub query sent.
    std::atomic<bool> mqttOnline;
    // The fixed room is still to be created.
    std::atomic<bool> SaveRoomEnable;
    // The cloud asked to permit joining.
    std::atomic<bool> discoveryEnable;

private:
    CloudPublisher cloudPublisher;
    CentralAcGwMacLookup centralAcGwMacLookup;
    CloudConnected cloudConnected;
    // Guarded by mtx (see above).
    MQ_CCU_CloudBacklog cloudBacklog;
    // Subscribed since the last connection; set under mtx.
    std::atomic<bool> cloudReady{false};
};

// The hub opcodes that report device state, each handed unchanged to the
// status translation (the ones the hub message dispatch looks up).
const std::set<std::string> &hubDeviceStateOpcodes();

#endif
