// What the database wrappers share: one libpqxx connection, one
// named read-committed transaction at a time, and a recursive lock that the
// transaction holds from its start to its end. The wrappers (EH_DB, SR_DB)
// keep their own names, result types and their answers to misuse; the
// mechanics, and with them every path that must give the lock back, are
// written once here.
//
// Hold rule: the lock is held once more for as long as a transaction object
// exists, and given back whenever that object goes away, whatever the path.
#ifndef EH_DBCORE_H
#define EH_DBCORE_H

#include <ace/Recursive_Thread_Mutex.h>

#include <pqxx/connection>
#include <pqxx/result>
#include <pqxx/transaction>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class EH_DBCore
{
public:
    typedef pqxx::transaction<pqxx::read_committed, pqxx::readwrite_policy::read_write> Transaction;
    // Told the (masked) text of each broken connection that a reconnecting
    // start finds.
    typedef std::function<void(const std::string &)> BrokenHandler;

    EH_DBCore(const std::string &connectionInfo, const std::string &password);
    // Aborts a transaction still in progress (ignoring errors) and closes.
    ~EH_DBCore();
    EH_DBCore(const EH_DBCore &) = delete;
    EH_DBCore &operator=(const EH_DBCore &) = delete;

    // "dbname=.. host=.. port=.. user=.. password=.." and, when `options` is
    // not empty, "options=..", each value quoted when it must be.
    static std::string BuildConnectionInfo(const std::string &user, const std::string &password,
                                           const std::string &host, const std::string &port,
                                           const std::string &dbname, const std::string &options);
    static std::string QuoteValue(const std::string &value);
    static std::string RedactPassword(const std::string &text, const std::string &password);

    // Under the lock; an open connection made with other settings is closed
    // (with any transaction of this thread).
    void SetConnectionInfo(const std::string &connectionInfo, const std::string &password);
    // Not locked: callers that may race SetConnectionInfo hold Lock().
    const std::string &ConnectionInfo() const { return m_strConnectionInfo; }
    std::string Redact(const std::string &text) const { return RedactPassword(text, m_strPassword); }

    ACE_Recursive_Thread_Mutex &Lock() { return m_Lock; }

    // Connection errors are raised as pqxx::broken_connection with the
    // password masked.
    void Open();
    // Discards a transaction of this thread first: it cannot outlive its
    // connection.
    void Close();
    void Reset();
    bool IsConnected();
    // A connection object is present (usable or not). Call holding Lock().
    bool HasConnection() const { return m_pConn != nullptr; }

    // Takes the lock and begins transaction `name`; the lock stays held until
    // the transaction ends. A transaction this thread left in progress is
    // discarded (aborted) first. Without a connection: std::runtime_error
    // "EXCEPTION:connection instance is NULL". On any error the lock is
    // given back and the error raised.
    void Begin(const std::string &name);
    // As Begin, but a missing connection is opened and one found broken is
    // reset (onBroken told first), with at most `maxResets` resets in all;
    // once they are used up: pqxx::broken_connection
    // "reopen connection failed.".
    void BeginReconnecting(const std::string &name, int maxResets, const BrokenHandler &onBroken);

    // The transaction in progress, or null.
    Transaction *Current();
    // Runs a statement in the transaction in progress; std::runtime_error
    // "EXCEPTION:connection instance is NULL" / "EXCEPTION:transaction
    // instance is NULL" without one. The transaction survives a failure.
    pqxx::result Exec(const std::string &sql, const std::vector<std::string> &params);
    // Commits or aborts the transaction in progress, which is discarded and
    // its hold given back even when that fails. False when there is none.
    bool End(bool commit);
    // Discards (aborting) the transaction in progress and gives back its
    // hold; nothing without one.
    void Discard();

private:
    // Takes the lock for a start; a leftover transaction's hold is reused.
    void AcquireForBegin();
    void NewTransaction(const std::string &name);

    std::unique_ptr<pqxx::connection> m_pConn;
    std::unique_ptr<Transaction> m_pAction;
    std::string m_strConnectionInfo;
    std::string m_strPassword;
    ACE_Recursive_Thread_Mutex m_Lock;
};

#endif
