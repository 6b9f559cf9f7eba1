// The device knowledge of the translation as tables of data: the product
// catalogue, the channel families by operate type, the room placement rows
// and the state report rows. The operations of sr_handleDeviceInfo read these
// tables; tests walk them to check that they agree with each other.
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

// The channel record class a family builds.
enum class Family {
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

// True when the record is of the class that the family builds.
bool isOfFamily(const Dev::SRChannelDev &record, Family family);

// ---- Product catalogue ------------------------------------------------
struct ProductRow {
    const char *productId;       // hub product id; nullptr: never announced by the hub
    const char *modelId;         // cloud model id (one of the *_PID constants)
    const char *devType;         // cloud device type
    const char *joinOperateType; // operate type the product joins with; nullptr: never joins
    Family family;               // channel record of the product
};

Table<ProductRow> productTable();
const ProductRow *findProductById(const std::string &productId);

// ---- Channel families by operate type ----------------------------------
// Builds the record of one family with its state taken from the hub's status
// object; throws (Json::LogicError, std::out_of_range) on a malformed status.
typedef Dev::ChannelPtr (*ChannelBuilder)(const Json::Value &status);

struct ChannelFamilyRow {
    const char *operateType;
    Family family;
    ChannelBuilder build;
};

Table<ChannelFamilyRow> channelFamilyTable();
const ChannelFamilyRow *findChannelFamily(const std::string &operateType);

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
    const char *models[4];      // cloud model ids, unused slots nullptr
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

Table<PlacementRow> placementTable();
const PlacementRow *findPlacement(const std::string &modelId);

// ---- Device state report --------------------------------------------------
struct ReportContext {
    const Dev::HwSubDev &device;
    const std::map<std::string, std::list<std::string>> &controllerModel;
};
// Adds the state items of one channel record to the device's "field".
typedef void (*ReportItems)(Json::Value &field, const Dev::SRChannelDev &record, const ReportContext &ctx);

struct ReportRow {
    const char *models[4];
    Family family;              // records of another class add nothing
    ReportItems addItems;
};

Table<ReportRow> reportTable();
const ReportRow *findReport(const std::string &modelId);

// The channel text read as an integer and written back as decimal ("01" -> "1").
std::string channelNumber(const std::string &channel);

template <class Row>
bool rowHasModel(const Row &row, const std::string &modelId)
{
    for (const char *m : row.models)
        if (m != nullptr && modelId == m)
            return true;
    return false;
}
}

#endif
