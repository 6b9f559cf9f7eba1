// Captures the leveled log records of the calling thread for the lifetime of
// the object (standard error stays quiet meanwhile), so a test can check the
// exact lines the code under test writes.
#ifndef SOREL_TEST_LOGCAPTURE_H
#define SOREL_TEST_LOGCAPTURE_H

#include <ace/Log_Msg_Callback.h>

#include <string>
#include <vector>

class LogCapture : public ACE_Log_Msg_Callback
{
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Every record as written, level tag and prefix included.
    const std::vector<std::string> &records() const { return m_records; }
    // Every record as "<level tag><text after the '# ' of the prefix>", e.g.
    // "WARNING no device build.\n": the line with the variable part removed.
    std::vector<std::string> lines() const;
    // Records whose line (as lines() gives it) equals the text.
    int count(const std::string &line) const;
    // All records' lines joined, for failure messages.
    std::string dump() const;
    void clear() { m_records.clear(); }

    void log(ACE_Log_Record &record) override;

private:
    std::vector<std::string> m_records;
    ACE_Log_Msg_Callback *m_oldCallback;
    unsigned long m_oldFlags;
};

#endif
