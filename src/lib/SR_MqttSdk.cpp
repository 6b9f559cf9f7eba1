// The gateway's MQTT client (placeholder until the full client lands).
#include "SR_MqttSdk.h"

SR_MQTTSDK *SR_MQTTSDK::ms_Instance = nullptr;

SR_MQTTSDK::SR_MQTTSDK() : reconTimerId(-1), callbackHandler(nullptr) {}
SR_MQTTSDK::~SR_MQTTSDK() {}

SR_MQTTSDK *SR_MQTTSDK::GetInstance()
{
    if (!ms_Instance)
        ms_Instance = new SR_MQTTSDK();
    return ms_Instance;
}

void SR_MQTTSDK::setSdkCallbackHandler(EH_SDKCallbackHandler *handler) { callbackHandler = handler; }
SR_MQTTSDK::EH_SDKCallbackHandler *SR_MQTTSDK::getSdkCallbackHandler() { return callbackHandler; }

int SR_MQTTSDK::init(std::string, std::string, std::string, std::string, std::string, std::string, std::string)
{
    return -1;
}
int SR_MQTTSDK::con(int, int) { return -1; }
int SR_MQTTSDK::subTopic(std::string, int, int) { return -1; }
int SR_MQTTSDK::unsubTopic(std::string, int) { return -1; }
int SR_MQTTSDK::sendMsg(std::string, std::string, int) { return -1; }
int SR_MQTTSDK::reinit(std::string) { return -1; }
int SR_MQTTSDK::discon() { return -1; }
int SR_MQTTSDK::destroy() { return 0; }
void SR_MQTTSDK::recon(int) {}
int SR_MQTTSDK::handle_timeout(const ACE_Time_Value &, const void *) { return 0; }
bool SR_MQTTSDK::isWorking() const { return false; }
int SR_MQTTSDK::createClientLocked(bool) { return -1; }
