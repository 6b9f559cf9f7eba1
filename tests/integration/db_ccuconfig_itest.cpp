// The hub database wrapper and the main edition's question, against a real
// PostgreSQL server (the test cluster).
#include "EH_DB.h"
#include "EH_Settings.h"
#include "LockProbe.h"
#include "LogCapture.h"
#include "PgDatabase.h"
#include "SR_CcuConfig.h"
#include "TempRoot.h"

#include <gtest/gtest.h>
#include <pqxx/except>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Waits (bounded) for a transaction started on another thread; true when
// the lock was free to take.
bool transactionStartsFromAnotherThread(EH_DB &db, std::string *error = nullptr)
{
    // A start on the holding thread goes through, as the tests that start twice show, so only a
    // second thread can tell whether the lock is free.
    auto f = std::async(std::launch::async, [&db]() -> std::string {
        try {
            db.StartTransaction();
            db.CommitTransaction();
            return "";
        } catch (const std::exception &e) {
            // Ends whatever the failed start or commit left behind, so the probe itself leaves no
            // lock held; with nothing open the call does nothing.
            db.ExceptionInTransaction();
            return e.what();
        }
    });
    // A timeout means the thread is still waiting for the lock. A future from std::async with
    // launch::async joins in its destructor, so even the early return waits for the thread, which
    // uses db by reference.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked thread finish before the database goes away.
        return false;
    }
    std::string e = f.get();
    // True only says the lock could be taken. A caller that also needs the transaction to have
    // worked must check that this text is empty.
    if (error != nullptr)
        *error = e;
    return true;
}

// Call it with a transaction open on this thread; `end` has to finish that one. The leading :: is
// needed because the plain name would find this function first and hide the shared probe.
bool heldUntilEnded(EH_DB &db, const std::function<void()> &end)
{
    return ::heldUntilEnded([&db] { db.StartTransaction(); }, [&db] { db.AbortTransaction(); }, end);
}

// Logs in as the superuser with an empty password. `options` go into the connection string, so
// they hold for the whole session.
std::unique_ptr<EH_DB> adminDb(const PgDatabase &pg, const std::string &options = std::string())
{
    std::unique_ptr<EH_DB> db(
        new EH_DB("postgres", "", pg.host(), std::to_string(pg.port()), pg.dbname(), options));
    db->OpenConnection();
    return db;
}

// Uses at() so that a wrong row or column name raises an error instead of passing for an empty
// value, which is also how NULL reads.
std::string textOfRow(DBRES res, size_t row, const std::string &column)
{
    return res->at(row)->at(column);
}

} // namespace

// ---- connection string -------------------------------------------------

TEST(EhDbConnectionInfo, PairsInOrderAndQuotedOnlyWhenNeeded)
{
    // An empty value or one with a space needs quotes, and inside them a quote or backslash gets a
    // backslash in front: it's\x becomes 'it\'s\\x'. An empty options text leaves the whole key
    // out.
    struct Case {
        const char *password;
        const char *options;
        const char *expected;
    } cases[] = {
        {"nv", "", "dbname=nvhome host=127.0.0.1 port=5432 user=nv password=nv"},
        {"", "", "dbname=nvhome host=127.0.0.1 port=5432 user=nv password=''"},
        {"a b", "", "dbname=nvhome host=127.0.0.1 port=5432 user=nv password='a b'"},
        {"it's\\x", "", "dbname=nvhome host=127.0.0.1 port=5432 user=nv password='it\\'s\\\\x'"},
        {"nv", "-c default_transaction_read_only=on",
         "dbname=nvhome host=127.0.0.1 port=5432 user=nv password=nv options='-c default_transaction_read_only=on'"},
    };
    // No connection is opened here; the text is built from the constructor's arguments alone.
    for (const Case &c : cases) {
        EH_DB db("nv", c.password, "127.0.0.1", "5432", "nvhome", c.options);
        EXPECT_EQ(c.expected, db.ConnectionInfo()) << c.password;
    }
}

// ---- the wrapper -------------------------------------------------------

class EhDbTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture object for each test, so a test starts with its own
    // PgDatabase.
    PgDatabase pg;
};

TEST_F(EhDbTest, RowsBecomeMapsWithNullAsEmptyAndFirstOfDuplicateNames)
{
    auto db = adminDb(pg);
    db->StartTransaction();
    // The join puts a second column named dup, holding 'second', after n, dup and v. The first row
    // has NULL in v to show how it is turned into text.
    DBRES res = db->ExecuteQuery(
        "SELECT * FROM (VALUES (1, 'a', NULL::text), (2, 'b', 'x')) AS t(n, dup, v) "
        "CROSS JOIN LATERAL (SELECT 'second' AS dup) AS s ORDER BY n");
    db->CommitTransaction();
    ASSERT_NE(nullptr, res);
    ASSERT_EQ(2u, res->size());
    EXPECT_EQ("1", textOfRow(res, 0, "n"));
    EXPECT_EQ("a", textOfRow(res, 0, "dup"));
    EXPECT_EQ("", textOfRow(res, 0, "v"));
    EXPECT_EQ("b", textOfRow(res, 1, "dup"));
    EXPECT_EQ("x", textOfRow(res, 1, "v"));
    // Four columns came back, but the two named dup share one key, which leaves three.
    EXPECT_EQ(3u, res->at(0)->size());
    EH_DB::ReleaseResultSet(res);
    // Release takes the handle by reference and clears it, and releasing a null handle is allowed,
    // so a repeated release does nothing.
    EXPECT_EQ(nullptr, res);
}

TEST_F(EhDbTest, ParametersTravelBesideTheStatement)
{
    pg.exec("INSERT INTO all_node_config (id, mac, operate_id) VALUES (7, 'aa:bb', 12001)");
    auto db = adminDb(pg);
    // Spliced into the SQL, this text would close the literal, match every row and drop the table.
    // As a parameter it has to come back unchanged and match no mac.
    const std::string hostile = "x' OR '1'='1'; DROP TABLE all_node_config; --";
    db->StartTransaction();
    DBRES echo = db->ExecuteQuery("SELECT $1::text AS v, $2::text AS w", {hostile, "2"});
    DBRES none = db->ExecuteQuery("SELECT mac FROM all_node_config WHERE mac = $1", {hostile});
    int updated = db->ExecuteUpdate("UPDATE all_node_config SET name = $1 WHERE id = $2", {hostile, "7"});
    db->CommitTransaction();
    EXPECT_EQ(hostile, textOfRow(echo, 0, "v"));
    EXPECT_EQ("2", textOfRow(echo, 0, "w"));
    EXPECT_EQ(0u, none->size());
    EXPECT_EQ(1, updated);
    // Read back through pg rather than the wrapper: the table still exists and the name holds the
    // whole text.
    EXPECT_EQ(hostile, pg.query("SELECT name FROM all_node_config")[0][0]);
    EH_DB::ReleaseResultSet(echo);
    EH_DB::ReleaseResultSet(none);
}

TEST_F(EhDbTest, OwnErrorsAreRuntimeErrorsWithTheirTexts)
{
    // Built but never opened, so there is no connection object at all, unlike the connection
    // without a transaction tested further down.
    EH_DB closed("nv", "", pg.host(), std::to_string(pg.port()), pg.dbname());
    try {
        closed.StartTransaction();
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ("EXCEPTION:connection instance is NULL", e.what());
    }
    // The inner catch checks the text and rethrows, because EXPECT_THROW needs the exception to
    // leave the block. With neither connection nor transaction, the missing connection is the one
    // reported.
    EXPECT_THROW(
        {
            try {
                closed.ExecuteQuery("SELECT 1");
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ("EXCEPTION:connection instance is NULL", e.what());
                throw;
            }
        },
        std::runtime_error);

    auto db = adminDb(pg);
    // The first round runs a query, the second an update; both must refuse to work outside a
    // transaction, even for a harmless SELECT.
    for (int update = 0; update < 2; ++update) {
        try {
            if (update)
                db->ExecuteUpdate("SELECT 1");
            else
                db->ExecuteQuery("SELECT 1");
            FAIL() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ("EXCEPTION:transaction instance is NULL", e.what());
        }
    }
}

TEST_F(EhDbTest, CommitWithoutTransactionAndReleaseOfAbsentHandleDoNothing)
{
    auto db = adminDb(pg);
    // The connection is open but no transaction was started, so all three endings must return
    // without throwing.
    db->CommitTransaction();
    db->AbortTransaction();
    db->ExceptionInTransaction();
    DBRES none = nullptr;
    EH_DB::ReleaseResultSet(none);
    EXPECT_EQ(nullptr, none);
    // None of them released a lock this thread never held.
    EXPECT_TRUE(transactionStartsFromAnotherThread(*db));
}

TEST_F(EhDbTest, TransactionHoldsTheLockUntilItEnds)
{
    auto db = adminDb(pg);
    db->StartTransaction();
    // Declared before `other`, whose destructor joins the thread, so the promise outlives the
    // thread that sets it.
    std::promise<void> started;
    auto other = std::async(std::launch::async, [&]() {
        db->StartTransaction();
        started.set_value();
        db->CommitTransaction();
    });
    auto startedFuture = started.get_future();
    // The promise is set only after the other thread's start returns, so a timeout here shows it
    // is blocked. This wait must come before the commit that lets it go on.
    EXPECT_EQ(std::future_status::timeout, startedFuture.wait_for(std::chrono::milliseconds(200)));
    db->CommitTransaction();
    EXPECT_EQ(std::future_status::ready, startedFuture.wait_for(std::chrono::seconds(10)));
    // get() rethrows anything the other thread threw, so a failure there is not lost.
    other.get();
}

TEST_F(EhDbTest, EveryWayOfEndingATransactionFreesTheLock)
{
    auto db = adminDb(pg);
    // Commit, abort, the error path, a transaction left over and started
    // again, and a failing statement followed by ExceptionInTransaction.
    db->StartTransaction();
    db->CommitTransaction();
    EXPECT_TRUE(transactionStartsFromAnotherThread(*db));

    db->StartTransaction();
    db->AbortTransaction();
    EXPECT_TRUE(transactionStartsFromAnotherThread(*db));

    // The second start replaces the first transaction. If the lock were then counted twice, the
    // single commit would leave it held and the probe would time out.
    db->StartTransaction();
    db->StartTransaction();
    db->CommitTransaction();
    EXPECT_TRUE(transactionStartsFromAnotherThread(*db));

    db->StartTransaction();
    EXPECT_THROW(db->ExecuteQuery("SELECT * FROM no_such_table"), pqxx::sql_error);
    db->ExceptionInTransaction();
    EXPECT_TRUE(transactionStartsFromAnotherThread(*db));

    // Closing in the middle of a transaction must free the lock too. The other thread then takes
    // it and fails on the absent connection, so the probe returns true with an error text.
    db->StartTransaction();
    db->CloseConnection();
    std::string error;
    EXPECT_TRUE(transactionStartsFromAnotherThread(*db, &error));
    EXPECT_EQ("EXCEPTION:connection instance is NULL", error);
}

TEST_F(EhDbTest, LeftoverTransactionIsReplacedAndTheLockHeldOnce)
{
    auto db = adminDb(pg);
    db->StartTransaction();
    // This row would be visible to pg only if the leftover transaction were committed, which the
    // last check rules out.
    db->ExecuteUpdate("INSERT INTO all_ccu_version (current_version) VALUES ('left')");
    db->StartTransaction();
    EXPECT_TRUE(heldUntilEnded(*db, [&] { db->CommitTransaction(); }));
    // The leftover was aborted, not committed with the new one.
    EXPECT_TRUE(pg.query("SELECT * FROM all_ccu_version").empty());
}

TEST_F(EhDbTest, BrokenConnectionIsRaisedWithTheLockFree)
{
    // A role of this test only: refusing its logins keeps libpqxx from
    // quietly reconnecting, and touches no other test on the cluster.
    const std::string role = "r_" + pg.dbname();
    pg.exec("CREATE ROLE " + role + " LOGIN");
    {
        EH_DB db(role, "", pg.host(), std::to_string(pg.port()), pg.dbname());
        db.OpenConnection();
        db.StartTransaction();
        db.CommitTransaction();
        // Logins are refused before the session is ended; the other way round, a reconnect could
        // slip in between.
        pg.exec("ALTER ROLE " + role + " NOLOGIN");
        // With a timeout argument the server function waits up to 5000 ms for the backend to be
        // gone, so the next start meets a dead session and not one still closing.
        pg.exec("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE usename = '" + role + "'");

        LogCapture log;
        // The second round shows that the first failure left neither a held lock nor a changed
        // kind of error. The probe's own start may fail as well; it only has to get the lock.
        for (int call = 0; call < 2; ++call) {
            EXPECT_THROW(db.StartTransaction(), pqxx::broken_connection);
            EXPECT_TRUE(transactionStartsFromAnotherThread(db));
        }
        EXPECT_FALSE(db.IsConnected());
        // The wrapper makes no reset attempts of its own, and logs nothing.
        EXPECT_TRUE(log.records().empty()) << log.dump();

        // The login must be allowed again before the reset, which opens a new session under the
        // same role.
        pg.exec("ALTER ROLE " + role + " LOGIN");
        db.ResetConnection();
        db.StartTransaction();
        DBRES res = db.ExecuteQuery("SELECT 1 AS v");
        EXPECT_TRUE(heldUntilEnded(db, [&] { db.CommitTransaction(); }));
        EXPECT_EQ("1", textOfRow(res, 0, "v"));
        EH_DB::ReleaseResultSet(res);
    }
    // Roles belong to the cluster, not to one database, so this one would outlive the test's
    // database if it were not dropped here.
    pg.exec("DROP ROLE " + role);
}

TEST_F(EhDbTest, FailedCommitStillEndsTheTransaction)
{
    EH_DB db(PgDatabase::user(), PgDatabase::password(), pg.host(), std::to_string(pg.port()), pg.dbname());
    db.OpenConnection();
    // Round 0 ends the transaction by abort, round 1 by commit, each time after the server has
    // killed the session underneath it.
    for (int commit = 0; commit < 2; ++commit) {
        db.StartTransaction();
        DBRES res = db.ExecuteQuery("SELECT 1");
        EH_DB::ReleaseResultSet(res);
        ASSERT_EQ(1, pg.terminateClientSessions());
        try {
            if (commit)
                db.CommitTransaction();
            else
                db.AbortTransaction();
        } catch (const std::exception &) {
            // A lost connection may fail the commit; the abort gives up quietly.
        }
        EXPECT_TRUE(transactionStartsFromAnotherThread(db)) << commit;
        // Nothing left to end.
        EXPECT_THROW(db.ExecuteQuery("SELECT 1"), std::runtime_error);
        // Gives the next round a live session, since this one was terminated.
        db.ResetConnection();
    }
}

TEST_F(EhDbTest, ReadOnlyOptionRejectsWrites)
{
    // The option makes read-only the default of the session, so a plain StartTransaction is enough
    // for the server to refuse the insert.
    auto db = adminDb(pg, "-c default_transaction_read_only=on");
    db->StartTransaction();
    try {
        db->ExecuteUpdate("INSERT INTO all_ccu_version (current_version) VALUES ('1')");
        FAIL() << "write accepted";
    } catch (const pqxx::sql_error &e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("read-only")) << e.what();
    }
    db->ExceptionInTransaction();
    EXPECT_TRUE(pg.query("SELECT * FROM all_ccu_version").empty());
}

// ---- the main edition's question ---------------------------------------

class CcuConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = EH_Settings::get();
        pg.applyTo(settings);
        // The settings must be in place before a test calls Open(), which connects with the values
        // set at that moment.
        EH_Settings::set(settings);
        cfg = SR_CcuConfig::GetInstance();
        // The instance is shared by the tests of this process, so a connection left by an earlier
        // one could still point at another database.
        cfg->db.CloseConnection();
    }
    void TearDown() override { cfg->db.CloseConnection(); }

    void pointAtDeadPort()
    {
        // Only a copy is changed; `settings` keeps the working port, and a test brings the server
        // "back" by setting it again.
        EH_SettingsData dead = settings;
        dead.dbPort = freeLoopbackPort();
        EH_Settings::set(dead);
    }

    PgDatabase pg;
    EH_SettingsData settings;
    SR_CcuConfig *cfg = nullptr;
};

TEST_F(CcuConfigTest, OneRowGivesTheMacOtherCountsTheWarning)
{
    // Node 10 has one row, node 20 has two, and node 11 is absent, giving the counts 1, 2 and 0.
    // Node 40 gets an empty mac next: its count is right, so the answer is empty without a
    // warning.
    pg.exec("INSERT INTO all_node_config (id, mac, operate_id) VALUES "
            "(10, '00:0d:6f:00:0a:1b', 12001), (20, 'aa', 1), (20, 'bb', 1), (30, 'cc', 1), (40, 'dd', 1)");
    pg.exec("UPDATE all_node_config SET mac = '' WHERE id = 40");
    ASSERT_EQ(0, cfg->Open());
    struct Case {
        const char *nodeId;
        const char *mac;
        int warnedSize; // -1: no warning
    } cases[] = {
        {"10", "00:0d:6f:00:0a:1b", -1},
        {"11", "", 0},
        {"20", "", 2},
        {"40", "", -1},
        // Outside text is a parameter: quotes and letters just match nothing.
        {"10' OR '1'='1", "", 0},
        {"10 OR 1=1", "", 0},
        {"x", "", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the counts below cover this one question only.
        LogCapture log;
        EXPECT_EQ(c.mac, cfg->getCentralAcGwMac(c.nodeId)) << c.nodeId;
        if (c.warnedSize < 0) {
            EXPECT_TRUE(log.lines().empty()) << c.nodeId << ": " << log.dump();
        } else {
            EXPECT_EQ(1, log.count("WARNING query table all_gw_config get error result size:" +
                                   std::to_string(c.warnedSize) + ".\n"))
                << c.nodeId << ": " << log.dump();
            EXPECT_EQ(1u, log.lines().size()) << log.dump();
        }
    }
    EXPECT_EQ(5u, pg.query("SELECT * FROM all_node_config").size());
}

TEST_F(CcuConfigTest, OpenFailureIsOneWarningAndAMinusOne)
{
    pointAtDeadPort();
    LogCapture log;
    EXPECT_EQ(-1, cfg->Open());
    ASSERT_EQ(1u, log.lines().size()) << log.dump();
    // A position of 0 means that the line begins with the level.
    EXPECT_EQ(0u, log.lines()[0].find("WARNING ")) << log.dump();
    EXPECT_NE(std::string::npos, log.lines()[0].find("127.0.0.1")) << log.dump();
    EXPECT_EQ(".\n", log.lines()[0].substr(log.lines()[0].size() - 2));
}

TEST_F(CcuConfigTest, WithoutConnectionEveryCallWarnsAndTheLockStaysFree)
{
    pointAtDeadPort();
    // One failed call must not spoil the next: both give an empty mac and log this warning exactly
    // once. Other lines, such as one for the failed open, are not counted.
    for (int call = 0; call < 2; ++call) {
        LogCapture log;
        EXPECT_EQ("", cfg->getCentralAcGwMac("10"));
        EXPECT_EQ(1, log.count("WARNING EXCEPTION:connection instance is NULL.\n")) << log.dump();
    }
    std::string error;
    EXPECT_TRUE(transactionStartsFromAnotherThread(cfg->db, &error));
    EXPECT_EQ("EXCEPTION:connection instance is NULL", error);
    // With the server back, another thread runs a whole transaction.
    EH_Settings::set(settings);
    ASSERT_EQ(0, cfg->Open());
    EXPECT_TRUE(transactionStartsFromAnotherThread(cfg->db, &error));
    // The probe overwrites the earlier error text; empty now means that start and commit both
    // succeeded.
    EXPECT_EQ("", error);
}

TEST_F(CcuConfigTest, ConnectionOpensOnFirstUseOnceTheDatabaseIsReachable)
{
    pg.exec("INSERT INTO all_node_config (id, mac, operate_id) VALUES (10, 'ab:cd', 12001)");
    pointAtDeadPort();
    ASSERT_EQ(-1, cfg->Open());
    EXPECT_EQ("", cfg->getCentralAcGwMac("10"));

    EH_Settings::set(settings);
    LogCapture log;
    // Open() is not called again after the settings are restored; the question itself has to
    // connect, and without logging anything.
    EXPECT_EQ("ab:cd", cfg->getCentralAcGwMac("10"));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_TRUE(cfg->db.IsConnected());
}

TEST_F(CcuConfigTest, BrokenConnectionIsResetAndTheQueryRunOnce)
{
    pg.exec("INSERT INTO all_node_config (id, mac, operate_id) VALUES (10, 'ab:cd', 12001)");
    ASSERT_EQ(0, cfg->Open());
    EXPECT_EQ("ab:cd", cfg->getCentralAcGwMac("10"));
    // Exactly one session is ended, the one that answered the question just before.
    ASSERT_EQ(1, pg.terminateClientSessions());
    LogCapture log;
    // The caller asks once and gets the mac, so the recovery happens inside this call. Log lines
    // are allowed, warnings are not.
    EXPECT_EQ("ab:cd", cfg->getCentralAcGwMac("10"));
    for (const std::string &l : log.lines())
        EXPECT_NE(0u, l.find("WARNING ")) << log.dump();
    EXPECT_TRUE(transactionStartsFromAnotherThread(cfg->db));
}

TEST_F(CcuConfigTest, SessionIsReadOnly)
{
    ASSERT_EQ(0, cfg->Open());
    cfg->db.StartTransaction();
    // The first setting is the session's default, the second the mode of the transaction now
    // running; both must be on.
    DBRES res = cfg->db.ExecuteQuery("SHOW default_transaction_read_only");
    DBRES ro = cfg->db.ExecuteQuery("SHOW transaction_read_only");
    cfg->db.CommitTransaction();
    EXPECT_EQ("on", textOfRow(res, 0, "default_transaction_read_only"));
    EXPECT_EQ("on", textOfRow(ro, 0, "transaction_read_only"));
    EH_DB::ReleaseResultSet(res);
    EH_DB::ReleaseResultSet(ro);
}

TEST_F(CcuConfigTest, PasswordIsNeverLogged)
{
    // The space, quotes and backslash force quoting and escaping, while the letters searched for
    // below stay the same in either form.
    const std::string secret = "Zq9 'sekrit' \\pw";
    EH_SettingsData s = settings;
    s.dbPassword = secret;
    LogCapture log;
    // The cluster trusts loopback: the password travels but is not checked.
    EH_Settings::set(s);
    EXPECT_EQ(0, cfg->Open());
    // Closed so that the next Open() has to connect with the changed settings.
    cfg->db.CloseConnection();
    // A refused connection, an unknown database, and the query's own errors.
    s.dbPort = freeLoopbackPort();
    EH_Settings::set(s);
    EXPECT_EQ(-1, cfg->Open());
    EXPECT_EQ("", cfg->getCentralAcGwMac("1"));
    s = settings;
    s.dbPassword = secret;
    s.dbName = "no_such_db_" + pg.dbname();
    EH_Settings::set(s);
    EXPECT_EQ(-1, cfg->Open());
    EXPECT_EQ("", cfg->getCentralAcGwMac("1"));
    // Two failed opens and two failed questions give at least four lines, which proves that the
    // search below has something to look through.
    EXPECT_GE(log.lines().size(), 4u) << log.dump();
    for (const std::string &r : log.records()) {
        EXPECT_EQ(std::string::npos, r.find("sekrit")) << r;
        // Even the key's name is ruled out, so a logged connection string fails the test although
        // its value was masked.
        EXPECT_EQ(std::string::npos, r.find("password")) << r;
    }
    // The value is in its escaped form here; masking that stopped at the first inner quote would
    // leave the searched word in the text.
    EXPECT_EQ(std::string::npos, cfg->db.Redact("x password='Zq9 \\'sekrit\\' \\\\pw' y").find("sekrit"));
}
