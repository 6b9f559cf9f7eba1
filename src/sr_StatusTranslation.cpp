// Hub state reports to cloud state-change messages: finds the device and
// channel of a report and runs the rows of its product's translation
// (sr_StatusTables.cpp).
#include "sr_handleDeviceInfo.h"

#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_Util.h"
#include "sr_Products.h"
#include "sr_StateChange.h"
#include "sr_StatusTables.h"

#include <algorithm>
#include <exception>

namespace {

using sr_status::Translation;
using sr_status::Object;
using sr_status::Push;
using sr_status::Row;
using sr_status::Value;

// One report's messages: the envelope and the shared state object live for
// the whole report.
struct Report {
    sr_StateChange message;
    Json::Value shared{Json::objectValue};

    void push(const Row &row, const sr_status::Record &rec)
    {
        Json::Value fresh(Json::objectValue);
        Json::Value &state = row.object == Object::Shared ? shared : fresh;
        for (const sr_status::Item &item : row.items)
            if (item.key)
                state[item.key] = item.text(rec);
        if (row.ep != sr_status::kChannelEp)
            message.setEndpoint(row.ep);
        message.push(state);
    }
};

// Runs one row: derive, compare (changed rows), store, push.
void runRow(const Row &row, const Json::Value &arg, sr_status::Record &rec, Report &report)
{
    if (row.push == Push::Never)
        return;
    if (row.field) {
        Value now = row.derive ? row.derive(arg) : Value();
        const Value before = row.field->get(rec);
        if (now.isNull())
            now = before;
        if (row.push == Push::Changed) {
            if (now == before)
                return;
            if (row.judge)
                row.judge(before, now);
        }
        row.field->set(rec, now);
    }
    report.push(row, rec);
}

void runTranslation(const Translation &rows, const std::string &opcode, const Json::Value &arg,
                    sr_status::Record &rec, Report &report)
{
    const bool handled = std::any_of(rows.begin(), rows.end(),
                                     [&](const Row &r) { return opcode == r.opcode; });
    if (!handled) {
        if (rows.reportsUnhandled)
            LOGW("opcode:%s not handle handleDeviceStatusChanged.\n", opcode.c_str());
        return;
    }
    // A member that cannot be read ends the report; what earlier rows sent and
    // stored stays.
    try {
        for (const Row &row : rows)
            if (opcode == row.opcode)
                runRow(row, arg, rec, report);
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
    }
}
}

void sr_handleDeviceInfo::handleDeviceStatusChanged(Sink &sink, HwSubDevMap &hwSubDevs,
                                                    const std::map<std::string, std::string> &nodeId2channelMap,
                                                    const std::string &nodeId, const std::string &opcode,
                                                    const Json::Value &arg, const std::string &pushTopic,
                                                    const std::string &gw_id, const std::string *argText)
{
    // The dispatch has usually rendered the argument for its own line already.
    LOGI("handleDeviceStatusChanged ， nodeId:%s opcode:%s \n      arg:%s.\n", nodeId.c_str(), opcode.c_str(),
         argText ? argText->c_str() : EH_ToolKit::JsonToString(arg).c_str());

    auto node = nodeId2channelMap.find(nodeId);
    if (node == nodeId2channelMap.end()) {
        LOGW("nodeid:%s not in nodeId2channelMap.\n", nodeId.c_str());
        return;
    }
    // "<mac as the hub writes it>_<channel>"
    const std::string &where = node->second;
    const std::string::size_type cut = where.find('_');
    const std::string sn = MacToSn(where.substr(0, cut));
    const std::string channel = cut == std::string::npos ? std::string() : where.substr(cut + 1);

    auto dev = hwSubDevs.find(sn);
    if (dev == hwSubDevs.end() || !dev->second) {
        LOGW("dev:%s not in hwSubDevs.\n", sn.c_str());
        return;
    }
    HwSubDev &device = *dev->second;

    Report report{sr_StateChange(sink, gw_id, device, EH_ToolKit::StringToInt(channel), pushTopic)};
    LOGD("设备信息 dev_model_id:%s sn:%s channel:%s \n", device.dev_model_id.c_str(), device.sn.c_str(),
         channel.c_str());

    auto ch = device.channelDevs.find(channel);
    if (ch == device.channelDevs.end() || !ch->second)
        return;
    SRChannelDev &record = *ch->second;

    const sr_products::Definition *def = sr_products::byModel(device.dev_model_id);
    const Translation *rows = def != nullptr ? def->status : nullptr;
    if (!rows) {
        LOGW("dev_model_id:%s not handle handleDeviceStatusChanged.\n", device.dev_model_id.c_str());
        return;
    }
    // The rows are written for one record class; a record of another class
    // (a catalogue that disagrees with the channel builder) is left alone.
    if (!sr_tables::holds(record, rows->record)) {
        LOGW("dev:%s channel:%s has no %s record.\n", device.sn.c_str(), channel.c_str(), rows->name);
        return;
    }
    runTranslation(*rows, opcode, arg, record, report);
}
