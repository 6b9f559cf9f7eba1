// The alternate edition's hub database questions: versions, online states,
// product ids, names, rooms, gateway nodes and the full device list. Each
// question runs in its own transaction named "SorelIOT" and answers its
// default after a logged warning when the row count or the database is wrong.
#ifndef PELLIN_SR_CCUCONFIG_H
#define PELLIN_SR_CCUCONFIG_H

#include "pellin/SR_DB.h"
#include "sr_handleDeviceInfo.h"

#include <map>
#include <string>

namespace pellin {

class SR_CcuConfig
{
public:
    // One entry of the hub's hardware list (its model id, sn and mac; the
    // device type stays empty), the same record the adapter core keeps.
    typedef sr_handleDeviceInfo::SRDevmapinfo SRDevmapinfo;

    // Created on first use with the hub database settings, never destroyed.
    static SR_CcuConfig *GetInstance();

    // Opens the connection: 0, or -1 after one WARNING with the error's text.
    int Open();

    std::string getCcuVersion();
    std::string getDevOnlineStatus(const std::string &mac);
    std::string getDevProductId(const std::string &mac);
    std::string getGwNodeId();
    std::string getChannel1GetNodeId(const std::string &id);
    std::string getCentralAcStatus(const std::string &id);
    std::string getCentralAcGwNodeId(const std::string &mac);
    std::string getCentralAcGwMac(const std::string &id);
    std::string getDevVersion(const std::string &mac);
    std::string getDevName(const std::string &id);
    std::string getDevRoomId(const std::string &id);
    // Adds every device of all_devs_info whose product has a cloud model to
    // subDevs, keyed by mac: 0, or -1 on a database error.
    int loadAllSubDev(std::map<std::string, SRDevmapinfo> &subDevs);

    SR_DB db;

private:
    SR_CcuConfig();
    SR_CcuConfig(const SR_CcuConfig &) = delete;
    SR_CcuConfig &operator=(const SR_CcuConfig &) = delete;

    // Runs ask() in a "SorelIOT" transaction and commits; on any error the
    // transaction is discarded, the error logged and `def` returned.
    template <typename Ask>
    std::string question(const std::string &def, Ask ask);
    // The value of the one column of the first row of a query about one
    // outside value, or "" when the row count is not one (the caller warns).
    std::string single(const char *sql, const std::string &param, const char *column, int &rows);

    // The row-count warnings the questions log (their texts differ slightly).
    enum class RowWarning { GwConfig, NodeConfig, DevsInfo, DevsInfoNoPeriod };
    static void warnRows(RowWarning which, int rows);
    // single() for a question whose answer is that one value: any other row
    // count is warned about and gives `def`.
    std::string oneRow(const char *sql, const std::string &param, const char *column, const std::string &def,
                       RowWarning which);
};

} // namespace pellin

using pellin::SR_CcuConfig;

#endif
