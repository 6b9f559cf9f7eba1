#include "pellin/SR_DB.h"

#include "LSC_Logger.h"

#include <ace/Guard_T.h>

#include <cstdlib>

// Misuse of the wrapper (a second transaction on one thread, a statement
// outside a transaction) is a programming error: logged, then the process
// aborts. Kept active in every build type. WHAT is the condition as the log
// has always named it (db_conn, db_transaction), whatever holds that state.
#define SR_DB_REQUIRE(COND, WHAT)                                                  \
    do {                                                                           \
        if (!(COND)) {                                                             \
            LOGE("SR_DB programming error, assertion failed for '%s'.\n", WHAT);  \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

namespace pellin {

namespace {

typedef ACE_Guard<ACE_Recursive_Thread_Mutex> Guard;

} // namespace

SR_DB::SR_DB(const std::string &user, const std::string &password, const std::string &host, int port,
             const std::string &dbname, const std::string &options)
    : db_core(EH_DBCore::BuildConnectionInfo(user, password, host, std::to_string(port), dbname, options), password)
{
}

// The core aborts a transaction in progress, ignoring errors, and closes.
SR_DB::~SR_DB() = default;

// The settings never change after construction, so no lock is needed.
std::string SR_DB::redact(const std::string &text) const
{
    return db_core.Redact(text);
}

void SR_DB::open_connection()
{
    db_core.Open();
}

void SR_DB::close_connection()
{
    db_core.Close();
}

void SR_DB::reset_connection()
{
    db_core.Reset();
}

bool SR_DB::is_connected()
{
    return db_core.IsConnected();
}

void SR_DB::start_transaction(const std::string &name)
{
    // Checked holding the lock: only then is a transaction present this
    // thread's own.
    Guard guard(db_core.Lock());
    SR_DB_REQUIRE(!db_core.Current(), "!db_transaction");
    db_core.BeginReconnecting(name, kMaxResets, [](const std::string &error) {
        LOGE("The connection to DB broken!err_info:%s\n", error.c_str());
    });
}

SR_DB::Transaction *SR_DB::get_transaction()
{
    return db_core.Current();
}

void SR_DB::end_transaction(bool commit)
{
    Guard guard(db_core.Lock());
    SR_DB_REQUIRE(db_core.Current(), "db_transaction");
    db_core.End(commit);
}

void SR_DB::commit_transaction()
{
    end_transaction(true);
}

void SR_DB::abort_transaction()
{
    end_transaction(false);
}

pqxx::result SR_DB::execute_query(const std::string &sql)
{
    return execute_query(sql, std::vector<std::string>());
}

pqxx::result SR_DB::execute_query(const std::string &sql, const std::vector<std::string> &params)
{
    Guard guard(db_core.Lock());
    SR_DB_REQUIRE(db_core.HasConnection(), "db_conn");
    SR_DB_REQUIRE(db_core.Current(), "db_transaction");
    try {
        return db_core.Exec(sql, params);
    } catch (...) {
        db_core.Discard();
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
