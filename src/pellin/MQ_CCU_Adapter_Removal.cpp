// The alternate edition's device removal in both directions, and the cloud's
// unbinding of the gateway.
#include "MQ_CCU_Adapter.h"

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

int MQ_CCU_Adapter::onDeviceRequestDelete(std::string devSn)
{
    LOGD("删除设备:%s .\n", devSn.c_str());
    ACE_Guard<ACE_Recursive_Thread_Mutex> model(mtx);
    Deletesn = devSn;
    auto it = hwSubDevs.find(devSn);
    if (it == hwSubDevs.end()) {
        LOGD("not found hw dev:%s in local triple cache.\n", devSn.c_str());
        return 0;
    }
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
    return 0;
}

int MQ_CCU_Adapter::loadDelete(Json::Value arg)
{
    std::string sn = MacToSn(EH::textOf(arg));
    ACE_Guard<ACE_Recursive_Thread_Mutex> model(mtx);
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
    const std::string mac = it->second->mac;
    LOGI("本地删除设备sn:%s    推送设备离线:%s.\n", sn.c_str(), sn.c_str());
    hwSubDevs.erase(it);
    hwBindDevMap.erase(mac);
    Json::Value gone(Json::objectValue);
    gone["dev_id"] = sn;
    sendtoVela(gone, pushTopic + "/deviceoffline");
    return 0;
}

void MQ_CCU_Adapter::on_unbind_gateway(std::string device_name, std::string client_id)
{
    LOGD("on_unbind_gateway:  device_name:%s,  client_id:%s\n", device_name.c_str(), client_id.c_str());
    std::string notice;
    std::string topic;
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> model(mtx);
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
        ACE_Guard<ACE_Recursive_Thread_Mutex> model(mtx);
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
    ACE_Guard<ACE_Recursive_Thread_Mutex> model(mtx);
    // The map is ordered by sn; the records themselves stay.
    for (const auto &entry : hwSubDevs) {
        Json::Value arg(Json::objectValue);
        arg["mac"] = entry.second->mac;
        sendReqToCcu("DEL_DEVICE", "*", EH_ToolKit::JsonToString(arg), "NV_Server");
    }
}

} // namespace pellin
