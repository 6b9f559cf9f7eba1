// The alternate edition's fixed room on the hub.
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"

#include <set>

namespace {
// The name the room is created with, and the name it is recorded under.
const char kRoomName[] = "Vela特定房间不可删";
const char kRecordedRoomName[] = "Rodudo特定房间不可删";
}

namespace pellin {

int MQ_CCU_Adapter::addCCuroom()
{
    Json::Value arg(Json::objectValue);
    arg["roomname"] = kRoomName;
    arg["room_icon"] = "a_0";
    arg["floor_id"] = "3";
    arg["room_pos"] = "10";
    // Asked for before the hub link is up (start-up), the request would be
    // lost: it is sent again at the login.
    roomRequestPending = hubRequest("*", "ADD_ROOM", EH_ToolKit::JsonToString(arg), "NV_Config") != 0;
    return 0;
}

int MQ_CCU_Adapter::saveCCuroom(Json::Value arg)
{
    LOGD("prepare  add room\n");
    std::string roomId = EH_ToolKit::IntToString(arg.asInt());
    if (SaveRoomEnable) {
        onlyroomid[roomId] = SR_HwDevManager::SRRoomId(roomId, kRecordedRoomName);
        LOGD("prepare  add room \n");
        // A room the file does not hold is not kept either: a later save
        // would write it beside the next one the hub gives.
        if (SR_HwDevManager::GetInstance()->saveroomid(onlyroomid) != 0)
            onlyroomid.erase(roomId);
        SaveRoomEnable = false;
        roomRequestPending = false;
    }
    return 0;
}

void MQ_CCU_Adapter::Specific_rooms(Json::Value rooms)
{
    const std::set<std::string> ids = adapter_lists::roomIds(rooms);
    std::string fixed = SR_HwDevManager::GetInstance()->GetRoomId();
    if (ids.count(fixed))
        return;
    LOGW("特定的房间被删除，开始重新创建，Pico重新进入才会显示.\n");
    onlyroomid.erase(fixed);
    SaveRoomEnable = true;
    addCCuroom();
}

} // namespace pellin
