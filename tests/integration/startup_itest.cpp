// Start-up of both programs: version, single instance, banners, exit statuses.
#include "Daemon.h"
#include "TempRoot.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "HostKit.h"
#include "SorelVersion.h"
#include "TestTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Startup, VersionPrintsAndExitsWithoutLogOrLock)
{
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon running("SorelMarlo", root.path());
    running.start();
    ASSERT_TRUE(running.waitForLog("SorelMarlo acquired.", 10000)) << running.stderrText();

    std::string out, err;
    EXPECT_EQ(0, Daemon::runToExit("SorelMarlo", root.path(), {"-v"}, &out, &err));
    EXPECT_EQ("SorelMarlo:" SOREL_MARLO_VERSION "\n", out);
    EXPECT_EQ("", err);
    EXPECT_EQ(0, Daemon::runToExit("SorelPellin", root.path(), {"-v"}, &out, &err));
    EXPECT_EQ("SorelPellin:" SOREL_PELLIN_VERSION "\n", out);
    EXPECT_TRUE(running.running());
}

TEST(Startup, HelpPrintsUsageAndExitsWithoutLogOrLock)
{
    TempRoot root;
    root.writeUnreachableLinks();
    // A running instance holds the lock: the usage must not need it.
    Daemon running("SorelMarlo", root.path());
    running.start();
    ASSERT_TRUE(running.waitForLog("SorelMarlo acquired.", 10000)) << running.stderrText();

    const struct {
        const char *program;
        const char *arg;
        const char *version;
    } cases[] = {
        {"SorelMarlo", "-h", "SorelMarlo:" SOREL_MARLO_VERSION},
        {"SorelMarlo", "--help", "SorelMarlo:" SOREL_MARLO_VERSION},
        {"SorelPellin", "-h", "SorelPellin:" SOREL_PELLIN_VERSION},
        {"SorelPellin", "--help", "SorelPellin:" SOREL_PELLIN_VERSION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arg);
        std::string out, err;
        // The alternate edition would stop at its missing database if it
        // tried to start; status 0 shows that it did not.
        EXPECT_EQ(0, Daemon::runToExit(c.program, root.path(), {c.arg}, &out, &err));
        EXPECT_EQ("", err);
        EXPECT_EQ(0u, out.find(std::string("Usage: ") + c.program + " [-v | -d | -h | --check-config]\n")) << out;
        for (const std::string &part :
             {std::string(c.version), std::string("-d "), std::string("127.0.0.1:8761"), std::string("--check-config "),
              "Configuration file: " + root.file(TempRoot::configPath()) + "\n", "SOREL_ROOT=" + root.path(),
              std::string(c.program) + "(8)", std::string("settings.md")})
            EXPECT_NE(std::string::npos, out.find(part)) << part << "\n" << out;
    }
    // With another argument it is an ordinary start, as before.
    Daemon extra("SorelMarlo", root.path());
    extra.start({"-h", "extra"});
    EXPECT_EQ(255, extra.waitExit(15000));
    EXPECT_NE(std::string::npos, extra.stderrText().find("The same process is running.")) << extra.stderrText();
    EXPECT_TRUE(running.running());
}

TEST(Startup, BannersAndLinePrefix)
{
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon d("SorelMarlo", root.path());
    d.start({"-v", "extra"}); // ignored: a normal start
    ASSERT_TRUE(d.waitForLog("SorelMarlo acquired.", 10000)) << d.stderrText();
    std::string log = d.stderrText();
    const std::string pid = std::to_string(d.pid());
    // The pid ties the record to this process, and each [^\n]+ keeps the match within one line.
    // The two blanks in "Sorel  Marlo" and the blank before the line end are part of the expected
    // text.
    std::regex banner("INFO    " + pid + " [0-9]+ [^\n]+ [^\n]+MQ_CCU_Startup\\.cpp:[0-9]+# Sorel  Marlo Starting\\.\\.\\.Version:1\\.0\\.2\\.11 \n");
    EXPECT_TRUE(std::regex_search(log, banner)) << log;
    // Only the label is compared, because the build time after it differs from build to build.
    EXPECT_NE(std::string::npos, log.find("# Sorel  Marlo Starting...Version 编译时间:"));
    EXPECT_NE(std::string::npos, log.find("# SorelMarlo acquired.\n"));
    EXPECT_TRUE(d.running());
}

TEST(Startup, SecondInstanceAbortsWithStatus255)
{
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon first("SorelMarlo", root.path());
    first.start();
    ASSERT_TRUE(first.waitForLog("SorelMarlo acquired.", 10000));
    std::string err;
    EXPECT_EQ(255, Daemon::runToExit("SorelMarlo", root.path(), {}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("# The same process is running.current process will abort.\n")) << err;
    // The loser must stop before it reports the lock as its own.
    EXPECT_EQ(std::string::npos, err.find("acquired."));
    EXPECT_TRUE(first.running());

    // Another root is another installation: both run.
    TempRoot other;
    other.writeUnreachableLinks();
    Daemon second("SorelMarlo", other.path());
    second.start();
    EXPECT_TRUE(second.waitForLog("SorelMarlo acquired.", 10000)) << second.stderrText();
}

TEST(Startup, ConfigurationProblemsEndWithStatus1)
{
    struct {
        const char *name;
        const char *content; // nullptr: no file
    } cases[] = {
        {"missing", nullptr},
        {"malformed", "{\"broker_addr\":"},
        {"not an object", "[1]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.writeCcuId("0123");
        if (c.content)
            root.write(TempRoot::configPath(), c.content);
        std::string err;
        EXPECT_EQ(1, Daemon::runToExit("SorelMarlo", root.path(), {}, nullptr, &err));
        size_t banner = err.find("Sorel  Marlo Starting...Version:" SOREL_MARLO_VERSION);
        size_t failed = err.find("# load config failed.\n");
        ASSERT_NE(std::string::npos, banner) << err;
        ASSERT_NE(std::string::npos, failed) << err;
        EXPECT_LT(banner, failed);
        // ACE's exit path runs the logger's exit hook and destructor.
        EXPECT_NE(std::string::npos, err.find("# Process Exit!\n", failed)) << err;
        EXPECT_NE(std::string::npos, err.find("# ~LSC_Logger()\n", failed)) << err;
    }
}

TEST(Startup, MissingHubIdEndsWithStatus1)
{
    TempRoot root;
    root.writeUnreachableLinks();
    ::unlink(root.file("/etc/nv_ccuid").c_str());
    std::string err;
    EXPECT_EQ(1, Daemon::runToExit("SorelMarlo", root.path(), {}, nullptr, &err));
    size_t cause = err.find("# cannot find ccuid,is a sorel ccu machine ???");
    // The next search starts at this position, so it also checks that the cause is logged before
    // the general failure.
    ASSERT_NE(std::string::npos, cause) << err;
    EXPECT_NE(std::string::npos, err.find("# mqtt init failed.\n", cause)) << err;
}
}

namespace {
TEST(Startup, AlternateEditionNeedsTheHubDatabase)
{
    TempRoot root;
    root.writeUnreachableLinks();
    Json::Value cfg;
    EH::parseJson(root.read(TempRoot::configPath()), cfg);
    cfg["db_port"] = freeLoopbackPort(); // nothing listens there
    root.writeConfig(cfg);
    std::string err;
    EXPECT_EQ(255, Daemon::runToExit("SorelPellin", root.path(), {}, nullptr, &err));
    size_t banner = err.find("# Sorel Pellin Starting...Version:" SOREL_PELLIN_VERSION " \n");
    size_t acquired = err.find("# SorelPellin acquired.\n");
    size_t failed = err.find("# Ccu Config failed.\n");
    ASSERT_NE(std::string::npos, banner) << err;
    ASSERT_NE(std::string::npos, acquired) << err;
    ASSERT_NE(std::string::npos, failed) << err;
    EXPECT_LT(acquired, failed);
    EXPECT_EQ(std::string::npos, err.find("load config failed."));
}
}

namespace {
const char kConfigFile[] = "/home/nv/Vela/config/mq_config.json";

// Whether a connection arrives on a listening socket within the time.
bool connectionWithin(int listenFd, int timeoutMs)
{
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    int c = ::accept(listenFd, nullptr, nullptr);
    if (c >= 0)
        ::close(c);
    return c >= 0;
}

// A configuration whose hub is a port the test listens on, with a member
// nested `depth` levels deep (the object itself counts as one).
std::string nestedConfig(int hubPort, int cloudPort, int depth)
{
    return "{\"syslog_to_stderr\":true,\"hub_port\":" + std::to_string(hubPort) + ",\"cloud_broker\":\"127.0.0.1:" +
           std::to_string(cloudPort) + "\",\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
}

// The settings and the configuration are one reading of the file, with one
// nesting limit: up to 256 levels the file's settings are in force (the
// daemon connects to the hub it names); deeper, the start ends with the
// path and the reason before any link is opened. (The settings once gave up
// at 64 levels without a word and connected with the defaults.)
TEST(Startup, DeeplyNestedConfigurationIsReadOnceWithOneLimit)
{
    const struct {
        int depth;
        bool loads;
    } cases[] = {{63, true}, {64, true}, {65, true}, {200, true}, {256, true}, {257, false}, {1000, false}, {100000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        TempRoot root;
        root.writeCcuId("0123");
        int hubPort = 0;
        const int hub = listenOnLoopback(0, 4, &hubPort);
        ASSERT_GE(hub, 0);
        root.write(kConfigFile, nestedConfig(hubPort, freeLoopbackPort(), c.depth));
        const std::string path = root.file(kConfigFile);
        if (c.loads) {
            Daemon d("SorelMarlo", root.path());
            d.start();
            EXPECT_TRUE(connectionWithin(hub, scaledMs(10000))) << d.stderrText();
            EXPECT_TRUE(d.running());
            // The member that holds the nesting is the one thing said of the
            // file (the adapter starts once the file's lines are written).
            EXPECT_TRUE(d.waitForLog("# start mqtt for ccu:0123", 10000)) << d.stderrText();
            EXPECT_EQ(1, d.countLog("config file:")) << d.stderrText();
            EXPECT_EQ(1, d.countLog("# config file:" + path + ": unknown setting \"deep\" is ignored.\n"))
                << d.stderrText();
        } else {
            std::string err;
            EXPECT_EQ(1, Daemon::runToExit("SorelMarlo", root.path(), {}, nullptr, &err));
            const size_t wrong = err.find("# Message format is wrong.\n");
            const size_t reason =
                err.find("# config file:" + path + " is malformed: Exceeded stackLimit in readValue().\n");
            const size_t failed = err.find("# load config failed.\n");
            ASSERT_NE(std::string::npos, wrong) << err;
            ASSERT_NE(std::string::npos, reason) << err;
            ASSERT_NE(std::string::npos, failed) << err;
            EXPECT_LT(wrong, reason);
            EXPECT_LT(reason, failed);
            // No hub client was made, so nothing connected with the defaults.
            EXPECT_EQ(std::string::npos, err.find("# EH_Client:")) << err;
            EXPECT_FALSE(connectionWithin(hub, 0));
        }
        ::close(hub);
    }
}

// The alternate edition logs in to the hub database before it loads the
// configuration; a file that gives no settings ends its start first, with
// status 1, rather than let it log in with the default account. The
// database port named in the file is closed: had the edition tried it, it
// would have ended with "Ccu Config failed." and 255.
TEST(Startup, AlternateEditionStopsAtAnUnreadableConfigurationBeforeTheDatabase)
{
    const struct {
        const char *name;
        std::function<void(TempRoot &)> make;
        std::string reasonAfterPath; // the line naming the file, after "config file:<path>"
    } cases[] = {
        {"missing", [](TempRoot &r) { ::unlink(r.file(kConfigFile).c_str()); },
         " cannot be read: No such file or directory.\n"},
        {"nested too deeply",
         [](TempRoot &r) {
             r.write(kConfigFile, "{\"db_port\":" + std::to_string(freeLoopbackPort()) + ",\"x\":" +
                                      std::string(300, '[') + std::string(300, ']') + "}");
         },
         " is malformed: Exceeded stackLimit in readValue().\n"},
        {"a FIFO",
         [](TempRoot &r) {
             ::unlink(r.file(kConfigFile).c_str());
             ASSERT_EQ(0, ::mkfifo(r.file(kConfigFile).c_str(), 0644));
         },
         " cannot be read: not a regular file (a FIFO).\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.writeCcuId("0123");
        c.make(root);
        std::string err;
        EXPECT_EQ(1, Daemon::runToExit("SorelPellin", root.path(), {}, nullptr, &err));
        const size_t acquired = err.find("# SorelPellin acquired.\n");
        const size_t reason = err.find("# config file:" + root.file(kConfigFile) + c.reasonAfterPath);
        const size_t failed = err.find("# load config failed.\n");
        ASSERT_NE(std::string::npos, acquired) << err;
        ASSERT_NE(std::string::npos, reason) << err;
        ASSERT_NE(std::string::npos, failed) << err;
        EXPECT_LT(acquired, reason);
        EXPECT_LT(reason, failed);
        EXPECT_EQ(std::string::npos, err.find("Ccu Config failed.")) << err;
    }
}

// A hub port out of range is warned about with the key, the value and the
// range, and the default port is used: 70000 once became port 4464.
TEST(Startup, OutOfRangeHubPortIsWarnedAboutAndTheDefaultKept)
{
    const EH_SettingsData defaults;
    int port = 0;
    const int hubDefault = listenOnLoopback(defaults.hubPort, 4, &port);
    if (hubDefault < 0)
        GTEST_SKIP() << "127.0.0.1:" << defaults.hubPort << " is in use";
    int wrappedPort = 0;
    const int wrapped = listenOnLoopback(70000 & 0xFFFF, 4, &wrappedPort); // may be taken; then it proves nothing
    TempRoot root;
    root.writeUnreachableLinks();
    Json::Value cfg;
    ASSERT_TRUE(EH::parseJson(root.read(TempRoot::configPath()), cfg));
    cfg["hub_port"] = 70000;
    root.writeConfig(cfg);
    Daemon d("SorelMarlo", root.path());
    d.start();
    EXPECT_TRUE(d.waitForLog("# config file:" + root.file(kConfigFile) +
                                 ": setting \"hub_port\" is 70000, out of its range 1 to 65535, its default is kept.\n",
                             10000))
        << d.stderrText();
    EXPECT_TRUE(connectionWithin(hubDefault, scaledMs(10000))) << d.stderrText();
    if (wrapped >= 0) {
        EXPECT_FALSE(connectionWithin(wrapped, 0));
    }
    EXPECT_TRUE(d.running());
    d.kill();
    ::close(hubDefault);
    if (wrapped >= 0)
        ::close(wrapped);
}
}

namespace {
// --check-config reads the file a start would read (under the same root),
// prints each problem and a summary, and exits 0 or 1. It takes no lock (an
// instance runs in the root meanwhile), writes no log, and connects to
// nothing: the file names a hub, a broker and a database the test listens
// on, and the alternate edition, which would stop at a database it cannot
// reach, reports the file instead.
TEST(Startup, CheckConfigReportsTheFileAsAStartWouldReadIt)
{
    TempRoot root;
    root.writeUnreachableLinks();
    Daemon running("SorelMarlo", root.path());
    running.start();
    ASSERT_TRUE(running.waitForLog("SorelMarlo acquired.", 10000)) << running.stderrText();

    int hubPort = 0, cloudPort = 0, dbPort = 0;
    const int hub = listenOnLoopback(0, 4, &hubPort), cloud = listenOnLoopback(0, 4, &cloudPort),
              db = listenOnLoopback(0, 4, &dbPort);
    ASSERT_GE(hub, 0);
    ASSERT_GE(cloud, 0);
    ASSERT_GE(db, 0);
    const std::string links = "\"hub_port\":" + std::to_string(hubPort) + ",\"cloud_broker\":\"127.0.0.1:" +
                              std::to_string(cloudPort) + "\",\"broker_addr\":\"tcp://127.0.0.1:" +
                              std::to_string(cloudPort) + "\",\"db_port\":" + std::to_string(dbPort);
    const std::string path = root.file(kConfigFile);
    const std::string at = "config file:" + path;
    const struct {
        const char *name;
        std::string content; // empty: no file
        mode_t mode;
        int status;
        std::vector<std::string> out;
    } cases[] = {
        {"the shipped file", readFile(SOREL_SOURCE_DIR "/packaging/mq_config.json"), 0640, 0,
         {at + ": no problems."}},
        {"a good file", "{" + links + ",\"syslog_to_stderr\":true}", 0600, 0, {at + ": no problems."}},
        {"problems",
         "// edited by hand\n{" + links + ",\"hub_usrname\":\"me\",\"alt_unbind_grace\":-1," +
             "\"debug_ssl_broker\":\"https://127.0.0.1:8883\"}",
         0644, 1,
         {at + ": unknown setting \"hub_usrname\" is ignored; did you mean \"hub_username\"?",
          at + ": setting \"alt_unbind_grace\" is -1, out of its range 0 to 3600, its default is kept.",
          at + ": setting \"debug_ssl_broker\" is \"https://127.0.0.1:8883\", whose scheme \"https://\" is not one "
               "of tcp://, mqtt://, ssl://, mqtts://, ws://, wss:// (or none), its default is kept.",
          at + " is readable by every user (mode 0644) and holds passwords; allow only its owner and group "
               "(chmod o-r).",
          at + ": 4 problems."}},
        {"a file that cannot be loaded", "{" + links + ",\"log_level\":3}", 0640, 1,
         {at + ": \"log_level\" must be a string.", at + ": 1 problem; a start would end here."}},
        {"no file", "", 0, 1,
         {at + " cannot be read: No such file or directory.", at + ": 1 problem; a start would end here."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        if (!c.content.empty()) {
            root.write(kConfigFile, c.content);
            ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
        }
        std::string want;
        for (const std::string &line : c.out)
            want += line + "\n";
        for (const char *program : {"SorelMarlo", "SorelPellin"}) {
            SCOPED_TRACE(program);
            std::string out, err;
            EXPECT_EQ(c.status, Daemon::runToExit(program, root.path(), {"--check-config"}, &out, &err));
            EXPECT_EQ(want, out);
            EXPECT_EQ("", err);
        }
    }
    EXPECT_FALSE(connectionWithin(hub, 0));
    EXPECT_FALSE(connectionWithin(cloud, 0));
    EXPECT_FALSE(connectionWithin(db, 0));
    EXPECT_TRUE(running.running());
    ::close(hub);
    ::close(cloud);
    ::close(db);
}

// The configuration holds passwords: a start warns once, after the banners
// and the file's own warnings, when every user may read it, and keeps going;
// a file of mode 0640 (as installed) earns no word.
TEST(Startup, AConfigurationEveryUserMayReadIsWarnedAboutAtStart)
{
    for (const mode_t mode : {mode_t(0644), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        TempRoot root;
        root.writeUnreachableLinks();
        Json::Value cfg;
        ASSERT_TRUE(EH::parseJson(root.read(TempRoot::configPath()), cfg));
        cfg["hub_prt"] = 1;
        root.writeConfig(cfg);
        const std::string path = root.file(kConfigFile);
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
        Daemon d("SorelMarlo", root.path());
        d.start();
        // The adapter starts after the configuration is loaded.
        ASSERT_TRUE(d.waitForLog("# start mqtt for ccu:0123", 10000)) << d.stderrText();
        const std::string err = d.stderrText();
        const std::string warning = "WARNING " + std::to_string(d.pid()) + " ";
        const size_t acquired = err.find("# SorelMarlo acquired.\n");
        const size_t unknown = err.find("# config file:" + path + ": unknown setting \"hub_prt\" is ignored; did you "
                                        "mean \"hub_port\"?\n");
        const size_t readable = err.find("# config file:" + path + " is readable by every user (mode 0644) and "
                                         "holds passwords; allow only its owner and group (chmod o-r).\n");
        ASSERT_NE(std::string::npos, acquired) << err;
        ASSERT_NE(std::string::npos, unknown) << err;
        EXPECT_LT(acquired, unknown);
        if (mode == 0644) {
            ASSERT_NE(std::string::npos, readable) << err;
            EXPECT_LT(unknown, readable);
            EXPECT_EQ(warning, err.substr(err.rfind('\n', readable) + 1, warning.size())) << err;
            EXPECT_EQ(1, d.countLog("is readable by every user"));
        } else {
            EXPECT_EQ(std::string::npos, err.find("is readable by every user")) << err;
        }
        EXPECT_TRUE(d.running());
    }
}
}
