// The alternate edition's adapter: the adapter core (MQ_CCU_AdapterCore.h,
// where the device model, its lock and the cloud backlog are described) with
// this program's bound identity and topics, its command methods, the bind
// listener, and the device knowledge it reads from the hub's database.
//
// Its cloud identity is not derived from the hub id: a client on the local
// network binds the gateway through the bind listener and hands over a
// client id and a device name; until then the gateway stays offline. The
// device knowledge that hub messages do not carry (product ids, the Zigbee
// gateway's node) is read from the hub's database.
//
// Beside the core's threads, the bind listener's connection threads call
// onConnectStatusChanged; the cloud identity is guarded by the model lock
// too. Nothing under `mtx` waits for another direction: the unbind grace and
// the wait for the hub deletions to leave are taken without it.
//
// The class lives in namespace pellin so that a test or a tool that also
// carries the main edition's adapter links; the using-declaration keeps the
// plain name for the edition's own code.
#ifndef PELLIN_MQ_CCU_ADAPTER_H
#define PELLIN_MQ_CCU_ADAPTER_H

#include "MQ_CCU_AdapterCore.h"
#include "pellin/SR_CcuConfig.h"
#include "sr_connect.h"

#include <ace/Thread_Mutex.h>

namespace pellin {

class MQ_CCU_Adapter : public MQ_CCU_AdapterCore, public sr_connect::EH_ConnectCallBackHandler
{
public:
    // Seams (tests replace them; the defaults are the real peers).
    // The hub database's answers the adapter asks for.
    struct HubDatabase {
        std::function<std::string()> gwNodeId;
        std::function<std::string(const std::string &mac)> productId;
        std::function<int(std::map<std::string, SRDevmapinfo> &)> loadAllSubDev;
    };
    // How the process ends after an unbinding (exit status).
    typedef std::function<void(int status)> ProcessEnd;

    static MQ_CCU_Adapter *GetInstance();

    // What this program tells the shared parts where the two programs
    // differ (MQ_CCU_AdapterEdition.cpp).
    static const MQ_CCU_AdapterEdition &adapterEdition();
    static SR_MqttOptions cloudClientOptions();
    static MQ_CCU_RequestQueue::Options requestQueueOptions();
    static sr_connect::Options bindListenerOptions();

    MQ_CCU_Adapter();
    virtual ~MQ_CCU_Adapter();

    // ---- Start-up -----------------------------------------------------------
    int open(void *args = 0) override;
    void setHubDatabase(const HubDatabase &db) { hubDatabase = db; }
    void setProcessEnd(ProcessEnd end) { processEnd = end; }
    // Without the bind listener (tests that drive onConnectStatusChanged).
    void setStartBindListener(bool start) { startBindListener = start; }

    // ---- Hub side -----------------------------------------------------------
    virtual void onClientStatusChanged(EH_Client::ClientStatus currentStatus) override;

    // ---- Bind listener ------------------------------------------------------
    virtual void onConnectStatusChanged(std::string text) override;

    // ---- Cloud side ---------------------------------------------------------
    virtual void onCloudMsgRecv(std::string payload, std::string topicName) override;
    // The cloud identity and topics from a saved or new binding (state),
    // then the connection.
    void oninitmqttsdk(Json::Value state);

    // ---- Cloud commands -----------------------------------------------------
    int onDeviceRequestJoin(bool flag);
    void on_unbind_gateway(std::string device_name, std::string client_id);
    void deleteCCuDevices();
    std::string gwNodeId();

    // ---- Inventory ----------------------------------------------------------
    void handleNewDevice(Json::Value devices);
    void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId, std::string roomid);

protected:
    // The translation engine's way back: placement requests (always
    // "SETUP_NODE" in this edition).
    virtual void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                std::string roomid, std::string opcode) override;

private:
    // ---- This program's answers to the core's edition hooks -------------------
    void addEditionHubRows(HubTable &table) override;
    bool logHubMessage(const std::string &nodeId, const std::string &opcode, const Json::Value &arg,
                       const std::string &status, std::string &argText) override;
    const std::set<std::string> &deviceStateOpcodes() const override;
    std::string zigbeeGatewayNode() override { return gwNodeId(); }
    void joinChannel(const NewChannel &c, JoiningDevices &toAdd) override;
    void registerJoined(sr_handleDeviceInfo::HwSubDevPtr rec) override { registerWithCloud(std::move(rec)); }
    SRDevmapinfo catalogueMatch(const std::string &mac) override;
    void placeInRoom(HwSubDevMap::iterator it) override;
    void syncExtras(Json::Value &) override {}
    void publishOnlineState(const HwSubDev &dev, int status) override;
    void removeOrderedDevice(HwSubDevMap::iterator it) override;
    void reportHubRemoval(const std::string &sn, const std::string &modelId, const std::string &arg) override;
    void roomRequested(int rc) override;
    void roomSaved() override { roomRequestPending = false; }
    void resendKept(MQ_CCU_CloudBacklog::Entry &e) override;

    // One registration: cached, placed, published (kept, discarded or
    // completed); its callers hold mtx.
    void registerWithCloud(sr_handleDeviceInfo::HwSubDevPtr rec);
    // The login synchronisation is complete (the "SYNC_INFO" reply and the
    // first "NEW_DEVICES" both arrived): ask for the gateways and the
    // devices' online states.
    void finishLoginSync();
    // One method of the command topic.
    void onCommand(const Json::Value &command);
    void endProcess(int status);

protected:
    sr_connect *SRconnect;

private:
    HubDatabase hubDatabase;
    ProcessEnd processEnd;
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
