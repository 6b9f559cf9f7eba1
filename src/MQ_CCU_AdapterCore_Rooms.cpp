// The gateway's fixed room on the hub.
#include "MQ_CCU_AdapterCore.h"

#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterLists.h"

#include <set>

int MQ_CCU_AdapterCore::addCCuroom()
{
    Json::Value arg(Json::objectValue);
    arg[edition.roomNameKey] = edition.roomName;
    arg["room_icon"] = "a_0";
    arg["floor_id"] = "3";
    arg["room_pos"] = "10";
    roomRequested(hubRequest("*", "ADD_ROOM", EH_ToolKit::JsonToString(arg), "NV_Config"));
    return 0;
}

int MQ_CCU_AdapterCore::saveCCuroom(Json::Value arg)
{
    LOGD("prepare  add room\n");
    std::string roomId = EH_ToolKit::IntToString(arg.asInt());
    if (SaveRoomEnable) {
        onlyroomid[roomId] = SR_HwDevManager::SRRoomId(roomId, edition.recordedRoomName);
        LOGD("prepare  add room \n");
        // A room the file does not hold is not kept either: a later save
        // would write it beside the next one the hub gives.
        if (SR_HwDevManager::GetInstance()->saveroomid(onlyroomid) != 0)
            onlyroomid.erase(roomId);
        SaveRoomEnable = false;
        roomSaved();
    }
    return 0;
}

void MQ_CCU_AdapterCore::Specific_rooms(Json::Value rooms)
{
    const std::set<std::string> ids = adapter_lists::roomIds(rooms);
    std::string fixed = SR_HwDevManager::GetInstance()->GetRoomId();
    if (ids.count(fixed))
        return;
    LOGW("%s", edition.roomGoneLine);
    onlyroomid.erase(fixed);
    SaveRoomEnable = true;
    addCCuroom();
}
