// The adapter task: construction, open(), the paced hub request queue and
// its worker.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "HttpRequest.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_LibrarySettings.h"
#include "MQ_CCU_Config.h"

#include <ace/Message_Block.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Thread_Manager.h>

#include <cstdio>
#include <cstring>

MQ_CCU_Adapter *MQ_CCU_Adapter::GetInstance()
{
    // The first call happens on the main thread before any other thread
    // exists; later calls only read the pointer.
    static MQ_CCU_Adapter *instance = new MQ_CCU_Adapter();
    return instance;
}

MQ_CCU_Adapter::MQ_CCU_Adapter()
    : MQ_CCU_RequestQueue(requestQueueOptions()),
      client(nullptr),
      mqttSdk(nullptr),
      roomidok(0),
      SRdiscover(false),
      ccuSyncOK(false),
      handleNewDevices(false),
      ccuStatus("UNINIT"),
      mqttOnline(false),
      SaveRoomEnable(false),
      discoveryEnable(false)
{
    mqttSdk = SR_MQTTSDK::GetInstance();
    mqttSdk->setOptions(cloudClientOptions());
    mqttSdk->setSdkCallbackHandler(this);
    sr_handleDeviceInfo::GetInstance()->setSink(this);
}

MQ_CCU_Adapter::~MQ_CCU_Adapter()
{
    // The hub client's thread calls into this object: it ends first.
    client.reset();
    if (sr_handleDeviceInfo::GetInstance()->sink() == this)
        sr_handleDeviceInfo::GetInstance()->setSink(nullptr);
    if (mqttSdk && mqttSdk->getSdkCallbackHandler() == this)
        mqttSdk->setSdkCallbackHandler(nullptr);
}

int MQ_CCU_Adapter::open(void *)
{
    // 1. to 4. The worker and the identity.
    if (!adapter_steps::startWorkerAndIdentity(
            *this, [] { return MQ_CCU_Config::GetInstance()->getCcuId(); }, ccuId, gw_id))
        return -1;

    // 5. The fixed room.
    SR_HwDevManager::GetInstance()->removeWriteLeftovers();
    std::string roomId = SR_HwDevManager::GetInstance()->GetRoomId();
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mtx);
        roomidok = SR_HwDevManager::GetInstance()->loadroomid(onlyroomid);
    }
    LOGI("roomid ok: %d  roomid %s ", roomidok.load(), roomId.c_str());

    // 6.
    if (roomidok == -1) {
        SaveRoomEnable = true;
        LOGW("未创建房间，等待创建.\n");
    } else {
        LOGI("Vela特定房间不可删 roomid %s ", roomId.c_str());
    }

    // The hub client's thread publishes on the cloud topics from its first
    // message on, and they are written without a lock: set them first.
    setCloudIdentity();

    // 7. The hub client: empty hub id and access key, so it logs in with the
    // local account.
    client.reset(new EH_Client());
    client->setSettings(MQ_CCU_HubClientSettings(EH_Settings::get()));
    client->init("", "", this, false);

    // 8. The cloud connection.
    oninitmqttsdk();
    return 0;
}

int MQ_CCU_Adapter::sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                              const std::string &requester)
{
    if (!client)
        return -1;
    return client->sendRequest(nodeid, opcode, arg, requester);
}

void MQ_CCU_Adapter::Http_equest()
{
    HttpRequest::Diagnose();
}
