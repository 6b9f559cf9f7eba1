// Automatic placement of newly learned devices into the gateway's own room.
#include "sr_Products.h"

#include "LSC_Logger.h"
#include "SR_HwDevManager.h"

void sr_handleDeviceInfo::addCCuDevicesToRoom(Sink &sink, HwSubDevMap::iterator it,
                                              std::map<std::string, std::string> NodeId2gwId)
{
    using namespace sr_tables;
    LOGD(" addCCuDevicesToRoom 开始，自动添加到房间\n");
    const std::string roomid = SR_HwDevManager::GetInstance()->GetRoomId();

    if (!it->second)
        return;
    HwSubDev &device = *it->second;
    const sr_products::Definition *def = sr_products::byModel(device.dev_model_id);
    const PlacementRow *row = def != nullptr ? &def->placement : nullptr;
    if (row == nullptr) {
        LOGW("dev_model_id:%s not .\n", device.dev_model_id.c_str());
        return;
    }

    auto place = [&](SRChannelDev &ch, const std::string &nodeToSend) {
        std::string name = row->name;
        if (row->numbered)
            name += channelNumber(ch.channel);
        sink.SendSETUPToCcu(name, row->icon, nodeToSend, roomid, row->opcode);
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

void sr_handleDeviceInfo::addCCuDevicesToRoom(Sink &sink, HwSubDevMap::iterator it)
{
    addCCuDevicesToRoom(sink, it, std::map<std::string, std::string>());
}
