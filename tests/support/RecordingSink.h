// A status translation sink that keeps what reached it: the cloud publishes
// and the placement requests to the hub, in order.
#ifndef SOREL_TEST_RECORDINGSINK_H
#define SOREL_TEST_RECORDINGSINK_H

#include "EH_Json.h"
#include "sr_handleDeviceInfo.h"

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class RecordingSink : public sr_handleDeviceInfo::Sink
{
public:
    struct Publish {
        std::string topic;
        Json::Value payload;
    };
    struct Setup {
        std::string name, icon, node, room, opcode;
        bool operator==(const Setup &o) const
        {
            return std::tie(name, icon, node, room, opcode) == std::tie(o.name, o.icon, o.node, o.room, o.opcode);
        }
        friend std::ostream &operator<<(std::ostream &o, const Setup &s)
        {
            return o << "{" << s.name << "," << s.icon << "," << s.node << "," << s.room << "," << s.opcode << "}";
        }
    };

    std::vector<Publish> sent;
    std::vector<Setup> setups;
    // What every publish returns (a failed one must not change what is
    // stored or sent next).
    int publishResult = 0;

    int sendtoVela(Json::Value payload, std::string topic) override
    {
        sent.push_back({topic, payload});
        return publishResult;
    }
    void SendSETUPToCcu(std::string name, std::string icon, std::string node, std::string room,
                        std::string opcode) override
    {
        setups.push_back({name, icon, node, room, opcode});
    }

    // The publishes as (topic, compact text) pairs.
    std::vector<std::pair<std::string, std::string>> texts() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Publish &p : sent)
            out.emplace_back(p.topic, EH::toCompact(p.payload));
        return out;
    }
    void clear()
    {
        sent.clear();
        setups.clear();
    }
};

#endif
