// The state-change messages of one device report, for the table-driven
// status translation and the air-conditioning indoor units alike: the
// envelope names the gateway, the device, its model and an endpoint, and
// every push sends a copy of it with the state of that push, to the sink the
// translation's caller passed in.
#ifndef SR_STATECHANGE_H
#define SR_STATECHANGE_H

#include "EH_Metrics.h"
#include "sr_handleDeviceInfo.h"

#include <json/json.h>

#include <string>

class sr_StateChange
{
public:
    sr_StateChange(sr_handleDeviceInfo::Sink &sink, const std::string &gwId, const sr_handleDeviceInfo::HwSubDev &dev,
                   int ep, const std::string &pushTopic)
        : m_sink(sink), m_topic(pushTopic + "/devicestatechange")
    {
        m_envelope["gw_id"] = gwId;
        m_envelope["dev_id"] = dev.sn;
        m_envelope["dev_type"] = dev.dev_model_id;
        m_envelope["dev_ep_id"] = ep;
    }

    // This push and the later ones of the report carry this endpoint.
    void setEndpoint(int ep) { m_envelope["dev_ep_id"] = ep; }

    // The result is the adapter's concern: the record already holds the
    // value, so a lost push is not repeated until the value changes.
    void push(const Json::Value &state)
    {
        m_envelope["state"] = state;
        if (m_sink.sendtoVela(m_envelope, m_topic) == 0)
            EH_Metrics::GetInstance()->stateChanges.inc();
        else
            EH_Metrics::GetInstance()->stateChangesFailed.inc();
    }

private:
    sr_handleDeviceInfo::Sink &m_sink;
    std::string m_topic;
    Json::Value m_envelope;
};

#endif
