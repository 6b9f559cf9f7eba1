// The product catalogue: hub product id to cloud pair, and the join check,
// both read from the product definitions.
#include "sr_Products.h"

#include "LSC_Logger.h"

#include <exception>
#include <sstream>

namespace sr_tables {

std::string channelNumber(const std::string &channel)
{
    std::istringstream in(channel);
    int n = 0;
    if (!(in >> n))
        n = 0;   // no integer at the start (an overflow also lands here)
    return std::to_string(n);
}
}

Json::Value sr_handleDeviceInfo::Pico_Zu_Wang(const std::string &srDevProductId)
{
    Json::Value out(Json::objectValue);
    try {
        const sr_products::Definition *row = sr_products::byProductId(srDevProductId);
        if (row == nullptr) {
            out["dev_model_id"] = "-1";
            out["dev_type"] = "-1";
            LOGW("unknown dev_type Productid:%s \n", srDevProductId.c_str());
            return out;
        }
        out["dev_model_id"] = row->modelId;
        out["dev_type"] = row->devType;
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
    }
    return out;
}

bool sr_handleDeviceInfo::isValidJoinDeviceType(const std::string &srDevOperateId, const std::string &srDevProductId,
                                                const std::string &mac)
{
    LOGD("isValidJoinDeviceType srDevOperateId:%s, srDevProductId:%s, mac:%s    \n", srDevOperateId.c_str(),
         srDevProductId.c_str(), mac.c_str());
    return joinAccepted(srDevOperateId, srDevProductId);
}

bool sr_handleDeviceInfo::isValidJoinDeviceType(const std::string &srDevOperateId, const std::string &srDevProductId)
{
    LOGD("isValidJoinDeviceType srDevOperateId:%s, srDevProductId:%s    \n", srDevOperateId.c_str(),
         srDevProductId.c_str());
    return joinAccepted(srDevOperateId, srDevProductId);
}

bool sr_handleDeviceInfo::joinAccepted(const std::string &srDevOperateId, const std::string &srDevProductId)
{
    try {
        // Several products may join with one operate type (the gang switches
        // all join as "3"): accept when any of them has the announced id.
        bool knownOperateType = false;
        for (const sr_products::Definition &row : sr_products::definitions()) {
            if (!row.joins() || srDevOperateId != row.operateType)
                continue;
            knownOperateType = true;
            if (srDevProductId == row.productId)
                return true;
        }
        if (!knownOperateType)
            LOGW("invalid join device type,srDevOperateId:%s,srDevProductId:%s,.\n", srDevOperateId.c_str(),
                 srDevProductId.c_str());
    } catch (const std::exception &e) {
        LOGW("%s.\n", e.what());
    }
    return false;
}
