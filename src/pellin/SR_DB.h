// The alternate edition's wrapper over libpqxx: one connection, one named
// transaction at a time, a recursive lock held for the whole transaction,
// and reconnection when a transaction finds the connection broken.
//
// The edition's classes live in namespace pellin so that a test or program
// that also carries the main edition's classes of the same names links; the
// using-declaration keeps the plain names for the edition's own code.
#ifndef PELLIN_SR_DB_H
#define PELLIN_SR_DB_H

#include <ace/Recursive_Thread_Mutex.h>

#include <pqxx/connection>
#include <pqxx/result>
#include <pqxx/transaction>

#include <memory>
#include <string>
#include <vector>

namespace pellin {

class SR_DB
{
public:
    typedef pqxx::transaction<pqxx::read_committed, pqxx::readwrite_policy::read_write> Transaction;

    // How many times one start_transaction resets a broken connection.
    static const int kMaxResets = 5;

    // "dbname=.. host=.. port=.. user=.. password=.." and, when not empty,
    // "options=..".
    SR_DB(const std::string &user, const std::string &password, const std::string &host, int port,
          const std::string &dbname, const std::string &options = std::string());
    ~SR_DB();
    SR_DB(const SR_DB &) = delete;
    SR_DB &operator=(const SR_DB &) = delete;

    // Connection errors are raised as pqxx::broken_connection without the
    // password in their text.
    void open_connection();
    void close_connection();
    void reset_connection();
    bool is_connected();

    void start_transaction(const std::string &name);
    Transaction *get_transaction();
    void commit_transaction();
    void abort_transaction();

    pqxx::result execute_query(const std::string &sql);
    pqxx::result execute_query(const std::string &sql, const std::vector<std::string> &params);
    void execute_update(const std::string &sql);
    void execute_update(const std::string &sql, const std::vector<std::string> &params);

    void dump();

    const std::string &get_connection_info() const { return connection_info; }
    std::string redact(const std::string &text) const;

private:
    // Drops the transaction and gives back its hold on the lock.
    void discard_transaction();

    std::unique_ptr<pqxx::connection> db_conn;
    std::unique_ptr<Transaction> db_transaction;
    std::string connection_info;
    std::string password;
    ACE_Recursive_Thread_Mutex db_lock;
};

} // namespace pellin

using pellin::SR_DB;

#endif
