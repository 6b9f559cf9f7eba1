#include "Daemon.h"
#include "WaitFor.h"
#include "TestTime.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {
// A file that cannot be opened reads as an empty string, so the log can be polled before the child
// has created it.
std::string slurp(const std::string &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file's bytes from offset `from` on ("" when it is shorter).
std::string readFrom(const std::string &path, size_t from)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    if (!in)
        return std::string();
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Exit codes stay 0 to 255 and signals are moved above them: exit code 9 gives 9, death by SIGKILL
// gives 1009.
int decode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return -1;
}
}

Daemon::Daemon(const std::string &program, const std::string &root) : m_program(program), m_root(root)
{
    // The pid and this counter keep the output files of several objects for one program apart,
    // even in a shared root.
    static int counter = 0;
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    m_outFile = m_root + "/" + program + "-" + tag + ".stdout";
    m_errFile = m_root + "/" + program + "-" + tag + ".stderr";
}

Daemon::~Daemon()
{
    kill();
}

std::string Daemon::binaryPath(const std::string &program)
{
    std::string dir = SOREL_BINARY_DIR;
    if (program == "SorelPellin")
        return dir + "/src/pellin/SorelPellin";
    return dir + "/src/" + program;
}

void Daemon::start(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    if (m_pid > 0)
        throw std::runtime_error("already started");
    std::string bin = binaryPath(m_program);
    m_status = -1;
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        // O_APPEND keeps the output of earlier runs when the object is started again; pass an
        // offset to the log methods to skip it.
        int out = ::open(m_outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int err = ::open(m_errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Keeps the test's own sockets and pipes out of the program. It must follow the dup2
        // calls, as it closes their sources too.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::setenv("SOREL_ROOT", m_root.c_str(), 1);
        // putenv keeps the pointer, hence the copy. Coming after setenv, an entry here can
        // override SOREL_ROOT.
        for (const std::string &kv : env)
            ::putenv(::strdup(kv.c_str()));
        std::vector<char *> argv;
        // A program of another architecture (an arm64 build tested on an
        // amd64 host) runs through the emulator named here, e.g.
        // "qemu-aarch64-static -L /arm64/root".
        if (const char *emu = std::getenv("SOREL_TEST_EMULATOR")) {
            // Splits on white space without quoting: the example above gives three arguments, and
            // the program's path becomes the fourth.
            std::istringstream words(emu);
            std::string w;
            while (words >> w)
                argv.push_back(::strdup(w.c_str()));
        }
        argv.push_back(::strdup(bin.c_str()));
        for (const std::string &a : args)
            argv.push_back(::strdup(a.c_str()));
        argv.push_back(nullptr);
        // Runs in the child just before exec, so what it changes does not touch the test process.
        if (preExec)
            preExec();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    m_pid = pid;
}

// Not a plain query: it reaps a child that has ended and stores its status.
bool Daemon::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = decode(status);
        m_pid = -1;
        return false;
    }
    return true;
}

std::string Daemon::stderrText() const
{
    return slurp(m_errFile);
}

std::string Daemon::stdoutText() const
{
    return slurp(m_outFile);
}

size_t Daemon::stderrSize() const
{
    struct stat st;
    return ::stat(m_errFile.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

bool Daemon::waitForLog(const std::string &text, int timeoutMs, size_t from) const
{
    // Each poll reads only the new bytes, and the text's length less one
    // before them (a match may straddle two polls).
    size_t scanFrom = from;
    return ::waitFor(
        [&] {
            std::string s = readFrom(m_errFile, scanFrom);
            if (s.find(text) != std::string::npos)
                return true;
            if (s.size() >= text.size())
                scanFrom += s.size() - (text.size() - 1);
            return false;
        },
        scaledMs(timeoutMs), 20);
}

int Daemon::countLog(const std::string &text, size_t from) const
{
    if (text.empty())
        return 0;
    std::lock_guard<std::mutex> lock(m_countMtx);
    auto &progress = m_counts[{text, from}];
    size_t &scanned = progress.first;
    int &n = progress.second;
    if (scanned < from)
        scanned = from;
    std::string s = readFrom(m_errFile, scanned);
    size_t next = 0; // where the next match may start, within s
    for (size_t pos = s.find(text); pos != std::string::npos; pos = s.find(text, pos + text.size())) {
        ++n;
        next = pos + text.size();
    }
    // A match cut off at the end of what is written now starts after the
    // last text.size() - 1 bytes' beginning: scan those again next time.
    if (s.size() >= text.size())
        next = std::max(next, s.size() - (text.size() - 1));
    scanned += next;
    return n;
}

void Daemon::signal(int sig)
{
    // Also keeps a pid of -1 from reaching kill(), which would signal every process it may.
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

void Daemon::signalThread(pid_t tid, int sig)
{
    if (m_pid > 0)
        ::syscall(SYS_tgkill, m_pid, tid, sig);
}

std::vector<pid_t> Daemon::threads() const
{
    std::vector<pid_t> out;
    if (m_pid <= 0)
        return out;
    std::string dir = "/proc/" + std::to_string(m_pid) + "/task";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        // Entries are named by thread id; the digit test skips "." and "..".
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
            out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
    return out;
}

// Returns -1 on timeout and leaves the child running. If it was already reaped, the stored status
// comes back at once.
int Daemon::waitExit(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
    while (m_pid > 0) {
        if (!running())
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void Daemon::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = decode(status);
        m_pid = -1;
    }
}

int Daemon::runToExit(const std::string &program, const std::string &root, const std::vector<std::string> &args,
                      std::string *out, std::string *err, int timeoutMs)
{
    Daemon d(program, root);
    d.start(args);
    int rc = d.waitExit(timeoutMs);
    // Ends the child before its output is read; the result stays -1, not 1009.
    if (rc == -1)
        d.kill();
    if (out)
        *out = d.stdoutText();
    if (err)
        *err = d.stderrText();
    return rc;
}
