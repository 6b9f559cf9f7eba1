// The hub dispatch table: an opcode finds the handler of its first row, and
// only an opcode spelt exactly so.
#include "MQ_CCU_HubDispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Builds small tables from handlers that record their calls, and checks which row answers an
// opcode. dispatch() looks the opcode up and runs the handler it finds, which appends its own name
// and the opcode to one shared recorder. That recorder outlives a single test, so it is cleared
// before use.
struct Recorder {
    std::vector<std::string> calls;
};
using Message = hub_dispatch::Message;
using Table = hub_dispatch::Table;

Recorder r;
void first(Message &m) { r.calls.push_back("first " + m.opcode); }
void second(Message &m) { r.calls.push_back("second " + m.opcode); }
void state(Message &m) { r.calls.push_back("state " + m.opcode); }

void dispatch(const Table &t, const std::string &opcode)
{
    const std::string node = "1", status = "success";
    Json::Value arg;
    Message m{node, opcode, arg, status, nullptr};
    // A null result records nothing, so an unmatched opcode shows as a missing entry.
    if (const hub_dispatch::Handler *h = t.find(opcode))
        (*h)(m);
}

TEST(HubDispatchTable, AnOpcodeKeepsTheHandlerOfItsFirstRow)
{
    // SYNC_INFO and SWITCH each stand in two rows: SYNC_INFO must reach first, not state, and
    // SWITCH state, not second.
    const Table t = Table()
                        .add("SYNC_INFO", first)
                        .add(std::set<std::string>{"SWITCH", "SYNC_INFO", "SENSOR_BOOL"}, state)
                        .add("SWITCH", second)
                        .add("ADD_ROOM", second);
    r.calls.clear();
    for (const char *op : {"SYNC_INFO", "SWITCH", "SENSOR_BOOL", "ADD_ROOM"})
        dispatch(t, op);
    EXPECT_EQ((std::vector<std::string>{"first SYNC_INFO", "state SWITCH", "state SENSOR_BOOL", "second ADD_ROOM"}),
              r.calls);
}

TEST(HubDispatchTable, OpcodesAreComparedExactly)
{
    const Table t = Table().add("SWITCH", first);
    for (const char *op : {"switch", "SWITCH ", " SWITCH", "SWITCH_STATUS", "SWITC", ""})
        EXPECT_EQ(nullptr, t.find(op)) << "[" << op << "]";
    // Shows that the nulls above come from the spelling, not from an empty table.
    EXPECT_NE(nullptr, t.find("SWITCH"));
}

}
