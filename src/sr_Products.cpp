// The product definitions. Adding a product is adding a record to
// kDefinitions; the channel families, translations and report items it names
// are reusable pieces.
#include "sr_Products.h"

namespace sr_products {

namespace {
using sr_tables::ChannelFamily;
using sr_tables::PlacementNode;
using sr_tables::PlacementScope;
namespace channel = sr_tables::channel;
namespace report = sr_tables::report;

// Builds a definition one named field at a time, so that a record reads on
// its own. Everything is constexpr: the table is constant data, ready before
// any code that reads it runs.
class Product
{
public:
    // Placement by default: every channel the hub reports without a room is
    // named and put into the gateway's room with "SETUP_NODE"; its record
    // keeps "-1", so every later call sends the request again.
    constexpr explicit Product(const char *hubProductId) : d()
    {
        d.productId = hubProductId;
        d.placement.scope = PlacementScope::EveryUnplacedChannel;
        d.placement.node = PlacementNode::ChannelNode;
        d.placement.opcode = "SETUP_NODE";
    }

private:
    // Defined before its callers: clang evaluates a constant initialiser
    // only through member templates already defined at that point.
    template <class T>
    constexpr Product with(T Definition::*field, T value) const
    {
        Product p = *this;
        p.d.*field = value;
        return p;
    }

public:
    constexpr Product cloudModel(const char *modelId) const { return with(&Definition::modelId, modelId); }
    constexpr Product cloudType(const char *devType) const { return with(&Definition::devType, devType); }
    constexpr Product operateType(const char *type) const { return with(&Definition::operateType, type); }
    constexpr Product kind(Kind k) const { return with(&Definition::kind, k); }
    constexpr Product channels(const ChannelFamily &family) const { return with(&Definition::channel, &family); }
    constexpr Product gangs(int n) const { return with(&Definition::gangs, n); }
    constexpr Product translatedBy(const sr_status::Translation &t) const { return with(&Definition::status, &t); }
    constexpr Product reportItems(sr_tables::ReportItems items) const { return with(&Definition::report, items); }

    // The name and icon its channels get when they are put into the room.
    constexpr Product placedAs(const char *name, const char *icon) const
    {
        Product p = *this;
        p.d.placement.name = name;
        p.d.placement.icon = icon;
        return p;
    }
    // The channel number follows the name ("灯控2").
    constexpr Product numbered() const
    {
        Product p = *this;
        p.d.placement.numbered = true;
        return p;
    }
    // Only channel "1" is placed, with this hub opcode sent to this node, and
    // its record takes the room; roomLogLabel heads the debug line of the
    // room it had.
    constexpr Product placedAsChannelOne(const char *opcode, PlacementNode node, const char *roomLogLabel) const
    {
        Product p = *this;
        p.d.placement.scope = PlacementScope::ChannelOne;
        p.d.placement.node = node;
        p.d.placement.opcode = opcode;
        p.d.placement.remembersRoom = true;
        p.d.placement.roomLogLabel = roomLogLabel;
        return p;
    }
    // Heads the debug line of each placement ("<label>nodeID:%s 自动添加到房间roomid:%s ").
    constexpr Product placementLog(const char *label) const
    {
        Product p = *this;
        p.d.placement.logLabel = label;
        return p;
    }

    constexpr operator Definition() const { return d; }

private:
    Definition d;
};

// A product the hub announces by this id; a joining device must give it.
constexpr Product hubProduct(const char *productId) { return Product(productId); }
// A product the hub never announces and that never joins.
constexpr Product notAnnounced() { return Product(nullptr); }

// Products that differ only by their ids (and gangs) share what they are made of.

// A wall switch: each gang a channel, placed as "灯控" and its number.
constexpr Product wallSwitch(const char *productId)
{
    return hubProduct(productId)
        .channels(channel::kSwitch)
        .placedAs("灯控", "l_0")
        .numbered()
        .placementLog("灯控设备")
        .translatedBy(sr_status::kSwitch)
        .reportItems(report::switchItems);
}

// A curtain control panel: each curtain a channel, placed as "窗帘面板" and its number.
constexpr Product curtainPanel(const char *productId)
{
    return hubProduct(productId)
        .channels(channel::kCurtain)
        .placedAs("窗帘面板", "m_0")
        .numbered()
        .placementLog("窗帘面板设备")
        .translatedBy(sr_status::kCurtain)
        .reportItems(report::curtainItems);
}

// A floor-heating controller, water or electric.
constexpr Product floorHeating(const char *productId)
{
    return hubProduct(productId)
        .channels(channel::kFloorHeating)
        .placedAs("地暖设备", "icon_xinf_s")
        .placementLog("地暖设备")
        .translatedBy(sr_status::kFloorHeating)
        .reportItems(report::floorHeatingItems);
}

// The Largo wall switches are the only products whose cloud model id differs
// from their device type.
constexpr Definition kDefinitions[] = {
    // One-gang single-live-wire wall switch, Largo series.
    wallSwitch("3022")
        .cloudModel("APAK02")
        .cloudType("400100")
        .operateType("3"),
    // Two-gang single-live-wire wall switch, Largo series.
    wallSwitch("3023")
        .cloudModel("APAK03")
        .cloudType("400200")
        .operateType("3")
        .gangs(2),
    // Three-gang single-live-wire wall switch, Largo series.
    wallSwitch("3024")
        .cloudModel("APAK04")
        .cloudType("400300")
        .operateType("3")
        .gangs(3),
    // Two-gang single-live-wire modular switch: one cloud device.
    wallSwitch("3069")
        .cloudModel("400201")
        .cloudType("400201")
        .operateType("510"),
    // One-curtain control panel.
    curtainPanel("3026")
        .cloudModel("410100")
        .cloudType("410100")
        .operateType("1006"),
    // Two-curtain control panel.
    curtainPanel("3027")
        .cloudModel("410200")
        .cloudType("410200")
        .operateType("1007"),
    // Scene (shortcut key) panel.
    hubProduct("3025")
        .cloudModel("420100")
        .cloudType("420100")
        .operateType("11503")
        .channels(channel::kScenePanel)
        .placedAs("快捷按键设备", "q_0")
        .placementLog("快捷按键设备")
        .translatedBy(sr_status::kScenePanel)
        .reportItems(report::scenePanelItems),
    // Dimmer light panel.
    hubProduct("3028")
        .cloudModel("430100")
        .cloudType("430100")
        .operateType("507")
        .channels(channel::kDimmer)
        .placedAs("Largo调光面板", "l_0")
        .placementLog("Largo调光面板设备")
        .translatedBy(sr_status::kDimmer)
        .reportItems(report::dimmerItems),
    // Door/window contact.
    hubProduct("3051")
        .cloudModel("440100")
        .cloudType("440100")
        .operateType("3497")
        .channels(channel::kDoorContact)
        .placedAs("门窗传感器", "t_3")
        .placementLog("门窗传感器设备")
        .translatedBy(sr_status::kSensor)
        .reportItems(report::doorContactItems),
    // Body motion sensor.
    hubProduct("3049")
        .cloudModel("440200")
        .cloudType("440200")
        .operateType("3007")
        .channels(channel::kAlarmSensor)
        .placedAs("人体传感器", "t_2")
        .placementLog("人体传感器设备")
        .translatedBy(sr_status::kSensor)
        .reportItems(report::alarmSensorItems),
    // Sound-and-light alarm.
    hubProduct("3057")
        .cloudModel("440300")
        .cloudType("440300")
        .operateType("11002")
        .channels(channel::kSoundLightAlarm)
        .placedAs("声光报警器", "icon_edit_alarm_bangde")
        .placementLog("声光报警器 设备")
        .translatedBy(sr_status::kSoundLightAlarm)
        .reportItems(report::soundLightAlarmItems),
    // SOS button.
    hubProduct("3054")
        .cloudModel("440400")
        .cloudType("440400")
        .operateType("3504")
        .channels(channel::kSosButton)
        .placedAs("SOS按钮", "SOS")
        .placementLog("SOS按钮设备")
        .translatedBy(sr_status::kSosButton)
        .reportItems(report::alarmSensorItems),
    // Water-leak detector.
    hubProduct("3055")
        .cloudModel("440500")
        .cloudType("440500")
        .operateType("3004")
        .channels(channel::kAlarmSensor)
        .placedAs("水浸探测器", "t_16")
        .placementLog("水浸探测器设备")
        .translatedBy(sr_status::kSensor)
        .reportItems(report::alarmSensorItems),
    // Fan-coil control panel.
    hubProduct("3031")
        .cloudModel("450100")
        .cloudType("450100")
        .operateType("15002")
        .channels(channel::kConditionerPanel)
        .placedAs("Largo风机盘管面板", "ac")
        .placementLog("Largo风机盘管面板设备")
        .translatedBy(sr_status::kFanCoil)
        .reportItems(report::conditionerPanelItems),
    // Central air-conditioner wired controller.
    hubProduct("142")
        .cloudModel("450101")
        .cloudType("450101")
        .operateType("15003")
        .channels(channel::kConditionerPanel)
        .placedAs("大金中央空调线控器", "ac")
        .placementLog("Largo中央空调线控器")
        .translatedBy(sr_status::kFanCoil)
        .reportItems(report::conditionerPanelItems),
    // Fresh-air ventilation control panel, Largo series.
    hubProduct("3032")
        .cloudModel("450200")
        .cloudType("450200")
        .operateType("14002")
        .channels(channel::kFreshAir)
        .placedAs("新风控制面板", "icon_xinf_s")
        .placementLog("新风控制面板设备")
        .translatedBy(sr_status::kFreshAir)
        .reportItems(report::freshAirItems),
    // Water floor-heating controller.
    floorHeating("3029")
        .cloudModel("450300")
        .cloudType("450300")
        .operateType("12504"),
    // Electric floor-heating controller.
    floorHeating("3030")
        .cloudModel("450301")
        .cloudType("450301")
        .operateType("12503"),
    // Central air-conditioning gateway. It reports through a translation of
    // its own (sr_CentralAcStatus.cpp), not through rows; its placement is
    // addressed to the gateway id the hub gave for its node.
    hubProduct("3062")
        .cloudModel("450400")
        .cloudType("450400")
        .operateType("12001")
        .kind(Kind::CentralAcGateway)
        .channels(channel::kCentralAcgw)
        .placedAs("中央空调网关", "ac")
        .placedAsChannelOne("SET_CENTRAL_AC_GW", PlacementNode::GatewayIdOfNode, "中央空调网关设备 ")
        .placementLog("中央空调网关设备")
        .reportItems(report::centralAcgwItems),
    // Central air-conditioning indoor unit. It sits behind a gateway: the hub
    // never announces it as a product and it never joins; the inventory
    // builds its channel with this operate type of its own. Like the gateway
    // it reports outside the rows.
    notAnnounced()
        .cloudModel("450401")
        .cloudType("450401")
        .operateType("-13")
        .kind(Kind::CentralAcIndoorUnit)
        .channels(channel::kCentralAcindoor)
        .placedAs("中央空调内机", "ac")
        .placedAsChannelOne("SET_CENTRAL_AC_INDOOR_UNIT", PlacementNode::ChannelNode, "空调内机")
        .placementLog("中央空调内机设备")
        .reportItems(report::centralAcindoorItems),
};

constexpr int countOf(Kind kind)
{
    int n = 0;
    for (const Definition &def : kDefinitions)
        n += def.kind == kind ? 1 : 0;
    return n;
}
static_assert(countOf(Kind::CentralAcGateway) == 1, "exactly one air-conditioning gateway");
static_assert(countOf(Kind::CentralAcIndoorUnit) == 1, "exactly one air-conditioning indoor unit");

constexpr const Definition &theOne(Kind kind)
{
    std::size_t i = 0;
    while (kDefinitions[i].kind != kind)
        ++i;
    return kDefinitions[i];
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
    return theOne(Kind::CentralAcGateway);
}

const Definition &centralAcIndoorUnit()
{
    return theOne(Kind::CentralAcIndoorUnit);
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
