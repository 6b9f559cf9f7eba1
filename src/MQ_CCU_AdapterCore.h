// The adapter core both programs share: the device model and its lock, the
// cloud link's events and the one way out of every cloud message, the cloud
// backlog, the fixed room, removal, the online states, the synchronisation's
// device list and the hub dispatch. Each program's MQ_CCU_Adapter derives from
// it and supplies what differs, in two visible places:
//   - the edition's settings (MQ_CCU_AdapterEdition below), filled in by the
//     program's MQ_CCU_AdapterEdition.cpp: texts, levels and names;
//   - the edition hooks (the pure virtual functions below), which the
//     program's adapter overrides where the two programs do different things.
//
// Thread safety of the device model. The maps below are used from the hub
// client's thread (onClientStatusChanged, onRecvMsg and all they call), from
// the MQTT client's callback thread (onCloudConnect, onCloudDisConnect,
// onCloudMsgRecv; the MQTT client hands every library callback to one thread
// of its own, in arrival order) and, in the alternate edition, from the bind
// listener's connection threads. One lock guards them all, the model lock
// `mtx`: every handler that touches a map holds it for its whole run, so no
// direction sees a map half-changed, and each direction keeps its own message
// order; the registration and removal steps run inside those handlers. It is
// recursive because handlers call one another (a cloud command that opens the
// network takes it again). The flags are atomic.
//
// No thread waits for the broker while it holds `mtx`. Handlers take the lock
// as a ModelLock: a publish made under it goes to the MQTT client at once
// when the client has a place in flight for it; otherwise it, and every
// later one of the same ModelLock, waits in that lock's outbox and leaves in
// order once the lock is released (the thread then waits for the broker
// without the lock). Each thread's publishes keep their order; a cloud
// command is never held up behind hub reports the broker is slow to take.
// Such a deferred publish counts as made: if it then fails (the link dropped
// or stalled), its log line says so, as for any publish.
//
// Cloud backlog. A registration (and an air-conditioning gateway's unit list)
// that cannot be published because the cloud link is not up is kept in
// `cloudBacklog` and sent once the link is up and subscribed
// (sendCloudBacklog, from onCloudConnect). Both the backlog and `cloudReady`
// are changed under `mtx` only, so a registration failing on the hub thread
// is either kept before the backlog is sent or sees the link up. A
// registration that fails while the link is up is discarded.
#ifndef MQ_CCU_ADAPTERCORE_H
#define MQ_CCU_ADAPTERCORE_H

#include "EH_Client.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_CloudBacklog.h"
#include "MQ_CCU_HubDispatch.h"
#include "MQ_CCU_RequestQueue.h"
#include "SR_HwDevManager.h"
#include "SR_MqttSdk.h"
#include "sr_handleDeviceInfo.h"

#include <ace/Log_Priority.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the two programs' adapters write differently where they do the same
// thing. One entry per difference; each program fills in all of them.
struct MQ_CCU_AdapterEdition {
    // ---- The fixed room ---------------------------------------------------
    // The "ADD_ROOM" argument's key for the room's name, and the name.
    const char *roomNameKey = "name";
    const char *roomName = "";
    // The name the room is recorded under in the room file.
    const char *recordedRoomName = "";
    // The WARNING when a room list no longer holds the fixed room.
    const char *roomGoneLine = "";

    // ---- Levels of lines both programs write --------------------------------
    // "send to Vela msg payload:..." before every publish.
    ACE_Log_Priority sendLevel = LM_DEBUG;
    // "sub topic Many success,ready to work." once subscribed.
    ACE_Log_Priority subscribedLevel = LM_DEBUG;
    // "云端 断开 连接 ." when the link drops.
    ACE_Log_Priority disconnectedLevel = LM_WARNING;
    // "not found hw dev:... in local triple cache." for a removal the cloud
    // orders of an unknown device.
    ACE_Log_Priority unknownRemovalLevel = LM_WARNING;
    // "discoveryEnable:..." after a new-device pass.
    ACE_Log_Priority discoveryLineLevel = LM_DEBUG;

    // ---- Texts of lines both programs write ------------------------------------
    // The cloud in the registration lines ("Vela cloud" / "hw cloud").
    const char *cloudName = "";
    // What the registration lines call the model id ("dev_model_id" / "prodId").
    const char *modelLabel = "";
    // A device's first channel: one INFO line, or two DEBUG lines.
    bool firstChannelInOneInfoLine = true;
};

class MQ_CCU_AdapterCore : public MQ_CCU_RequestQueue,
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
    // Seam: whether the MQTT client is connected (the client's own view by
    // default).
    typedef std::function<bool()> CloudConnected;

    virtual ~MQ_CCU_AdapterCore();

    // The HTTP client's diagnostic (read: "HTTP request"; the spelling is
    // its established name). Nothing calls it.
    void Http_equest();
    void setCloudPublisher(CloudPublisher publisher) { cloudPublisher = publisher; }
    void setCloudConnected(CloudConnected connected) { cloudConnected = connected; }

    // ---- Hub side ---------------------------------------------------------
    // Routes one hub message to the one handler of its opcode.
    virtual void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override;

    // ---- Cloud side -------------------------------------------------------
    virtual void onCloudConnect() override;
    virtual void onCloudDisConnect() override;
    // The one way out of every cloud message (Vela is the cloud platform).
    virtual int sendtoVela(Json::Value payload, std::string respTopic) override;
    // The link is up and subscribed: what was kept while it was not goes now
    // (called by onCloudConnect).
    void sendCloudBacklog();

    // ---- Inventory ----------------------------------------------------------
    void handleSyncInfo(Json::Value arg, std::string opcode);
    void handleCcuDeviceToHwSubDev(std::string operateType, std::string nodeid, std::string mac,
                                   std::string channel, std::string sn, Json::Value status,
                                   std::string devroomid, std::string devname);
    // Registers the devices a new-device pass accepted.
    void addCCuDevicesToCloud(std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> toAddSubDevs);
    // Online states: of every device in the hub's list, of one device.
    void handleGetDevsHardwareInfo(Json::Value arg);
    void handleDevOnlinePush(Json::Value arg);

    // ---- Rooms --------------------------------------------------------------
    // The gateway's fixed room: asked of the hub, saved from its "ADD_ROOM"
    // reply, and asked again when a room list no longer holds it.
    int addCCuroom();
    int saveCCuroom(Json::Value arg);
    void Specific_rooms(Json::Value rooms);

    // ---- Removal ------------------------------------------------------------
    // Removals ordered by the cloud, and removals the hub reports ("DEL_DEV").
    int onDeviceRequestDelete(std::string devSn);
    int loadDelete(Json::Value arg);

    // ---- Read access for tests and diagnostics (take the model lock) ---------
    ACE_Recursive_Thread_Mutex &getModelLock() { return mtx; }
    HwSubDevMap &devices() { return hwSubDevs; }
    std::map<std::string, SRDevmapinfo> &bindDevices() { return hwBindDevMap; }
    const std::string &getPushTopic() const { return pushTopic; }
    const MQ_CCU_CloudBacklog &backlog() const { return cloudBacklog; }

    // The model lock as handlers take it (see above).
    class ModelLock
    {
    public:
        explicit ModelLock(MQ_CCU_AdapterCore &adapter);
        ~ModelLock();
        ModelLock(const ModelLock &) = delete;
        ModelLock &operator=(const ModelLock &) = delete;

    private:
        MQ_CCU_AdapterCore &m_adapter;
        std::vector<std::pair<std::string, std::string>> m_outbox;
        bool m_owner;
    };

protected:
    typedef hub_dispatch::Table HubTable;
    typedef hub_dispatch::Message HubMessage;

    MQ_CCU_AdapterCore(const MQ_CCU_AdapterEdition &edition, const MQ_CCU_RequestQueue::Options &queueOptions,
                       const SR_MqttOptions &cloudOptions);

    int sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                  const std::string &requester) override;
    void sendDeviceListQuery();
    // handleSyncInfo on the dispatched argument itself; argText is its
    // compact text when the dispatch rendered it, else null.
    void syncFromHub(Json::Value &arg, const std::string &opcode, const std::string *argText);
    // Connected and subscribed.
    bool cloudLinkUp();
    // A registration's publish. It waits behind what is kept already, as if
    // it had failed: a later registration must not overtake the kept ones.
    // True when it went out. Its callers hold mtx.
    bool publishRegistration(const std::string &suffix, const Json::Value &payload);
    // A registration that did not go out: the ERROR line, and it is kept
    // while the link is down (or others wait before it); otherwise it is
    // discarded.
    void registrationFailed(sr_handleDeviceInfo::HwSubDevPtr rec, const std::string &suffix,
                            const Json::Value &payload);
    // One channel of a "NEW_DEVICES" list.
    struct NewChannel {
        std::string operateType, nodeid, mac, channel, sn;
        Json::Value state;
    };
    typedef std::map<std::string, sr_handleDeviceInfo::HwSubDevPtr> JoiningDevices;
    // A new-device pass: each channel is mapped to its node; one of a device
    // the catalogue matched joins the model, one of a device refused earlier
    // in the pass is skipped, and any other goes to the edition
    // (joinChannel). The devices accepted then go to the cloud.
    void newDevicePass(const Json::Value &devices);
    // A device of the pass is refused: its later channels are skipped.
    void refuseJoin(const std::string &mac);
    // The start of a joining device's record (its catalogue product and its
    // first channel), and a further channel of it.
    sr_handleDeviceInfo::HwSubDevPtr joiningRecord(const std::string &productId, const std::string &operateType,
                                                   const std::string &nodeid, const std::string &mac,
                                                   const std::string &channel, const std::string &sn,
                                                   const Json::Value &state);
    void addJoiningChannel(HwSubDev &rec, const std::string &operateType, const std::string &nodeid,
                           const std::string &channel, const std::string &sn, const Json::Value &state);

    // ---- Edition hooks: what the two programs do differently ------------------
    // The hub dispatch rows of this program only (the shared rows are the
    // core's; a row given here first wins).
    virtual void addEditionHubRows(HubTable &table) = 0;
    // The DEBUG line of every hub message. True when it rendered the
    // argument's compact text into argText (the synchronisation's and the
    // translation's lines show the same text again).
    virtual bool logHubMessage(const std::string &nodeId, const std::string &opcode, const Json::Value &arg,
                               const std::string &status, std::string &argText) = 0;
    // The reports of device state this program hands to the status
    // translation.
    virtual const std::set<std::string> &deviceStateOpcodes() const = 0;
    // The Zigbee gateway's hub node ("-1" when there is none).
    virtual std::string zigbeeGatewayNode() = 0;
    // A channel of a new-device pass that is neither matched nor refused:
    // the edition accepts it into toAdd, or refuses it (refuseJoin).
    virtual void joinChannel(const NewChannel &c, JoiningDevices &toAdd) = 0;
    // Every channel of a new-device pass, first.
    virtual void noteNewChannel(const NewChannel &) {}
    // A joining device's registration with the cloud.
    virtual void registerJoined(sr_handleDeviceInfo::HwSubDevPtr rec) = 0;
    // The catalogue match (model id, device type) of a device the hub lists.
    virtual SRDevmapinfo catalogueMatch(const std::string &mac) = 0;
    // A device's automatic room placement.
    virtual void placeInRoom(HwSubDevMap::iterator it) = 0;
    // What a synchronisation carries beyond the device list.
    virtual void syncExtras(Json::Value &arg) = 0;
    // The cloud's online or offline message of a device (status 2 is offline).
    virtual void publishOnlineState(const HwSubDev &dev, int status) = 0;
    // A removal the cloud ordered, of a known device (the record is still in
    // hwSubDevs).
    virtual void removeOrderedDevice(HwSubDevMap::iterator it) = 0;
    // The cloud's message of a removal the hub reported; `arg` is the
    // "DEL_DEV" argument's text. Called with the record gone from the maps.
    virtual void reportHubRemoval(const std::string &sn, const std::string &modelId, const std::string &arg) = 0;
    // The fixed room was asked of the hub (rc of the request), and it was
    // recorded.
    virtual void roomRequested(int rc) = 0;
    virtual void roomSaved() = 0;

    // ---- The model (guarded by mtx; the flags are atomic) ------------------
    // Private to the adapter: the core and the program's part of it. Tests
    // reach them through a subclass of their own.
protected:
    const MQ_CCU_AdapterEdition &edition;
    // Owned; ended first when an adapter goes (its thread calls into it).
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
    std::string ccuId;
    std::string gw_id;
    std::string clientId, username;
    std::string pushTopic, subTopic, willTopic;
    // The hub's Zigbee network is open for joining.
    std::atomic<bool> SRdiscover;
    // A login is being synchronised.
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

protected:
    CloudPublisher cloudPublisher;
    CloudConnected cloudConnected;
    // Guarded by mtx (see above).
    MQ_CCU_CloudBacklog cloudBacklog;
    // Subscribed since the last connection; set under mtx.
    std::atomic<bool> cloudReady{false};

private:
    // The outbox of the outermost ModelLock held now (topic, payload); null
    // when none is. Guarded by mtx.
    std::vector<std::pair<std::string, std::string>> *m_outbox = nullptr;
    // The registrations and messages the backlog hands back, one by one
    // (registerWithCloud / sendWithRegistrations of the edition).
    virtual void resendKept(MQ_CCU_CloudBacklog::Entry &e) = 0;
    const HubTable &hubTable();
    HubTable m_hubTable;
    bool m_hubTableBuilt = false;
};

#endif
