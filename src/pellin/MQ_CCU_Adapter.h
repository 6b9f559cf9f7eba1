// The alternate edition's adapter. It shares the paced request queue and the
// hub client with the main edition; its start-up reads the hub id from the
// state manager and its cloud identity from the saved bind state.
#ifndef PELLIN_MQ_CCU_ADAPTER_H
#define PELLIN_MQ_CCU_ADAPTER_H

#include "EH_Client.h"
#include "MQ_CCU_RequestQueue.h"
#include "SR_HwDevManager.h"

#include <ace/Recursive_Thread_Mutex.h>
#include <json/json.h>

#include <atomic>
#include <map>
#include <string>

class MQ_CCU_Adapter : public MQ_CCU_RequestQueue, public EH_Client::EH_ClientCallBackHandler
{
public:
    static MQ_CCU_Adapter *GetInstance();

    int open(void *args = 0) override;

    void onClientStatusChanged(EH_Client::ClientStatus currentStatus) override;
    void onRecvMsg(std::string nodeId, std::string opcode, Json::Value arg, std::string status) override;

    // The cloud identity comes from the bind state; an unbound gateway
    // stays offline.
    void oninitmqttsdk(Json::Value state);

protected:
    int sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                  const std::string &requester) override;

private:
    MQ_CCU_Adapter();

    EH_Client *client;
    std::string ccuId;
    std::string gw_id;
    std::map<std::string, SR_HwDevManager::SRRoomId> onlyroomid;
    std::atomic<bool> handleNewDevices;
    std::atomic<bool> SaveRoomEnable;
};

#endif
