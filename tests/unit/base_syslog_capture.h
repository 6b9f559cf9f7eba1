// Reads the system-log records a piece of code writes: the records are
// copied to standard error ("SYSLOG " + record) while the capture runs.
#ifndef BASE_SYSLOG_CAPTURE_H
#define BASE_SYSLOG_CAPTURE_H

#include "EH_Settings.h"
#include "LSC_Logger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

inline void enableSyslogCopy()
{
    EH_SettingsData d = EH_Settings::get();
    d.syslogToStderr = true;
    EH_Settings::set(d);
}

// The message part of each record in captured standard error: the text after
// "SYSLOG <tid> <file>(<line>):", line ends included. A record spans lines up
// to the next "SYSLOG " line, a leveled log line or a "key=value" marker
// line that a test child prints.
inline std::vector<std::string> syslogMessages(const std::string &err)
{
    static const std::regex prefix("^SYSLOG [0-9]+ [^\n]*?\\([0-9]+\\):");
    static const std::regex other("^(SYSLOG |DEBUG   |INFO    |NOTICE  |WARNING |ERROR   |CRITICAL|ALERT   |"
                                  "EMERGENC|[a-z]+=)");
    std::vector<std::string> out;
    std::vector<std::string> lines;
    std::string::size_type pos = 0;
    while (pos < err.size()) {
        std::string::size_type nl = err.find('\n', pos);
        std::string::size_type end = nl == std::string::npos ? err.size() : nl + 1;
        lines.push_back(err.substr(pos, end - pos));
        pos = end;
    }
    bool inRecord = false;
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, prefix)) {
            out.push_back(line.substr(static_cast<std::string::size_type>(m.length(0))));
            inRecord = true;
        } else if (std::regex_search(line, other)) {
            inRecord = false;
        } else if (inRecord) {
            out.back() += line;
        }
    }
    return out;
}

class SyslogCapture
{
public:
    SyslogCapture()
    {
        enableSyslogCopy();
        testing::internal::CaptureStderr();
        m_active = true;
    }
    ~SyslogCapture()
    {
        if (m_active)
            testing::internal::GetCapturedStderr();
    }
    // Ends the capture; the records' messages.
    std::vector<std::string> take()
    {
        m_active = false;
        // Records still queued in the logger's sink belong to the capture.
        LSC_Logger::flush();
        m_raw = testing::internal::GetCapturedStderr();
        return syslogMessages(m_raw);
    }
    const std::string &raw() const { return m_raw; }

private:
    bool m_active = false;
    std::string m_raw;
};

// Runs body in a forked child with its standard error in a temporary file.
// The child copies system-log records to standard error and ends with the
// body's result (or however the body ends it).
struct ChildRun {
    int status = -1; // raw wait status
    std::string err;
    bool exited() const { return WIFEXITED(status); }
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline ChildRun runInChild(const std::function<int()> &body)
{
    enableSyslogCopy();
    // In memory where it can be: a disk's writeback stalls the child's log
    // writes for seconds on a loaded host, which is not what these runs
    // look at (a stalled output has a test of its own).
    char shm[] = "/dev/shm/base_child_XXXXXX";
    char tmp[] = "/tmp/base_child_XXXXXX";
    struct statvfs vfs{};
    const bool roomy = statvfs("/dev/shm", &vfs) == 0 && vfs.f_bavail * vfs.f_frsize >= (256ull << 20);
    char *path = roomy && access("/dev/shm", W_OK) == 0 ? shm : tmp;
    int fd = mkstemp(path);
    ChildRun run;
    if (fd < 0)
        return run;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDERR_FILENO);
        int rc = body();
        LSC_Logger::flush();
        _exit(rc);
    }
    if (pid > 0)
        waitpid(pid, &run.status, 0);
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        run.err.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return run;
}

#endif
