// The inventory's entry for the hub dispatch: the synchronisation reply
// handled on the dispatched argument itself, with its text as the dispatch
// already rendered it for the log.
#ifndef MQ_CCU_ADAPTERINVENTORY_H
#define MQ_CCU_ADAPTERINVENTORY_H

#include <json/json.h>

#include <string>

class MQ_CCU_Adapter;

namespace adapter_inventory {

// MQ_CCU_Adapter::handleSyncInfo without copying the argument (read as the
// handler reads its own copy, so an unreadable one fails alike). argText is the
// argument's compact text when the caller has it, else null (it is rendered
// here, and only when the debug line is written).
void handleSyncInfo(MQ_CCU_Adapter &a, Json::Value &arg, const std::string &opcode,
                    const std::string *argText);

// Whether debug lines are written now: a whole argument is rendered for one
// only then.
bool debugLinesOn();
}

#endif
