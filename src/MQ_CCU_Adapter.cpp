// The main edition's adapter task: construction and open().
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_LibrarySettings.h"
#include "MQ_CCU_Config.h"

#include <ace/OS_NS_unistd.h>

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
    : MQ_CCU_AdapterCore(adapterEdition(), requestQueueOptions(), cloudClientOptions()),
      roomidok(0)
{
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
        ModelLock guard(*this);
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
