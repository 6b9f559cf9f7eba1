// Captures what the process writes to a file descriptor (standard output or
// standard error) while the object lives; every thread's writes are seen.
#ifndef SOREL_TEST_FDCAPTURE_H
#define SOREL_TEST_FDCAPTURE_H

#include <string>

class FdCapture
{
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture &) = delete;
    FdCapture &operator=(const FdCapture &) = delete;

    // Everything written so far (the capture goes on).
    std::string text() const;
    // Waits until the captured text contains `needle`.
    bool waitFor(const std::string &needle, int timeoutMs) const;
    int count(const std::string &needle) const;

private:
    int m_fd;
    int m_saved;
    std::string m_path;
};

#endif
