// A fresh hub database for one test, in the test PostgreSQL cluster that
// scripts/pg_cluster.sh started (its port is in <cluster dir>/port).
//
// The constructor creates a database with a unique name, loads the hub's
// tables (scripts/hub_schema.sql) and makes sure the login role "nv" exists
// and may read them; the destructor drops the database, closing whatever
// connections are still open on it. Fixtures are written with exec() as the
// cluster's superuser.
#ifndef SOREL_TEST_PGDATABASE_H
#define SOREL_TEST_PGDATABASE_H

#include <cstdlib>
#include <string>
#include <vector>

struct EH_SettingsData;

class PgDatabase
{
public:
    // The cluster directory: the build's fixture directory (compile definition
    // SOREL_PG_DIR of the integration tests), else the environment variable
    // SOREL_PG_DIR, else <build>/pgcluster.
    static std::string defaultClusterDir()
    {
#ifdef SOREL_PG_DIR
        return SOREL_PG_DIR;
#else
        const char *env = std::getenv("SOREL_PG_DIR");
        if (env != nullptr && *env != '\0')
            return env;
        return std::string(SOREL_BINARY_DIR) + "/pgcluster";
#endif
    }

    explicit PgDatabase(const std::string &clusterDir = defaultClusterDir());
    ~PgDatabase();
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

    // Runs SQL (one or more statements) in this database as the superuser.
    void exec(const std::string &sql) const;
    // Runs one query as the superuser; every value as text, NULL as "".
    std::vector<std::vector<std::string>> query(const std::string &sql) const;
    // Ends every session of role "nv" on this database (a broken connection
    // as the client sees it); returns how many were ended.
    int terminateClientSessions() const;

    // Connection settings for the client role.
    const std::string &host() const { return m_host; }
    int port() const { return m_port; }
    const std::string &dbname() const { return m_dbname; }
    static std::string user() { return "nv"; }
    // The role's password. The cluster trusts loopback, so any password is
    // accepted; tests may put another one into the settings.
    static std::string password() { return "nv-fixture-pw"; }

    // Points the hub database settings at this database.
    void applyTo(EH_SettingsData &settings) const;

    // A superuser connection string for this database (or another one).
    std::string adminConnectionString(const std::string &dbname = std::string()) const;

private:
    std::string m_host = "127.0.0.1";
    int m_port = 0;
    std::string m_dbname;
};

#endif
