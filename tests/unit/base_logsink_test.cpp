// The log sink against the bytes the daemon wrote before it existed: ACE's
// own stderr and syslog backends and the C library's syslog(). The expected
// values below were captured from that code, with a datagram socket in the
// place of /dev/log; only the variable parts (ids, time stamps, source
// positions) are normalised away.
#include "base_syslog_capture.h"

#include "LSC_Logger.h"
#include "LogCapture.h"

#include <ace/Log_Record.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A datagram socket standing in for the system-log daemon. Its reader is a
// process, not a thread: the tests fork children that start the log
// writer, which ThreadSanitizer allows only from a single-threaded parent.
class Datagrams
{
public:
    Datagrams()
    {
        char dir[] = "/tmp/base_logsink_XXXXXX";
        m_dir = mkdtemp(dir);
        m_path = m_dir + "/log.sock";
        m_file = m_dir + "/got";
    }
    ~Datagrams()
    {
        stop();
        unlink(m_path.c_str());
        unlink(m_file.c_str());
        rmdir(m_dir.c_str());
    }
    const std::string &path() const { return m_path; }

    void start()
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un a = address();
        int big = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
        ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a))) << strerror(errno);
        fflush(stdout);
        fflush(stderr);
        m_reader = fork();
        if (m_reader == 0) {
            // Each datagram as "<length>\n<bytes>".
            int out = open(m_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0600);
            static char buf[1 << 17];
            for (;;) {
                ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 || (static_cast<size_t>(n) == kStop.size() && std::string(buf, 5) == kStop))
                    _exit(0);
                std::string rec = std::to_string(n) + "\n" + std::string(buf, static_cast<size_t>(n));
                ssize_t w = write(out, rec.data(), rec.size());
                (void)w;
            }
        }
        close(fd);
    }
    void stop()
    {
        if (m_reader <= 0)
            return;
        int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un a = address();
        sendto(s, kStop.data(), kStop.size(), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof(a));
        close(s);
        waitpid(m_reader, nullptr, 0);
        m_reader = -1;
    }
    std::vector<std::string> got() const
    {
        std::vector<std::string> out;
        FILE *f = fopen(m_file.c_str(), "r");
        if (!f)
            return out;
        std::string all;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            all.append(buf, n);
        fclose(f);
        size_t pos = 0;
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            if (nl == std::string::npos)
                break;
            size_t len = std::stoul(all.substr(pos, nl - pos));
            if (nl + 1 + len > all.size())
                break;
            out.push_back(all.substr(nl + 1, len));
            pos = nl + 1 + len;
        }
        return out;
    }

private:
    struct sockaddr_un address() const
    {
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof(a));
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, m_path.c_str(), sizeof(a.sun_path) - 1);
        return a;
    }
    const std::string kStop = std::string("\0STOP", 5);
    std::string m_dir, m_path, m_file;
    pid_t m_reader = -1;
};

void useSocket(const std::string &path, bool copy)
{
    EH_SettingsData d = EH_Settings::get();
    d.syslogSocket = path;
    d.syslogToStderr = copy;
    EH_Settings::set(d);
}

std::string normalise(std::string t)
{
    static const std::regex leveled("(DEBUG   |INFO    |NOTICE  |WARNING |ERROR   |CRITICAL|ALERT   |EMERGENC)[0-9]+ "
                                    "[0-9]+ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
                                    "[^\n:]*:[0-9]+# ");
    static const std::regex copy("SYSLOG [0-9]+ [^\n(]*\\([0-9]+\\):");
    static const std::regex header("^<([0-9]+)>[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                   "SorelMarlo\\[[0-9]+\\]: ");
    static const std::regex family("^(<[0-9]+><S> SorelMarlo\\[<P>\\]: )[0-9]+ [^\n(]*\\([0-9]+\\):");
    // Long runs first, by hand: std::regex recurses per character.
    std::string shortened;
    for (size_t i = 0; i < t.size();) {
        size_t e = i;
        while (e < t.size() && t[e] == t[i])
            ++e;
        if (e - i >= 100 && (t[i] == 'x' || t[i] == 'y' || t[i] == 'z'))
            shortened += std::string("<") + t[i] + "-run>";
        else
            shortened.append(t, i, e - i);
        i = e;
    }
    t = shortened;
    t = std::regex_replace(t, leveled, "$1<P> <T> <D> <N>:<L># ");
    t = std::regex_replace(t, copy, "SYSLOG <T> <N>(<L>):");
    t = std::regex_replace(t, header, "<$1><S> SorelMarlo[<P>]: ");
    t = std::regex_replace(t, family, "$1<T> <N>(<L>):");
    return t;
}

// The length of the run of c that follows the first occurrence of after.
size_t runAfter(const std::string &s, const std::string &after, char c)
{
    size_t p = s.find(after);
    if (p == std::string::npos)
        return 0;
    p += after.size();
    size_t e = p;
    while (e < s.size() && s[e] == c)
        ++e;
    return e - p;
}

// One record of each shape the daemon logs, the sequence the golden bytes
// were captured with.
void logTheSequence()
{
    LOGI("hello %d\n", 42);
    LOGD("a\nb\nc\n");
    LOGD("a\n\nb\n");
    LOGI("no newline");
    LOGI("%s", ""); // an empty record
    LOGI("\n");
    LOGN("n\n");
    LOGW("w\n");
    LOGE("e\n");
    ACE_Log_Msg::instance()->priority_mask(0xFFF, ACE_Log_Msg::THREAD);
    LSC_CRITICAL("c\n");
    LSC_ALERT("al\n");
    LSC_EMERGENCY("em\n");
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::THREAD);
    LOGI("pct %s\n", "100%d");
    std::string big(10000, 'x');
    LOGI("%s\n", big.c_str());
    LOGI("%s\nsecond\n", std::string(5000, 'y').c_str());
    EH_DEBUG("sys %d\n", 5);
    EH_DEBUG("multi\nline\n");
    EH_DEBUG("%s", "");
    {
        EH_SettingsData d = EH_Settings::get();
        d.syslogToStderr = true;
        EH_Settings::set(d);
    }
    EH_DEBUG("copied %s\n", "yes");
    EH_DEBUG("copied multi\nline2\n");
    EH_DEBUG("nonl");
    EH_DEBUG("%s", big.c_str());
    EH_DEBUG("%s\n", std::string(9000, 'z').c_str());
}

const char kGoldenStderr[] =
    "INFO    <P> <T> <D> <N>:<L># hello 42\n"
    "DEBUG   <P> <T> <D> <N>:<L># a\nb\nc\n"
    "DEBUG   <P> <T> <D> <N>:<L># a\n\nb\n"
    "INFO    <P> <T> <D> <N>:<L># no newline"
    "INFO    <P> <T> <D> <N>:<L># "
    "INFO    <P> <T> <D> <N>:<L># \n"
    "NOTICE  <P> <T> <D> <N>:<L># n\n"
    "WARNING <P> <T> <D> <N>:<L># w\n"
    "ERROR   <P> <T> <D> <N>:<L># e\n"
    "CRITICAL<P> <T> <D> <N>:<L># c\n"
    "ALERT   <P> <T> <D> <N>:<L># al\n"
    "EMERGENC<P> <T> <D> <N>:<L># em\n"
    "INFO    <P> <T> <D> <N>:<L># pct 100%d\n"
    "INFO    <P> <T> <D> <N>:<L># <x-run>\n"
    "INFO    <P> <T> <D> <N>:<L># <y-run>\n"
    "SYSLOG <T> <N>(<L>):copied yes\n"
    "SYSLOG <T> <N>(<L>):copied multi\nline2\n"
    "SYSLOG <T> <N>(<L>):nonl\n"
    "SYSLOG <T> <N>(<L>):<x-run>\n"
    "SYSLOG <T> <N>(<L>):<z-run>\n";

const char *const kGoldenSyslog[] = {
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># hello 42",
    "<15><S> SorelMarlo[<P>]: DEBUG   <P> <T> <D> <N>:<L># a",
    "<15><S> SorelMarlo[<P>]: b",
    "<15><S> SorelMarlo[<P>]: c",
    "<15><S> SorelMarlo[<P>]: DEBUG   <P> <T> <D> <N>:<L># a",
    "<15><S> SorelMarlo[<P>]: b",
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># no newline",
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># ",
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># ",
    "<13><S> SorelMarlo[<P>]: NOTICE  <P> <T> <D> <N>:<L># n",
    "<12><S> SorelMarlo[<P>]: WARNING <P> <T> <D> <N>:<L># w",
    "<11><S> SorelMarlo[<P>]: ERROR   <P> <T> <D> <N>:<L># e",
    "<10><S> SorelMarlo[<P>]: CRITICAL<P> <T> <D> <N>:<L># c",
    "<9><S> SorelMarlo[<P>]: ALERT   <P> <T> <D> <N>:<L># al",
    "<8><S> SorelMarlo[<P>]: EMERGENC<P> <T> <D> <N>:<L># em",
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># pct 100%d",
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># <x-run>",
    "<14><S> SorelMarlo[<P>]: INFO    <P> <T> <D> <N>:<L># <y-run>",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):sys 5\n",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):multi\nline\n",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):copied yes\n",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):copied multi\nline2\n",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):nonl",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):<x-run>",
    "<15><S> SorelMarlo[<P>]: <T> <N>(<L>):<z-run>\n",
};

// ---------------------------------------------------------------- golden bytes

TEST(LogSinkGolden, StderrAndSystemLogBytesAreUnchanged)
{
    Datagrams log;
    log.start();
    ChildRun run = runInChild([&log] {
        useSocket(log.path(), false);
        LSC_LoggerSingleton::instance()->open("SorelMarlo", "D");
        logTheSequence();
        return LSC_Logger::flush() ? 0 : 3;
    });
    log.stop();
    ASSERT_EQ(0, run.code()) << run.err;

    EXPECT_EQ(kGoldenStderr, normalise(run.err));
    std::vector<std::string> got = log.got();
    std::vector<std::string> norm;
    for (const std::string &d : got)
        norm.push_back(normalise(d));
    std::vector<std::string> expected(std::begin(kGoldenSyslog), std::end(kGoldenSyslog));
    EXPECT_EQ(expected, norm);

    // A record is cut at 4095 bytes before both outputs, and its last byte
    // is its line end again, so the next record starts a line of its own
    // (the system log's datagram carries no line end: 4094); the C library
    // sent the system-log family whole; the stderr copy keeps 8191 bytes.
    const std::string &err = run.err;
    size_t xAt = err.find("xxxx");
    size_t lineStart = err.rfind("INFO    ", xAt);
    EXPECT_EQ(4095u, err.find("INFO    ", xAt) - lineStart);
    EXPECT_EQ('\n', err[lineStart + 4094]);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_EQ(4094u, got[16].size() - got[16].find("INFO    "));
    EXPECT_EQ(4094u, got[17].size() - got[17].find("INFO    "));
    EXPECT_EQ(10000u, runAfter(got[24], "):", 'x'));
    EXPECT_EQ(9000u, runAfter(got[25], "):", 'z'));
    size_t copyAt = err.find("SYSLOG ", err.find("nonl"));
    size_t copyEnd = err.find('\n', copyAt);
    EXPECT_EQ(8191u, copyEnd - (copyAt + 7));
    size_t zAt = err.find("SYSLOG ", copyEnd);
    EXPECT_EQ(8191u, err.find('\n', zAt) - (zAt + 7));
    // The time stamp is the C library's "Mmm dd hh:mm:ss" of local time.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char month[8];
    strftime(month, sizeof(month), "%b", &tm);
    EXPECT_EQ(std::string("<14>") + month, got[0].substr(0, 7));
}

TEST(LogSinkGolden, ExitFlushesEverythingBeforeTheLastLine)
{
    Datagrams log;
    log.start();
    ChildRun run = runInChild([&log]() -> int {
        useSocket(log.path(), false);
        LSC_LoggerSingleton::instance()->open("SorelMarlo", "D");
        for (int i = 0; i < 2000; ++i)
            LOGI("record %d\n", i);
        exit(0);
    });
    log.stop();
    ASSERT_EQ(0, run.code()) << run.err;
    std::string norm = normalise(run.err);
    std::string expected;
    for (int i = 0; i < 2000; ++i)
        expected += "INFO    <P> <T> <D> <N>:<L># record " + std::to_string(i) + "\n";
    expected += "INFO    <P> <T> <D> <N>:<L># ~LSC_Logger()\n"
                "NOTICE  <P> <T> <D> <N>:<L># Process Exit!\n";
    EXPECT_EQ(expected, norm);
    std::vector<std::string> got = log.got();
    ASSERT_EQ(2002u, got.size());
    EXPECT_EQ("<13><S> SorelMarlo[<P>]: NOTICE  <P> <T> <D> <N>:<L># Process Exit!", normalise(got.back()));
}

// Threads interleave as they like, but every thread's records keep their
// order, the system log sees the same order as standard error, and the two
// families on one thread stay in the order they were logged.
TEST(LogSinkGolden, InterleavedThreadsKeepTheirOrderInBothOutputs)
{
    Datagrams log;
    log.start();
    const int kThreads = 4, kEach = 300;
    ChildRun run = runInChild([&log] {
        useSocket(log.path(), true);
        LSC_LoggerSingleton::instance()->open("SorelMarlo", "D");
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    LOGI("t%d n%d\n", t, i);
                    EH_DEBUG("t%d s%d\n", t, i);
                }
            });
        for (std::thread &t : ts)
            t.join();
        return LSC_Logger::flush() ? 0 : 3;
    });
    log.stop();
    ASSERT_EQ(0, run.code()) << run.err;

    static const std::regex item("(?:# |\\):)t([0-9]) ([ns])([0-9]+)\n?$");
    auto sequence = [](const std::vector<std::string> &lines) {
        std::vector<std::string> out;
        for (const std::string &l : lines) {
            std::smatch m;
            if (std::regex_search(l, m, item))
                out.push_back(m[1].str() + m[2].str() + m[3].str());
        }
        return out;
    };
    std::vector<std::string> errLines;
    size_t pos = 0;
    while (pos < run.err.size()) {
        size_t nl = run.err.find('\n', pos);
        errLines.push_back(run.err.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    std::vector<std::string> fromErr = sequence(errLines);
    std::vector<std::string> fromLog = sequence(log.got());
    ASSERT_EQ(static_cast<size_t>(2 * kThreads * kEach), fromErr.size());
    EXPECT_EQ(fromErr, fromLog);
    std::map<char, int> next;
    for (const std::string &s : fromErr) {
        // Per thread: n0 s0 n1 s1 ...
        int want = next[s[0]]++;
        EXPECT_EQ(std::string(1, s[0]) + (want % 2 ? "s" : "n") + std::to_string(want / 2), s);
    }
}

// ---------------------------------------------------------------- ACE plumbing

TEST(LogSinkPlumbing, CaptureStillSeesRecordsAndKeepsStderrQuiet)
{
    Datagrams log;
    log.start();
    ChildRun run = runInChild([&log] {
        useSocket(log.path(), false);
        LSC_LoggerSingleton::instance()->open("SorelMarlo", "D");
        int seen = 0;
        {
            LogCapture cap;
            LOGW("captured %d\n", 7);
            seen = cap.count("WARNING captured 7\n");
        }
        LOGI("after\n");
        LSC_Logger::flush();
        return seen == 1 ? 0 : 4;
    });
    log.stop();
    ASSERT_EQ(0, run.code()) << run.err;
    EXPECT_EQ("INFO    <P> <T> <D> <N>:<L># after\n", normalise(run.err));
    std::vector<std::string> got = log.got();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("<12><S> SorelMarlo[<P>]: WARNING <P> <T> <D> <N>:<L># captured 7", normalise(got[0]));
}

// ACE's own form of a record, for comparison with what the logger writes
// without it.
class AceForm : public ACE_Log_Msg_Backend
{
public:
    int open(const ACE_TCHAR *) override { return 0; }
    int reset() override { return 0; }
    int close() override { return 0; }
    ssize_t log(ACE_Log_Record &record) override
    {
        text = record.msg_data();
        return 0;
    }
    std::string text;
};

// Reads what has reached the pipe standing in for standard error.
std::string drain(int fd)
{
    LSC_Logger::flush();
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// The logger formats the prefix itself; it must be byte for byte what ACE's
// "%P %t %D %N:%l# " wrote (only the microseconds may differ), on any thread,
// in a forked child, and with the cut at ACE's record size.
TEST(LogSinkPlumbing, ThePrefixIsWhatAceWrote)
{
    ChildRun run = runInChild([]() -> int {
        useSocket("/nonexistent/log.sock", false);
        int p[2];
        if (pipe2(p, O_NONBLOCK) != 0)
            return 2;
        FILE *report = fdopen(dup(STDERR_FILENO), "w");
        dup2(p[1], STDERR_FILENO);
        LSC_LoggerSingleton::instance()->open("SorelMarlo", "D");
        static const std::regex usec("(:[0-9]{2})\\.[0-9]{6} ");
        const std::string longArg(5000, 'q');
        auto both = [&](const std::function<void()> &logOnce, std::string &fast, std::string &ace) {
            logOnce();
            fast = drain(p[0]);
            AceForm form;
            ACE_Log_Msg_Backend *sink = ACE_Log_Msg::msg_backend(&form);
            logOnce();
            ACE_Log_Msg::msg_backend(sink);
            ace = form.text;
        };
        struct Case {
            const char *name;
            std::function<void()> log;
        } cases[] = {
            {"plain", [] { LOGI("hello %d\n", 7); }},
            {"every level tag", [] { LSC_EMERGENCY("e %s\n", "x"); }},
            {"printf directives", [] { LOGW("%5s|%-4d|%03d|%0x|%u|%p|%%\n", "ab", -3, 7, 255u, 9u, (void *)0x10); }},
            {"null string", [] {
                 static const char *volatile none = nullptr;
                 LOGE("%s\n", none);
             }},
            {"cut at the record size", [&longArg] { LOGD("%s tail\n", longArg.c_str()); }},
        };
        ACE_Log_Msg::instance()->priority_mask(0xFFF, ACE_Log_Msg::THREAD);
        int bad = 0;
        auto compare = [&](const char *name, const std::function<void()> &logOnce) {
            for (int attempt = 0; attempt < 3; ++attempt) { // the second may turn over between the two
                std::string fast, ace;
                both(logOnce, fast, ace);
                // A cut record keeps its line end, where ACE's form loses it.
                if (std::string(name) == "cut at the record size" && !ace.empty())
                    ace.back() = '\n';
                if (std::regex_replace(fast, usec, "$1.u ") == std::regex_replace(ace, usec, "$1.u ") &&
                    fast.size() == ace.size())
                    return;
                if (attempt == 2) {
                    fprintf(report, "%s:\n fast %s\n ace  %s\n", name, fast.substr(0, 120).c_str(),
                            ace.substr(0, 120).c_str());
                    fflush(report);
                    ++bad;
                }
            }
        };
        for (const Case &c : cases)
            compare(c.name, c.log);
        std::thread other([&] {
            ACE_Log_Msg::instance()->priority_mask(0xFFF, ACE_Log_Msg::THREAD);
            compare("another thread", [] { LOGI("from a thread\n"); });
        });
        other.join();
#if defined(__SANITIZE_THREAD__)
        return bad; // no fork after threads under ThreadSanitizer
#endif
        pid_t child = fork();
        if (child == 0) {
            compare("forked child", [] { LOGI("from a child\n"); });
            _exit(bad);
        }
        int st = 0;
        waitpid(child, &st, 0);
        return bad + (WIFEXITED(st) ? WEXITSTATUS(st) : 9);
    });
    EXPECT_EQ(0, run.code()) << run.err;
}

int g_built = 0;
int built()
{
    return ++g_built;
}

TEST(LogSinkPlumbing, AMaskedLineBuildsNoArguments)
{
    LSC_Logger logger;
    ASSERT_EQ(0, logger.set_log_leave("E"));
    LOGD("%d\n", built());
    LOGW("%d\n", built());
    EXPECT_EQ(0, g_built);
    {
        LogCapture cap;
        LOGE("%d\n", built());
        EXPECT_EQ(1u, cap.records().size());
    }
    EXPECT_EQ(1, g_built);
    ASSERT_EQ(0, logger.set_log_leave("D"));
}

// A child of a process that logs writes its own records, once each, and
// none of what its parent had queued.
TEST(LogSinkPlumbing, AForkedChildWritesItsOwnRecords)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start the child's writer after a multi-threaded fork";
#endif
    ChildRun run = runInChild([] {
        useSocket("/nonexistent/log.sock", false);
        LSC_LoggerSingleton::instance()->open("SorelMarlo", "D");
        LOGI("parent before\n");
        LSC_Logger::flush();
        pid_t pid = fork();
        if (pid == 0) {
            LOGI("child %d\n", 1);
            LSC_Logger::flush();
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        LOGI("parent after\n");
        LSC_Logger::flush();
        return WIFEXITED(st) ? WEXITSTATUS(st) : 9;
    });
    ASSERT_EQ(0, run.code()) << run.err;
    EXPECT_EQ("INFO    <P> <T> <D> <N>:<L># parent before\n"
              "INFO    <P> <T> <D> <N>:<L># child 1\n"
              "INFO    <P> <T> <D> <N>:<L># parent after\n",
              normalise(run.err));
}

// ---------------------------------------------------------------- bounds

// A sink of its own for ACE's records, writing to a pipe of one page instead
// of standard error; null when no pipe can be made.
LSC_LogSink *sinkOnPipe(int p[2], size_t capacity, int fullWaitMs)
{
    if (pipe(p) != 0)
        return nullptr;
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    LSC_LogSinkOptions o;
    o.ident = "SorelMarlo";
    o.socketPath = "/nonexistent/log.sock";
    o.stderrFd = p[1];
    o.capacity = capacity;
    o.fullWaitMs = fullWaitMs;
    LSC_LogSink *sink = new LSC_LogSink(o);
    ACE_Log_Msg::msg_backend(sink);
    ACE_Log_Msg::instance()->open("SorelMarlo", ACE_Log_Msg::CUSTOM, 0);
    ACE_Log_Msg::instance()->priority_mask(0xBC, ACE_Log_Msg::PROCESS);
    return sink;
}

// The writer stalls on a full pipe: callers wait a bounded time, then lose
// the record; once the writer gets going again it says how many were lost,
// in one line after the records it kept.
TEST(LogSinkBounds, AFullRingDropsAndCountsThenReportsOnce)
{
    ChildRun run = runInChild([] {
        int p[2];
        LSC_LogSink *sink = sinkOnPipe(p, 4096, 1);
        if (!sink)
            return 5;
        const int kTotal = 300;
        for (int i = 0; i < kTotal; ++i)
            LOGI("record %03d %s\n", i, std::string(40, '.').c_str());
        unsigned long dropped = sink->dropped();
        std::string out;
        std::thread drain([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(p[0], buf, sizeof(buf))) > 0)
                out.append(buf, static_cast<size_t>(n));
        });
        bool flushed = sink->flush(5000);
        // The report is logged after the batch that made room; flush again.
        bool again = sink->flush(5000);
        close(p[1]);
        drain.join();
        size_t kept = 0;
        size_t lastRecord = 0;
        int previous = -1;
        bool inOrder = true; // lines the callers wrote themselves, then the queued ones
        for (size_t at = out.find("# record "); at != std::string::npos; at = out.find("# record ", at + 1)) {
            ++kept;
            lastRecord = at;
            int n = std::atoi(out.c_str() + at + 9);
            inOrder = inOrder && n > previous;
            previous = n;
        }
        // A writer that was only slow may report an earlier stretch first;
        // the counts add up to the lost records, the last after every kept one.
        static const std::regex report("WARNING [0-9]+ [0-9]+ [^\n]*# Log records dropped:([0-9]+)\\.\n");
        unsigned long reported = 0;
        size_t lastReport = 0;
        int reports = 0;
        for (std::sregex_iterator it(out.begin(), out.end(), report), end; it != end; ++it) {
            reported += std::stoul((*it)[1].str());
            lastReport = static_cast<size_t>(it->position(0));
            ++reports;
        }
        bool reportLast = reports > 0 && lastReport > lastRecord;
        std::string summary = "kept=" + std::to_string(kept) + " dropped=" + std::to_string(dropped) +
                              " reported=" + std::to_string(reported) + " in " + std::to_string(reports) +
                              " flushed=" + std::to_string(flushed && again) +
                              " reportlast=" + std::to_string(reportLast) + " inorder=" + std::to_string(inOrder) +
                              "\n";
        summary += "TAIL[" + out.substr(out.size() > 300 ? out.size() - 300 : 0) + "]\n";
        ssize_t w = write(STDERR_FILENO, summary.data(), summary.size());
        (void)w;
        return (kept + dropped == kTotal && dropped > 0 && reported == dropped && reportLast && inOrder) ? 0 : 6;
    });
    EXPECT_EQ(0, run.code()) << run.err;
}

// A standard error that is slow but keeps reading frees room, a batch at a
// time, within the callers' short wait: the ring fills many times over,
// nothing is dropped, and every record arrives in order.
TEST(LogSinkBounds, ASlowButMovingOutputLosesNothing)
{
    ChildRun run = runInChild([] {
        int p[2];
        LSC_LogSink *sink = sinkOnPipe(p, 8192, 50); // a short wait far over the reader's pace
        if (!sink)
            return 5;
        std::string out;
        std::thread reader([&] {
            // 1 KiB a millisecond: the ring's worth in about 8 ms, slower
            // than the callers but never stopped for the short wait.
            char buf[1024];
            ssize_t n;
            while ((n = read(p[0], buf, sizeof(buf))) > 0) {
                out.append(buf, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const int kTotal = 400; // about 40 KiB: five rings
        for (int i = 0; i < kTotal; ++i)
            LOGI("record %03d %s\n", i, std::string(40, '.').c_str());
        bool flushed = sink->flush(10000);
        close(p[1]);
        reader.join();
        int kept = 0, previous = -1;
        bool inOrder = true;
        for (size_t at = out.find("# record "); at != std::string::npos; at = out.find("# record ", at + 1)) {
            int n = std::atoi(out.c_str() + at + 9);
            inOrder = inOrder && n == previous + 1;
            previous = n;
            ++kept;
        }
        std::string summary = "kept=" + std::to_string(kept) + " dropped=" + std::to_string(sink->dropped()) +
                              " flushed=" + std::to_string(flushed) + " inorder=" + std::to_string(inOrder) + "\n";
        ssize_t w = write(STDERR_FILENO, summary.data(), summary.size());
        (void)w;
        return (kept == kTotal && sink->dropped() == 0 && flushed && inOrder) ? 0 : 6;
    });
    EXPECT_EQ(0, run.code()) << run.err;
}

// Without a system-log socket the sink tries again after a back-off, not
// once per line, and delivers again once the socket is there.
TEST(LogSinkBounds, AMissingSocketIsRetriedWithBackoff)
{
    Datagrams log;
    LSC_LogSinkOptions o;
    o.ident = "SorelMarlo";
    o.socketPath = log.path();
    int devnull = open("/dev/null", O_WRONLY);
    o.stderrFd = devnull;
    o.backoffInitialMs = 50;
    o.backoffMaxMs = 100;
    {
        LSC_LogSink sink(o);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 500; ++i) {
            std::string line = "missing " + std::to_string(i) + "\n";
            sink.pushLeveled(LM_INFO, line.data(), line.size(), true);
        }
        ASSERT_TRUE(sink.flush(5000));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        unsigned long tried = sink.connectAttempts();
        EXPECT_GE(tried, 1u);
        EXPECT_LE(tried, 2u + static_cast<unsigned long>(ms / 50)) << ms << " ms";

        log.start();
        std::vector<std::string> got;
        for (int i = 0; i < 400 && got.empty(); ++i) {
            sink.pushLeveled(LM_NOTICE, "back\n", 5, true);
            sink.flush(1000);
            got = log.got();
            if (got.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(got.empty());
        EXPECT_EQ("<13><S> SorelMarlo[<P>]: back", normalise(got[0]));
        // Connected: no further attempts, however many lines follow.
        unsigned long connected = sink.connectAttempts();
        for (int i = 0; i < 100; ++i)
            sink.pushLeveled(LM_INFO, "a\nb\n", 4, true);
        ASSERT_TRUE(sink.flush(5000));
        EXPECT_EQ(connected, sink.connectAttempts());
    }
    close(devnull);
    log.stop();
    EXPECT_GE(log.got().size(), 201u);
}

} // namespace
