// The alternate edition's device removal in both directions, and the cloud's
// unbinding of the gateway.
#include "pellin/MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_Util.h"

#include <ace/OS_NS_unistd.h>

#include <unistd.h>

#include <vector>

namespace {
// How long one paced hub request may take at most (the pacing pause and the
// write), for the bounded wait until the deletions have left.
const int kPacedRequestMs = 300;
const int kDrainSlackMs = 2000;
}

namespace pellin {

void MQ_CCU_Adapter::removeOrderedDevice(HwSubDevMap::iterator it)
{
    const std::string devSn = it->first;
    const std::string mac = it->second->mac;
    hwSubDevs.erase(it);
    hwBindDevMap.erase(mac);
    Json::Value arg(Json::objectValue);
    arg["mac"] = mac;
    sendReqToCcu("DEL_DEVICE", "*", EH_ToolKit::JsonToString(arg), "NV_Server");
    Json::Value done(Json::objectValue);
    done["gw_id"] = gw_id;
    done["dev_id"] = devSn;
    sendtoVela(done, pushTopic + "/deviceremove");
}

void MQ_CCU_Adapter::reportHubRemoval(const std::string &sn, const std::string &, const std::string &)
{
    Json::Value gone(Json::objectValue);
    gone["dev_id"] = sn;
    sendtoVela(gone, pushTopic + "/deviceoffline");
}

void MQ_CCU_Adapter::on_unbind_gateway(std::string device_name, std::string client_id)
{
    LOGD("on_unbind_gateway:  device_name:%s,  client_id:%s\n", device_name.c_str(), client_id.c_str());
    std::string notice;
    std::string topic;
    {
        ModelLock model(*this);
        const Json::Value saved = SR_HwDevManager::GetInstance()->loadConnectState();
        // Only an unbinding of this very binding counts: the command, the
        // identity in use and the saved state must all agree.
        if (device_name != username || client_id != clientId || !saved.isObject() ||
            saved["client_id"] != Json::Value(client_id) || saved["device_name"] != Json::Value(device_name))
            return;
        if (unbinding.exchange(true))
            return; // a repeated command while the first one is carried out
        Json::Value msg(Json::objectValue);
        msg["client_id"] = clientId;
        msg["device_name"] = username;
        msg["action"] = "gw_unbind";
        int rc = sendtoVela(msg, pushTopic + "/gwstate");
        LOGD(" 解绑网关 unbind_gateway SendOk :%d.\n", rc);
        if (rc != 0) {
            LOGW("发送退网信息失败 :%d.\n", rc);
            unbinding = false;
            return;
        }
    }

    // The grace before the devices go; the model lock is not held, so the
    // hub side keeps working meanwhile.
    ACE_OS::sleep(EH_Settings::get().altUnbindGrace);
    // Counted before: the hub's answers to the deletions remove records.
    size_t queued;
    {
        ModelLock model(*this);
        queued = hwSubDevs.size();
    }
    deleteCCuDevices();

    // The deletions are paced: wait (bounded) until they have been written
    // to the hub, or most of them would be lost with the process.
    if (!waitDrained(static_cast<int>(queued) * kPacedRequestMs + kDrainSlackMs))
        LOGW("hub deletions still queued at the end.\n");

    Json::Value unbound(Json::objectValue);
    unbound["result"] = "0";
    unbound["client_id"] = "";
    unbound["device_name"] = "";
    int saved = SR_HwDevManager::GetInstance()->saveConnectState(unbound);
    LOGD(" 去除缓存文件里的信息 :%d.\n", saved);
    LOGD("reboot Software now.\n");
    ::sync();
    // This process only, and as a deliberate end (status 0), not through
    // the crash handlers: another instance (another root) keeps running.
    endProcess(0);
}

void MQ_CCU_Adapter::deleteCCuDevices()
{
    LOGD("删除所有设备\n");
    ModelLock model(*this);
    // The map is ordered by sn; the records themselves stay.
    for (const auto &entry : hwSubDevs) {
        Json::Value arg(Json::objectValue);
        arg["mac"] = entry.second->mac;
        sendReqToCcu("DEL_DEVICE", "*", EH_ToolKit::JsonToString(arg), "NV_Server");
    }
}

} // namespace pellin
