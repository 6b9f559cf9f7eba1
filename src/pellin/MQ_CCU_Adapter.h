// The alternate edition's adapter: owns the hub client, the device model and
// the bind listener, is the callback target of the hub client, the MQTT
// client and the bind listener, and paces the hub requests of its queue.
//
// Its cloud identity is not derived from the hub id: a client on the local
// network binds the gateway through the bind listener and hands over a
// client id and a device name; until then the gateway stays offline. The
// device knowledge that hub messages do not carry (product ids, the Zigbee
// gateway's node) is read from the hub's database.
//
// Thread safety of the device model. The maps below are used from the hub
// client's thread (onClientStatusChanged, onRecvMsg and all they call), from
// the MQTT client's callback thread (onCloudConnect, onCloudDisConnect,
// onCloudMsgRecv) and from the bind listener's connection threads
// (onConnectStatusChanged). One lock guards them all, the model lock `mtx`:
// every handler that touches a map or the cloud identity holds it for its
// whole run, so no direction sees a map half-changed and each keeps its own
// message order; the registration and removal steps run inside those
// handlers. It is recursive because handlers call one another. Nothing under
// `mtx` waits for another direction: the unbind grace and the wait for the
// hub deletions to leave are taken without it. The flags are atomic.
//
// Cloud backlog. A registration that cannot be published because the cloud
// link is not up (not bound yet, not connected yet, or down) is kept in
// `cloudBacklog` and sent once the link is up and subscribed
// (sendCloudBacklog, from onCloudConnect). The backlog and `cloudReady` are
// changed under `mtx` only. A registration that fails while the link
// is up is discarded, as before.
//
// The class lives in namespace pellin so that a test or a tool that also
// carries the main edition's adapter links; the using-declaration keeps the
// plain name for the edition's own code.
#ifndef PELLIN_MQ_CCU_ADAPTER_H
#define PELLIN_MQ_CCU_ADAPTER_H

#include "EH_Client.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_CloudBacklog.h"
#include "MQ_CCU_RequestQueue.h"
#include "SR_CcuConfig.h"
#include "SR_HwDevManager.h"
#include "SR_MqttSdk.h"
#include "sr_connect.h"
#include "sr_handleDeviceInfo.h"

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace pellin {

class MQ_CCU_Adapter : public MQ_CCU_RequestQueue,
                       public EH_Client::EH_ClientCallBackHandler,
                       public sr_connect::EH_ConnectCallBackHandler,
                       public SR_MQTTSDK::EH_SDKCallbackHandler,
                       public sr_handleDeviceInfo::Sink
{
public:
    typedef sr_handleDeviceInfo::HwSubDev HwSubDev;
    typedef sr_handleDeviceInfo::HwSubDevMap HwSubDevMap;
    typedef SR_CcuConfig::SRDevmapinfo SRDevmapinfo;

    // Seams (tests replace them; the defaults are the real peers).
    // How a cloud publication leaves the adapter (the MQTT client).
    typedef adapter_steps::CloudPublisher CloudPublisher;
    // The hub database's answers the adapter asks for.
    struct HubDatabase {
        std::function<std::string()> gwNodeId;
        std::function<std::string(const std::string &mac)> productId;
        std::function<int(std::map<std::string, SRDevmapinfo> &)> loadAllSubDev;
    };
    // How the process ends after an unbinding (exit status).
    typedef std::function<void(int status)> ProcessEnd;
    // Whether the MQTT client is connected (the client's own view).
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
    void setHubDatabase(const HubDatabase &db) { hubDatabase = db; }
    void setProcessEnd(ProcessEnd end) { processEnd = end; }
    void setCloudConnected(CloudConnected connected) { cloudConnected = connected; }
    // Without the bind listener (tests that drive onConnectStatusChanged).
    void setStartBindListener(bool start) { startBindListener = start; }

    // ---- Hub side -------------------------------------------------------
    virtual void onClientStatusChanged(EH_Client::ClientStatus currentStatus) override;
    virtual void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override;

    // ---- Bind listener --------------------------------------------------
    virtual void onConnectStatusChanged(std::string text) override;

    // ---- Cloud side -----------------------------------------------------
    virtual void onCloudConnect() override;
    virtual void onCloudDisConnect() override;
    virtual void onCloudMsgRecv(std::string payload, std::string topicName) override;
    // The cloud identity and topics from a saved or new binding (state),
    // then the connection.
    void oninitmqttsdk(Json::Value state);
    // The one way out of every cloud message (Vela is the cloud platform).
    virtual int sendtoVela(Json::Value payload, std::string respTopic) override;
    // The link is up and subscribed: the registrations kept while it was
    // not go now (called by onCloudConnect).
    void sendCloudBacklog();

    // ---- Cloud commands ---------------------------------------------------
    int onDeviceRequestJoin(bool flag);
    void on_unbind_gateway(std::string device_name, std::string client_id);
    void deleteCCuDevices();
    std::string gwNodeId();

    // ---- Inventory ------------------------------------------------------
    void handleSyncInfo(Json::Value arg, std::string opcode);
    void handleNewDevice(Json::Value devices);
    void handleCcuDeviceToHwSubDev(std::string operateType, std::string nodeid, std::string mac,
                                   std::string channel, std::string sn, Json::Value status,
                                   std::string devroomid, std::string devname);
    void addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs);
    void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId, std::string roomid);
    void handleGetDevsHardwareInfo(Json::Value arg);
    void handleDevOnlinePush(Json::Value arg);

    // ---- Rooms ----------------------------------------------------------
    int addCCuroom();
    int saveCCuroom(Json::Value arg);
    void Specific_rooms(Json::Value rooms);

    // ---- Removal --------------------------------------------------------
    int onDeviceRequestDelete(std::string devSn);
    int loadDelete(Json::Value arg);

    // ---- Read access for tests and diagnostics (take the model lock) -------
    ACE_Recursive_Thread_Mutex &getModelLock() { return mtx; }
    HwSubDevMap &devices() { return hwSubDevs; }
    std::map<std::string, SRDevmapinfo> &bindDevices() { return hwBindDevMap; }
    const MQ_CCU_CloudBacklog &backlog() const { return cloudBacklog; }

protected:
    int sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                  const std::string &requester) override;

private:
    // The translation engine's way back: placement requests (always
    // "SETUP_NODE" in this edition).
    virtual void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                std::string roomid, std::string opcode) override;
    void sendDeviceListQuery();
    // One registration: cached, placed, published (kept, discarded or
    // completed); its callers hold mtx.
    void registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec);
    // Connected and subscribed.
    bool cloudLinkUp();
    // The login synchronisation is complete (the "SYNC_INFO" reply and the
    // first "NEW_DEVICES" both arrived): ask for the gateways and the
    // devices' online states.
    void finishLoginSync();
    // One method of the command topic.
    void onCommand(const Json::Value &command);
    void endProcess(int status);

public:
    std::unique_ptr<EH_Client> client;
    SR_MQTTSDK *mqttSdk;
    sr_connect *SRconnect;
    // The model lock (see above): guards the maps, the cloud identity and
    // the strings below.
    ACE_Recursive_Thread_Mutex mtx;
    std::set<std::string> ccuDeleteMacs;
    std::map<std::string, std::string> nodeId2channelMap;
    HwSubDevMap hwSubDevs;
    std::map<std::string, SRDevmapinfo> hwBindDevMap;
    // The gateway's one fixed room, by room id.
    std::map<std::string, SR_HwDevManager::SRRoomId> onlyroomid;
    std::string ccuId;
    std::string gw_id;
    std::string clientId, username;
    std::string pushTopic, subTopic, willTopic;
    // The hub's Zigbee network is open for joining.
    std::atomic<bool> SRdiscover;
    // The "SYNC_INFO" reply of this login came.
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
    HubDatabase hubDatabase;
    ProcessEnd processEnd;
    CloudConnected cloudConnected;
    // Guarded by mtx (see above).
    MQ_CCU_CloudBacklog cloudBacklog;
    // Subscribed since the last connection; set under mtx.
    std::atomic<bool> cloudReady{false};
    bool startBindListener;
    // The MQTT client was created for an identity (a later binding replaces
    // it); both guarded by mqttInitLock.
    ACE_Thread_Mutex mqttInitLock;
    bool mqttInitialised;
    // The first "NEW_DEVICES" of this login was processed before the
    // "SYNC_INFO" reply came.
    std::atomic<bool> newDevicesBeforeSync;
    // The room request made at start-up found the hub not logged in yet; it
    // is sent at the login.
    std::atomic<bool> roomRequestPending;
    // An unbinding is under way: a second one is ignored.
    std::atomic<bool> unbinding;
};

} // namespace pellin

using pellin::MQ_CCU_Adapter;

#endif
