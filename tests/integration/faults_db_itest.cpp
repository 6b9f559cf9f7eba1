// Fault cycles on the hub database: the server stopped and started again
// while the daemon keeps asking it for the air-conditioning gateway's mac
// (every synchronisation asks). The test runs a PostgreSQL cluster of its
// own, so that stopping it disturbs no other test. While the server is down
// the questions fail and the daemon goes on without the units; once it is up
// again the next question is answered on a new connection, and descriptors
// and threads do not grow. SOREL_FAULT_CYCLES sets the number of cycles.
#include "cloud_probe.h"
#include "fault_cycles.h"

#include "PgDatabase.h"

#include <memory>

namespace {

using faults::kWait;

const char kAcGwSn[] = "00124B001CA1B213";
const char *const kUnitSuffixes[] = {"01", "02", "12"};

// A PostgreSQL cluster of this test's own (scripts/pg_cluster.sh).
class OwnCluster
{
public:
    OwnCluster() : m_dir(makeTempDir("sorel-pgfaults-")) { m_ok = script("start"); }
    ~OwnCluster()
    {
        script("stop");
        removeTree(m_dir);
    }
    OwnCluster(const OwnCluster &) = delete;
    OwnCluster &operator=(const OwnCluster &) = delete;

    bool ok() const { return m_ok; }
    const std::string &dir() const { return m_dir; }
    // Fast shutdown: the server ends every session, as in a restart.
    bool pause() { return script("pause"); }
    bool resume() { return script("resume"); }

private:
    bool script(const char *action)
    {
        return runQuiet({"/bin/sh", SOREL_SOURCE_DIR "/scripts/pg_cluster.sh", action, m_dir}) == 0;
    }
    std::string m_dir;
    bool m_ok = false;
};

std::string presence(const Gateway &gw, const std::string &sn)
{
    return "/deviceonline {\"dev_id\":\"" + sn + "\",\"dev_type\":\"450401\",\"gw_id\":\"" + gw.gwId() + "\"}\n";
}

std::string unitList(const Gateway &gw)
{
    std::string list;
    for (size_t i = 0; i < 3; ++i)
        list += std::string(i ? "," : "") + "{\"sn\":\"" + kAcGwSn + kUnitSuffixes[i] + "\"}";
    return "/devicestatechange {\"dev_ep_id\":3,\"dev_id\":\"" + std::string(kAcGwSn) + "\",\"dev_type\":\"450400\",\"gw_id\":\"" +
           gw.gwId() + "\",\"state\":{\"deviceList\":[" + list + "]}}\n";
}

void drain(Gateway &gw)
{
    ASSERT_TRUE(probe::hubBarrier(gw, kWait));
    ASSERT_TRUE(probe::cloudBarrier(gw, kWait));
}

// What a synchronisation push makes the daemon publish once it knows the
// air-conditioning gateway's mac: the known units re-announced, then listed.
std::vector<std::string> answeredSync(const Gateway &gw)
{
    std::vector<std::string> want;
    for (const char *s : kUnitSuffixes)
        want.push_back(presence(gw, std::string(kAcGwSn) + s));
    want.push_back(unitList(gw));
    return want;
}

} // namespace

TEST(FaultCycles, DatabaseStoppedAndStartedDuringQuestions)
{
    OwnCluster cluster;
    ASSERT_TRUE(cluster.ok()) << "no PostgreSQL cluster of the test's own in " << cluster.dir();
    std::unique_ptr<PgDatabase> db(new PgDatabase(cluster.dir()));
    GatewayOptions o;
    o.hub.pgConninfo = db->adminConnectionString();
    o.settings["db_host"] = db->host();
    o.settings["db_port"] = db->port();
    o.settings["db_name"] = db->dbname();
    o.settings["db_user"] = PgDatabase::user();
    o.settings["db_password"] = PgDatabase::password();
    Gateway gw(o);
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(probe::settle(gw)) << gw.daemon->stderrText().substr(0, 8000);
    // One pass with the cloud link surely up registers the units.
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    drain(gw);
    gw.cloud->clear();
    ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
    drain(gw);
    ASSERT_EQ(answeredSync(gw), probe::lines(gw, probe::published(gw))) << gw.daemon->stderrText().substr(0, 8000);

    const std::string unanswered = "ccu dev: not found  bind info in lcoal cache.delete fron ccu later.";
    faults::Resources res;
    const int n = faults::cycles(5);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("database restart " + std::to_string(i));
        // Questions all the time, the stop and the start among them.
        std::atomic<bool> stop(false);
        std::thread questions([&] {
            while (!stop) {
                gw.hub->syncPush();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const int failed = gw.daemon->countLog(unanswered);
        const bool paused = cluster.pause();
        const bool noticed = paused && waitFor([&] { return gw.daemon->countLog(unanswered) >= failed + 2; }, kWait);
        const bool resumed = paused && cluster.resume();
        stop = true;
        questions.join();
        ASSERT_TRUE(paused) << "the cluster did not stop";
        ASSERT_TRUE(resumed) << "the cluster did not start again";
        EXPECT_TRUE(noticed) << "no question failed while the server was down";
        ASSERT_TRUE(gw.daemon->running());

        // Up again: the next question is answered.
        drain(gw);
        gw.cloud->clear();
        const int failedBefore = gw.daemon->countLog(unanswered);
        ASSERT_TRUE(gw.hub->syncPush()["ok"].asBool());
        drain(gw);
        EXPECT_EQ(answeredSync(gw), probe::lines(gw, probe::published(gw)))
            << gw.daemon->stderrText().substr(gw.daemon->stderrSize() > 8000 ? gw.daemon->stderrSize() - 8000 : 0);
        EXPECT_EQ(failedBefore, gw.daemon->countLog(unanswered));
        res.sample(gw.daemon->pid());
    }
    res.expectNoGrowth("database restarts");
    db.reset(); // dropped while the cluster is up
}
