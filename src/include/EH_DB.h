// A thin wrapper over libpqxx: one connection, one transaction at a time, and
// a recursive lock that a transaction holds from its start to its end, so
// that transactions of different threads run one after the other. The
// mechanics live in EH_DBCore, shared with the other wrapper (SR_DB); this
// class gives them its own names, its map-of-text results
// and runtime errors for misuse. It never reconnects by itself.
#ifndef EH_DB_H
#define EH_DB_H

#include "EH_DBCore.h"

#include <map>
#include <string>
#include <vector>

// A query result: a heap vector of heap rows, each a map from column name to
// the value as text (NULL as ""). Given back with EH_DB::ReleaseResultSet.
typedef std::map<std::string, std::string> *DBROW;
typedef std::vector<DBROW> *DBRES;

class EH_DB
{
public:
    typedef EH_DBCore::Transaction Transaction;

    // Builds "dbname=.. host=.. port=.. user=.. password=..". `options`, when
    // not empty, is passed to the server as the "options" pair (for example
    // "-c default_transaction_read_only=on").
    EH_DB(const std::string &user, const std::string &password, const std::string &host, const std::string &port,
          const std::string &dbname, const std::string &options = std::string());
    ~EH_DB();
    EH_DB(const EH_DB &) = delete;
    EH_DB &operator=(const EH_DB &) = delete;

    // Replaces the connection settings; an open connection made with other
    // settings is closed.
    void SetConnectionInfo(const std::string &user, const std::string &password, const std::string &host,
                           const std::string &port, const std::string &dbname,
                           const std::string &options = std::string());
    std::string ConnectionInfo();

    // Connection errors are raised as pqxx::broken_connection; their text
    // never carries the password.
    void OpenConnection();
    void CloseConnection();
    void ResetConnection();
    // A connection is present and libpq still considers it usable.
    bool IsConnected();

    // Named "EH_DB". A transaction this thread left in progress is aborted
    // first; without a connection: std::runtime_error.
    void StartTransaction();
    // A statement error leaves the transaction in progress: the caller ends
    // it (ExceptionInTransaction).
    DBRES ExecuteQuery(const std::string &sql);
    DBRES ExecuteQuery(const std::string &sql, const std::vector<std::string> &params);
    int ExecuteUpdate(const std::string &sql);
    int ExecuteUpdate(const std::string &sql, const std::vector<std::string> &params);
    // Nothing without a transaction in progress.
    void CommitTransaction();
    void AbortTransaction();
    void ExceptionInTransaction();

    static void ReleaseResultSet(DBRES &res);

    // Masks the password in a text (error messages).
    std::string Redact(const std::string &text);

    // A value as a connection string takes it (quoted when it must be).
    static std::string QuoteValue(const std::string &value);
    // Masks `password` in a text, in its connection string form and, when it
    // is long enough not to be part of ordinary words, bare.
    static std::string RedactPassword(const std::string &text, const std::string &password);

private:
    EH_DBCore m_core;
};

#endif
