/*
 * Gives a test its own PostgreSQL database on a running cluster. Construction reads the port,
 * works through the "postgres" database to set up the role and the new database, then loads the
 * tables over a second connection; destruction drops the database again. The other calls share
 * only the port and the name, and each opens its own superuser connection. Because they use
 * nontransaction, there is nothing to commit and the effects are visible to other sessions once
 * the call returns.
 */
#include "PgDatabase.h"

#include "EH_Settings.h"

#include <pqxx/pqxx>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("PgDatabase: cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string uniqueName()
{
    // The counter separates names within a process and the pid separates processes running at
    // once; the random part helps when a pid comes round again. Process 4120 gets sorel_t_4120_0_
    // and up to six hex digits first, then sorel_t_4120_1_ and so on.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::ostringstream name;
    name << "sorel_t_" << ::getpid() << "_" << counter++ << "_" << std::hex << (rd() & 0xffffffu);
    return name.str();
}

// Several test processes may create the role at once; whoever loses the race
// sees a duplicate error and finds the role there.
void ensureClientRole(pqxx::connection &admin)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        {
            // The inner block ends this transaction object before the next one opens, since a pqxx
            // connection allows one at a time.
            pqxx::nontransaction tx(admin);
            if (!tx.exec_params("SELECT 1 FROM pg_roles WHERE rolname = $1", PgDatabase::user()).empty())
                return;
        }
        try {
            // CREATE ROLE takes no bound parameters, so the name and the password are quoted into
            // the text. Without a transaction block, a failed attempt leaves the connection usable
            // for the next lookup.
            pqxx::nontransaction tx(admin);
            tx.exec("CREATE ROLE " + tx.quote_name(PgDatabase::user()) + " LOGIN PASSWORD " +
                    tx.quote(PgDatabase::password()));
            return;
        } catch (const pqxx::sql_error &) {
            // Lost the race; look again.
        }
    }
    throw std::runtime_error("PgDatabase: cannot create role " + PgDatabase::user());
}

} // namespace

PgDatabase::PgDatabase(const std::string &clusterDir)
{
    std::string portText = readFile(clusterDir + "/port");
    m_port = std::atoi(portText.c_str());
    // atoi yields 0 for text that does not start with a number, so an empty port file ends here
    // too.
    if (m_port <= 0)
        throw std::runtime_error("PgDatabase: no cluster port in " + clusterDir +
                                 "/port (start it with scripts/pg_cluster.sh start DIR)");
    m_dbname = uniqueName();

    pqxx::connection admin(adminConnectionString("postgres"));
    ensureClientRole(admin);
    {
        // PostgreSQL refuses CREATE DATABASE inside a transaction block.
        pqxx::nontransaction tx(admin);
        tx.exec("CREATE DATABASE " + tx.quote_name(m_dbname));
    }
    admin.disconnect();

    pqxx::connection db(adminConnectionString());
    pqxx::nontransaction tx(db);
    // The script must run before the grant, which covers only the tables that exist at that
    // moment.
    tx.exec(readFile(std::string(SOREL_SOURCE_DIR) + "/scripts/hub_schema.sql"));
    // The gateway only reads the hub's tables.
    tx.exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + tx.quote_name(user()));
}

PgDatabase::~PgDatabase()
{
    try {
        // Connects to "postgres" because a session cannot drop the database it is connected to.
        pqxx::connection admin(adminConnectionString("postgres"));
        pqxx::nontransaction tx(admin);
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(m_dbname) + " WITH (FORCE)");
    } catch (const std::exception &) {
        // A database left behind goes with the cluster.
    }
}

std::string PgDatabase::adminConnectionString(const std::string &dbname) const
{
    return "dbname=" + (dbname.empty() ? m_dbname : dbname) + " host=" + m_host + " port=" +
           std::to_string(m_port) + " user=postgres";
}

void PgDatabase::exec(const std::string &sql) const
{
    pqxx::connection db(adminConnectionString());
    pqxx::nontransaction tx(db);
    tx.exec(sql);
}

std::vector<std::vector<std::string>> PgDatabase::query(const std::string &sql) const
{
    pqxx::connection db(adminConnectionString());
    pqxx::nontransaction tx(db);
    pqxx::result r = tx.exec(sql);
    std::vector<std::vector<std::string>> rows;
    for (const auto &row : r) {
        std::vector<std::string> values;
        for (const auto &field : row)
            values.push_back(field.is_null() ? std::string() : std::string(field.c_str()));
        rows.push_back(values);
    }
    return rows;
}

int PgDatabase::terminateClientSessions() const
{
    pqxx::connection db(adminConnectionString());
    pqxx::nontransaction tx(db);
    // Waits up to 5000 ms for each session to be gone; one that outlasts this yields false and is
    // not counted.
    pqxx::result r = tx.exec_params(
        "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = $1 AND usename = $2",
        m_dbname, user());
    int ended = 0;
    for (const auto &row : r)
        if (row[0].as<bool>())
            ++ended;
    return ended;
}

void PgDatabase::applyTo(EH_SettingsData &settings) const
{
    settings.dbHost = m_host;
    settings.dbPort = m_port;
    settings.dbName = m_dbname;
    settings.dbUser = user();
    settings.dbPassword = password();
}
