#include "SR_DB.h"

#include "EH_DB.h"
#include "LSC_Logger.h"

#include <ace/Guard_T.h>

#include <pqxx/except>
#include <pqxx/prepared_statement>

#include <cstdlib>

// Misuse of the wrapper (a second transaction on one thread, a statement
// outside a transaction) is a programming error: logged, then the process
// aborts. Kept active in every build type.
#define SR_DB_REQUIRE(COND)                                                        \
    do {                                                                           \
        if (!(COND)) {                                                             \
            LOGE("SR_DB programming error, assertion failed for '%s'.\n", #COND); \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

namespace pellin {

SR_DB::SR_DB(const std::string &user, const std::string &password_, const std::string &host, int port,
             const std::string &dbname, const std::string &options)
    : connection_info("dbname=" + EH_DB::QuoteValue(dbname) + " host=" + EH_DB::QuoteValue(host) +
                      " port=" + std::to_string(port) + " user=" + EH_DB::QuoteValue(user) +
                      " password=" + EH_DB::QuoteValue(password_) +
                      (options.empty() ? std::string() : " options=" + EH_DB::QuoteValue(options))),
      password(password_)
{
}

SR_DB::~SR_DB()
{
    if (db_transaction) {
        try {
            db_transaction->abort();
        } catch (...) {
        }
        discard_transaction();
    }
    try {
        close_connection();
    } catch (...) {
    }
}

std::string SR_DB::redact(const std::string &text) const
{
    return EH_DB::RedactPassword(text, password);
}

void SR_DB::open_connection()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    if (db_conn)
        return;
    try {
        db_conn.reset(new pqxx::connection(connection_info));
    } catch (const pqxx::broken_connection &e) {
        throw pqxx::broken_connection(redact(e.what()));
    }
}

void SR_DB::close_connection()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    if (db_conn) {
        db_conn->disconnect();
        db_conn.reset();
    }
}

void SR_DB::reset_connection()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    close_connection();
    open_connection();
}

bool SR_DB::is_connected()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    return db_conn && db_conn->is_open();
}

void SR_DB::discard_transaction()
{
    if (db_transaction) {
        db_transaction.reset();
        db_lock.release();
    }
}

void SR_DB::start_transaction(const std::string &name)
{
    db_lock.acquire();
    SR_DB_REQUIRE(!db_transaction);

    int resets = 0;
    // A connection that a failed reset left absent is reopened like a broken
    // one: after an outage of the hub's database the next question
    // reconnects instead of ending the process.
    bool broken = !db_conn;
    for (;;) {
        if (!broken) {
            try {
                db_transaction.reset(new Transaction(*db_conn, name));
                return;
            } catch (const pqxx::broken_connection &e) {
                db_transaction.reset();
                LOGE("The connection to DB broken!err_info:%s\n", redact(e.what()).c_str());
            } catch (...) {
                db_transaction.reset();
                db_lock.release();
                throw;
            }
        }
        broken = true;
        while (broken && resets < kMaxResets) {
            ++resets;
            try {
                reset_connection();
                broken = false;
            } catch (const std::exception &) {
            }
        }
        if (broken) {
            db_lock.release();
            throw pqxx::broken_connection("reopen connection failed.");
        }
    }
}

SR_DB::Transaction *SR_DB::get_transaction()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    return db_transaction.get();
}

void SR_DB::commit_transaction()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    SR_DB_REQUIRE(db_transaction);
    try {
        db_transaction->commit();
    } catch (...) {
        discard_transaction();
        throw;
    }
    discard_transaction();
}

void SR_DB::abort_transaction()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    SR_DB_REQUIRE(db_transaction);
    try {
        db_transaction->abort();
    } catch (...) {
        discard_transaction();
        throw;
    }
    discard_transaction();
}

pqxx::result SR_DB::execute_query(const std::string &sql)
{
    return execute_query(sql, std::vector<std::string>());
}

pqxx::result SR_DB::execute_query(const std::string &sql, const std::vector<std::string> &params)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(db_lock);
    SR_DB_REQUIRE(db_conn);
    SR_DB_REQUIRE(db_transaction);
    try {
        return db_transaction->exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    } catch (...) {
        discard_transaction();
        throw;
    }
}

void SR_DB::execute_update(const std::string &sql)
{
    execute_update(sql, std::vector<std::string>());
}

void SR_DB::execute_update(const std::string &sql, const std::vector<std::string> &params)
{
    execute_query(sql, params);
}

void SR_DB::dump()
{
}

} // namespace pellin
