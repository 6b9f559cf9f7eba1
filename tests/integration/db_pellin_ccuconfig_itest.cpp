// The alternate edition's database wrapper and questions, against a real
// PostgreSQL server (the test cluster).
#include "pellin/SR_CcuConfig.h"
#include "HostKit.h"

#include "EH_Settings.h"
#include "LockProbe.h"
#include "LogCapture.h"
#include "PgDatabase.h"
#include "TempRoot.h"
#include "sr_handleDeviceInfo.h"

#include <gtest/gtest.h>
#include <pqxx/except>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// True when another thread can take the wrapper's lock (its transaction
// attempt finishes, one way or the other, instead of blocking).
bool lockIsFree(SR_DB &db)
{
    // The probe needs a thread of its own: tried from the calling thread, it would not show
    // whether other threads are shut out.
    auto f = std::async(std::launch::async, [&db]() {
        try {
            // A start that succeeds is aborted at once, so the probe leaves no transaction behind.
            // One that throws counts as well, since what matters is that the call came back.
            db.start_transaction("Probe");
            db.abort_transaction();
        } catch (const std::exception &) {
        }
    });
    // The ten seconds are only an upper limit. They leave room for a start that first goes through
    // its reconnection attempts.
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

bool heldUntilEnded(SR_DB &db, const std::function<void()> &end)
{
    // The leading :: picks the shared helper. Without it the name would find this two-argument
    // function, which hides the global one.
    return ::heldUntilEnded([&db] { db.start_transaction("Probe"); }, [&db] { db.abort_transaction(); }, end);
}

// A loopback "server" that accepts connections and closes them at once,
// counting them: each is one connection attempt of the client.
class ClosingServer
{
public:
    ClosingServer()
    {
        // The socket must be listening and m_port filled in before the thread starts, because the
        // thread polls m_fd from its first turn.
        m_fd = listenOnLoopback(0, 16, &m_port);
        m_thread = std::thread([this]() {
            // The poll gives up after 50 ms so that m_stop is looked at regularly. A plain
            // blocking accept would keep the destructor's join waiting when no client comes.
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    int c = ::accept(m_fd, nullptr, nullptr);
                    if (c >= 0) {
                        // Counted before the close: a client that has seen its connection dropped
                        // is then already included in accepted().
                        ++m_accepted;
                        ::close(c);
                    }
                }
            }
        });
    }
    ~ClosingServer()
    {
        m_stop = true;
        // The thread is joined before the descriptor is closed, so it can't poll a closed number
        // or one the system has given out again.
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    int m_port = 0;
    // Both atomics are shared between the server thread and the test thread: the test sets m_stop
    // and reads m_accepted while the loop runs.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// libpq's fallbacks (a second try without TLS or GSS) would make one
// attempt two connections; turned off while counting.
class PlainLibpq
{
public:
    // libpq reads these variables when it connects, and they apply to the whole process, so the
    // object must exist before the first attempt and outlive the last one.
    PlainLibpq()
    {
        ::setenv("PGSSLMODE", "disable", 1);
        ::setenv("PGGSSENCMODE", "disable", 1);
    }
    ~PlainLibpq()
    {
        ::unsetenv("PGSSLMODE");
        ::unsetenv("PGGSSENCMODE");
    }
};

// Runs one transaction on the connection, then the server ends the session:
// the client finds out at its next use.
void useThenLoseTheSession(SR_DB &db, const PgDatabase &pg)
{
    db.open_connection();
    // A complete transaction first proves that the session works. The later failure then comes
    // from the lost session and not from a connection that was never good.
    db.start_transaction("SorelIOT");
    db.commit_transaction();
    // Exactly one session must have ended; with 0 the callers would go on to test a healthy
    // connection. A failed ASSERT leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(1, pg.terminateClientSessions());
}

// Port 0 stands for the test cluster's own port. The wrapper is returned unconnected, so a test
// decides whether to open it or let the first transaction do so.
std::unique_ptr<SR_DB> superuserDb(const PgDatabase &pg, int port = 0)
{
    return std::unique_ptr<SR_DB>(
        new SR_DB("postgres", "", pg.host(), port ? port : pg.port(), pg.dbname()));
}

} // namespace

// ---- the wrapper -------------------------------------------------------

class SrDbTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test here starts with a PgDatabase
    // object of its own.
    PgDatabase pg;
};

// Death tests of the "threadsafe" style execute this program again.
class SrDbExecDeathTest : public SrDbTest
{
};

TEST_F(SrDbTest, ConnectionStringPairsInOrder)
{
    // Only the string is built here and no connection is opened, so no server has to listen on
    // this port.
    SR_DB plain("nv", "nv", "127.0.0.1", 5432, "nvhome");
    EXPECT_EQ("dbname=nvhome host=127.0.0.1 port=5432 user=nv password=nv", plain.get_connection_info());
    // A value with a space must be quoted or libpq would end it at the space: a b becomes 'a b',
    // while nv stays bare. The options pair appears only when the sixth argument is given.
    SR_DB ro("nv", "a b", "127.0.0.1", 5432, "nvhome", "-c default_transaction_read_only=on");
    EXPECT_EQ("dbname=nvhome host=127.0.0.1 port=5432 user=nv password='a b' "
              "options='-c default_transaction_read_only=on'",
              ro.get_connection_info());
}

TEST_F(SrDbTest, BrokenConnectionIsResetByTheNextTransaction)
{
    SR_DB db(PgDatabase::user(), PgDatabase::password(), pg.host(), pg.port(), pg.dbname());
    ASSERT_NO_FATAL_FAILURE(useThenLoseTheSession(db, pg));

    // Capturing starts after the session is lost, so the single line expected below can only come
    // from the reconnecting start.
    LogCapture log;
    db.start_transaction("SorelIOT");
    pqxx::result r = db.execute_query("SELECT 41 + 1 AS v");
    db.commit_transaction();
    EXPECT_EQ(42, r[0]["v"].as<int>());
    ASSERT_EQ(1u, log.lines().size()) << log.dump();
    // find() returning 0 means the line begins with this text. The rest is the driver's own error
    // message and is left open.
    EXPECT_EQ(0u, log.lines()[0].find("ERROR   The connection to DB broken!err_info:")) << log.dump();
    EXPECT_TRUE(lockIsFree(db));
}

TEST_F(SrDbTest, UnreachableServerEndsInReopenFailedWithTheLockFree)
{
    SR_DB gone("postgres", "", pg.host(), freeLoopbackPort(), pg.dbname());
    // The second round checks that a failed start leaves nothing behind: it must end in the same
    // error, without blocking on a lock kept by the first or tripping over a half-made
    // transaction.
    for (int call = 0; call < 2; ++call) {
        try {
            gone.start_transaction("SorelIOT");
            FAIL() << "transaction started";
        } catch (const pqxx::broken_connection &e) {
            EXPECT_STREQ("reopen connection failed.", e.what());
        }
        EXPECT_EQ(nullptr, gone.get_transaction());
        EXPECT_TRUE(lockIsFree(gone));
    }
}

TEST_F(SrDbTest, OneStartMakesAtMostFiveResets)
{
    // Declared first, so the settings are in force before any connection attempt and are removed
    // only after db and server are gone.
    PlainLibpq plain;
    ClosingServer server;
    SR_DB db("postgres", "", "127.0.0.1", server.port(), pg.dbname());
    LogCapture log;
    for (int call = 0; call < 2; ++call) {
        // The server counts over its whole life, so each round compares with its own starting
        // value: 0 to 5 in the first call, 5 to 10 in the second.
        const int before = server.accepted();
        EXPECT_THROW(db.start_transaction("SorelIOT"), pqxx::broken_connection);
        // The bound holds per call, and every attempt is a reset.
        EXPECT_EQ(5, server.accepted() - before) << call;
        EXPECT_TRUE(lockIsFree(db));
    }
    // A missing connection was never found broken: nothing to report.
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(SrDbTest, BrokenConnectionThatCannotBeReopenedIsReportedOnce)
{
    // A role of this test only, so that refusing its logins touches no
    // other test that shares the cluster.
    const std::string role = "r_" + pg.dbname();
    // Roles belong to the whole cluster and not to one database. Building the name from the
    // database name keeps tests that run side by side from colliding.
    pg.exec("CREATE ROLE " + role + " LOGIN");
    {
        SR_DB db(role, "", pg.host(), pg.port(), pg.dbname());
        db.open_connection();
        db.start_transaction("SorelIOT");
        db.commit_transaction();

        // NOLOGIN refuses new sessions but leaves existing ones running, so the open session has
        // to be ended separately. Logins are refused first, so that no reconnection can slip in
        // between.
        pg.exec("ALTER ROLE " + role + " NOLOGIN");
        // The second argument makes the server wait up to 5000 ms for the session process to exit,
        // so the next start meets a connection that is really gone.
        pg.exec("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE usename = '" + role + "'");
        {
            LogCapture log;
            try {
                db.start_transaction("SorelIOT");
                FAIL() << "transaction started";
            } catch (const pqxx::broken_connection &e) {
                EXPECT_STREQ("reopen connection failed.", e.what());
            }
            // One line for finding the connection broken. The resets that fail afterwards add none
            // of their own.
            ASSERT_EQ(1u, log.lines().size()) << log.dump();
            EXPECT_EQ(0u, log.lines()[0].find("ERROR   The connection to DB broken!err_info:")) << log.dump();
            EXPECT_EQ(nullptr, db.get_transaction());
            EXPECT_TRUE(lockIsFree(db));
        }

        // Logins allowed again: the next start reconnects quietly.
        pg.exec("ALTER ROLE " + role + " LOGIN");
        // After the failed start the connection is missing rather than broken, and a missing one
        // is opened without an error line.
        LogCapture log;
        db.start_transaction("SorelIOT");
        EXPECT_EQ(1u, db.execute_query("SELECT 1").size());
        db.commit_transaction();
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    // Dropping the database would not remove the role, so the test does it itself, after the scope
    // above has destroyed the wrapper that used it.
    pg.exec("DROP ROLE " + role);
}

TEST_F(SrDbTest, ReconnectedTransactionHoldsTheLockOnce)
{
    SR_DB db(PgDatabase::user(), PgDatabase::password(), pg.host(), pg.port(), pg.dbname());
    ASSERT_NO_FATAL_FAILURE(useThenLoseTheSession(db, pg));
    LogCapture log;
    db.start_transaction("SorelIOT");
    // The probe must block until the commit and get through after it. If the reconnecting path
    // took the lock a second time, one commit would not free it for other threads.
    EXPECT_TRUE(heldUntilEnded(db, [&] { db.commit_transaction(); }));

    // Likewise after opening a missing connection.
    db.close_connection();
    // Starting on a closed connection is a separate case from resetting a broken one. It is ended
    // by an abort, so both ways of ending are covered.
    db.start_transaction("SorelIOT");
    EXPECT_TRUE(heldUntilEnded(db, [&] { db.abort_transaction(); }));
}

TEST_F(SrDbTest, ClosingInsideATransactionDiscardsIt)
{
    auto db = superuserDb(pg);
    db->open_connection();
    db->start_transaction("SorelIOT");
    db->execute_update("INSERT INTO all_ccu_version (current_version) VALUES ('9.9.9')");
    db->close_connection();
    EXPECT_EQ(nullptr, db->get_transaction());
    EXPECT_TRUE(lockIsFree(*db));
    // Read through pg and not through the wrapper, so the row would show only if it had been
    // committed.
    EXPECT_TRUE(pg.query("SELECT * FROM all_ccu_version").empty());
    // The next transaction opens the connection again.
    db->start_transaction("SorelIOT");
    EXPECT_EQ(1u, db->execute_query("SELECT 1").size());
    db->commit_transaction();
}

TEST_F(SrDbTest, FailedCommitStillEndsTheTransaction)
{
    SR_DB db(PgDatabase::user(), PgDatabase::password(), pg.host(), pg.port(), pg.dbname());
    db.open_connection();
    db.start_transaction("SorelIOT");
    db.execute_query("SELECT 1");
    ASSERT_EQ(1, pg.terminateClientSessions());
    // The driver may report a commit lost in this way as a broken connection or as a commit in
    // doubt, so the test accepts any standard exception.
    EXPECT_THROW(db.commit_transaction(), std::exception);
    EXPECT_EQ(nullptr, db.get_transaction());
    // The transaction must be cleared even though the commit threw. Otherwise the next start would
    // fail the "!db_transaction" assertion instead of reconnecting.
    EXPECT_TRUE(lockIsFree(db));
    // And the next transaction works on a new connection.
    db.start_transaction("SorelIOT");
    EXPECT_EQ(1u, db.execute_query("SELECT 1").size());
    db.commit_transaction();
}

TEST_F(SrDbTest, AbsentConnectionIsOpenedByTheNextTransaction)
{
    // As after an outage that outlasted the resets: no connection at all.
    auto db = superuserDb(pg);
    // open_connection() is left out on purpose: the start alone has to bring up the connection.
    db->start_transaction("SorelIOT");
    pqxx::result r = db->execute_query("SELECT 1 AS v");
    db->commit_transaction();
    EXPECT_EQ(1u, r.size());
    EXPECT_TRUE(db->is_connected());
}

TEST_F(SrDbTest, FailingStatementDiscardsTheTransactionAndFreesTheLock)
{
    auto db = superuserDb(pg);
    db->open_connection();
    db->start_transaction("SorelIOT");
    EXPECT_THROW(db->execute_query("SELECT * FROM no_such_table"), pqxx::sql_error);
    // The failing statement has already ended the transaction, so a caller that catches the error
    // must not abort as well: an abort outside a transaction stops the process.
    EXPECT_EQ(nullptr, db->get_transaction());
    EXPECT_TRUE(lockIsFree(*db));

    // Parameters travel beside the statement.
    const std::string hostile = "a'); DELETE FROM all_devs_info; --";
    db->start_transaction("SorelIOT");
    // Bound to $1, the quote and the DELETE are plain characters of the mac. Reading back exactly
    // one row with the same text shows that nothing was cut off or executed.
    db->execute_update("INSERT INTO all_devs_info (mac, product_id) VALUES ($1, $2)", {hostile, "3022"});
    pqxx::result r = db->execute_query("SELECT mac FROM all_devs_info WHERE mac = $1", {hostile});
    db->commit_transaction();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(hostile, r[0][0].as<std::string>());
}

TEST_F(SrDbTest, DestructionAbortsATransactionInProgress)
{
    {
        auto db = superuserDb(pg);
        db->open_connection();
        db->start_transaction("SorelIOT");
        db->execute_update("INSERT INTO all_ccu_version (current_version) VALUES ('9.9.9')");
    }
    // The inner scope destroyed the wrapper without a commit, so the inserted row must not be
    // visible.
    EXPECT_TRUE(pg.query("SELECT * FROM all_ccu_version").empty());
}

TEST_F(SrDbExecDeathTest, MisuseIsAProgrammingErrorThatAborts)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            auto db = superuserDb(pg);
            db->open_connection();
            db->start_transaction("SorelIOT");
            db->start_transaction("SorelIOT");
        },
        "");
    EXPECT_DEATH(
        {
            auto db = superuserDb(pg);
            db->open_connection();
            db->execute_query("SELECT 1");
        },
        "");
}

TEST_F(SrDbExecDeathTest, MisuseNamesTheBrokenCondition)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char *what;
        std::function<void(SR_DB &)> misuse;
        const char *condition;
    } cases[] = {
        {"second start", [](SR_DB &db) { db.start_transaction("A"); db.start_transaction("B"); }, "!db_transaction"},
        {"query outside", [](SR_DB &db) { db.execute_query("SELECT 1"); }, "db_transaction"},
        {"update outside", [](SR_DB &db) { db.execute_update("SELECT 1"); }, "db_transaction"},
        {"commit outside", [](SR_DB &db) { db.commit_transaction(); }, "db_transaction"},
        {"abort outside", [](SR_DB &db) { db.abort_transaction(); }, "db_transaction"},
        {"query closed", [](SR_DB &db) { db.close_connection(); db.execute_query("SELECT 1"); }, "db_conn"},
    };
    for (const Case &c : cases) {
        EXPECT_DEATH(
            {
                auto db = superuserDb(pg);
                db->open_connection();
                c.misuse(*db);
            },
            std::string("ERROR   .*# SR_DB programming error, assertion failed for '") + c.condition + "'\\.")
            << c.what;
    }
}

// ---- the questions -----------------------------------------------------

class PellinCcuConfigTest : public ::testing::Test
{
protected:
    // SR_CcuConfig is one instance for the process, so the suite shares one database and one
    // opened connection. The settings must point at the test cluster before Open() is called.
    static void SetUpTestSuite()
    {
        pg = new PgDatabase();
        EH_SettingsData s = EH_Settings::get();
        pg->applyTo(s);
        EH_Settings::set(s);
        ASSERT_EQ(0, SR_CcuConfig::GetInstance()->Open());
    }
    static void TearDownTestSuite()
    {
        // The instance outlives the suite, so its session is closed by hand before the database
        // object it points to is deleted.
        SR_CcuConfig::GetInstance()->db.close_connection();
        delete pg;
        pg = nullptr;
    }
    void SetUp() override
    {
        // The tests share the database, so each one starts from empty tables. Row counts in the
        // expected warnings depend on this.
        pg->exec("TRUNCATE all_node_config, all_gw_config, all_devs_info, all_ccu_version, "
                 "all_central_ac_indoorunit, all_central_ac_gw");
        cfg = SR_CcuConfig::GetInstance();
    }

    struct Case {
        const char *what;
        // The question is kept as a function so that check() can ask it after log capturing has
        // begun.
        std::function<std::string()> ask;
        std::string expected;
        std::vector<std::string> lines; // the log lines, in order
    };
    // The captured lines are compared as a whole: an empty list means the question must log
    // nothing, and an extra line fails the case. The lock is probed each time because every
    // question must release it, whatever its answer.
    void check(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            LogCapture log;
            EXPECT_EQ(c.expected, c.ask()) << c.what;
            EXPECT_EQ(c.lines, log.lines()) << c.what;
            EXPECT_TRUE(lockIsFree(cfg->db)) << c.what;
        }
    }

    static PgDatabase *pg;
    SR_CcuConfig *cfg = nullptr;
};
PgDatabase *PellinCcuConfigTest::pg = nullptr;

// These are only the beginnings of the lines. The cases add the row count and the ending, as in
// kDevsWarn + "2.\n".
const std::string kDevsWarn = "WARNING query table all_devs_info get error result size:";
const std::string kGwWarn = "WARNING query table all_gw_config get error result size:";
const std::string kNodeWarn = "WARNING query table all_node_config get error result size:";

TEST_F(PellinCcuConfigTest, CcuVersionByRowCount)
{
    LogCapture log;
    // A version is given only when the table holds exactly one row. With 0 or 2 rows the answer is
    // the placeholder and a warning carrying the count, so three questions leave two lines.
    EXPECT_EQ("*.*.*", cfg->getCcuVersion());
    pg->exec("INSERT INTO all_ccu_version VALUES ('2.1.0')");
    EXPECT_EQ("2.1.0", cfg->getCcuVersion());
    pg->exec("INSERT INTO all_ccu_version VALUES ('2.2.0')");
    EXPECT_EQ("*.*.*", cfg->getCcuVersion());
    EXPECT_EQ((std::vector<std::string>{"WARNING query table all_ccu_version get error result size:0.\n",
                                        "WARNING query table all_ccu_version get error result size:2.\n"}),
              log.lines());
}

TEST_F(PellinCcuConfigTest, QuestionsAboutOneDeviceOrNode)
{
    // The rows cover the three outcomes of a lookup: aa:01 is there once, aa:02 twice, and zz not
    // at all.
    pg->exec("INSERT INTO all_devs_info (mac, product_id, online_status, version) VALUES "
             "('aa:01', 3022, 2, '1.2'), ('aa:02', 3023, 1, NULL), ('aa:02', 3024, 1, 'x')");
    // Nodes 1 and 2 share aa:01 on channels 2 and 1, so the channel 1 question leads from node 1
    // to node 2. Id 3 occurs twice, node 4 has no partner on channel 1, and node 2 has no room.
    pg->exec("INSERT INTO all_node_config (id, mac, channel, operate_id, gw_mac, name, room_id) VALUES "
             "(1, 'aa:01', 2, 3, 'g1', 'Lamp', 5), (2, 'aa:01', 1, 3, 'g1', 'Lamp 2', NULL), "
             "(3, 'dup', 1, 3, 'g1', 'A', 1), (3, 'dup', 1, 3, 'g1', 'B', 1), (4, 'mm', 2, 3, 'g1', 'M', 1)");
    pg->exec("INSERT INTO all_central_ac_indoorunit VALUES (7, 'on'), (8, 'a'), (8, 'b')");
    pg->exec("INSERT INTO all_central_ac_gw VALUES (70, 1), (71, 3)");
    // Pasted into a statement, these texts would make the condition true for every row. The
    // expected count of 0 shows that they are compared as plain values.
    const std::string quoteId = "1' OR '1'='1";
    const std::string quoteMac = "aa:01' OR ''='";

    // Anything but one row gives the default, "1" for the online status and "" for the others. A
    // NULL in a single row also gives "" but without a warning. The channel 1 question has two
    // steps, told apart by their warnings: node 3 fails at finding its mac (kGwWarn, 2 rows), node
    // 4 at finding channel 1 for that mac (kNodeWarn, 0 rows).
    check({
        {"online", [&] { return cfg->getDevOnlineStatus("aa:01"); }, "2", {}},
        {"online none", [&] { return cfg->getDevOnlineStatus("zz"); }, "1", {kDevsWarn + "0.\n"}},
        {"online two", [&] { return cfg->getDevOnlineStatus("aa:02"); }, "1", {kDevsWarn + "2.\n"}},
        {"online quote", [&] { return cfg->getDevOnlineStatus(quoteMac); }, "1", {kDevsWarn + "0.\n"}},

        {"product", [&] { return cfg->getDevProductId("aa:01"); }, "3022", {"INFO    getDevProductId:3022.\n"}},
        {"product none", [&] { return cfg->getDevProductId("zz"); }, "",
         {kDevsWarn + "0.\n", "INFO    getDevProductId:.\n"}},
        {"product two", [&] { return cfg->getDevProductId("aa:02"); }, "",
         {kDevsWarn + "2.\n", "INFO    getDevProductId:.\n"}},

        {"version", [&] { return cfg->getDevVersion("aa:01"); }, "1.2", {"INFO    getDevVersion:version:1.2 \n"}},
        {"version two", [&] { return cfg->getDevVersion("aa:02"); }, "",
         {kDevsWarn + "2.\n", "INFO    getDevVersion:version: \n"}},
        {"version quote", [&] { return cfg->getDevVersion(quoteMac); }, "",
         {kDevsWarn + "0.\n", "INFO    getDevVersion:version: \n"}},

        {"name", [&] { return cfg->getDevName("1"); }, "Lamp", {}},
        {"name two", [&] { return cfg->getDevName("3"); }, "", {kDevsWarn + "2.\n"}},
        {"name quote", [&] { return cfg->getDevName(quoteId); }, "", {kDevsWarn + "0.\n"}},

        {"room", [&] { return cfg->getDevRoomId("1"); }, "5", {}},
        {"room null", [&] { return cfg->getDevRoomId("2"); }, "", {}},
        {"room none", [&] { return cfg->getDevRoomId("99"); }, "", {kDevsWarn + "0.\n"}},

        {"ac status", [&] { return cfg->getCentralAcStatus("7"); }, "on", {}},
        {"ac status two", [&] { return cfg->getCentralAcStatus("8"); }, "",
         {"WARNING query table all_devs_info get error result size:2 \n"}},
        {"ac status quote", [&] { return cfg->getCentralAcStatus("7'"); }, "",
         {"WARNING query table all_devs_info get error result size:0 \n"}},

        {"ac gw node", [&] { return cfg->getCentralAcGwNodeId("aa:01"); }, "70", {}},
        {"ac gw node two", [&] { return cfg->getCentralAcGwNodeId("dup"); }, "", {kGwWarn + "2.\n"}},
        {"ac gw node quote", [&] { return cfg->getCentralAcGwNodeId(quoteMac); }, "", {kGwWarn + "0.\n"}},

        {"ac gw mac", [&] { return cfg->getCentralAcGwMac("1"); }, "aa:01", {}},
        {"ac gw mac two", [&] { return cfg->getCentralAcGwMac("3"); }, "", {kGwWarn + "2.\n"}},
        {"ac gw mac quote", [&] { return cfg->getCentralAcGwMac(quoteId); }, "", {kGwWarn + "0.\n"}},

        {"channel 1", [&] { return cfg->getChannel1GetNodeId("1"); }, "2", {}},
        {"channel 1 of channel 1", [&] { return cfg->getChannel1GetNodeId("2"); }, "2", {}},
        {"channel 1 node twice", [&] { return cfg->getChannel1GetNodeId("3"); }, "", {kGwWarn + "2.\n"}},
        {"channel 1 missing", [&] { return cfg->getChannel1GetNodeId("4"); }, "", {kNodeWarn + "0.\n"}},
        {"channel 1 no node", [&] { return cfg->getChannel1GetNodeId(quoteId); }, "", {kGwWarn + "0.\n"}},
    });
    // Nothing was changed by any of the texts.
    EXPECT_EQ(5u, pg->query("SELECT * FROM all_node_config").size());
    EXPECT_EQ(3u, pg->query("SELECT * FROM all_devs_info").size());
}

TEST_F(PellinCcuConfigTest, ZigbeeGatewayNode)
{
    check({{"no gateway", [&] { return cfg->getGwNodeId(); }, "-1", {kGwWarn + "0.\n"}}});
    // Only g6 counts as the gateway. The warning therefore moves from the gateway table to the
    // node table, since no node has been entered yet.
    pg->exec("INSERT INTO all_gw_config VALUES ('g6', 6), ('g5', 5)");
    check({{"no node", [&] { return cfg->getGwNodeId(); }, "-1", {kNodeWarn + "0.\n"}}});
    // A node must match in both respects: 9 does, 8 belongs to the other gateway, and 7 has a
    // different operate_id.
    pg->exec("INSERT INTO all_node_config (id, mac, operate_id, gw_mac) VALUES "
             "(9, 'n9', 2501, 'g6'), (8, 'n8', 2501, 'g5'), (7, 'n7', 100, 'g6')");
    check({{"one node", [&] { return cfg->getGwNodeId(); }, "9", {}}});
    // A second gateway of the same kind makes the choice ambiguous, so the answer falls back to -1
    // although node 9 is still there.
    pg->exec("INSERT INTO all_gw_config VALUES ('g6b', 6)");
    check({{"two gateways", [&] { return cfg->getGwNodeId(); }, "-1", {kGwWarn + "2.\n"}}});
}

TEST_F(PellinCcuConfigTest, LoadAllSubDevKeepsKnownProducts)
{
    pg->exec("INSERT INTO all_devs_info (mac, product_id) VALUES "
             "('00:0d:6f:aa', 3022), ('00:0d:6f:bb', 4242), ('00:0d:6f:cc', 3026)");
    std::map<std::string, SR_CcuConfig::SRDevmapinfo> devs;
    SR_CcuConfig::SRDevmapinfo old;
    old.dev_model_id = "stale";
    devs["00:0d:6f:aa"] = old;
    devs["11:22"] = old;

    LogCapture log;
    EXPECT_EQ(0, cfg->loadAllSubDev(devs));
    ASSERT_EQ(3u, devs.size());
    EXPECT_EQ("APAK02", devs["00:0d:6f:aa"].dev_model_id);
    EXPECT_EQ("000d6faa", devs["00:0d:6f:aa"].sn);
    EXPECT_EQ("00:0d:6f:aa", devs["00:0d:6f:aa"].mac);
    EXPECT_EQ("410100", devs["00:0d:6f:cc"].dev_model_id);
    EXPECT_EQ("stale", devs["11:22"].dev_model_id);
    EXPECT_EQ(0u, devs.count("00:0d:6f:bb"));

    std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 4u) << log.dump();
    EXPECT_EQ(kDevsWarn + "3.\n", lines[lines.size() - 2]) << log.dump();
    EXPECT_EQ("INFO    load all sub dev,now dev count:3.\n", lines.back()) << log.dump();
    EXPECT_EQ(1, log.count("WARNING all_devs_info mac:00:0d:6f:aa productid:3022  dev_model_id:APAK02.\n"))
        << log.dump();
    EXPECT_EQ(1, log.count("WARNING unknown dev_type Productid:4242 \n")) << log.dump();
}

TEST_F(PellinCcuConfigTest, DatabaseErrorsGiveDefaultsAndTheNextQuestionWorks)
{
    pg->exec("INSERT INTO all_ccu_version VALUES ('2.1.0')");
    pg->exec("INSERT INTO all_devs_info (mac, product_id) VALUES ('aa', 3022)");
    // Renaming makes the statements fail on the server while the rows survive, so the same data
    // can answer once the names are back.
    pg->exec("ALTER TABLE all_ccu_version RENAME TO all_ccu_version_gone");
    pg->exec("ALTER TABLE all_devs_info RENAME TO all_devs_info_gone");
    {
        LogCapture log;
        EXPECT_EQ("*.*.*", cfg->getCcuVersion());
        EXPECT_EQ("1", cfg->getDevOnlineStatus("aa"));
        std::map<std::string, SR_CcuConfig::SRDevmapinfo> devs;
        EXPECT_EQ(-1, cfg->loadAllSubDev(devs));
        // One warning for each of the three failed questions, carrying the server's own error
        // text.
        ASSERT_EQ(3u, log.lines().size()) << log.dump();
        for (const std::string &l : log.lines()) {
            EXPECT_EQ(0u, l.find("WARNING ")) << l;
            EXPECT_NE(std::string::npos, l.find("does not exist")) << l;
        }
        EXPECT_TRUE(lockIsFree(cfg->db));
    }
    pg->exec("ALTER TABLE all_ccu_version_gone RENAME TO all_ccu_version");
    pg->exec("ALTER TABLE all_devs_info_gone RENAME TO all_devs_info");
    // Asked without reopening anything: a failed statement must leave the instance usable.
    EXPECT_EQ("2.1.0", cfg->getCcuVersion());

    // A broken session is reset by the next question.
    ASSERT_EQ(1, pg->terminateClientSessions());
    EXPECT_EQ("2.1.0", cfg->getCcuVersion());
}

TEST_F(PellinCcuConfigTest, SessionIsReadOnly)
{
    cfg->db.start_transaction("SorelIOT");
    // The server itself is asked, so this checks the setting in force in the session and not just
    // the text of the connection options.
    pqxx::result r = cfg->db.execute_query("SHOW transaction_read_only");
    cfg->db.commit_transaction();
    EXPECT_EQ("on", r[0][0].as<std::string>());
}

TEST(PellinCcuConfigPassword, NeverLogged)
{
    // The spaces and quotes force escaping in the connection string. The checks look only for the
    // middle word, which stays the same in escaped form.
    const std::string secret = "Zq9 'sekrit' pw";
    // Nothing listens on this port, so both ways of connecting must fail and produce their error
    // texts.
    SR_DB db("nv", secret, "127.0.0.1", freeLoopbackPort(), "nvhome");
    LogCapture log;
    try {
        db.open_connection();
        FAIL() << "connected";
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string::npos, std::string(e.what()).find("sekrit")) << e.what();
    }
    try {
        db.start_transaction("SorelIOT");
        FAIL() << "started";
    } catch (const std::exception &e) {
        EXPECT_STREQ("reopen connection failed.", e.what());
    }
    // The log is searched as well as the exceptions, over everything captured during both
    // attempts.
    for (const std::string &r : log.records())
        EXPECT_EQ(std::string::npos, r.find("sekrit")) << r;
}
