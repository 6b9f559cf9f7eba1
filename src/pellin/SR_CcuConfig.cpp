#include "pellin/SR_CcuConfig.h"

#include "EH_Settings.h"
#include "LSC_Logger.h"
#include "SR_Util.h"
#include "sr_handleDeviceInfo.h"

#include <pqxx/except>

#include <exception>
#include <vector>

namespace {

// The hub owns this database and the gateway only reads it: every session
// is read-only, so no statement of ours can change the hub's data.
const char *const kReadOnlyOptions = "-c default_transaction_read_only=on";
const char *const kTransactionName = "SorelIOT";

// Node ids arrive as text. Comparing id columns as text keeps any id, even
// one with quotes or letters, a plain value that at worst matches no row (an
// integer cast of the parameter would fail the statement instead).
const char *const kCcuVersionSql = "SELECT current_version FROM all_ccu_version";
const char *const kOnlineStatusSql = "SELECT online_status FROM all_devs_info WHERE mac = $1";
const char *const kProductIdSql = "SELECT product_id FROM all_devs_info WHERE mac = $1";
const char *const kVersionSql = "SELECT version FROM all_devs_info WHERE mac = $1";
// The gw_mac found here becomes $1 of the next statement; getGwNodeId runs both in one
// transaction.
const char *const kZigbeeGwMacSql = "SELECT gw_mac FROM all_gw_config WHERE gw_type = 6";
const char *const kZigbeeGwNodeSql = "SELECT id FROM all_node_config WHERE operate_id = 2501 AND gw_mac = $1";
const char *const kNodeMacSql = "SELECT mac FROM all_node_config WHERE id::text = $1";
const char *const kChannel1NodeSql = "SELECT id FROM all_node_config WHERE channel = 1 AND mac = $1";
const char *const kAcStatusSql = "SELECT status FROM all_central_ac_indoorunit WHERE id::text = $1";
// Both tables have an id column, so the selected one is qualified: the answer is the id of the
// air-conditioning gateway row, not of the node it is bound to.
const char *const kAcGwNodeSql =
    "SELECT all_central_ac_gw.id FROM all_central_ac_gw JOIN all_node_config"
    " ON all_central_ac_gw.bind_gw_node_id = all_node_config.id WHERE all_node_config.mac = $1";
const char *const kNodeNameSql = "SELECT name FROM all_node_config WHERE id::text = $1";
const char *const kNodeRoomSql = "SELECT room_id FROM all_node_config WHERE id::text = $1";
const char *const kAllDevsSql = "SELECT mac, product_id FROM all_devs_info";

// NULL becomes "", so callers cannot tell it from stored empty text. A column name absent from the
// result makes libpqxx throw, which question() turns into its default.
std::string text(const pqxx::row &row, const char *column)
{
    const pqxx::field f = row[column];
    return f.is_null() ? std::string() : std::string(f.c_str());
}

} // namespace

namespace pellin {

SR_CcuConfig *SR_CcuConfig::GetInstance()
{
    // Initialisation of a local static is thread-safe, so simultaneous first calls still create
    // one object. The settings are read at that moment and stay fixed for this connection.
    static SR_CcuConfig *instance = new SR_CcuConfig();
    return instance;
}

SR_CcuConfig::SR_CcuConfig()
    : db(EH_Settings::get().dbUser, EH_Settings::get().dbPassword, EH_Settings::get().dbHost,
         EH_Settings::get().dbPort, EH_Settings::get().dbName, kReadOnlyOptions)
{
}

int SR_CcuConfig::Open()
{
    try {
        db.open_connection();
        return 0;
    } catch (const std::exception &e) {
        // The connection string contains the password, so the error text goes through redact()
        // before it reaches the log.
        LOGW("%s.\n", db.redact(e.what()).c_str());
        return -1;
    }
}

// Questions must not be nested: start_transaction aborts the process when this thread already has
// a transaction. An ask() therefore uses db, single() or oneRow() directly and calls no other
// getter.
template <typename Ask>
std::string SR_CcuConfig::question(const std::string &def, Ask ask)
{
    try {
        // Outside the inner try on purpose: if no transaction could be started there is nothing to
        // roll back, and the outer catch just returns def.
        db.start_transaction(kTransactionName);
        std::string result;
        try {
            result = ask();
            db.commit_transaction();
        } catch (...) {
            // A failed statement or commit has already discarded it.
            if (db.get_transaction() != nullptr) {
                // Reached when ask() threw without a failing statement, for example on an unknown
                // column name. The check before it matters because abort_transaction without a
                // transaction ends the process. An error of the rollback itself is swallowed so
                // that the original one is reported.
                try {
                    db.abort_transaction();
                } catch (...) {
                }
            }
            // Goes to the outer catch, which logs it and returns def; an exception not derived
            // from std::exception would pass on to the caller.
            throw;
        }
        // Reached only after the commit, so a value read in a transaction that failed to commit is
        // replaced by def.
        return result;
    } catch (const std::exception &e) {
        LOGW("%s.\n", db.redact(e.what()).c_str());
        return def;
    }
}

// Needs an open transaction, which question() provides. The parameter is bound, not pasted into
// the SQL, and the statement must use exactly one, $1. The caller has to look at rows, since ""
// can also be a real answer.
std::string SR_CcuConfig::single(const char *sql, const std::string &param, const char *column, int &rows)
{
    pqxx::result r = db.execute_query(sql, std::vector<std::string>{param});
    rows = static_cast<int>(r.size());
    return rows == 1 ? text(r[0], column) : std::string();
}

void SR_CcuConfig::warnRows(RowWarning which, int rows)
{
    switch (which) {
    case RowWarning::GwConfig:
        LOGW("query table all_gw_config get error result size:%d.\n", rows);
        break;
    case RowWarning::NodeConfig:
        LOGW("query table all_node_config get error result size:%d.\n", rows);
        break;
    case RowWarning::DevsInfo:
        LOGW("query table all_devs_info get error result size:%d.\n", rows);
        break;
    case RowWarning::DevsInfoNoPeriod:
        LOGW("query table all_devs_info get error result size:%d \n", rows);
        break;
    }
}

// The default covers zero rows and several rows alike. One row holding NULL counts as an answer
// and gives "", not def.
std::string SR_CcuConfig::oneRow(const char *sql, const std::string &param, const char *column,
                                 const std::string &def, RowWarning which)
{
    int rows = 0;
    std::string value = single(sql, param, column, rows);
    if (rows != 1) {
        warnRows(which, rows);
        return def;
    }
    return value;
}

std::string SR_CcuConfig::getCcuVersion()
{
    // The statement has no parameter, so oneRow(), which binds one, cannot serve here. The default
    // stands twice: inside for a wrong row count, outside for a database error.
    return question("*.*.*", [this]() -> std::string {
        pqxx::result r = db.execute_query(kCcuVersionSql);
        if (r.size() != 1) {
            LOGW("query table all_ccu_version get error result size:%d.\n", static_cast<int>(r.size()));
            return "*.*.*";
        }
        return text(r[0], "current_version");
    });
}

std::string SR_CcuConfig::getDevOnlineStatus(const std::string &mac)
{
    // A mac without a row, a duplicated mac and a failed query all answer "1", the same as a
    // stored "1".
    return question("1", [&] { return oneRow(kOnlineStatusSql, mac, "online_status", "1", RowWarning::DevsInfo); });
}

std::string SR_CcuConfig::getDevProductId(const std::string &mac)
{
    return question("", [&] {
        std::string productId = oneRow(kProductIdSql, mac, "product_id", "", RowWarning::DevsInfo);
        LOGI("getDevProductId:%s.\n", productId.c_str());
        return productId;
    });
}

std::string SR_CcuConfig::getGwNodeId()
{
    // The gateway row must be unique, but the node query may return several rows and the first is
    // taken. Unlike the other id lookups, "no answer" is "-1" here, not "".
    return question("-1", [this]() -> std::string {
        pqxx::result gw = db.execute_query(kZigbeeGwMacSql);
        if (gw.size() != 1) {
            LOGW("query table all_gw_config get error result size:%d.\n", static_cast<int>(gw.size()));
            return "-1";
        }
        pqxx::result node = db.execute_query(kZigbeeGwNodeSql, std::vector<std::string>{text(gw[0], "gw_mac")});
        if (node.empty()) {
            LOGW("query table all_node_config get error result size:%d.\n", 0);
            return "-1";
        }
        return text(node[0], "id");
    });
}

std::string SR_CcuConfig::getChannel1GetNodeId(const std::string &id)
{
    // Goes from any node of a device to the node of its channel 1 by way of the shared mac. If
    // nodes 11, 12 and 13 have one mac and channels 1, 2 and 3, the id "13" gives "11".
    return question("", [&]() -> std::string {
        int rows = 0;
        std::string mac = single(kNodeMacSql, id, "mac", rows);
        if (rows != 1) {
            warnRows(RowWarning::GwConfig, rows);
            return "";
        }
        return oneRow(kChannel1NodeSql, mac, "id", "", RowWarning::NodeConfig);
    });
}

std::string SR_CcuConfig::getCentralAcStatus(const std::string &id)
{
    return question("", [&] { return oneRow(kAcStatusSql, id, "status", "", RowWarning::DevsInfoNoPeriod); });
}

std::string SR_CcuConfig::getCentralAcGwNodeId(const std::string &mac)
{
    return question("", [&] { return oneRow(kAcGwNodeSql, mac, "id", "", RowWarning::GwConfig); });
}

std::string SR_CcuConfig::getCentralAcGwMac(const std::string &id)
{
    return question("", [&] { return oneRow(kNodeMacSql, id, "mac", "", RowWarning::GwConfig); });
}

std::string SR_CcuConfig::getDevVersion(const std::string &mac)
{
    return question("", [&] {
        std::string version = oneRow(kVersionSql, mac, "version", "", RowWarning::DevsInfo);
        LOGI("getDevVersion:version:%s \n", version.c_str());
        return version;
    });
}

std::string SR_CcuConfig::getDevName(const std::string &id)
{
    return question("", [&] { return oneRow(kNodeNameSql, id, "name", "", RowWarning::DevsInfo); });
}

std::string SR_CcuConfig::getDevRoomId(const std::string &id)
{
    return question("", [&] { return oneRow(kNodeRoomSql, id, "room_id", "", RowWarning::DevsInfo); });
}

int SR_CcuConfig::loadAllSubDev(std::map<std::string, SRDevmapinfo> &subDevs)
{
    // Declared outside the lambda because a pqxx::result keeps its rows after the transaction
    // ends; the loop below then runs without holding the connection's lock.
    pqxx::result devs;
    // "read" only once the statement ran and the transaction committed.
    if (question("", [&]() -> std::string {
            devs = db.execute_query(kAllDevsSql);
            return "read";
        }) != "read")
        return -1;
    // This part runs outside question(), so it needs its own catch. Entries added before an error
    // stay in subDevs although -1 is returned.
    try {
        for (const auto &row : devs) {
            SRDevmapinfo info;
            info.mac = text(row, "mac");
            info.sn = MacToSn(info.mac);
            const std::string productId = text(row, "product_id");
            Json::Value model = sr_handleDeviceInfo::GetInstance()->Pico_Zu_Wang(productId);
            // An unknown product comes back as "-1"; a lookup that failed midway may lack the
            // field. Both end up as "-1" and the device is skipped.
            const std::string modelId = model.isObject() && model["dev_model_id"].isString()
                                            ? model["dev_model_id"].asString()
                                            : std::string("-1");
            if (modelId == "-1")
                continue;
            info.dev_model_id = modelId;
            LOGW("all_devs_info mac:%s productid:%s  dev_model_id:%s.\n", info.mac.c_str(), productId.c_str(),
                 modelId.c_str());
            // A repeated mac overwrites the earlier entry. The map is not cleared first, so the
            // count logged at the end includes entries the caller already had.
            subDevs[info.mac] = info;
        }
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
        return -1;
    }
    LOGW("query table all_devs_info get error result size:%d.\n", static_cast<int>(devs.size()));
    LOGI("load all sub dev,now dev count:%d.\n", static_cast<int>(subDevs.size()));
    return 0;
}

} // namespace pellin
