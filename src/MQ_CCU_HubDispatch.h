// The hub message dispatch of both programs: a table from opcode to the one
// handler of that opcode, and the handlers whose bodies the two adapters
// share. Each adapter builds its own table (the opcodes it serves differ);
// what happens around a handler (the debug line, the model lock, the catch)
// stays in its onRecvMsg.
#ifndef MQ_CCU_HUBDISPATCH_H
#define MQ_CCU_HUBDISPATCH_H

#include "LSC_Logger.h"
#include "sr_handleDeviceInfo.h"

#include <json/json.h>

#include <set>
#include <string>
#include <unordered_map>

namespace hub_dispatch {

// One message from the hub, as the hub client handed it over. `arg` is the
// dispatcher's own value: a handler may move it on (the long device lists
// are read once), so it is passed on, not copied.
struct Message {
    const std::string &nodeId;
    const std::string &opcode;
    Json::Value &arg;
    const std::string &status;
    // The argument's compact text when the debug line rendered it, else null.
    const std::string *argText;
};

template <class Adapter>
using Handler = void (*)(Adapter &, Message &);

template <class Adapter>
class Table
{
public:
    // Rows are added in order of precedence: an opcode that is given again
    // keeps its first handler, as the first matching branch would.
    Table &add(const std::string &opcode, Handler<Adapter> handler)
    {
        m_rows.emplace(opcode, handler);
        return *this;
    }
    Table &add(const std::set<std::string> &opcodes, Handler<Adapter> handler)
    {
        for (const std::string &opcode : opcodes)
            add(opcode, handler);
        return *this;
    }
    // The handler of the opcode (compared exactly), or null: the opcode is
    // ignored.
    Handler<Adapter> find(const std::string &opcode) const
    {
        auto row = m_rows.find(opcode);
        return row == m_rows.end() ? nullptr : row->second;
    }

private:
    std::unordered_map<std::string, Handler<Adapter>> m_rows;
};

// ---- Rows with the same body in both programs ---------------------------

// "ZIGBEE_DEV_HW_INFO_PUSH": one device's online state.
template <class Adapter>
void onDeviceOnlinePush(Adapter &a, Message &m)
{
    a.handleDevOnlinePush(m.arg);
}

// A report of device state, handed unchanged to the status translation.
template <class Adapter>
void onDeviceState(Adapter &a, Message &m)
{
    sr_handleDeviceInfo::GetInstance()->handleDeviceStatusChanged(a, a.hwSubDevs, a.nodeId2channelMap, m.nodeId,
                                                                  m.opcode, m.arg, a.pushTopic, a.gw_id, m.argText);
}

// "ADD_ROOM": the hub's answer to the fixed room's creation.
template <class Adapter>
void onAddRoom(Adapter &a, Message &m)
{
    a.saveCCuroom(m.arg);
}

// "DEL_DEV": a removal on the hub.
template <class Adapter>
void onDeleteDevice(Adapter &a, Message &m)
{
    a.loadDelete(m.arg);
}

// "OPEN_NET_CHANNEL" and "CLOSE_NET_CHANNEL": the network-open flag follows
// the hub's successful replies only.
template <class Adapter>
void onOpenNetChannel(Adapter &a, Message &m)
{
    if (m.status != "success")
        return;
    a.SRdiscover = true;
    LOGD("OPEN_NET_CHANNEL  discoveryEnable:%d,SRdiscover:%d\n", a.discoveryEnable ? 1 : 0, a.SRdiscover ? 1 : 0);
}

template <class Adapter>
void onCloseNetChannel(Adapter &a, Message &m)
{
    if (m.status == "success")
        a.SRdiscover = false;
}

} // namespace hub_dispatch

#endif
