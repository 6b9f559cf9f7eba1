// The adapter: owns the hub client and the device model, is the callback
// target of the hub client and of the MQTT client, and paces the hub
// requests that go through its queue.
//
// Thread safety of the device model. The maps below are used from the hub
// client's thread (onClientStatusChanged, onRecvMsg and all they call) and
// from the MQTT client's callback thread (onCloudConnect, onCloudDisConnect,
// onCloudMsgRecv; the MQTT client hands every library callback to one thread
// of its own, in arrival order). Every handler that touches a map holds
// `modelLock` (recursive) for its whole run, so the two directions never see
// a map half-changed, and each direction keeps its own message order. `mtx`
// keeps its narrower role around registration and removal and is always
// taken inside `modelLock`, never the other way round. The flags are atomic.
// Nothing under `modelLock` waits for the other direction: hub writes and
// MQTT publishes only take the sockets' own short locks.
//
// Cloud backlog. A registration (and an air-conditioning gateway's unit
// list) that cannot be published because the cloud link is not up is kept
// in `cloudBacklog` and sent once the link is up and subscribed
// (sendCloudBacklog, from onCloudConnect). Both the backlog and `cloudReady`
// are changed under `modelLock` only, so a registration failing on the hub
// thread is either kept before the backlog is sent or sees the link up. A
// registration that fails while the link is up is discarded, as before.
#ifndef MQ_CCU_ADAPTER_H
#define MQ_CCU_ADAPTER_H

#include "EH_Client.h"
#include "MQ_CCU_CloudBacklog.h"
#include "SR_MqttSdk.h"
#include "SR_HwDevManager.h"
#include "sr_handleDeviceInfo.h"

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Recursive_Thread_Mutex.h>
#include "MQ_CCU_RequestQueue.h"
#include <ace/Thread_Mutex.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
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
    typedef std::function<int(const std::string &topic, const std::string &payload)> CloudPublisher;
    // Seam: the mac of a central air-conditioning gateway by its hub node id
    // (the hub database by default).
    typedef std::function<std::string(const std::string &nodeId)> CentralAcGwMacLookup;
    // Seam: whether the MQTT client is connected (the client's own view by
    // default).
    typedef std::function<bool()> CloudConnected;

    static MQ_CCU_Adapter *GetInstance();

    MQ_CCU_Adapter();
    virtual ~MQ_CCU_Adapter();

    // ---- Start-up and diagnostics ---------------------------------------
    int open(void *args = 0) override;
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
    void oninitmqttsdk();
    virtual int sendtoVela(Json::Value payload, std::string respTopic) override;
    // The link is up and subscribed: what was kept while it was not goes
    // now (called by onCloudConnect).
    void sendCloudBacklog();

    // ---- Cloud commands ---------------------------------------------------
    void on_Query_GateWay_Infomation();
    void handlegwNodeId(Json::Value arg);
    int onDeviceRequestJoin(bool enableJoinSubdev);

    // ---- Inventory ------------------------------------------------------
    int loadAllSubDev(Json::Value arg);
    void handleSyncInfo(Json::Value arg, std::string opcode);
    void handleNewDevice(Json::Value devices, Json::Value centralACdevices, Json::Value newCentralAcGwsDevices);
    void handleCcuDeviceToHwSubDev(std::string operateType, std::string nodeid, std::string mac,
                                   std::string channel, std::string sn, Json::Value status,
                                   std::string devroomid, std::string devname);
    void addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs);
    virtual void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                std::string roomid, std::string opcode) override;
    int handle_Dev_Join_Notify(Json::Value arg);
    void handleGetDevsHardwareInfo(Json::Value arg);
    void handleDevOnlinePush(Json::Value arg);

    // ---- Central air-conditioning -------------------------------------------
    void SYNC_handle_AcGw_Devices(Json::Value CentralAcGwsDevices);
    void handleACindoor(std::string devroomid, std::string devname, int indoorunitsdevCount,
                        Json::Value centralACdevices, int infocome);

    // ---- Rooms ----------------------------------------------------------
    int addCCuroom();
    int saveCCuroom(Json::Value arg);
    void Specific_rooms(Json::Value rooms);

    // ---- Removal --------------------------------------------------------
    int onDeviceRequestDelete(std::string devSn);
    int loadDelete(Json::Value arg);
    void send_Deletemsg_to_marlo(std::string devSn, std::string devProdId, int load);
    void push_to_marlo(std::string devID, std::string prodID, std::string sid, std::string attrs_msg,
                       std::string evts_msg);
    void onACindoorDelete(std::string devMac);
    void handleACindoorDevNolinePush(std::string mac);

    // ---- Read access for tests and diagnostics (take modelLock) -----------
    ACE_Recursive_Thread_Mutex &getModelLock() { return modelLock; }
    HwSubDevMap &devices() { return hwSubDevs; }
    std::map<std::string, SRDevmapinfo> &bindDevices() { return hwBindDevMap; }
    const std::string &getPushTopic() const { return pushTopic; }
    const MQ_CCU_CloudBacklog &backlog() const { return cloudBacklog; }

protected:
    int sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                  const std::string &requester) override;

private:
    void sendDeviceListQuery();
    // One registration from its publish on (kept, discarded or completed).
    void registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                           const Json::Value &payload);
    // A message that belongs with the registrations (kept like them).
    void sendWithRegistrations(const std::string &sn, const std::string &suffix, const Json::Value &payload);
    // Connected and subscribed.
    bool cloudLinkUp();

public:
    EH_Client *client;
    SR_MQTTSDK *mqttSdk;
    ACE_Thread_Mutex mtx;
    ACE_Condition_Thread_Mutex cond;
    std::set<std::string> ccuDeleteMacs;
    std::map<std::string, std::string> nodeId2channelMap;
    HwSubDevMap hwSubDevs;
    std::map<std::string, SRDevmapinfo> hwBindDevMap;
    std::map<std::string, SR_HwDevManager::SRRoomId> onlyroomid;
    std::map<std::string, std::string> gwId2NodeId;
    std::map<std::string, std::string> NodeId2gwId;
    std::map<std::string, std::string> operate2NodeId;
    std::map<std::string, std::list<std::string>> controllerModel;
    std::map<std::string, std::string> indoorunitsId2AddrMap;
    std::map<std::string, std::string> Join_productid_Map;
    std::atomic<int> roomidok;
    std::string ccuId;
    std::string gw_id;
    std::string gw_NodeId;
    std::string clientId, username;
    std::string pushTopic, subTopic, willTopic;
    std::atomic<bool> SRdiscover;
    std::atomic<bool> ccuSyncOK;
    std::atomic<bool> handleNewDevices;
    Json::Value newDevices, newCentralAcDevices, newCentralAcGwsDevices;
    std::string ccuStatus;
    std::string Deletesn;
    std::atomic<bool> mqttOnline;
    std::atomic<bool> SaveRoomEnable;
    std::atomic<bool> discoveryEnable;

private:
    ACE_Recursive_Thread_Mutex modelLock;
    CloudPublisher cloudPublisher;
    CentralAcGwMacLookup centralAcGwMacLookup;
    CloudConnected cloudConnected;
    // Guarded by modelLock (see above).
    MQ_CCU_CloudBacklog cloudBacklog;
    // Subscribed since the last connection; set under modelLock.
    std::atomic<bool> cloudReady{false};
};

// The hub opcodes that report device state, each handed unchanged to the
// status translation (the ones the hub message dispatch looks up).
const std::set<std::string> &hubDeviceStateOpcodes();

#endif
