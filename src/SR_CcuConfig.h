// The hub database questions of the main edition, over one EH_DB connection
// to the hub's database (settings dbHost, dbPort, dbName, dbUser, dbPassword).
#ifndef SR_CCUCONFIG_H
#define SR_CCUCONFIG_H

#include "EH_DB.h"

#include <string>

class SR_CcuConfig
{
public:
    // Created on first use, never destroyed.
    static SR_CcuConfig *GetInstance();

    // Opens the connection with the current settings: 0, or -1 after one
    // WARNING with the error's text.
    int Open();

    // The mac of the node NodeId in all_node_config, or "" (no row, several
    // rows, or a database error; each logged). Opens the connection first
    // when it is not open.
    std::string getCentralAcGwMac(const std::string &NodeId);

    EH_DB db;

private:
    SR_CcuConfig();
    SR_CcuConfig(const SR_CcuConfig &) = delete;
    SR_CcuConfig &operator=(const SR_CcuConfig &) = delete;

    void ApplySettings();
};

#endif
