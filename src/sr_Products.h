// One definition per supported product: everything the gateway knows about
// it, in one record. The catalogue, the channel builder, room placement, the
// status translation, the state report and the adapters' inventory and
// removal all read what they need from here; none of them keeps a table of
// models of its own. See "Adding a product" in the README.
#ifndef SR_PRODUCTS_H
#define SR_PRODUCTS_H

#include "sr_DeviceTables.h"
#include "sr_StatusTables.h"

#include <string>
#include <vector>

namespace sr_products {

// The few products that inventory and removal treat by rules of their own.
enum class Kind {
    ZigbeeDevice,
    CentralAcGateway,    // its indoor units are listed and removed with it
    CentralAcIndoorUnit, // a unit behind such a gateway; not a Zigbee device
};

// Written in sr_Products.cpp one named field a line; what a record leaves
// out keeps the value given here.
struct Definition {
    const char *productId = nullptr;   // hub product id; nullptr: never announced by the hub, never joins
    const char *modelId = nullptr;     // cloud model id
    const char *devType = nullptr;     // cloud device type
    const char *operateType = nullptr; // operate type of its channels; a joining device must announce it
    Kind kind = Kind::ZigbeeDevice;
    const sr_tables::ChannelFamily *channel = nullptr; // builds its channel records
    int gangs = 1;                     // cloud devices per hub device: 1, or one per gang ("<sn>01", "<sn>02", ...)
    sr_tables::PlacementRow placement = {};     // how its channels are put into the gateway's room
    const sr_status::Translation *status = nullptr; // its state reports; nullptr: not translated by rows
    sr_tables::ReportItems report = nullptr;    // its items in the cloud's state report

    bool joins() const { return productId != nullptr; }
    sr_tables::RecordClass record() const { return channel->record; }
};

sr_tables::Table<Definition> definitions();

// nullptr when no definition has the id; ids are compared exactly.
const Definition *byProductId(const std::string &productId);
const Definition *byModel(const std::string &modelId);

// The definitions of the two air-conditioning kinds (one each).
const Definition &centralAcGateway();
const Definition &centralAcIndoorUnit();
inline bool isCentralAcGateway(const std::string &modelId) { return modelId == centralAcGateway().modelId; }
inline bool isCentralAcIndoorUnit(const std::string &modelId) { return modelId == centralAcIndoorUnit().modelId; }

// The cloud ids of a hub device: one per gang for a multi-gang product (the
// device's sn followed by "01", "02", ...), otherwise the sn alone.
std::vector<std::string> cloudIds(const std::string &modelId, const std::string &sn);
}

#endif
