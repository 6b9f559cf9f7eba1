// The alternate edition's adapter task: construction, open() and the hub
// request seam.
#include "pellin/MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterSteps.h"
#include "MQ_CCU_LibrarySettings.h"
#include "SorelVersion.h"

#include <ace/OS_NS_unistd.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace pellin {

MQ_CCU_Adapter *MQ_CCU_Adapter::GetInstance()
{
    // The first call happens on the main thread before any other thread
    // exists; later calls only read the pointer.
    static MQ_CCU_Adapter *instance = new MQ_CCU_Adapter();
    return instance;
}

MQ_CCU_Adapter::MQ_CCU_Adapter()
    : MQ_CCU_AdapterCore(adapterEdition(), requestQueueOptions(), cloudClientOptions()),
      SRconnect(nullptr),
      startBindListener(true),
      mqttInitialised(false),
      newDevicesBeforeSync(false),
      roomRequestPending(false),
      unbinding(false)
{
    hubDatabase.gwNodeId = [] { return SR_CcuConfig::GetInstance()->getGwNodeId(); };
    hubDatabase.productId = [](const std::string &mac) { return SR_CcuConfig::GetInstance()->getDevProductId(mac); };
    hubDatabase.loadAllSubDev = [](std::map<std::string, SRDevmapinfo> &devs) {
        return SR_CcuConfig::GetInstance()->loadAllSubDev(devs);
    };
    // Only this process ends: the log is already written (it is not
    // buffered), and the exit-time clean-ups must not run under the threads
    // that are still working.
    processEnd = [](int status) { ::_exit(status); };
}

MQ_CCU_Adapter::~MQ_CCU_Adapter()
{
    // The hub client's thread calls into this object: it ends first.
    client.reset();
    delete SRconnect;
}

int MQ_CCU_Adapter::open(void *)
{
    // The worker and the identity: this edition reads the hub id through
    // the state manager.
    if (!adapter_steps::startWorkerAndIdentity(
            *this, [] { return SR_HwDevManager::GetInstance()->getCcuId(); }, ccuId, gw_id))
        return -1;

    // Before the bind listener, the only other writer of the state files.
    SR_HwDevManager::GetInstance()->removeWriteLeftovers();

    // The catalogue match of every hub device, from the hub's database.
    int roomidok;
    {
        ModelLock guard(*this);
        hubDatabase.loadAllSubDev(hwBindDevMap);
        roomidok = SR_HwDevManager::GetInstance()->loadroomid(onlyroomid);
    }

    // The hub client: empty hub id and access key, so it logs in with the
    // local account.
    client.reset(new EH_Client());
    client->setSettings(MQ_CCU_HubClientSettings(EH_Settings::get()));
    client->init("", "", this, false);

    std::string roomId = SR_HwDevManager::GetInstance()->GetRoomId();
    LOGI("roomid ok: %d  roomid %s ", roomidok, roomId.c_str());
    if (roomidok == -1) {
        ACE_OS::sleep(1);
        SaveRoomEnable = true;
        LOGW("未创建房间，开始创建.\n");
        ModelLock guard(*this);
        addCCuroom();
    }
    LOGI("Vela特定房间不可删 roomid %s ", SR_HwDevManager::GetInstance()->GetRoomId().c_str());

    // The bind listener (and with it the gateway's announcement, which
    // carries this edition's version).
    if (startBindListener) {
        SRconnect = new sr_connect();
        SRconnect->setOptions(bindListenerOptions());
        SRconnect->init(SR_HwDevManager::GetInstance()->getCcuId(), "", this, false);
    }

    // A gateway bound before connects at once; an unbound one waits.
    oninitmqttsdk(SR_HwDevManager::GetInstance()->loadConnectState());
    return 0;
}

void MQ_CCU_Adapter::endProcess(int status)
{
    processEnd(status);
}

} // namespace pellin
