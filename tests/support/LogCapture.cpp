/*
 * Registers itself as the ACE log callback of the constructing thread and stores each record's
 * text, while the destructor puts the former callback and flags back. Create and destroy it on the
 * same thread.
 */
#include "LogCapture.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>

LogCapture::LogCapture()
{
    ACE_Log_Msg *log = ACE_Log_Msg::instance();
    m_oldFlags = log->flags();
    m_oldCallback = log->msg_callback(this);
    log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
    log->clr_flags(ACE_Log_Msg::STDERR);
}

LogCapture::~LogCapture()
{
    ACE_Log_Msg *log = ACE_Log_Msg::instance();
    log->msg_callback(m_oldCallback);
    // set_flags() only adds bits, so the current ones are cleared first.
    log->clr_flags(log->flags());
    log->set_flags(m_oldFlags);
}

void LogCapture::log(ACE_Log_Record &record)
{
    m_records.emplace_back(record.msg_data());
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> out;
    for (const std::string &r : m_records) {
        std::string::size_type mark = r.find("# ");
        // The level tag is 8 characters wide: "WARNING x# text" becomes "WARNING text". Records
        // without the mark stay whole.
        if (r.size() < 8 || mark == std::string::npos)
            out.push_back(r);
        else
            out.push_back(r.substr(0, 8) + r.substr(mark + 2));
    }
    return out;
}

int LogCapture::count(const std::string &line) const
{
    int n = 0;
    for (const std::string &l : lines())
        if (l == line)
            ++n;
    return n;
}

std::string LogCapture::dump() const
{
    std::string out;
    for (const std::string &l : lines())
        out += l;
    return out;
}
