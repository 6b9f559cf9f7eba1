// Cloud messages the adapter could not publish because the cloud link was
// not up (the hub logs in before the broker is reached, or the link is
// down): device registrations and the messages that belong with them (an
// air-conditioning gateway's unit list). They are sent once the link is up
// and subscribed, in the order they were made, once each.
//
// A device has at most one registration here: a later attempt replaces the
// record (its newer channel states) and keeps the first attempt's place, so
// the device is registered before any message that was made after it.
//
// Not locked itself: both editions' adapters use it under their model lock
// only, which also orders it with the link's state.
#ifndef MQ_CCU_CLOUDBACKLOG_H
#define MQ_CCU_CLOUDBACKLOG_H

#include "EH_Metrics.h"
#include "LSC_Logger.h"
#include "sr_Products.h"
#include "sr_handleDeviceInfo.h"

#include <json/json.h>

#include <list>
#include <string>
#include <utility>

class MQ_CCU_CloudBacklog
{
public:
    struct Entry {
        // The device registered, or the gateway whose message this is.
        std::string sn;
        // Topic suffix: the topic base may change before the entry is sent.
        std::string suffix;
        Json::Value payload;
        // Registrations only.
        sr_handleDeviceInfo::HwSubDevPtr record;
    };

    void keepRegistration(sr_handleDeviceInfo::HwSubDevPtr record, const std::string &suffix,
                          const Json::Value &payload)
    {
        const std::string sn = record->sn;
        for (Entry &e : m_entries) {
            if (e.record && e.sn == sn) {
                e.suffix = suffix;
                e.payload = payload;
                e.record = std::move(record);
                kept();
                return;
            }
        }
        m_entries.push_back(Entry{sn, suffix, payload, std::move(record)});
        kept();
    }

    void keepMessage(const std::string &sn, const std::string &suffix, const Json::Value &payload)
    {
        m_entries.push_back(Entry{sn, suffix, payload, nullptr});
        kept();
    }

    // The waiting registration of a device, or null.
    const sr_handleDeviceInfo::HwSubDev *registration(const std::string &sn) const
    {
        for (const Entry &e : m_entries)
            if (e.record && e.sn == sn)
                return e.record.get();
        return nullptr;
    }

    // A registration that went out by another way is not sent again.
    void dropRegistration(const std::string &sn)
    {
        m_entries.remove_if([&](const Entry &e) { return e.record && e.sn == sn; });
        sized();
    }

    // The hub removed a device: its registration and its messages go, and
    // with an air-conditioning gateway those of its indoor units (whose ids
    // begin with the gateway's). Returns how many entries went.
    size_t dropDevice(const std::string &sn)
    {
        size_t before = m_entries.size();
        m_entries.remove_if([&](const Entry &e) {
            if (e.sn == sn)
                return true;
            return e.record && sr_products::isCentralAcIndoorUnit(e.record->dev_model_id) &&
                   e.sn.size() > sn.size() &&
                   e.sn.compare(0, sn.size(), sn) == 0;
        });
        sized();
        return before - m_entries.size();
    }

    // The link is up and subscribed: everything kept, in order, to be sent
    // now (said in the log when there is any).
    std::list<Entry> takeForSending()
    {
        std::list<Entry> out;
        out.swap(m_entries);
        sized();
        if (!out.empty())
            LOGI("cloud connected, send %d kept messages.\n", static_cast<int>(out.size()));
        return out;
    }

    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }
    const std::list<Entry> &entries() const { return m_entries; }

private:
    // The status view's count of what waits (one backlog per process).
    void sized() const { EH_Metrics::GetInstance()->cloudBacklog.set(static_cast<int64_t>(m_entries.size())); }
    void kept() const
    {
        EH_Metrics::GetInstance()->cloudKept.inc();
        sized();
    }

    std::list<Entry> m_entries;
};

#endif
