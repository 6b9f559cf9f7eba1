// Automatic placement of newly learned devices into the gateway's own room.
#include "sr_DeviceTables.h"

#include "LSC_Logger.h"
#include "SR_HwDevManager.h"

namespace sr_tables {

namespace {
const PlacementScope kEvery = PlacementScope::EveryUnplacedChannel;
const PlacementScope kOne = PlacementScope::ChannelOne;
const PlacementNode kNode = PlacementNode::ChannelNode;
const PlacementNode kGwId = PlacementNode::GatewayIdOfNode;

// Only the two air-conditioning rows record the room in the channel record;
// Zigbee channels keep "-1", so every later call sends their requests again.
const PlacementRow kPlacements[] = {
    {{ZeroFire1ChanLargoSwitch_PID, ZeroFire2ChanLargoSwitch_PID, ZeroFire3ChanLargoSwitch_PID,
      ZeroFire2ChanModularSwitch_PID},
     "灯控", true, "l_0", kEvery, kNode, "SETUP_NODE", false, "灯控设备", nullptr},
    {{Largo1CurtainSwitch_PID, Largo2CurtainSwitch_PID, nullptr, nullptr},
     "窗帘面板", true, "m_0", kEvery, kNode, "SETUP_NODE", false, "窗帘面板设备", nullptr},
    {{Largo1ChanScenePanel_PID, nullptr, nullptr, nullptr},
     "快捷按键设备", false, "q_0", kEvery, kNode, "SETUP_NODE", false, "快捷按键设备", nullptr},
    {{WaterSensor_PID, nullptr, nullptr, nullptr},
     "水浸探测器", false, "t_16", kEvery, kNode, "SETUP_NODE", false, "水浸探测器设备", nullptr},
    {{BodyMotionSensor_PID, nullptr, nullptr, nullptr},
     "人体传感器", false, "t_2", kEvery, kNode, "SETUP_NODE", false, "人体传感器设备", nullptr},
    {{DoorContact_PID, nullptr, nullptr, nullptr},
     "门窗传感器", false, "t_3", kEvery, kNode, "SETUP_NODE", false, "门窗传感器设备", nullptr},
    {{SOSButton_PID, nullptr, nullptr, nullptr},
     "SOS按钮", false, "SOS", kEvery, kNode, "SETUP_NODE", false, "SOS按钮设备", nullptr},
    {{SoundLightAlarm_PID, nullptr, nullptr, nullptr},
     "声光报警器", false, "icon_edit_alarm_bangde", kEvery, kNode, "SETUP_NODE", false, "声光报警器 设备", nullptr},
    {{DimmerLightPanel_PID, nullptr, nullptr, nullptr},
     "Largo调光面板", false, "l_0", kEvery, kNode, "SETUP_NODE", false, "Largo调光面板设备", nullptr},
    {{WaterHeating_PID, ElectricHeating_PID, nullptr, nullptr},
     "地暖设备", false, "icon_xinf_s", kEvery, kNode, "SETUP_NODE", false, "地暖设备", nullptr},
    {{LargoFreshAir_PID, nullptr, nullptr, nullptr},
     "新风控制面板", false, "icon_xinf_s", kEvery, kNode, "SETUP_NODE", false, "新风控制面板设备", nullptr},
    {{FanCoilPanel_PID, nullptr, nullptr, nullptr},
     "Largo风机盘管面板", false, "ac", kEvery, kNode, "SETUP_NODE", false, "Largo风机盘管面板设备", nullptr},
    {{AirConditioner_PID, nullptr, nullptr, nullptr},
     "大金中央空调线控器", false, "ac", kEvery, kNode, "SETUP_NODE", false, "Largo中央空调线控器", nullptr},
    {{DAIKINCentralACindoor_PID, nullptr, nullptr, nullptr},
     "中央空调内机", false, "ac", kOne, kNode, "SET_CENTRAL_AC_INDOOR_UNIT", true, "中央空调内机设备", "空调内机"},
    {{DAIKINCentralACgw_PID, nullptr, nullptr, nullptr},
     "中央空调网关", false, "ac", kOne, kGwId, "SET_CENTRAL_AC_GW", true, "中央空调网关设备", "中央空调网关设备 "},
};
}

Table<PlacementRow> placementTable()
{
    return tableOf(kPlacements);
}

const PlacementRow *findPlacement(const std::string &modelId)
{
    for (const PlacementRow &row : kPlacements)
        if (rowHasModel(row, modelId))
            return &row;
    return nullptr;
}
}

void sr_handleDeviceInfo::addCCuDevicesToRoom(HwSubDevMap::iterator it, std::map<std::string, std::string> NodeId2gwId)
{
    using namespace sr_tables;
    LOGD(" addCCuDevicesToRoom 开始，自动添加到房间\n");
    const std::string roomid = SR_HwDevManager::GetInstance()->GetRoomId();

    if (!it->second)
        return;
    HwSubDev &device = *it->second;
    const PlacementRow *row = findPlacement(device.dev_model_id);
    if (row == nullptr) {
        LOGW("dev_model_id:%s not .\n", device.dev_model_id.c_str());
        return;
    }

    auto place = [&](SRChannelDev &ch, const std::string &nodeToSend) {
        std::string name = row->name;
        if (row->numbered)
            name += channelNumber(ch.channel);
        if (m_sink != nullptr)
            m_sink->SendSETUPToCcu(name, row->icon, nodeToSend, roomid, row->opcode);
        else
            LOGW("no hub sink registered, %s not sent.\n", row->opcode);
        if (row->remembersRoom)
            ch.devroomid = roomid;
        LOGD("%snodeID:%s 自动添加到房间roomid:%s \n", row->logLabel, ch.nodeId.c_str(), roomid.c_str());
    };

    if (row->scope == PlacementScope::EveryUnplacedChannel) {
        for (auto &entry : device.channelDevs) {
            SRChannelDev *ch = entry.second.get();
            if (ch != nullptr && ch->devroomid == "-1")
                place(*ch, ch->nodeId);
        }
        return;
    }

    auto one = device.channelDevs.find("1");
    if (one == device.channelDevs.end() || !one->second)
        return;
    SRChannelDev &ch = *one->second;
    LOGD("%sdevroomid:%s\n", row->roomLogLabel, ch.devroomid.c_str());
    if (ch.devroomid != "-1")
        return;
    std::string nodeToSend = ch.nodeId;
    if (row->node == PlacementNode::GatewayIdOfNode) {
        auto gw = NodeId2gwId.find(ch.nodeId);
        if (gw == NodeId2gwId.end()) {
            LOGW("centralACnodeId:%s not in gwId2NodeId.\n", ch.nodeId.c_str());
            nodeToSend.clear();
        } else {
            nodeToSend = gw->second;
        }
    }
    place(ch, nodeToSend);
}

void sr_handleDeviceInfo::addCCuDevicesToRoom(HwSubDevMap::iterator it)
{
    addCCuDevicesToRoom(it, std::map<std::string, std::string>());
}
