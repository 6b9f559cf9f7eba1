// System helpers of EH_ToolKit: commands, ping, addresses (in a private
// network namespace), files, single instance, privileges, clocks, console.
#include "EH_ToolKit.h"
#include "SR_Util.h"
#include "base_syslog_capture.h"

#include <ace/Process_Mutex.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Owns one scratch directory for a test's lifetime: the constructor creates it, file() and write()
// work on names inside it, and the destructor deletes the whole tree. An empty path() means
// creation failed, so tests assert on it before use.
class TempDir
{
public:
    TempDir()
    {
        // A writable array, because mkdtemp replaces the trailing XXXXXX in place and returns a
        // pointer to the same buffer.
        char tmpl[] = "/tmp/base_sysutil_XXXXXX";
        char *p = mkdtemp(tmpl);
        if (p)
            m_path = p;
    }
    ~TempDir()
    {
        // Skipped when creation failed, since there is then no directory to delete.
        if (!m_path.empty()) {
            // The single quotes hold because the path is the fixed prefix plus the characters
            // mkdtemp fills in, none of which is a quote.
            std::string cmd = "rm -rf '" + m_path + "'";
            int rc = system(cmd.c_str());
            (void)rc;
        }
    }
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // Creates the file or replaces its content. An existing file keeps its mode bits, which the
    // ping tests need when they rewrite their script.
    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream out(file(name).c_str(), std::ios::binary);
        out << content;
    }

private:
    // Stays empty when mkdtemp fails.
    std::string m_path;
};

// Follows symbolic links, and any stat failure counts as "does not exist", not just a missing
// file.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string readAll(const std::string &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---------------------------------------------------------------- DoSystem

TEST(SysUtilDoSystem, ExitStatusSignalAndLogLines)
{
    // Each row pairs a shell command with the expected return value and the single log message. A
    // normal exit returns its code, so "exit 255" gives 255, while a shell that kills itself with
    // a signal has no exit code and gives -1. A command the shell cannot find gives the shell's
    // own 127.
    struct Case {
        const char *cmd;
        int want;
        const char *line;
    } cases[] = {
        {"exit 0", 0, "do cmd:exit 0 ok.exit with code:0\n"},
        {"exit 3", 3, "do cmd:exit 3 failed.exit with code:3\n"},
        {"exit 255", 255, "do cmd:exit 255 failed.exit with code:255\n"},
        {"kill -9 $$", -1, "do cmd:kill -9 $$ failed.exit none normal.\n"},
        {"/nonexistent/command 2>/dev/null", 127, "do cmd:/nonexistent/command 2>/dev/null failed.exit with code:127\n"},
    };
    for (const Case &c : cases) {
        // A fresh capture per row, so that the count below covers this command's records alone.
        SyslogCapture cap;
        EXPECT_EQ(EH_ToolKit::DoSystem(c.cmd), c.want) << c.cmd;
        std::vector<std::string> logged = cap.take();
        // Fatal, because the next line indexes the first record.
        ASSERT_EQ(logged.size(), 1u) << c.cmd << "\n" << cap.raw();
        EXPECT_EQ(logged[0], c.line);
    }
}

TEST(SysUtilDoSystem, WaitsEvenWhenChildrenAreIgnoredAndRestoresTheDisposition)
{
    // While SIGCHLD is ignored the kernel reaps children by itself and a wait finds no status to
    // collect. DoSystem must therefore change the disposition while it waits, and put SIG_IGN back
    // afterwards.
    struct sigaction ign, old;
    std::memset(&ign, 0, sizeof(ign));
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);

    EXPECT_EQ(EH_ToolKit::DoSystem("exit 3"), 3);
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    // Overlapping commands on several threads still leave the program's own
    // disposition in place afterwards.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        // Thread t expects status t + 1, so the six threads expect 1 to 6 and a status taken from
        // another thread's command shows up as a mismatch.
        threads.emplace_back([&bad, t] {
            for (int i = 0; i < 5; ++i) {
                std::string cmd = "exit " + std::to_string(t + 1);
                if (EH_ToolKit::DoSystem(cmd) != t + 1)
                    ++bad;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    // The disposition belongs to the whole process, so it is put back for the tests that follow.
    sigaction(SIGCHLD, &old, nullptr);
}

// ---------------------------------------------------------------- Ping

// A stand-in "ping" first on PATH records its arguments, so the test sees
// exactly what reaches the shell and sends nothing anywhere.
class SysUtilPingTest : public ::testing::Test
{
protected:
    // Runs before each test of the fixture. A failed assertion here is fatal and keeps the test
    // body from running.
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        const char *old = getenv("PATH");
        oldPath = old ? old : "";
        // The script appends its arguments as one line per call to "args", so a missing "args"
        // file means it never ran. It exits with FAKE_PING_EXIT, or 0 when that is unset, which
        // lets a test choose the outcome through the environment.
        dir.write("ping", "#!/bin/sh\necho \"$@\" >> '" + dir.file("args") + "'\nexit ${FAKE_PING_EXIT:-0}\n");
        chmod(dir.file("ping").c_str(), 0755);
        // The directory goes in front so that "ping" resolves to the script; the old PATH stays
        // behind it so that the shell still finds its other commands.
        setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    }
    // The environment is shared by the whole test program, so both variables are undone here.
    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("FAKE_PING_EXIT");
    }
    TempDir dir;
    std::string oldPath;
};

TEST_F(SysUtilPingTest, OnlyADottedQuadReachesTheShell)
{
    // The rejected strings that carry a command would create this file if a shell ever ran them.
    const std::string marker = dir.file("injected");
    // Besides shell syntax, the list covers near misses of an address: surrounding white space,
    // too few or too many parts, a part above 255, extra leading zeros, empty parts, hexadecimal,
    // IPv6, the empty string and an option placed before a valid address.
    const std::string rejected[] = {
        "localhost",
        "127.0.0.1; touch " + marker,
        "127.0.0.1 && touch " + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "127.0.0.1\n",
        " 127.0.0.1",
        "127.0.0.1 ",
        "127.0.0",
        "127.0.0.1.1",
        "256.0.0.1",
        "127.000.0.1",
        "1..2.3",
        ".1.2.3",
        "0x7f.0.0.1",
        "::1",
        "",
        "-c 9 127.0.0.1",
    };
    for (const std::string &ip : rejected)
        EXPECT_FALSE(EH_ToolKit::Ping(ip)) << "'" << ip << "'";
    EXPECT_FALSE(exists(dir.file("args"))) << "something was run: " << readAll(dir.file("args"));
    EXPECT_FALSE(exists(marker));

    // The accepted case also proves that the script is reachable and records its arguments;
    // without it, the missing "args" file above would show nothing.
    EXPECT_TRUE(EH_ToolKit::Ping("127.0.0.1"));
    EXPECT_EQ(readAll(dir.file("args")), "-c 1 -W 1 127.0.0.1\n");
    // The child process inherits the variable, so the script now exits with 1 and Ping must turn
    // that into false.
    setenv("FAKE_PING_EXIT", "1", 1);
    EXPECT_FALSE(EH_ToolKit::Ping("127.0.0.2"));
}

TEST_F(SysUtilPingTest, OnlyTheUtilitysStandardOutputIsDiscarded)
{
    // Replaces the recording script with one that writes to both streams. The file already exists,
    // so it keeps the executable mode set in SetUp.
    dir.write("ping", "#!/bin/sh\necho ping-report\necho ping-complaint >&2\nexit 0\n");
    // Empties the stdio buffers first, so that earlier output does not end up in the captured
    // text.
    std::fflush(stdout);
    std::fflush(stderr);
    // The capture redirects the file descriptors themselves, so it also sees what child processes
    // write.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = EH_ToolKit::Ping("127.0.0.1");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.find("ping-report"), std::string::npos) << out;
    // The report must not turn up on standard error either, which rules out its being moved there
    // instead of dropped.
    EXPECT_EQ(err.find("ping-report"), std::string::npos) << err;
    EXPECT_NE(err.find("ping-complaint\n"), std::string::npos) << err;
}

TEST(SysUtilPing, RealLoopback)
{
    // A non-zero status means the shell found no ping on PATH, and the test is skipped instead of
    // failed.
    if (system("command -v ping > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ping utility on this host";
    EXPECT_TRUE(EH_ToolKit::Ping("127.0.0.1"));
}

TEST(SysUtilCpuCores, OnlineProcessors)
{
    long n = EH_ToolKit::GetCpuCoreNum();
    EXPECT_GE(n, 1);
    EXPECT_EQ(n, sysconf(_SC_NPROCESSORS_ONLN));
}

// ---------------------------------------------------------------- addresses

TEST(SysUtilNetDevName, ProcLineTable)
{
    // Leading blanks are dropped and the name ends at a blank or a colon, except that a colon
    // followed by digits and a second colon is an alias and stays in the name. So "eth0:1: 0"
    // gives "eth0:1", while "eth0:x: 0" and "eth0:1 0 0" both give "eth0".
    const std::pair<const char *, const char *> cases[] = {
        {"  eth0: 28101290     613    0", "eth0"},
        {"    lo:    3267      29", "lo"},
        {"eth0:1: 0 0 0", "eth0:1"},
        {"  eth0:12:0 0", "eth0:12"},
        {"eth0:x: 0", "eth0"},
        {"eth0:1 0 0", "eth0"},
        {"wlan0 0 0", "wlan0"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EH_ToolKit::NetDevInterfaceName(c.first), c.second) << "'" << c.first << "'";
}

TEST(SysUtilLocalIp, LoopbackByNameAndUnknownName)
{
    std::string lo = EH_ToolKit::GetLocalIP("lo");
    EXPECT_EQ(lo, "127.0.0.1");
    // Wrapped in a string so that the text is compared and not the pointer.
    EXPECT_EQ(std::string(EH_ToolKit::GetLocalIP("no-such-if0")), "");
    // With "NOT_SET" the answer depends on the host's interfaces, so only the dotted form is
    // checked here; the namespace tests below check the value.
    std::string any = EH_ToolKit::GetLocalIP("NOT_SET");
    EXPECT_TRUE(std::regex_match(any, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << any;
}

TEST(SysUtilLocalIp, EachThreadKeepsItsOwnText)
{
    // Keeps the returned pointer, not a copy, across another thread's lookup. With one buffer for
    // all threads, the failed lookup would replace the text behind it.
    const char *mine = EH_ToolKit::GetLocalIP("lo");
    std::thread other([] { EH_ToolKit::GetLocalIP("no-such-if0"); });
    // The join makes sure that the other lookup is over before the pointer is read.
    other.join();
    EXPECT_STREQ(mine, "127.0.0.1");
}

// Builds interfaces in a network namespace of the child's own.
struct Netns {
    // Used only as a handle for the interface ioctls; nothing is sent on it.
    int sock = -1;
    // Open descriptors of the created devices. A device that is not made persistent disappears
    // when its descriptor closes, so these stay open until the child ends.
    std::vector<int> fds;

    // The order matters: a socket belongs to the namespace it was created in, so it must be opened
    // after unshare. A new namespace starts with its loopback down, and bringing it up gives it
    // 127.0.0.1. False usually means that the process lacks the privilege.
    bool enter()
    {
        if (unshare(CLONE_NEWNET) != 0)
            return false;
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        return sock >= 0 && up("lo");
    }
    // Reads the current flags first because the set call replaces the whole flag word. A true
    // upFlag adds IFF_UP; false writes the flags back as they were read.
    bool flags(const char *name, bool upFlag)
    {
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        // Copies at most IFNAMSIZ - 1 bytes into a zeroed structure, so the name is always
        // terminated.
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0)
            return false;
        if (upFlag)
            ifr.ifr_flags |= IFF_UP;
        return ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
    }
    bool up(const char *name) { return flags(name, true); }
    // tun devices have no hardware address (it reads as all zeros).
    bool tun(const char *name, bool tap)
    {
        int fd = open("/dev/net/tun", O_RDWR);
        if (fd < 0)
            return false;
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        // A tap device works at Ethernet level and so has a hardware address that mac() can set; a
        // tun device carries bare IP packets.
        ifr.ifr_flags = static_cast<short>((tap ? IFF_TAP : IFF_TUN) | IFF_NO_PI);
        if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
            close(fd);
            return false;
        }
        // Kept only once the device exists; the failure path above closes the descriptor itself.
        fds.push_back(fd);
        return true;
    }
    // Taking the array by reference fixes its length at six bytes at compile time, which is the
    // length copied below.
    bool mac(const char *name, const unsigned char (&hw)[6])
    {
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(ifr.ifr_hwaddr.sa_data, hw, 6);
        return ioctl(sock, SIOCSIFHWADDR, &ifr) == 0;
    }
    // The namespace is the test's own: no packet leaves it.
    bool addr(const char *name, const char *ip)
    {
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        // The request has a generic address field; for IPv4 the same bytes are filled in as a
        // sockaddr_in.
        struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sin->sin_addr);
        return ioctl(sock, SIOCSIFADDR, &ifr) == 0;
    }
};

// The child's exit code for "no namespace available here". It differs from 0 (results printed) and
// 2 (setup failed), so only this case skips a test.
const int kNoNamespace = 77;

// Runs a scenario in a private namespace; the child prints "key=value"
// lines on standard error (no system-log copies are involved here).
std::map<std::string, std::string> inNamespace(const std::function<bool(Netns &)> &setup, bool *skipped)
{
    // runInChild switches log copying on in this process as well, so the settings are saved here
    // and put back after the run.
    EH_SettingsData d = EH_Settings::get();
    ChildRun run = runInChild([&setup]() {
        // The child inherits the switched-on copying through fork and turns it off again, so that
        // records do not mix with its result lines.
        EH_SettingsData quiet = EH_Settings::get();
        quiet.syslogToStderr = false;
        EH_Settings::set(quiet);
        Netns ns;
        if (!ns.enter())
            return kNoNamespace;
        // A failed setup leaves the result empty without setting skipped, so the caller's check
        // for an empty map fails the test instead of hiding it.
        if (!setup(ns))
            return 2;
        std::string out;
        out += "any=" + std::string(EH_ToolKit::GetLocalIP("NOT_SET")) + "\n";
        out += "lo=" + std::string(EH_ToolKit::GetLocalIP("lo")) + "\n";
        out += "eth0=" + std::string(EH_ToolKit::GetLocalIP("eth0")) + "\n";
        out += "eth1=" + std::string(EH_ToolKit::GetLocalIP("eth1")) + "\n";
        out += "mac=" + EH_ToolKit::GetMac() + "\n";
        out += "macns=" + EH_ToolKit::GetMacNoSpace() + "\n";
        // Written straight to the descriptor that runInChild has redirected to its temporary file,
        // with no buffer left to flush before the child ends.
        ssize_t w = write(STDERR_FILENO, out.data(), out.size());
        (void)w;
        return 0;
    });
    EH_Settings::set(d);
    std::map<std::string, std::string> values;
    *skipped = run.code() == kNoNamespace;
    // An empty map tells the caller that the child did not finish its lookups.
    if (run.code() != 0)
        return values;
    std::istringstream in(run.err);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=' and ignores lines without one. An empty value is still stored,
        // so "eth0=" yields an entry holding "".
        std::string::size_type eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The first byte, 0x02, marks a locally administered unicast address, the kind meant for made-up
// interfaces. The hexadecimal letters in both arrays also let the tests check for upper-case
// output.
const unsigned char kMac1[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5A};
const unsigned char kMac2[6] = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x02};

// The setup steps are chained with &&, so the first one that fails ends the chain and the child
// reports a failed setup.
TEST(SysUtilIdentity, ZeroHardwareAddressIsSkippedAndDownStillCounts)
{
    bool skipped = false;
    auto v = inNamespace(
        [](Netns &ns) {
            // eth0 (no hardware address), then eth1, down, with an address.
            return ns.tun("eth0", false) && ns.up("eth0") && ns.tun("eth1", true) && ns.mac("eth1", kMac1) &&
                   ns.addr("eth1", "198.51.100.7") && ns.flags("eth1", false);
        },
        &skipped);
    if (skipped)
        GTEST_SKIP() << "cannot create a network namespace here";
    ASSERT_FALSE(v.empty());
    // eth0 comes first but its address is all zeros, so the lookup must move on to eth1 even
    // though that one is not up.
    EXPECT_EQ(v["mac"], "02:11:22:33:44:5A");
    EXPECT_EQ(v["macns"], "02112233445A");
    // lo and eth1 carry addresses, in that order: the last one wins.
    EXPECT_EQ(v["any"], "198.51.100.7");
    EXPECT_EQ(v["lo"], "127.0.0.1");
    EXPECT_EQ(v["eth1"], "198.51.100.7");
    // The interface exists but has no IPv4 address, which reads the same as an unknown name.
    EXPECT_EQ(v["eth0"], "");
}

TEST(SysUtilIdentity, InterfacesWithAnAddressAreTriedFirst)
{
    bool skipped = false;
    auto v = inNamespace(
        [](Netns &ns) {
            // eth1 comes first in the device list, but only eth0 has an
            // IPv4 address, so the address list names it first.
            return ns.tun("eth1", true) && ns.mac("eth1", kMac1) && ns.tun("eth0", true) && ns.mac("eth0", kMac2) &&
                   ns.addr("eth0", "198.51.100.9");
        },
        &skipped);
    if (skipped)
        GTEST_SKIP() << "cannot create a network namespace here";
    ASSERT_FALSE(v.empty());
    // This is eth0's address; going by device order alone would have given eth1's,
    // 02:11:22:33:44:5A.
    EXPECT_EQ(v["mac"], "02:AB:CD:EF:01:02");
    EXPECT_EQ(v["macns"], "02ABCDEF0102");
    EXPECT_EQ(v["any"], "198.51.100.9");
}

// wlan0 has a valid hardware address, so the empty result comes from its name alone. Loopback is
// the only interface with an IPv4 address and becomes the answer for "any".
TEST(SysUtilIdentity, NoEthInterfaceMeansNoIdentity)
{
    bool skipped = false;
    auto v = inNamespace([](Netns &ns) { return ns.tun("wlan0", true) && ns.mac("wlan0", kMac1); }, &skipped);
    if (skipped)
        GTEST_SKIP() << "cannot create a network namespace here";
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v["mac"], "");
    EXPECT_EQ(v["macns"], "");
    EXPECT_EQ(v["any"], "127.0.0.1");
}

TEST(SysUtilIdentity, ConcurrentLookupsAgree)
{
    // Taken before the threads start, as the value they all compare with. It may be empty on a
    // host without a matching interface, and the comparisons still hold.
    std::string first = EH_ToolKit::GetMacNoSpace();
    std::atomic<int> differ{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (EH_ToolKit::GetMacNoSpace() != first)
                    ++differ;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(differ.load(), 0);
    std::string withColons = EH_ToolKit::GetMac();
    // Ties the two forms together: the short one is the long one without its colons.
    EXPECT_EQ(Replace(withColons, ":", ""), first);
}

// ---------------------------------------------------------------- files

TEST(SysUtilFileContent, Table)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string big;
    // 1000 bytes take five full 199-byte chunks (995 bytes) and a last one of 5, so both the joins
    // between chunks and a short final read are covered. The changing letters would reveal a lost
    // or repeated chunk.
    for (int i = 0; i < 1000; ++i)
        big.push_back(static_cast<char>('a' + i % 26));
    dir.write("empty", "");
    dir.write("small", "{\"a\":1}\n");
    dir.write("big", big);
    // A NUL ends its 199-byte chunk; the next chunk is read again.
    std::string withNul = std::string(10, 'x') + std::string(1, '\0') + std::string(288, 'y');
    // The file has 10 + 1 + 288 = 299 bytes. The first chunk holds the ten 'x', the NUL and 188
    // 'y', of which only the 'x' survive; the second holds the remaining 100 'y'. The result is 10
    // 'x' and 100 'y'.
    dir.write("nul", withNul);

    // An empty line means that nothing may be logged. An empty file and a missing one both return
    // "", so only the error flag and the log tell them apart. A directory can be opened but not
    // read, which reaches the second error message.
    struct Case {
        std::string path;
        std::string want;
        bool error;
        std::string line;
    } cases[] = {
        {dir.file("small"), "{\"a\":1}\n", false, ""},
        {dir.file("empty"), "", false, ""},
        {dir.file("big"), big, false, ""},
        {dir.file("nul"), std::string(10, 'x') + std::string(100, 'y'), false, ""},
        {dir.file("missing"), "", true, "Open file:" + dir.file("missing") + " error:No such file or directory.\n"},
        {dir.path(), "", true, "Read from file:" + dir.path() + " error:Is a directory.\n"},
    };
    for (const Case &c : cases) {
        SyslogCapture cap;
        // Starts as the opposite of the expected value, so the call must really set the flag on
        // success as well as on failure.
        bool error = !c.error;
        EXPECT_EQ(EH_ToolKit::GetFileContent(c.path, error), c.want) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        std::vector<std::string> logged = cap.take();
        if (c.line.empty()) {
            EXPECT_TRUE(logged.empty()) << c.path;
        } else {
            ASSERT_EQ(logged.size(), 1u) << c.path;
            EXPECT_EQ(logged[0], c.line);
        }
    }
}

// ---------------------------------------------------------------- single instance

TEST(SysUtilSpareProcess, OneHolderPerNameUntilTheHolderEnds)
{
    TempDir dir;
    // The directory's unique path makes the name unique too, so test runs at the same time do not
    // block each other.
    const std::string name = "base_sysutil@" + dir.path();
    // ready carries the holder's two answers to the parent; release gives the holder something to
    // block on.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    enableSyslogCopy();

    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The holder inherits the switched-on log copying, and its second call is expected to find
        // the name taken; its standard error is dropped to keep the test output clear.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        char r[2];
        r[0] = EH_ToolKit::HasSpareProcess(name) ? '1' : '0';
        // Not re-entrant: a second call in the same process finds it taken.
        r[1] = EH_ToolKit::HasSpareProcess(name) ? '1' : '0';
        ssize_t w = write(ready[1], r, 2);
        (void)w;
        char c;
        // Nothing is ever written to this pipe, so the read keeps the holder, and with it the
        // lock, alive until the parent kills it.
        ssize_t n = read(release[0], &c, 1);
        (void)n;
        // Ends the child without going back into the test body, so its copy of TempDir does not
        // delete the directory that the parent still uses.
        _exit(0);
    }
    char r[2] = {0, 0};
    // Waits until the holder has made both calls, so the lock is surely taken before the next
    // process tries the name.
    ASSERT_EQ(read(ready[0], r, 2), 2);
    EXPECT_EQ(r[0], '0') << "first call acquires";
    EXPECT_EQ(r[1], '1') << "second call in the same process";

    ChildRun second = runInChild([&name] { return EH_ToolKit::HasSpareProcess(name) ? 1 : 0; });
    EXPECT_EQ(second.code(), 1) << "another process holds it";
    std::vector<std::string> logged = syslogMessages(second.err);
    ASSERT_EQ(logged.size(), 1u) << second.err;
    EXPECT_EQ(logged[0], "The same process is running.This process will abort.\n");

    // However the holder ends, the lock is given up.
    kill(holder, SIGKILL);
    int st = 0;
    // Reaping the holder makes sure that its exit is complete before the third process tries the
    // same name.
    waitpid(holder, &st, 0);
    ChildRun third = runInChild([&name] { return EH_ToolKit::HasSpareProcess(name) ? 1 : 0; });
    EXPECT_EQ(third.code(), 0);
    EXPECT_TRUE(syslogMessages(third.err).empty()) << third.err;

    // A different name is independent of the first.
    ChildRun other = runInChild([&name] { return EH_ToolKit::HasSpareProcess(name + "-other") ? 1 : 0; });
    EXPECT_EQ(other.code(), 0);

    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    // Remove the semaphore sets so that runs leave nothing behind.
    for (const std::string &n : {name, name + "-other"}) {
        ACE_Process_Mutex m(n.c_str(), nullptr, 0644);
        m.remove();
    }
}

// ---------------------------------------------------------------- privileges

TEST(SysUtilCheckRoot, Table)
{
    // This text is compared byte for byte, including the two spaces before "program".
    const std::string rootLine = "\"root\" execution of the  program is not permitted.\n"
                                 "The program must be started under an unprivileged user ID to prevent\n"
                                 "possible system security compromise.\n";
    const std::string mismatchLine = "real and effective user IDs must match\n";
    // Without root the process cannot take on other user IDs, so only the IDs it already has are
    // checked, and the table below is left out.
    if (geteuid() != 0) {
        SyslogCapture cap;
        bool ok = EH_ToolKit::CheckRoot();
        std::vector<std::string> logged = cap.take();
        if (getuid() == geteuid()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(logged.empty());
        } else {
            EXPECT_FALSE(ok);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0], mismatchLine);
        }
        return;
    }
    // The row 65534/0 has IDs that differ but expects the root message, so an effective ID of 0 is
    // judged before the comparison of the two. The mismatch message needs a pair such as
    // 65534/65533.
    struct Case {
        uid_t ruid, euid;
        bool want;
        std::string line;
    } cases[] = {
        {0, 0, false, rootLine},
        {65534, 0, false, rootLine},
        {65534, 65534, true, ""},
        {65534, 65533, false, mismatchLine},
    };
    for (const Case &c : cases) {
        // Each row runs in its own child, because the changed user IDs would otherwise stay with
        // the test program and spoil the later rows.
        ChildRun run = runInChild([&c] {
            // Exit code 2 matches neither expected result, so a failed switch of IDs fails the row
            // instead of passing for an answer.
            if (setresuid(c.ruid, c.euid, 0) != 0)
                return 2;
            return EH_ToolKit::CheckRoot() ? 1 : 0;
        });
        EXPECT_EQ(run.code(), c.want ? 1 : 0) << c.ruid << "/" << c.euid;
        std::vector<std::string> logged = syslogMessages(run.err);
        if (c.line.empty()) {
            EXPECT_TRUE(logged.empty()) << run.err;
        } else {
            ASSERT_EQ(logged.size(), 1u) << run.err;
            EXPECT_EQ(logged[0], c.line);
        }
    }
}

// ---------------------------------------------------------------- clocks, identifiers

uint64_t nowMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened to 64 bits before the multiplication, and the microseconds are cut, not rounded: 5 s
    // and 1999 us give 5001.
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

TEST(SysUtilClocks, MillisecondsSinceTheEpoch)
{
    // The clock is read before and after, so each value can be checked against a range without a
    // fixed tolerance.
    uint64_t before = nowMs();
    uint64_t a = EH_ToolKit::getSystemTimeInMs();
    uint64_t b = getSystemTimeInMs();
    uint64_t c = std::stoull(EH_ToolKit::GetTimestamp());
    uint64_t after = nowMs();
    for (uint64_t v : {a, b, c}) {
        EXPECT_GE(v, before);
        EXPECT_LE(v, after);
    }
    // Equal values are fine, because several calls can fall within the same millisecond.
    EXPECT_LE(a, b);
    EXPECT_LE(b, c);
}

TEST(SysUtilClocks, CurrentLocalTime)
{
    // The text has a resolution of one second, so an attempt counts only if the second was the
    // same before and after the call. Otherwise it is repeated, up to three times in all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        time_t t0 = time(nullptr);
        std::string got = EH_ToolKit::GetCurrentTime();
        time_t t1 = time(nullptr);
        if (t0 != t1)
            continue;
        struct tm tm;
        localtime_r(&t0, &tm);
        char want[32];
        strftime(want, sizeof(want), "%Y-%m-%d %H:%M:%S", &tm);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(std::regex_match(got, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
        return;
    }
    FAIL() << "the clock kept changing seconds";
}

TEST(SysUtilClocks, AbsoluteTimeOutIsNowPlusMilliseconds)
{
    // 999 and 1500 will usually make the microseconds pass one million and carry into the seconds.
    // From 10.7 s, 1500 ms must give 12 s and 200000 us, not 11 s and 1200000 us.
    const long cases[] = {0, 1, 999, 1500, 2000, 60000};
    for (long ms : cases) {
        ACE_Time_Value tv;
        uint64_t before = nowMs();
        ACE_Time_Value *r = EH_ToolKit::BuildAbsTimeOut(&tv, ms);
        uint64_t after = nowMs();
        EXPECT_EQ(r, &tv);
        EXPECT_GE(tv.usec(), 0);
        EXPECT_LT(tv.usec(), 1000000) << "normalised";
        uint64_t at = static_cast<uint64_t>(tv.sec()) * 1000 + static_cast<uint64_t>(tv.usec()) / 1000;
        // Allows one millisecond on either side, since both clock readings and the result are cut
        // to whole milliseconds.
        EXPECT_GE(at + 1, before + static_cast<uint64_t>(ms)) << ms;
        EXPECT_LE(at, after + static_cast<uint64_t>(ms) + 1) << ms;
    }
}

TEST(SysUtilUuid, TimeBasedAndUnique)
{
    // The third group must start with 1, the version digit of time-based UUIDs, and the fourth
    // with 8, 9, a or b, the standard variant.
    const std::regex form("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-1[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}");
    std::set<std::string> seen;
    // Guards seen, which all four threads fill; the malformed counter is atomic and needs no lock.
    std::mutex seenLock;
    std::atomic<int> malformed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                std::string u = EH_ToolKit::GetUUID();
                if (u.size() != 36 || !std::regex_match(u, form))
                    ++malformed;
                std::lock_guard<std::mutex> lock(seenLock);
                seen.insert(u);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(malformed.load(), 0) << EH_ToolKit::GetUUID();
    // Four threads with 50 values each make 200; a smaller set means that some value was produced
    // twice. The threads are joined by now, so the set is read without the lock.
    EXPECT_EQ(seen.size(), 200u);
}

// ---------------------------------------------------------------- console

TEST(SysUtilConsole, VersionAndHelpTexts)
{
    // Each call gets its own capture, because reading the captured text also ends the capture.
    testing::internal::CaptureStdout();
    EH_ToolKit::ShowVersionInfo("SorelMarlo", "1.0.2.11");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[SorelMarlo]:1.0.2.11\n");

    testing::internal::CaptureStdout();
    EH_ToolKit::ShowHelpInfo();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\t-A : 'A' means 'Print All Log Message'\n"
              "\t-D : 'D' means 'Print Above(include) DEBUG Message'\n"
              "\t-I : 'I' means 'Print Above(include) INFO Message'\n"
              "\t-N : 'N' means 'Print Above(include) NOTICE Message'\n"
              "\t-W : 'W' means 'Print Above(include) WARNING Message'\n"
              "\t-E : 'E' means 'Print Above(include) ERROR Message'\n"
              "\t-H : printing help information\n"
              "\t-V : printing version information\n");
}
}
