// The pieces that product definitions (sr_Products.h) are made of: record
// classes, channel families (the builders of channel records, by operate
// type), placement rows and state report items. Each engine reads the piece a
// product's definition names; the pieces themselves name no product.
#ifndef SR_DEVICETABLES_H
#define SR_DEVICETABLES_H

#include "sr_handleDeviceInfo.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>

namespace sr_tables {

typedef sr_handleDeviceInfo Dev;

// A read-only view of a const array.
template <class Row>
struct Table {
    const Row *first;
    std::size_t count;
    const Row *begin() const { return first; }
    const Row *end() const { return first + count; }
    std::size_t size() const { return count; }
};

template <class Row, std::size_t N>
Table<Row> tableOf(const Row (&rows)[N])
{
    return Table<Row>{rows, N};
}

// The class of a channel record.
enum class RecordClass {
    Switch,
    Curtain,
    ScenePanel,
    Sensor,
    DimmerLightPanel,
    WaterElectricHeating,
    LargoFreshAir,
    ConditionerPanel,
    CentralAcgw,
    CentralAcindoor,
};

// True when the record is of the class. Every reader that casts a channel
// record to its class asks this first.
bool holds(const Dev::SRChannelDev &record, RecordClass cls);

// ---- Channel families ---------------------------------------------------
// Builds the record of one family with its state taken from the hub's status
// object; throws (Json::LogicError, std::out_of_range) on a malformed status.
typedef Dev::ChannelPtr (*ChannelBuilder)(const Json::Value &status);

// The operate types whose channels one builder reads. Some operate types
// ("1", "1001", "11502") belong to no catalogue product: their channels are
// built only for devices the hub already lists.
struct ChannelFamily {
    const char *operateTypes[3];   // unused slots nullptr
    RecordClass record;
    ChannelBuilder build;
};

namespace channel {
extern const ChannelFamily kSwitch;
extern const ChannelFamily kCurtain;
extern const ChannelFamily kScenePanel;
extern const ChannelFamily kAlarmSensor;      // water-leak detector and body motion sensor
extern const ChannelFamily kSoundLightAlarm;
extern const ChannelFamily kSosButton;
extern const ChannelFamily kDoorContact;
extern const ChannelFamily kDimmer;
extern const ChannelFamily kFloorHeating;
extern const ChannelFamily kFreshAir;
extern const ChannelFamily kConditionerPanel; // fan-coil panel and air-conditioner wired controller
extern const ChannelFamily kCentralAcgw;
extern const ChannelFamily kCentralAcindoor;
}

// Every channel family, products' and others'.
Table<const ChannelFamily *> channelFamilyTable();
const ChannelFamily *findChannelFamily(const std::string &operateType);

// ---- Room placement -----------------------------------------------------
enum class PlacementScope {
    EveryUnplacedChannel,   // every channel whose room is "-1"
    ChannelOne,             // channel "1" only, if its room is "-1"
};
enum class PlacementNode {
    ChannelNode,            // the channel's nodeId
    GatewayIdOfNode,        // the gateway id held for the channel's nodeId
};

struct PlacementRow {
    const char *name;           // name sent
    bool numbered;              // the channel number follows the name
    const char *icon;
    PlacementScope scope;
    PlacementNode node;
    const char *opcode;
    bool remembersRoom;         // the channel's devroomid takes the room id
    const char *logLabel;       // "<label>nodeID:%s 自动添加到房间roomid:%s "
    const char *roomLogLabel;   // "<label>devroomid:%s" before a channel-one placement; nullptr otherwise
};

// ---- Device state report --------------------------------------------------
struct ReportContext {
    const Dev::HwSubDev &device;
    const std::map<std::string, std::list<std::string>> &controllerModel;
};
// Adds the state items of one channel record to the device's "field". The
// record is of the class of the product's channel family.
typedef void (*ReportItems)(Json::Value &field, const Dev::SRChannelDev &record, const ReportContext &ctx);

namespace report {
void switchItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void curtainItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void scenePanelItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void doorContactItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void alarmSensorItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void soundLightAlarmItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void dimmerItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void floorHeatingItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void freshAirItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void conditionerPanelItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void centralAcgwItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
void centralAcindoorItems(Json::Value &field, const Dev::SRChannelDev &r, const ReportContext &ctx);
}

// The channel text read as an integer and written back as decimal ("01" -> "1").
std::string channelNumber(const std::string &channel);
}

#endif
