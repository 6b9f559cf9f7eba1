// The product catalogue: hub product ids, cloud models and join rules.
#include "sr_DeviceTables.h"

#include "LSC_Logger.h"

#include <exception>
#include <sstream>

namespace sr_tables {

namespace {
// One row per supported product. Adding a product is adding a row here (and
// its placement and report rows).
const ProductRow kProducts[] = {
    {"3022", ZeroFire1ChanLargoSwitch_PID, "400100", "3", Family::Switch},
    {"3023", ZeroFire2ChanLargoSwitch_PID, "400200", "3", Family::Switch},
    {"3024", ZeroFire3ChanLargoSwitch_PID, "400300", "3", Family::Switch},
    {"3069", ZeroFire2ChanModularSwitch_PID, "400201", "510", Family::Switch},
    {"3026", Largo1CurtainSwitch_PID, "410100", "1006", Family::Curtain},
    {"3027", Largo2CurtainSwitch_PID, "410200", "1007", Family::Curtain},
    {"3025", Largo1ChanScenePanel_PID, "420100", "11503", Family::ScenePanel},
    {"3028", DimmerLightPanel_PID, "430100", "507", Family::DimmerLightPanel},
    {"3051", DoorContact_PID, "440100", "3497", Family::Sensor},
    {"3049", BodyMotionSensor_PID, "440200", "3007", Family::Sensor},
    {"3057", SoundLightAlarm_PID, "440300", "11002", Family::Sensor},
    {"3054", SOSButton_PID, "440400", "3504", Family::Sensor},
    {"3055", WaterSensor_PID, "440500", "3004", Family::Sensor},
    {"3031", FanCoilPanel_PID, "450100", "15002", Family::ConditionerPanel},
    {"142", AirConditioner_PID, "450101", "15003", Family::ConditionerPanel},
    {"3032", LargoFreshAir_PID, "450200", "14002", Family::LargoFreshAir},
    {"3029", WaterHeating_PID, "450300", "12504", Family::WaterElectricHeating},
    {"3030", ElectricHeating_PID, "450301", "12503", Family::WaterElectricHeating},
    {"3062", DAIKINCentralACgw_PID, "450400", "12001", Family::CentralAcgw},
    // Indoor units sit behind an air-conditioning gateway: the hub never
    // announces them as products and they never join.
    {nullptr, DAIKINCentralACindoor_PID, "450401", nullptr, Family::CentralAcindoor},
};
}

Table<ProductRow> productTable()
{
    return tableOf(kProducts);
}

const ProductRow *findProductById(const std::string &productId)
{
    for (const ProductRow &row : kProducts)
        if (row.productId != nullptr && productId == row.productId)
            return &row;
    return nullptr;
}

bool isOfFamily(const Dev::SRChannelDev &record, Family family)
{
    switch (family) {
    case Family::Switch: return dynamic_cast<const Dev::HwSwitch *>(&record) != nullptr;
    case Family::Curtain: return dynamic_cast<const Dev::HwCurtain *>(&record) != nullptr;
    case Family::ScenePanel: return dynamic_cast<const Dev::HwScenePanel *>(&record) != nullptr;
    case Family::Sensor: return dynamic_cast<const Dev::HwSensor *>(&record) != nullptr;
    case Family::DimmerLightPanel: return dynamic_cast<const Dev::HwDimmerLightPanel *>(&record) != nullptr;
    case Family::WaterElectricHeating: return dynamic_cast<const Dev::HwWaterElectricHeating *>(&record) != nullptr;
    case Family::LargoFreshAir: return dynamic_cast<const Dev::HwLargoFreshAir *>(&record) != nullptr;
    case Family::ConditionerPanel: return dynamic_cast<const Dev::HwConditionerPanel *>(&record) != nullptr;
    case Family::CentralAcgw: return dynamic_cast<const Dev::HwCentralAcgw *>(&record) != nullptr;
    case Family::CentralAcindoor: return dynamic_cast<const Dev::HwCentralAcindoor *>(&record) != nullptr;
    }
    return false;
}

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
        const sr_tables::ProductRow *row = sr_tables::findProductById(srDevProductId);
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
        for (const sr_tables::ProductRow &row : sr_tables::productTable()) {
            if (row.joinOperateType == nullptr || srDevOperateId != row.joinOperateType)
                continue;
            knownOperateType = true;
            if (row.productId != nullptr && srDevProductId == row.productId)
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
