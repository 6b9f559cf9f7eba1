// The alternate edition's wrapper over libpqxx: one connection, one named
// transaction at a time, a recursive lock held for the whole transaction,
// and reconnection when a transaction finds the connection broken or
// missing. The mechanics are the library's EH_DBCore, shared with the main
// edition's EH_DB; this class adds the edition's names, libpqxx results,
// the reconnection bound and its log line, and treats misuse as a
// programming error.
//
// The edition's classes live in namespace pellin so that a test or program
// that also carries the main edition's classes of the same names links; the
// using-declaration keeps the plain names for the edition's own code.
#ifndef PELLIN_SR_DB_H
#define PELLIN_SR_DB_H

#include "EH_DBCore.h"

#include <pqxx/result>

#include <string>
#include <vector>

namespace pellin {

class SR_DB
{
public:
    typedef EH_DBCore::Transaction Transaction;

    // How many times one start_transaction resets a broken connection.
    static const int kMaxResets = 5;

    // "dbname=.. host=.. port=.. user=.. password=.." and, when not empty,
    // "options=..".
    SR_DB(const std::string &user, const std::string &password, const std::string &host, int port,
          const std::string &dbname, const std::string &options = std::string());
    // Aborts a transaction still in progress and closes the connection.
    ~SR_DB();
    SR_DB(const SR_DB &) = delete;
    SR_DB &operator=(const SR_DB &) = delete;

    // Connection errors are raised as pqxx::broken_connection without the
    // password in their text.
    void open_connection();
    // A transaction of this thread still in progress is discarded with it.
    void close_connection();
    void reset_connection();
    bool is_connected();

    void start_transaction(const std::string &name);
    Transaction *get_transaction();
    void commit_transaction();
    void abort_transaction();

    // A failing statement discards the transaction (the lock is given back).
    pqxx::result execute_query(const std::string &sql);
    pqxx::result execute_query(const std::string &sql, const std::vector<std::string> &params);
    void execute_update(const std::string &sql);
    void execute_update(const std::string &sql, const std::vector<std::string> &params);

    void dump();

    const std::string &get_connection_info() const { return db_core.ConnectionInfo(); }
    std::string redact(const std::string &text) const;

private:
    void end_transaction(bool commit);

    EH_DBCore db_core;
};

} // namespace pellin

using pellin::SR_DB;

#endif
