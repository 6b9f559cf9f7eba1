#include "EH_DBCore.h"

#include <ace/Guard_T.h>

#include <pqxx/except>
#include <pqxx/prepared_statement>

#include <stdexcept>

namespace {

typedef ACE_Guard<ACE_Recursive_Thread_Mutex> Guard;

void ReplaceAll(std::string &text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return;
    for (std::string::size_type pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

} // namespace

// libpq reads a bare value up to the next blank; a value that is empty or
// holds a blank, a quote or a backslash must be quoted, or a password such as
// "a b" would be cut in two and its tail read as a keyword (and echoed back in
// libpq's parse error). Plain values stay as they are.
std::string EH_DBCore::QuoteValue(const std::string &value)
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

std::string EH_DBCore::BuildConnectionInfo(const std::string &user, const std::string &password,
                                           const std::string &host, const std::string &port,
                                           const std::string &dbname, const std::string &options)
{
    std::string info = "dbname=" + QuoteValue(dbname) + " host=" + QuoteValue(host) + " port=" + QuoteValue(port) +
                       " user=" + QuoteValue(user) + " password=" + QuoteValue(password);
    if (!options.empty())
        info += " options=" + QuoteValue(options);
    return info;
}

std::string EH_DBCore::RedactPassword(const std::string &text, const std::string &password)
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

EH_DBCore::EH_DBCore(const std::string &connectionInfo, const std::string &password)
    : m_strConnectionInfo(connectionInfo), m_strPassword(password)
{
}

EH_DBCore::~EH_DBCore()
{
    if (m_pAction) {
        try {
            m_pAction->abort();
        } catch (...) {
        }
    }
    try {
        Close();
    } catch (...) {
    }
}

void EH_DBCore::SetConnectionInfo(const std::string &connectionInfo, const std::string &password)
{
    Guard guard(m_Lock);
    if (connectionInfo == m_strConnectionInfo)
        return;
    Close();
    m_strConnectionInfo = connectionInfo;
    m_strPassword = password;
}

void EH_DBCore::Open()
{
    Guard guard(m_Lock);
    if (m_pConn)
        return;
    try {
        m_pConn.reset(new pqxx::connection(m_strConnectionInfo));
    } catch (const pqxx::broken_connection &e) {
        throw pqxx::broken_connection(Redact(e.what()));
    }
}

void EH_DBCore::Close()
{
    Guard guard(m_Lock);
    // Otherwise the transaction would point at a connection that is gone and
    // keep its hold, so that no other thread could ever start one.
    Discard();
    if (m_pConn) {
        m_pConn->disconnect();
        m_pConn.reset();
    }
}

void EH_DBCore::Reset()
{
    Guard guard(m_Lock);
    Close();
    Open();
}

bool EH_DBCore::IsConnected()
{
    Guard guard(m_Lock);
    return m_pConn && m_pConn->is_open();
}

void EH_DBCore::AcquireForBegin()
{
    m_Lock.acquire();
    // Holding the lock, a transaction still present can only be this
    // thread's own, never ended: it is aborted and its hold given back, so
    // that the new transaction holds the lock once.
    Discard();
}

void EH_DBCore::NewTransaction(const std::string &name)
{
    m_pAction.reset(new Transaction(*m_pConn, name));
}

void EH_DBCore::Begin(const std::string &name)
{
    AcquireForBegin();
    try {
        if (!m_pConn)
            throw std::runtime_error("EXCEPTION:connection instance is NULL");
        NewTransaction(name);
    } catch (...) {
        m_Lock.release();
        throw;
    }
}

void EH_DBCore::BeginReconnecting(const std::string &name, int maxResets, const BrokenHandler &onBroken)
{
    AcquireForBegin();
    try {
        int resets = 0;
        // A connection that a failed reset left absent is reopened like a
        // broken one: after an outage of the database the next transaction
        // reconnects.
        bool broken = !m_pConn;
        for (;;) {
            if (!broken) {
                try {
                    NewTransaction(name);
                    return;
                } catch (const pqxx::broken_connection &e) {
                    if (onBroken)
                        onBroken(Redact(e.what()));
                }
            }
            broken = true;
            while (broken && resets < maxResets) {
                ++resets;
                try {
                    Reset();
                    broken = false;
                } catch (const std::exception &) {
                }
            }
            if (broken)
                throw pqxx::broken_connection("reopen connection failed.");
        }
    } catch (...) {
        m_Lock.release();
        throw;
    }
}

EH_DBCore::Transaction *EH_DBCore::Current()
{
    Guard guard(m_Lock);
    return m_pAction.get();
}

pqxx::result EH_DBCore::Exec(const std::string &sql, const std::vector<std::string> &params)
{
    Guard guard(m_Lock);
    if (!m_pConn)
        throw std::runtime_error("EXCEPTION:connection instance is NULL");
    if (!m_pAction)
        throw std::runtime_error("EXCEPTION:transaction instance is NULL");
    return m_pAction->exec_params(sql, pqxx::prepare::make_dynamic_params(params));
}

bool EH_DBCore::End(bool commit)
{
    Guard guard(m_Lock);
    if (!m_pAction)
        return false;
    try {
        if (commit)
            m_pAction->commit();
        else
            m_pAction->abort();
    } catch (...) {
        Discard();
        throw;
    }
    Discard();
    return true;
}

void EH_DBCore::Discard()
{
    Guard guard(m_Lock);
    if (m_pAction) {
        m_pAction.reset();
        m_Lock.release();
    }
}
