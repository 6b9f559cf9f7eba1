/*
 * Puts an interface of plain strings, maps and integers over the connection core, which owns the
 * connection, the one open transaction and the lock. The working order is open, start a
 * transaction, execute, then commit or abort; executing without a connection or a transaction
 * throws. Starting a transaction keeps the core's recursive lock until that transaction ends, so
 * other threads' calls into the core wait meanwhile.
 */
#include "EH_DB.h"

#include <ace/Guard_T.h>

#include <pqxx/result>

#include <memory>

EH_DB::EH_DB(const std::string &user, const std::string &password, const std::string &host,
             const std::string &port, const std::string &dbname, const std::string &options)
    : m_core(EH_DBCore::BuildConnectionInfo(user, password, host, port, dbname, options), password)
{
}

// The core aborts what is left and closes the connection.
EH_DB::~EH_DB() = default;

std::string EH_DB::QuoteValue(const std::string &value)
{
    return EH_DBCore::QuoteValue(value);
}

std::string EH_DB::RedactPassword(const std::string &text, const std::string &password)
{
    return EH_DBCore::RedactPassword(text, password);
}

// An unchanged connection text leaves everything as it is. A changed one drops any open
// transaction and closes the connection, so OpenConnection() must follow before the next
// transaction.
void EH_DB::SetConnectionInfo(const std::string &user, const std::string &password, const std::string &host,
                              const std::string &port, const std::string &dbname, const std::string &options)
{
    m_core.SetConnectionInfo(EH_DBCore::BuildConnectionInfo(user, password, host, port, dbname, options), password);
}

// The settings can change under another thread: read them under the lock.
std::string EH_DB::ConnectionInfo()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_core.Lock());
    return m_core.ConnectionInfo();
}

std::string EH_DB::Redact(const std::string &text)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_core.Lock());
    return m_core.Redact(text);
}

void EH_DB::OpenConnection()
{
    m_core.Open();
}

void EH_DB::CloseConnection()
{
    m_core.Close();
}

void EH_DB::ResetConnection()
{
    m_core.Reset();
}

bool EH_DB::IsConnected()
{
    return m_core.IsConnected();
}

void EH_DB::StartTransaction()
{
    m_core.Begin("EH_DB");
}

DBRES EH_DB::ExecuteQuery(const std::string &sql)
{
    return ExecuteQuery(sql, std::vector<std::string>());
}

// SQL NULL and an empty text both come out as an empty string. A query without rows gives an empty
// vector, not a null pointer; the caller frees either through ReleaseResultSet().
DBRES EH_DB::ExecuteQuery(const std::string &sql, const std::vector<std::string> &params)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_core.Lock());
    pqxx::result r = m_core.Exec(sql, params);

    std::unique_ptr<std::vector<DBROW>> rows(new std::vector<DBROW>());
    try {
        rows->reserve(r.size());
        const pqxx::row::size_type columns = r.columns();
        for (const auto &row : r) {
            std::unique_ptr<std::map<std::string, std::string>> values(new std::map<std::string, std::string>());
            for (pqxx::row::size_type c = 0; c < columns; ++c) {
                const pqxx::field f = row[c];
                // emplace keeps an existing key: of two columns with one
                // name, the first one's value stays.
                values->emplace(r.column_name(c), f.is_null() ? std::string() : std::string(f.c_str()));
            }
            // The space reserved above keeps push_back from allocating, so the released map cannot
            // leak between the two owners.
            rows->push_back(values.release());
        }
    } catch (...) {
        // The smart pointer would delete only the vector, not the maps its elements point to.
        DBRES partial = rows.release();
        ReleaseResultSet(partial);
        throw;
    }
    return rows.release();
}

int EH_DB::ExecuteUpdate(const std::string &sql)
{
    return ExecuteUpdate(sql, std::vector<std::string>());
}

int EH_DB::ExecuteUpdate(const std::string &sql, const std::vector<std::string> &params)
{
    return static_cast<int>(m_core.Exec(sql, params).affected_rows());
}

void EH_DB::CommitTransaction()
{
    m_core.End(true);
}

void EH_DB::AbortTransaction()
{
    m_core.End(false);
}

// Unlike AbortTransaction(), this sends no explicit abort: dropping the transaction object ends it
// and gives the lock back. Without a transaction it does nothing.
void EH_DB::ExceptionInTransaction()
{
    m_core.Discard();
}

void EH_DB::ReleaseResultSet(DBRES &res)
{
    if (res == nullptr)
        return;
    for (DBROW row : *res)
        delete row;
    delete res;
    res = nullptr;
}
