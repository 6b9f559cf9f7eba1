#include "MQ_CCU_Adapter.h"

#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <ace/OS_NS_unistd.h>

MQ_CCU_Adapter *MQ_CCU_Adapter::GetInstance()
{
    static MQ_CCU_Adapter *instance = new MQ_CCU_Adapter();
    return instance;
}

MQ_CCU_Adapter::MQ_CCU_Adapter()
    : MQ_CCU_RequestQueue(true), client(nullptr), handleNewDevices(false), SaveRoomEnable(false)
{
}

int MQ_CCU_Adapter::sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                              const std::string &requester)
{
    if (!client)
        return -1;
    return client->sendRequest(nodeid, opcode, arg, requester);
}

int MQ_CCU_Adapter::open(void *)
{
    if (startWorker() == -1)
        LOGW("Init SR_IotHandler failed.\n");
    ccuId = SR_HwDevManager::GetInstance()->getCcuId();
    gw_id = EH_ToolKit::GetMacNoSpace();
    if (ccuId.empty()) {
        LOGE("cannot find ccuid,is a sorel ccu machine ???");
        stopWorker();
        return -1;
    }
    LOGI("start mqtt for ccu:%s \n", ccuId.c_str());

    int roomidok = SR_HwDevManager::GetInstance()->loadroomid(onlyroomid);
    client = new EH_Client();
    client->init("", "", this, false);
    std::string roomId = SR_HwDevManager::GetInstance()->GetRoomId();
    LOGI("roomid ok: %d  roomid %s ", roomidok, roomId.c_str());
    if (roomidok == -1) {
        ACE_OS::sleep(1);
        SaveRoomEnable = true;
        LOGW("未创建房间，开始创建.\n");
        Json::Value arg(Json::objectValue);
        arg["roomname"] = "Vela特定房间不可删";
        arg["room_icon"] = "a_0";
        arg["floor_id"] = "3";
        arg["room_pos"] = "10";
        hubRequest("*", "ADD_ROOM", EH_ToolKit::JsonToString(arg), "NV_Config");
    }
    oninitmqttsdk(SR_HwDevManager::GetInstance()->loadConnectState());
    return 0;
}

void MQ_CCU_Adapter::oninitmqttsdk(Json::Value state)
{
    if (!state.isObject() || state["result"] != Json::Value("1")) {
        LOGW("init mqtt sdk failed \n");
        return;
    }
    // The alternate cloud profile (topics, commands, bind listener) is not
    // part of this build: a bound gateway also stays offline for now.
    LOGW("init mqtt sdk failed \n");
}

void MQ_CCU_Adapter::onClientStatusChanged(EH_Client::ClientStatus currentStatus)
{
    LOGI("ccu client status:%s \n", EH_Client::getClientStatusStr(currentStatus).c_str());
    if (currentStatus == EH_Client::WORKING) {
        handleNewDevices = true;
        hubRequest("*", "SYNC_INFO", "*", "NV_Config");
    } else {
        handleNewDevices = false;
    }
}

void MQ_CCU_Adapter::onRecvMsg(std::string nodeId, std::string opcode, Json::Value, std::string status)
{
    LOGD("SorelPellin recv MQ_CCU_AdapterMsg:  nodeId:%s,  status:%s ,   opcode:%s.\n", nodeId.c_str(), status.c_str(),
         opcode.c_str());
}
