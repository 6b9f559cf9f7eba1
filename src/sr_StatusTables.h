// The hub-to-cloud status translation as data: one table of rows per kind of
// product, read by the engine in sr_StatusTranslation.cpp. A product's
// definition (sr_Products.h) names the translation its reports go through.
//
// A row says, for one opcode: how the value is derived from the report, which
// record field holds it, whether it is pushed only when it changed or always,
// the state item(s) it sends, the endpoint and whether the state object is the
// report's shared one or a fresh one. Several rows of one opcode run top to
// bottom, each deciding and pushing by itself.
#ifndef SR_STATUSTABLES_H
#define SR_STATUSTABLES_H

#include "sr_DeviceTables.h"

#include <json/json.h>

#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>

namespace sr_status {

typedef sr_handleDeviceInfo::SRChannelDev Record;

// A value derived from a report or held in a record: a text, a flag or an
// integer, or an array of two of them for rows that move two fields together
// (so "changed" means "either differs" without a special case).
typedef Json::Value Value;

// Derives a row's value from the report's argument. A null result means the
// report carried nothing usable and the record keeps what it holds. Throws
// (Json::LogicError, std::out_of_range, ...) when the argument cannot be read;
// that abandons the rest of the report.
typedef Value (*Derive)(const Json::Value &arg);

// A record field (or pair of fields) seen as a Value.
struct Field {
    const char *name;
    Value (*get)(const Record &);
    void (*set)(Record &, const Value &);
};

// One state item: its cloud key and how its text is read from the record
// once the row has stored its value.
struct Item {
    const char *key;
    std::string (*text)(const Record &);
};

enum class Push {
    Changed, // compare with the record; equal: nothing stored, nothing sent
    Always,  // store and send on every report
    Never,   // a known opcode that produces nothing for these products
};

enum class Object {
    Shared, // added to the report's shared object, which is sent whole
    Fresh,  // a new object holding only this row's items
};

// Debug line written before a changed value is stored (old value first).
typedef void (*Judge)(const Value &before, const Value &after);

// "dev_ep_id" stays the channel number.
const int kChannelEp = 0;

struct Row {
    const char *opcode;
    Derive derive;      // nullptr: the argument is not read
    const Field *field; // nullptr: nothing is stored
    Push push;
    Item items[2];      // second key nullptr when the row sends one item
    int ep;
    Object object;
    Judge judge;
};

// The rows of one kind of product.
struct Translation {
    const char *name;
    sr_tables::RecordClass record;       // the record class the rows are written for
    const Row *rows;
    std::size_t count;
    bool reportsUnhandled;               // log opcodes that have no row
    const Row *begin() const { return rows; }
    const Row *end() const { return rows + count; }
};

extern const Translation kSwitch;
extern const Translation kCurtain;
extern const Translation kScenePanel;
extern const Translation kSensor;        // door contact, body motion sensor, water-leak detector
extern const Translation kSosButton;
extern const Translation kSoundLightAlarm;
extern const Translation kDimmer;
extern const Translation kFloorHeating;
extern const Translation kFreshAir;
extern const Translation kFanCoil;       // fan-coil panel and air-conditioner wired controller

// Every translation, for tests that walk the rows.
const Translation *const *allTranslations(std::size_t &count);

// The opcodes that rows of these translations are written for, each once:
// what a hub dispatch hands to the status translation.
std::set<std::string> rowOpcodes(std::initializer_list<const Translation *> translations);
// The same for every translation.
std::set<std::string> rowOpcodes();
}

#endif
