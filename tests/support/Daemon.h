// Runs one of the real programs as a child process in a temporary root and
// reads what it writes.
#ifndef SOREL_TEST_DAEMON_H
#define SOREL_TEST_DAEMON_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Daemon
{
public:
    // program: "SorelMarlo" or "SorelPellin"; root: the relocation root.
    Daemon(const std::string &program, const std::string &root);
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    static std::string binaryPath(const std::string &program);

    // Starts the program with the arguments; extra environment "K=V" entries.
    void start(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {});
    pid_t pid() const { return m_pid; }
    // Run in the child just before the program is executed (its standard
    // streams already set): for example to give it a mount namespace of its
    // own. A hook that fails should _exit() with a status of its own.
    std::function<void()> preExec;
    bool running();

    // Standard error (the log) and standard output so far.
    std::string stderrText() const;
    std::string stdoutText() const;
    size_t stderrSize() const;

    // Waits until standard error (from byte offset `from` on) contains text.
    bool waitForLog(const std::string &text, int timeoutMs, size_t from = 0) const;
    // Number of occurrences of text in standard error (from byte offset
    // `from` on). Polled in loops over logs of many megabytes, so each call
    // reads only what was written since the last call for the same text.
    int countLog(const std::string &text, size_t from = 0) const;

    // Sends a signal to the process (or, with tid, to one of its threads).
    void signal(int sig);
    void signalThread(pid_t tid, int sig);
    std::vector<pid_t> threads() const;

    // Waits for the process to end; returns its exit status (0..255), or
    // 1000 + signal number when a signal ended it, or -1 on time-out.
    int waitExit(int timeoutMs);
    // SIGKILL and reap.
    void kill();

    // Runs the program to its end (for "-v" and start-up failures).
    static int runToExit(const std::string &program, const std::string &root, const std::vector<std::string> &args,
                         std::string *out, std::string *err, int timeoutMs = 15000);

private:
    std::string m_program;
    std::string m_root;
    std::string m_outFile;
    std::string m_errFile;
    pid_t m_pid = -1;
    int m_status = -1;
    // countLog's progress for each (text, from): bytes scanned, matches.
    mutable std::mutex m_countMtx;
    mutable std::map<std::pair<std::string, size_t>, std::pair<size_t, int>> m_counts;
};

#endif
