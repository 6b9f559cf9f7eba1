// Device removal in both directions: what both programs do before the
// edition's own steps.
#include "MQ_CCU_AdapterCore.h"

#include "EH_Json.h"
#include "LSC_Logger.h"
#include "SR_Util.h"

int MQ_CCU_AdapterCore::onDeviceRequestDelete(std::string devSn)
{
    LOGD("删除设备:%s .\n", devSn.c_str());
    ModelLock model(*this);
    Deletesn = devSn;
    auto it = hwSubDevs.find(devSn);
    if (it == hwSubDevs.end()) {
        LOG_AT_LEVEL(edition.unknownRemovalLevel, "not found hw dev:%s in local triple cache.\n", devSn.c_str());
        return 0;
    }
    removeOrderedDevice(it);
    return 0;
}

int MQ_CCU_AdapterCore::loadDelete(Json::Value arg)
{
    std::string argText = EH::textOf(arg);
    std::string sn = MacToSn(argText);
    ModelLock model(*this);
    // A device gone from the hub is not registered later.
    if (size_t dropped = cloudBacklog.dropDevice(sn))
        LOGI("dev:%s removed by the hub, %d kept messages dropped.\n", sn.c_str(), static_cast<int>(dropped));
    if (sn == Deletesn) {
        // The hub confirms a removal the cloud asked for; the cloud knows.
        Deletesn.clear();
        return 0;
    }
    auto it = hwSubDevs.find(sn);
    if (it == hwSubDevs.end()) {
        LOGW("这个设备已删除，不推送.\n");
        return 0;
    }
    it->second->online = false;
    const std::string model_id = it->second->dev_model_id;
    const std::string mac = it->second->mac;
    LOGI("本地删除设备sn:%s    推送设备离线:%s.\n", sn.c_str(), sn.c_str());
    hwSubDevs.erase(it);
    hwBindDevMap.erase(mac);
    reportHubRemoval(sn, model_id, argText);
    return 0;
}
