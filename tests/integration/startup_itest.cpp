// Start-up of both programs: version, single instance, banners, exit statuses.
#include "Daemon.h"
#include "TempRoot.h"

#include "EH_Json.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The running instance already holds the lock of this root, where an ordinary second start ends
// with 255. Status 0 for "-v" therefore shows that the version is printed before the lock is
// tried.
TEST(Startup, VersionPrintsAndExitsWithoutLogOrLock)
{
    TempRoot root;
    // The start needs both a configuration and a hub id under the root. This call supplies the
    // two; the tests further down take one away and expect status 1.
    root.writeUnreachableLinks();
    Daemon running("SorelMarlo", root.path());
    running.start();
    // Without this wait the runs below could start before the lock is taken, and would then prove
    // nothing about it.
    ASSERT_TRUE(running.waitForLog("SorelMarlo acquired.", 10000)) << running.stderrText();

    std::string out, err;
    EXPECT_EQ(0, Daemon::runToExit("SorelMarlo", root.path(), {"-v"}, &out, &err));
    EXPECT_EQ("SorelMarlo:1.0.2.11\n", out);
    // The log goes to stderr, so an empty stderr means that not a single record was written.
    EXPECT_EQ("", err);
    EXPECT_EQ(0, Daemon::runToExit("SorelPellin", root.path(), {"-v"}, &out, &err));
    EXPECT_EQ("SorelPellin:1.0.1.3\n", out);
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
        {"SorelMarlo", "-h", "SorelMarlo:1.0.2.11"},
        {"SorelMarlo", "--help", "SorelMarlo:1.0.2.11"},
        {"SorelPellin", "-h", "SorelPellin:1.0.1.3"},
        {"SorelPellin", "--help", "SorelPellin:1.0.1.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arg);
        std::string out, err;
        // The alternate edition would stop at its missing database if it
        // tried to start; status 0 shows that it did not.
        EXPECT_EQ(0, Daemon::runToExit(c.program, root.path(), {c.arg}, &out, &err));
        EXPECT_EQ("", err);
        // Position 0, not just a match: nothing may be printed ahead of the usage line.
        EXPECT_EQ(0u, out.find(std::string("Usage: ") + c.program + " [-v | -d | -h]\n")) << out;
        for (const std::string &part :
             {std::string(c.version), std::string("-d "), std::string("127.0.0.1:8761"),
              "Configuration file: " + root.file(TempRoot::configPath()) + "\n", "SOREL_ROOT=" + root.path(),
              std::string(c.program) + "(8)", std::string("README")})
            EXPECT_NE(std::string::npos, out.find(part)) << part << "\n" << out;
    }
    // With another argument it is an ordinary start, as before.
    Daemon extra("SorelMarlo", root.path());
    // Two arguments are not the help form, so this process goes on to the lock, finds it held by
    // the first instance and ends with 255.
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
        size_t banner = err.find("Sorel  Marlo Starting...Version:1.0.2.11");
        size_t failed = err.find("# load config failed.\n");
        // Both positions must be real before they are compared: npos is the largest size_t and
        // would make the order check below meaningless.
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
// Status 255 is also what a lock conflict gives, so the status alone does not tell the cause. The
// log must show the lock acquired first and the hub configuration failing after it.
TEST(Startup, AlternateEditionNeedsTheHubDatabase)
{
    TempRoot root;
    root.writeUnreachableLinks();
    Json::Value cfg;
    EH::parseJson(root.read(TempRoot::configPath()), cfg);
    // The rest of the configuration is kept as written, so that the database is the one thing that
    // cannot be reached.
    cfg["db_port"] = freeLoopbackPort(); // nothing listens there
    root.writeConfig(cfg);
    std::string err;
    EXPECT_EQ(255, Daemon::runToExit("SorelPellin", root.path(), {}, nullptr, &err));
    size_t banner = err.find("# Sorel Pellin Starting...Version:1.0.1.3 \n");
    size_t acquired = err.find("# SorelPellin acquired.\n");
    size_t failed = err.find("# Ccu Config failed.\n");
    ASSERT_NE(std::string::npos, banner) << err;
    ASSERT_NE(std::string::npos, acquired) << err;
    ASSERT_NE(std::string::npos, failed) << err;
    EXPECT_LT(acquired, failed);
    // Rules out the other early end: the configuration file itself was read.
    EXPECT_EQ(std::string::npos, err.find("load config failed."));
}
}
