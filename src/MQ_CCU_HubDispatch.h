// The hub message dispatch: a table from opcode to the one handler of that
// opcode. The adapter core adds the rows both programs share and each
// program its own; what happens around a handler (the debug line, the model
// lock, the catch) stays in the core's onRecvMsg.
#ifndef MQ_CCU_HUBDISPATCH_H
#define MQ_CCU_HUBDISPATCH_H

#include <json/json.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>

namespace hub_dispatch {

// One message from the hub, as the hub client handed it over. `arg` is the
// dispatcher's own value: a handler may move it on (the long device lists
// are read once).
struct Message {
    const std::string &nodeId;
    const std::string &opcode;
    Json::Value &arg;
    const std::string &status;
    // The argument's compact text when the debug line rendered it, else null.
    const std::string *argText;
};

typedef std::function<void(Message &)> Handler;

class Table
{
public:
    // Rows are added in order of precedence: an opcode that is given again
    // keeps its first handler, as the first matching branch would.
    Table &add(const std::string &opcode, Handler handler)
    {
        m_rows.emplace(opcode, std::move(handler));
        return *this;
    }
    Table &add(const std::set<std::string> &opcodes, const Handler &handler)
    {
        for (const std::string &opcode : opcodes)
            add(opcode, handler);
        return *this;
    }
    // The handler of the opcode (compared exactly), or null: the opcode is
    // ignored.
    const Handler *find(const std::string &opcode) const
    {
        auto row = m_rows.find(opcode);
        return row == m_rows.end() ? nullptr : &row->second;
    }

private:
    std::unordered_map<std::string, Handler> m_rows;
};

} // namespace hub_dispatch

#endif
