#include "EH_DB.h"

#include <ace/Guard_T.h>

#include <pqxx/except>
#include <pqxx/prepared_statement>
#include <pqxx/result>

#include <stdexcept>

// libpq reads a bare value up to the next blank; a value that is empty or
// holds a blank, a quote or a backslash must be quoted, or a password such as
// "a b" would be cut in two and its tail read as a keyword (and echoed back in
// libpq's parse error). Plain values stay as they are.
std::string EH_DB::QuoteValue(const std::string &value)
{
    bool plain = !value.empty();
    for (char c : value)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\'' || c == '\\')
            plain = false;
    if (plain)
        return value;
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

namespace {

void ReplaceAll(std::string &text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return;
    for (std::string::size_type pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

} // namespace

EH_DB::EH_DB(const std::string &user, const std::string &password, const std::string &host,
             const std::string &port, const std::string &dbname, const std::string &options)
    : m_strConnectionInfo(BuildConnectionInfo(user, password, host, port, dbname, options)),
      m_strPassword(password)
{
}

EH_DB::~EH_DB()
{
    try {
        CloseConnection();
    } catch (...) {
    }
}

std::string EH_DB::BuildConnectionInfo(const std::string &user, const std::string &password,
                                       const std::string &host, const std::string &port,
                                       const std::string &dbname, const std::string &options)
{
    std::string info = "dbname=" + QuoteValue(dbname) + " host=" + QuoteValue(host) + " port=" + QuoteValue(port) +
                       " user=" + QuoteValue(user) + " password=" + QuoteValue(password);
    if (!options.empty())
        info += " options=" + QuoteValue(options);
    return info;
}

void EH_DB::SetConnectionInfo(const std::string &user, const std::string &password, const std::string &host,
                              const std::string &port, const std::string &dbname, const std::string &options)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    std::string info = BuildConnectionInfo(user, password, host, port, dbname, options);
    if (info == m_strConnectionInfo)
        return;
    CloseConnection();
    m_strConnectionInfo = info;
    m_strPassword = password;
}

std::string EH_DB::ConnectionInfo()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    return m_strConnectionInfo;
}

std::string EH_DB::Redact(const std::string &text)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    return RedactPassword(text, m_strPassword);
}

std::string EH_DB::RedactPassword(const std::string &text, const std::string &password)
{
    std::string out = text;
    ReplaceAll(out, "password=" + QuoteValue(password), "password=***");
    // libpq does not echo a well-quoted password; masking the bare text is
    // a second guard. A very short one (the hub's default has two letters,
    // as do the default user and part of the database name) would mangle
    // ordinary words instead, so it is left.
    if (password.size() >= 4)
        ReplaceAll(out, password, "***");
    return out;
}

void EH_DB::OpenConnection()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    if (m_pConn)
        return;
    try {
        m_pConn.reset(new pqxx::connection(m_strConnectionInfo));
    } catch (const pqxx::broken_connection &e) {
        throw pqxx::broken_connection(Redact(e.what()));
    }
}

void EH_DB::CloseConnection()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    // A transaction cannot outlive its connection: discard it and give up
    // its hold on the lock, or no other thread could ever start one.
    if (m_pAction || m_bTxnHold) {
        m_pAction.reset();
        EndTransactionHold();
    }
    if (m_pConn) {
        m_pConn->disconnect();
        m_pConn.reset();
    }
}

void EH_DB::ResetConnection()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    CloseConnection();
    OpenConnection();
}

bool EH_DB::IsConnected()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    return m_pConn && m_pConn->is_open();
}

void EH_DB::EndTransactionHold()
{
    if (m_bTxnHold) {
        m_bTxnHold = false;
        m_Lock.release();
    }
}

void EH_DB::StartTransaction()
{
    m_Lock.acquire();
    // Holding the lock, a hold that is still outstanding can only be this
    // thread's own, left by a transaction that was never ended: that
    // transaction is discarded (aborted) and its hold given back, so one
    // hold stays per transaction.
    if (m_bTxnHold)
        m_Lock.release();
    m_bTxnHold = true;
    m_pAction.reset();
    if (!m_pConn) {
        EndTransactionHold();
        throw std::runtime_error("EXCEPTION:connection instance is NULL");
    }
    try {
        m_pAction.reset(new Transaction(*m_pConn, "EH_DB"));
    } catch (...) {
        m_pAction.reset();
        EndTransactionHold();
        throw;
    }
}

EH_DB::Transaction &EH_DB::CurrentTransaction()
{
    if (!m_pConn)
        throw std::runtime_error("EXCEPTION:connection instance is NULL");
    if (!m_pAction)
        throw std::runtime_error("EXCEPTION:transaction instance is NULL");
    return *m_pAction;
}

DBRES EH_DB::ExecuteQuery(const std::string &sql)
{
    return ExecuteQuery(sql, std::vector<std::string>());
}

DBRES EH_DB::ExecuteQuery(const std::string &sql, const std::vector<std::string> &params)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    pqxx::result r = CurrentTransaction().exec_params(sql, pqxx::prepare::make_dynamic_params(params));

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
            rows->push_back(values.release());
        }
    } catch (...) {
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
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    pqxx::result r = CurrentTransaction().exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    return static_cast<int>(r.affected_rows());
}

void EH_DB::CommitTransaction()
{
    EndTransaction(true);
}

void EH_DB::AbortTransaction()
{
    EndTransaction(false);
}

void EH_DB::EndTransaction(bool commit)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    if (!m_pAction)
        return;
    try {
        if (commit)
            m_pAction->commit();
        else
            m_pAction->abort();
    } catch (...) {
        // The transaction is gone and the hold released whatever happened.
        m_pAction.reset();
        EndTransactionHold();
        throw;
    }
    m_pAction.reset();
    EndTransactionHold();
}

void EH_DB::ExceptionInTransaction()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_Lock);
    m_pAction.reset();
    EndTransactionHold();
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
