// The product definitions. Adding a product is adding a row to kDefinitions
// (and its placement row here, when no existing one fits); the channel
// families, translations and report items it names are reusable pieces.
#include "sr_Products.h"

namespace sr_products {

namespace {
using sr_tables::PlacementRow;
namespace channel = sr_tables::channel;
namespace report = sr_tables::report;

const sr_tables::PlacementScope kEvery = sr_tables::PlacementScope::EveryUnplacedChannel;
const sr_tables::PlacementScope kOne = sr_tables::PlacementScope::ChannelOne;
const sr_tables::PlacementNode kNode = sr_tables::PlacementNode::ChannelNode;
const sr_tables::PlacementNode kGwId = sr_tables::PlacementNode::GatewayIdOfNode;

// ---- Placement rows ------------------------------------------------------
// Only the two air-conditioning rows record the room in the channel record;
// Zigbee channels keep "-1", so every later call sends their requests again.
//                              name            numbered icon  scope  node   opcode   remembers log label
const PlacementRow kLight = {"灯控", true, "l_0", kEvery, kNode, "SETUP_NODE", false, "灯控设备", nullptr};
const PlacementRow kCurtainPanel = {"窗帘面板", true, "m_0", kEvery, kNode, "SETUP_NODE", false, "窗帘面板设备",
                                    nullptr};
const PlacementRow kShortcutKeys = {"快捷按键设备", false, "q_0", kEvery, kNode, "SETUP_NODE", false,
                                    "快捷按键设备", nullptr};
const PlacementRow kWaterLeak = {"水浸探测器", false, "t_16", kEvery, kNode, "SETUP_NODE", false, "水浸探测器设备",
                                 nullptr};
const PlacementRow kBodyMotion = {"人体传感器", false, "t_2", kEvery, kNode, "SETUP_NODE", false, "人体传感器设备",
                                  nullptr};
const PlacementRow kDoorWindow = {"门窗传感器", false, "t_3", kEvery, kNode, "SETUP_NODE", false, "门窗传感器设备",
                                  nullptr};
const PlacementRow kSos = {"SOS按钮", false, "SOS", kEvery, kNode, "SETUP_NODE", false, "SOS按钮设备", nullptr};
const PlacementRow kSoundLight = {"声光报警器", false, "icon_edit_alarm_bangde", kEvery, kNode, "SETUP_NODE", false,
                                  "声光报警器 设备", nullptr};
const PlacementRow kDimmer = {"Largo调光面板", false, "l_0", kEvery, kNode, "SETUP_NODE", false, "Largo调光面板设备",
                              nullptr};
const PlacementRow kFloorHeating = {"地暖设备", false, "icon_xinf_s", kEvery, kNode, "SETUP_NODE", false, "地暖设备",
                                    nullptr};
const PlacementRow kFreshAir = {"新风控制面板", false, "icon_xinf_s", kEvery, kNode, "SETUP_NODE", false,
                                "新风控制面板设备", nullptr};
const PlacementRow kFanCoil = {"Largo风机盘管面板", false, "ac", kEvery, kNode, "SETUP_NODE", false,
                               "Largo风机盘管面板设备", nullptr};
const PlacementRow kWiredController = {"大金中央空调线控器", false, "ac", kEvery, kNode, "SETUP_NODE", false,
                                       "Largo中央空调线控器", nullptr};
const PlacementRow kIndoorUnit = {"中央空调内机", false, "ac", kOne, kNode, "SET_CENTRAL_AC_INDOOR_UNIT", true,
                                  "中央空调内机设备", "空调内机"};
const PlacementRow kAcGateway = {"中央空调网关", false, "ac", kOne, kGwId, "SET_CENTRAL_AC_GW", true,
                                 "中央空调网关设备", "中央空调网关设备 "};

// ---- Definitions -----------------------------------------------------------
// The Largo wall switches are the only products whose cloud model id differs
// from their device type. The two-gang modular switch is one cloud device.
const Definition kDefinitions[] = {
    // product model / device type            operate  channel family   gangs placement  status translation  report items
    {"3022", ZeroFire1ChanLargoSwitch_PID, "400100", "3", &channel::kSwitch, 1, &kLight, &sr_status::kSwitch,
     report::switchItems},
    {"3023", ZeroFire2ChanLargoSwitch_PID, "400200", "3", &channel::kSwitch, 2, &kLight, &sr_status::kSwitch,
     report::switchItems},
    {"3024", ZeroFire3ChanLargoSwitch_PID, "400300", "3", &channel::kSwitch, 3, &kLight, &sr_status::kSwitch,
     report::switchItems},
    {"3069", ZeroFire2ChanModularSwitch_PID, "400201", "510", &channel::kSwitch, 1, &kLight, &sr_status::kSwitch,
     report::switchItems},
    {"3026", Largo1CurtainSwitch_PID, "410100", "1006", &channel::kCurtain, 1, &kCurtainPanel, &sr_status::kCurtain,
     report::curtainItems},
    {"3027", Largo2CurtainSwitch_PID, "410200", "1007", &channel::kCurtain, 1, &kCurtainPanel, &sr_status::kCurtain,
     report::curtainItems},
    {"3025", Largo1ChanScenePanel_PID, "420100", "11503", &channel::kScenePanel, 1, &kShortcutKeys,
     &sr_status::kScenePanel, report::scenePanelItems},
    {"3028", DimmerLightPanel_PID, "430100", "507", &channel::kDimmer, 1, &kDimmer, &sr_status::kDimmer,
     report::dimmerItems},
    {"3051", DoorContact_PID, "440100", "3497", &channel::kDoorContact, 1, &kDoorWindow, &sr_status::kSensor,
     report::doorContactItems},
    {"3049", BodyMotionSensor_PID, "440200", "3007", &channel::kAlarmSensor, 1, &kBodyMotion, &sr_status::kSensor,
     report::alarmSensorItems},
    {"3057", SoundLightAlarm_PID, "440300", "11002", &channel::kSoundLightAlarm, 1, &kSoundLight,
     &sr_status::kSoundLightAlarm, report::soundLightAlarmItems},
    {"3054", SOSButton_PID, "440400", "3504", &channel::kSosButton, 1, &kSos, &sr_status::kSosButton,
     report::alarmSensorItems},
    {"3055", WaterSensor_PID, "440500", "3004", &channel::kAlarmSensor, 1, &kWaterLeak, &sr_status::kSensor,
     report::alarmSensorItems},
    {"3031", FanCoilPanel_PID, "450100", "15002", &channel::kConditionerPanel, 1, &kFanCoil, &sr_status::kFanCoil,
     report::conditionerPanelItems},
    {"142", AirConditioner_PID, "450101", "15003", &channel::kConditionerPanel, 1, &kWiredController,
     &sr_status::kFanCoil, report::conditionerPanelItems},
    {"3032", LargoFreshAir_PID, "450200", "14002", &channel::kFreshAir, 1, &kFreshAir, &sr_status::kFreshAir,
     report::freshAirItems},
    {"3029", WaterHeating_PID, "450300", "12504", &channel::kFloorHeating, 1, &kFloorHeating,
     &sr_status::kFloorHeating, report::floorHeatingItems},
    {"3030", ElectricHeating_PID, "450301", "12503", &channel::kFloorHeating, 1, &kFloorHeating,
     &sr_status::kFloorHeating, report::floorHeatingItems},
    // The air-conditioning products report through their own translation
    // (sr_CentralAcStatus.cpp), not through rows.
    {"3062", DAIKINCentralACgw_PID, "450400", "12001", &channel::kCentralAcgw, 1, &kAcGateway, nullptr,
     report::centralAcgwItems},
    // Indoor units sit behind an air-conditioning gateway: the hub never
    // announces them as products and they never join; the inventory builds
    // their channels with this operate type of its own.
    {nullptr, DAIKINCentralACindoor_PID, "450401", "-13", &channel::kCentralAcindoor, 1, &kIndoorUnit, nullptr,
     report::centralAcindoorItems},
};

const Definition &mustFind(const char *modelId)
{
    // Only for models that kDefinitions holds (the tests check both).
    return *byModel(modelId);
}
}

sr_tables::Table<Definition> definitions()
{
    return sr_tables::tableOf(kDefinitions);
}

const Definition *byProductId(const std::string &productId)
{
    for (const Definition &def : kDefinitions)
        if (def.productId != nullptr && productId == def.productId)
            return &def;
    return nullptr;
}

const Definition *byModel(const std::string &modelId)
{
    for (const Definition &def : kDefinitions)
        if (modelId == def.modelId)
            return &def;
    return nullptr;
}

const Definition &centralAcGateway()
{
    static const Definition &def = mustFind(DAIKINCentralACgw_PID);
    return def;
}

const Definition &centralAcIndoorUnit()
{
    static const Definition &def = mustFind(DAIKINCentralACindoor_PID);
    return def;
}

std::vector<std::string> cloudIds(const std::string &modelId, const std::string &sn)
{
    const Definition *def = byModel(modelId);
    const int gangs = def != nullptr ? def->gangs : 1;
    if (gangs <= 1)
        return {sn};
    std::vector<std::string> ids;
    for (int gang = 1; gang <= gangs; ++gang)
        ids.push_back(sn + (gang < 10 ? "0" : "") + std::to_string(gang));
    return ids;
}
}
