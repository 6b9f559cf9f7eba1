// The log lines and the seam events (hub requests, cloud publishes) of a
// run, merged in the order they happened. A handler's exact sequence of side
// effects is what the hub and the cloud see, so tests compare it whole.
#ifndef SOREL_TEST_EVENTTRACE_H
#define SOREL_TEST_EVENTTRACE_H

#include "LogCapture.h"

#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

class EventTrace
{
public:
    // A seam event, placed after the log records written so far.
    void note(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.emplace_back(m_log.records().size(), event);
    }
    void hub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
             const std::string &requester)
    {
        note("HUB " + nodeid + " " + opcode + " " + arg + " " + requester);
    }
    void cloud(const std::string &topic, const std::string &payload) { note("CLOUD " + topic + " " + payload); }

    // Log lines (as LogCapture::lines gives them) and events, in order; the
    // trace starts again empty.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::vector<std::string> lines = m_log.lines();
        std::vector<std::string> out;
        size_t next = 0;
        for (size_t i = 0; i <= lines.size(); ++i) {
            for (; next < m_events.size() && m_events[next].first == i; ++next)
                out.push_back(m_events[next].second);
            if (i < lines.size())
                out.push_back(lines[i]);
        }
        m_log.clear();
        m_events.clear();
        return out;
    }

    // The trace with what changes from run to run masked: the send time of
    // a removal event ("tms") becomes "<ms>".
    static std::vector<std::string> masked(std::vector<std::string> trace)
    {
        static const std::regex tms("(\"tms\" ?: ?\")[0-9]+");
        for (std::string &line : trace)
            line = std::regex_replace(line, tms, "$1<ms>");
        return trace;
    }
    // Every "from" in the trace replaced by "to": a placeholder in an
    // expected trace ("<gw>" for the gateway's own MAC, the machine's), or a
    // path of this run in a recorded one.
    static std::vector<std::string> substituted(std::vector<std::string> trace, const std::string &from,
                                                const std::string &to)
    {
        if (from.empty())
            return trace;
        for (std::string &line : trace)
            for (std::string::size_type at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size())
                line.replace(at, from.size(), to);
        return trace;
    }

    // A trace as C++ string literals, one a line, for a failure message.
    static std::string literals(const std::vector<std::string> &trace)
    {
        std::string out;
        for (const std::string &t : trace) {
            out += "    \"";
            for (unsigned char c : t) {
                if (c == '\n')
                    out += "\\n";
                else if (c == '"' || c == '\\')
                    out += std::string("\\") + static_cast<char>(c);
                else if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else
                    out += static_cast<char>(c);
            }
            out += "\",\n";
        }
        return out;
    }

private:
    std::mutex m_lock;
    LogCapture m_log;
    std::vector<std::pair<size_t, std::string>> m_events;
};

#endif
