#include "SR_CcuConfig.h"

#include "EH_Settings.h"
#include "LSC_Logger.h"

#include <pqxx/except>

#include <exception>
#include <string>
#include <vector>

namespace {

// The hub owns this database and the gateway only reads it: every session
// is read-only, so no statement of ours can change the hub's data.
const char *const kReadOnlyOptions = "-c default_transaction_read_only=on";

// Node ids arrive as text from hub messages. Comparing the column as text
// keeps any id, even one with quotes or letters, a plain value that at worst
// matches no row (an integer cast of the parameter would fail instead).
const char *const kCentralAcGwMacSql = "SELECT mac FROM all_node_config WHERE id::text = $1";

} // namespace

SR_CcuConfig *SR_CcuConfig::GetInstance()
{
    static SR_CcuConfig *instance = new SR_CcuConfig();
    return instance;
}

SR_CcuConfig::SR_CcuConfig()
    : db(EH_Settings::get().dbUser, EH_Settings::get().dbPassword, EH_Settings::get().dbHost,
         std::to_string(EH_Settings::get().dbPort), EH_Settings::get().dbName, kReadOnlyOptions)
{
}

// The settings are read again on every open, so a reload of the
// configuration takes effect at the next (re)connection.
void SR_CcuConfig::ApplySettings()
{
    const EH_SettingsData &s = EH_Settings::get();
    db.SetConnectionInfo(s.dbUser, s.dbPassword, s.dbHost, std::to_string(s.dbPort), s.dbName, kReadOnlyOptions);
}

int SR_CcuConfig::Open()
{
    try {
        ApplySettings();
        db.OpenConnection();
        return 0;
    } catch (const std::exception &e) {
        LOGW("%s.\n", db.Redact(e.what()).c_str());
        return -1;
    }
}

// Start-up opens the connection but goes on without it when the hub's
// database is down. So that air-conditioning gateways are still found once
// it is up, a query first opens a connection that is absent, and a
// connection that turns out broken is reset and the query run once more.
std::string SR_CcuConfig::getCentralAcGwMac(const std::string &NodeId)
{
    if (!db.IsConnected()) {
        db.CloseConnection();
        Open();
    }

    const std::vector<std::string> params{NodeId};
    for (int attempt = 0;; ++attempt) {
        std::string result;
        DBRES res = nullptr;
        bool started = false;
        try {
            db.StartTransaction();
            started = true;
            res = db.ExecuteQuery(kCentralAcGwMacSql, params);
            db.CommitTransaction();
            started = false;
            if (res->size() == 1) {
                auto it = res->front()->find("mac");
                if (it != res->front()->end())
                    result = it->second;
            } else {
                LOGW("query table all_gw_config get error result size:%d.\n", static_cast<int>(res->size()));
            }
            EH_DB::ReleaseResultSet(res);
            return result;
        } catch (const pqxx::broken_connection &e) {
            if (started)
                db.ExceptionInTransaction();
            EH_DB::ReleaseResultSet(res);
            if (attempt == 0) {
                LOGD("hub database connection broken, reconnecting:%s.\n", db.Redact(e.what()).c_str());
                db.CloseConnection();
                if (Open() == 0)
                    continue;
            }
            LOGW("%s.\n", db.Redact(e.what()).c_str());
            return std::string();
        } catch (const std::exception &e) {
            if (started)
                db.ExceptionInTransaction();
            EH_DB::ReleaseResultSet(res);
            LOGW("%s.\n", db.Redact(e.what()).c_str());
            return std::string();
        }
    }
}
