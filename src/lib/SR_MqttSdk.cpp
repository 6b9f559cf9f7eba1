// The gateway's MQTT client on Paho MQTT C (asynchronous, with TLS).
//
// The parts, one file each: SR_MqttClient owns one library handle and the
// state of its connection (its publish gate, library queue, token waiter
// and broker socket); the dispatcher delivers the library's events to the
// handler off the library's threads; the relay hands publishes over during
// a burst. This object holds one client at a time, the identity, the
// program's options and the heartbeat.
//
// Subscription wait: subTopic waits for the broker's answer, not for the
// request to be written (see TokenWaiter). A local discon() clears the
// client's view of the link, since the library calls no callback for a
// disconnect it was asked for. sendMsg reports the connected state from
// that view, never from MQTTAsync_isConnected, which may deadlock on a
// library callback.
//
// Publishing under load. The library refuses a publish (-12) once
// maxBufferedMessages publishes wait in its queue, connected or not, and a
// refused state change is never sent again. So sendMsg bounds the
// publishes in flight itself (see PublishGate) and makes a caller that
// finds the bound reached wait for completions instead; the library's
// buffer is sized well above that bound, so it never refuses while
// connected. The callers (hub thread, dispatcher, heartbeat) are never
// library threads, and the completions that end the wait come on the
// library's threads. A publish asked for from inside a library callback
// does not wait (it could never end); none of ours does.
//
// The heartbeat, when the options ask for one, is one thread per object for
// the life of the object; it reads the identity at each beat, so a client
// re-created with a new identity beats with it.
#include "SR_MqttSdk.h"

#include "EH_Json.h"
#include "EH_Metrics.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"
#include "SR_MqttClient.h"
#include "SR_MqttDispatcher.h"
#include "SR_MqttLibraryThread.h"
#include "SR_MqttReasons.h"
#include "SR_MqttRelay.h"

#include <MQTTAsync.h>
#include <ace/Reactor.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

using sr_mqtt::handleBits;

namespace {

const int kDefaultHeartbeatSeconds = 30;

int heartbeatSeconds(int setting)
{
    return setting > 0 ? setting : kDefaultHeartbeatSeconds;
}

// How long a disconnect or destroy waits for the relay's queue to be handed
// over: the longest a publish waits for room.
const int kRelayDrainMs = SR_MQTTSDK::kDefaultPublishWaitMs;

// Publish limits of the clients made from now on (and of the one in use).
std::atomic<int> g_maxInFlight{SR_MQTTSDK::kDefaultMaxInFlight};
std::atomic<int> g_publishWaitMs{SR_MQTTSDK::kDefaultPublishWaitMs};

std::mutex &instanceMutex()
{
    static std::mutex *m = new std::mutex();
    return *m;
}

// Nothing of the trace is logged; the alerts of TLS handshakes are kept for
// the connection failure lines (SR_MqttReasons.h).
void mqttTraceCallback(enum MQTTASYNC_TRACE_LEVELS, char *message)
{
    sr_mqtt::noteLibraryTrace(message);
}

} // namespace

std::atomic<SR_MQTTSDK *> SR_MQTTSDK::ms_Instance{nullptr};

SR_MQTTSDK::SR_MQTTSDK()
    : reconTimerId(-1), callbackHandler(nullptr),
      relay(new SR_PublishRelay(
          [this](const SR_PublishRelay::Item &i) { return handOver(i.client, i.topic, i.payload, i.qos); },
          [](const SR_PublishRelay::Item &i) {
              if (i.client)
                  i.client->gate().release(false);
              EH_Metrics::GetInstance()->cloudPublishFailures.inc();
              LOGW("No Connection build to MQ Server.\n");
          })),
      hbStop(false)
{
}

SR_MQTTSDK::~SR_MQTTSDK()
{
    // An event being delivered finishes first, and none is delivered
    // through this object while it goes.
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex());
    // The heartbeat uses this object: it must be gone before the object is.
    {
        std::lock_guard<std::mutex> g(hbMutex);
        hbStop = true;
    }
    hbCond.notify_all();
    if (hbThread.joinable())
        hbThread.join();
    if (reconTimerId != -1 && ACE_Reactor::instance())
        ACE_Reactor::instance()->cancel_timer(this);
    // What is queued leaves before the link ends; the rest is dropped.
    relay->drain(kRelayDrainMs);
    relay.reset();
    // The link ends with its owner.
    {
        std::unique_lock<std::shared_mutex> lock(clientLock);
        destroyClientLocked();
    }
    SR_MQTTSDK *self = this;
    ms_Instance.compare_exchange_strong(self, nullptr);
}

SR_MQTTSDK *SR_MQTTSDK::GetInstance()
{
    // The first call may come from any thread (the debug port, a test's
    // threads): made once, under a lock.
    SR_MQTTSDK *p = ms_Instance.load(std::memory_order_acquire);
    if (p)
        return p;
    std::lock_guard<std::mutex> g(instanceMutex());
    p = ms_Instance.load(std::memory_order_acquire);
    if (!p) {
        p = new SR_MQTTSDK();
        ms_Instance.store(p, std::memory_order_release);
    }
    return p;
}

void SR_MQTTSDK::setOptions(const SR_MqttOptions &options)
{
    std::lock_guard<std::mutex> g(settingsMutex);
    m_options = options;
}

SR_MqttOptions SR_MQTTSDK::options() const
{
    std::lock_guard<std::mutex> g(settingsMutex);
    return m_options;
}

void SR_MQTTSDK::setSettings(const SR_MqttSettings &settings)
{
    std::lock_guard<std::mutex> g(settingsMutex);
    m_settings = settings;
}

SR_MqttSettings SR_MQTTSDK::settings() const
{
    std::lock_guard<std::mutex> g(settingsMutex);
    return m_settings;
}

void SR_MQTTSDK::setClock(EH_Clock *clock)
{
    m_clock = clock ? clock : &EH_Clock::real();
    std::shared_lock<std::shared_mutex> lock(clientLock);
    if (std::shared_ptr<SR_MqttClient> c = currentClient())
        c->connectFailures().setClock(m_clock.load());
}

std::recursive_mutex &SR_MQTTSDK::deliveryMutex()
{
    // Never destroyed: the event thread may hold it at exit.
    static std::recursive_mutex *m = new std::recursive_mutex();
    return *m;
}

void SR_MQTTSDK::setSdkCallbackHandler(EH_SDKCallbackHandler *handler)
{
    std::lock_guard<std::recursive_mutex> g(deliveryMutex());
    callbackHandler = handler;
}

SR_MQTTSDK::EH_SDKCallbackHandler *SR_MQTTSDK::getSdkCallbackHandler()
{
    return callbackHandler;
}

std::shared_ptr<SR_MqttClient> SR_MQTTSDK::currentClient() const
{
    return std::atomic_load(&client);
}

bool SR_MQTTSDK::isWorking() const
{
    std::shared_ptr<SR_MqttClient> c = currentClient();
    return c && c->working();
}

void SR_MQTTSDK::setPublishLimits(int maxInFlight, int waitMs)
{
    g_maxInFlight = maxInFlight;
    g_publishWaitMs = waitMs;
    if (SR_MQTTSDK *sdk = ms_Instance.load())
        if (std::shared_ptr<SR_MqttClient> c = sdk->currentClient())
            c->gate().setLimits(maxInFlight, waitMs);
}

int SR_MQTTSDK::publishesInFlight()
{
    SR_MQTTSDK *sdk = ms_Instance.load();
    std::shared_ptr<SR_MqttClient> c = sdk ? sdk->currentClient() : nullptr;
    return c ? c->gate().inFlight() : 0;
}

void SR_MQTTSDK::setEventQueueLimit(int maxQueued)
{
    sr_mqtt::setMaxQueuedEvents(maxQueued);
}

int SR_MQTTSDK::createClientLocked(bool fromInit)
{
    const int maxInFlight = g_maxInFlight.load() > 0 ? g_maxInFlight.load() : 1;
    MQTTAsync_createOptions createOpts = MQTTAsync_createOptions_initializer;
    createOpts.sendWhileDisconnected = 0;
    // Twice our own bound: the library never refuses a publish we let
    // through, the few let through around a destroy included.
    createOpts.maxBufferedMessages = 2 * maxInFlight + 16;
    std::shared_ptr<SR_MqttClient> made = std::make_shared<SR_MqttClient>(
        brokerAddr, clientId, createOpts, settings().tcpNoDelay, maxInFlight, g_publishWaitMs.load());
    made->connectFailures().setClock(m_clock.load());
    if (fromInit)
        LOGI("MQTTAsync_create new client:0x%0x.\n", handleBits(made->handle()));
    else
        LOGD("MQTTAsync_create new client:0x%0x.\n", handleBits(made->handle()));
    if (made->createCode() != MQTTASYNC_SUCCESS) {
        LOGW("Failed to create mqtt sdk client, return code %d\n", made->createCode());
        return -1;
    }
    std::atomic_store(&client, made);
    return 0;
}

void SR_MQTTSDK::destroyClientLocked()
{
    std::shared_ptr<SR_MqttClient> c = currentClient();
    if (!c)
        return;
    LOGI("MQTTAsync_destroy  client:0x%0x.\n", handleBits(c->handle()));
    c->close();
    std::atomic_store(&client, std::shared_ptr<SR_MqttClient>());
}

int SR_MQTTSDK::init(std::string brokerAddr, std::string clientId, std::string username, std::string password,
                     std::string willTopic, std::string heartbeat_Topic, std::string gw_id)
{
    LOG_AT_LEVEL(options().initLevel, "MQTT 初始化.\n");
    if (!callbackHandler) {
        LOGE("callbackHandler not set.\n");
        return -1;
    }
    sr_mqtt::ensureDispatcher();
    // A program that initialises again (a new identity) replaces the
    // client: the old one must neither leak nor stay connected, and what it
    // was given to publish leaves first.
    relay->drain(kRelayDrainMs);
    if (std::shared_ptr<SR_MqttClient> old = currentClient())
        old->setWorking(0);
    std::unique_lock<std::shared_mutex> lock(clientLock);
    destroyClientLocked();
    this->brokerAddr = brokerAddr;
    this->clientId = clientId;
    this->username = username;
    this->password = password;
    this->willTopic = willTopic;
    this->heartbeat_Topic = heartbeat_Topic;
    this->gw_id = gw_id;
    MQTTAsync_setTraceCallback(mqttTraceCallback);
    // The callback discards every entry; at the library's default level each
    // publish would still be formatted into it on the send thread, under the
    // library's lock (timestamps, time zone look-ups), which bounded the
    // publish rate. Only fatal entries are formatted now, except while a TLS
    // connection is being made.
    sr_mqtt::traceHandshakes(false);
    return createClientLocked(true);
}

int SR_MQTTSDK::reinit(std::string serverAddr)
{
    LOGE("MQTT 重新 初始化.\n");
    if (!callbackHandler) {
        LOGE("callbackHandler not set.\n");
        return -1;
    }
    std::unique_lock<std::shared_mutex> lock(clientLock);
    if (currentClient()) {
        LOGE("MQTTAsync handle not NULL.\n");
        return -1;
    }
    if (!serverAddr.empty())
        brokerAddr = serverAddr;
    return createClientLocked(false);
}

int SR_MQTTSDK::con(int autoRecon, int timeoutInSec)
{
    std::shared_lock<std::shared_mutex> lock(clientLock);
    std::shared_ptr<SR_MqttClient> c = currentClient();
    if (!c)
        return -1;
    const SR_MqttOptions opt = options();

    // One generator for the process, seeded with the time on first use, so
    // successive connections draw their keep-alive independently.
    static std::once_flag seeded;
    std::call_once(seeded, [] { srand(static_cast<unsigned>(time(nullptr))); });

    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer;
    opts.keepAliveInterval = 60 + rand() % 120;
    opts.cleansession = 1;
    opts.maxInflight = 65535;
    opts.connectTimeout = timeoutInSec;
    opts.retryInterval = 0;
    opts.automaticReconnect = autoRecon;
    opts.minRetryInterval = 1;
    opts.maxRetryInterval = 32;
    opts.username = username.c_str();
    opts.password = password.c_str();
    c->setConnectCallbacks(opts);

    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = willTopic.c_str();
    will.message = "offline";
    will.qos = 0;
    will.retained = 0;
    opts.will = &will;

    LOG_AT_LEVEL(opt.connectOptionsLevel,
                 "MQTTAsync_connectOptions [keepAliveInterval:%d,automaticReconnect:%d,minRetryInterval:%d,"
                 "maxRetryInterval:%d,cleansession:%d]\n",
                 opts.keepAliveInterval, opts.automaticReconnect, opts.minRetryInterval, opts.maxRetryInterval,
                 opts.cleansession);

    // The trust store is a setting: the broker's certificate must chain to
    // it. A broker that asks for the gateway's certificate gets the one the
    // settings name, with its key.
    const SR_MqttSettings tls = settings();
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    // Every TLS scheme the library takes needs the options, or the
    // connect is refused.
    if (brokerAddr.compare(0, 6, "ssl://") == 0 || brokerAddr.compare(0, 8, "mqtts://") == 0 ||
        brokerAddr.compare(0, 6, "wss://") == 0) {
        LOGI("connect to broker use ssl.\n");
        // A file that cannot be used fails every attempt the same way; say
        // which one, and why, before the first.
        for (const std::string &problem : SR_MqttTlsFileProblems(tls))
            LOGE("%s.\n", problem.c_str());
        ssl.trustStore = tls.trustStore.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        if (!tls.clientCert.empty()) {
            ssl.keyStore = tls.clientCert.c_str();
            if (!tls.clientKey.empty())
                ssl.privateKey = tls.clientKey.c_str();
            // Never null: OpenSSL would ask a terminal for an encrypted key's
            // passphrase.
            ssl.privateKeyPassword = tls.clientKeyPassword.c_str();
        }
        // OpenSSL's reasons reach the failure lines (SR_MqttClient).
        ssl.ssl_error_cb = sr_mqtt::TlsErrors::callback;
        ssl.ssl_error_context = &c->tlsErrors();
        c->tlsErrors().take();
        sr_mqtt::takeTlsAlerts();
        sr_mqtt::traceHandshakes(true);
        c->setShowsCertificate(!tls.clientCert.empty());
        opts.ssl = &ssl;
    } else {
        LOGI("connect to broker use tcp.\n");
        // A TLS client made before (the debug port's reinit) may have left
        // the trace on.
        sr_mqtt::traceHandshakes(false);
    }

    LOGI("MQTTAsync_connect for client:0x%0x.\n", handleBits(c->handle()));
    // Whatever socket is open now is not the one this attempt opens.
    c->noteSocketsBeforeConnect();
    int rc = MQTTAsync_connect(c->handle(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        LOGW("Failed to start connect, return code %d\n", rc);
        LOGW("connect to broker %s not started: %s.\n", brokerAddr.c_str(), sr_mqtt::describeCode(rc).c_str());
        return -1;
    }
    lastAutoRecon = autoRecon;
    lastConTimeout = timeoutInSec;
    if (opt.heartbeat)
        armHeartbeat();
    return 0;
}

int SR_MQTTSDK::subTopic(std::string topic, int qos, int waitTimeout)
{
    if (!isWorking()) {
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    LOGI("to subtopic:%s \n", topic.c_str());
    std::shared_lock<std::shared_mutex> lock(clientLock);
    std::shared_ptr<SR_MqttClient> c = currentClient();
    if (!c) {
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    std::vector<SR_MqttOptions::Subscription> wanted = options().subscriptions;
    if (wanted.empty())
        wanted.push_back(SR_MqttOptions::Subscription());
    if (wanted.size() > static_cast<size_t>(SR_MqttOptions::kMaxSubscriptions))
        wanted.resize(SR_MqttOptions::kMaxSubscriptions);
    const int count = static_cast<int>(wanted.size());
    std::vector<std::string> names;
    std::vector<int> qoss;
    for (const SR_MqttOptions::Subscription &s : wanted) {
        names.push_back(topic + s.suffix);
        qoss.push_back(s.qos >= 0 && s.qos <= 2 ? s.qos : qos);
    }
    std::vector<char *> topics;
    for (int i = 0; i < count; ++i) {
        topics.push_back(const_cast<char *>(names[i].c_str()));
        LOGI("test:%s %d\n", topics[i], qoss[i]);
    }

    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    c->setSubscribeCallbacks(opts, count);
    int rc = MQTTAsync_subscribeMany(c->handle(), count, topics.data(), qoss.data(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        LOGW("Failed to start subscribe Many, return code:%d.\n", rc);
        return -1;
    }
    LOGI("SUCCESS to start subscribe Many, return code:%d.\n", rc);
    // Never called on the library's thread (the handler runs on the
    // dispatcher), so the callback that ends this wait can run.
    return c->tokens().wait(opts.token, waitTimeout);
}

int SR_MQTTSDK::unsubTopic(std::string topic, int waitTimeout)
{
    LOGI("删除指定客户端进行的现有订阅 to unsubtopic:%s \n", topic.c_str());
    std::shared_lock<std::shared_mutex> lock(clientLock);
    std::shared_ptr<SR_MqttClient> c = currentClient();
    if (!c) {
        LOGW("Failed to start unubscribe, return code:%d.\n", MQTTASYNC_FAILURE);
        return -1;
    }
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    c->setUnsubscribeCallbacks(opts);
    int rc = MQTTAsync_unsubscribe(c->handle(), topic.c_str(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        LOGW("Failed to start unubscribe, return code:%d.\n", rc);
        return -1;
    }
    return c->tokens().wait(opts.token, waitTimeout);
}

int SR_MQTTSDK::sendMsg(std::string topic, std::string payload, int qos, bool mayWait)
{
    std::shared_ptr<SR_MqttClient> c = currentClient();
    if (!c || !c->working()) {
        EH_Metrics::GetInstance()->cloudPublishFailures.inc();
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    // A caller that must not wait asks before anything is logged, so that
    // the publish it makes later logs its lines once.
    int inFlight = 0;
    int waitedMs = 0;
    sr_mqtt::PublishGate::Result taken = sr_mqtt::PublishGate::Taken;
    if (!mayWait) {
        taken = c->gate().acquire(&inFlight, &waitedMs, false);
        if (taken == sr_mqtt::PublishGate::WouldWait)
            return kWouldWait;
    }
    const int working = 1;
    {
        std::function<void(int, int, int)> trace;
        {
            std::lock_guard<std::mutex> g(settingsMutex);
            trace = m_options.sendTrace;
        }
        if (trace)
            trace(working, static_cast<int>(payload.size()), qos);
        else
            LOGD("客户机当前连接服务器状态 :%d  mqtt send payload len:%d, QOS:%d.\n", working,
                 static_cast<int>(payload.size()), qos);
    }
    // Waits, if it must, before taking the client lock, so a destroy is
    // never held up by a waiting publisher.
    if (mayWait)
        taken = c->gate().acquire(&inFlight, &waitedMs);
    switch (taken) {
    case sr_mqtt::PublishGate::Taken:
        break;
    case sr_mqtt::PublishGate::NoConnection:
        EH_Metrics::GetInstance()->cloudPublishFailures.inc();
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    case sr_mqtt::PublishGate::TimedOut:
    case sr_mqtt::PublishGate::WouldWait:
        EH_Metrics::GetInstance()->cloudPublishFailures.inc();
        LOGW("sendMessage wait timeout,in flight:%d,waited:%d ms.\n", inFlight, waitedMs);
        return -1;
    }
    return relay->submit({std::move(topic), std::move(payload), qos, std::move(c)}, inFlight == 1);
}

int SR_MQTTSDK::handOver(const std::shared_ptr<SR_MqttClient> &to, const std::string &topic,
                         const std::string &payload, int qos)
{
    std::shared_lock<std::shared_mutex> lock(clientLock);
    std::shared_ptr<SR_MqttClient> c = currentClient();
    if (!c || c != to) {
        // Accepted by a client that has been destroyed since.
        if (to)
            to->gate().release(false);
        EH_Metrics::GetInstance()->cloudPublishFailures.inc();
        LOGW("No Connection build to MQ Server.\n");
        return -1;
    }
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char *>(payload.data());
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = qos;
    msg.retained = 0;
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    c->setPublishCallbacks(opts);
    c->libraryQueue().handedOver();
    int rc = MQTTAsync_sendMessage(c->handle(), topic.c_str(), &msg, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        c->libraryQueue().written();
        c->gate().release(false);
        EH_Metrics::GetInstance()->cloudPublishFailures.inc();
        LOGW("Failed to start sendMessage, return code:%d.\n", rc);
        return -1;
    }
    return 0;
}

int SR_MQTTSDK::discon()
{
    // Publishes made before the disconnect leave before it.
    relay->drain(kRelayDrainMs);
    std::shared_lock<std::shared_mutex> lock(clientLock);
    std::shared_ptr<SR_MqttClient> c = currentClient();
    MQTTAsync handle = c ? c->handle() : nullptr;
    LOGI("client:0x%0x is connected:%d.\n", handleBits(handle), handle ? MQTTAsync_isConnected(handle) : 0);
    if (!handle)
        return -1;
    MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
    opts.timeout = 0;
    opts.onSuccess = nullptr;
    opts.onFailure = nullptr;
    int rc = MQTTAsync_disconnect(handle, &opts);
    LOGI("MQTTAsync_disconnect ret:%d.\n", rc);
    // The library reports no callback for a disconnect we asked for; keep
    // our view true to the link so nothing is handed over while it is down.
    if (rc == MQTTASYNC_SUCCESS)
        c->setWorking(0);
    return rc;
}

int SR_MQTTSDK::destroy()
{
    relay->drain(kRelayDrainMs);
    // Publishers waiting for room give up now, not once the lock is ours.
    if (std::shared_ptr<SR_MqttClient> c = currentClient())
        c->setWorking(0);
    std::unique_lock<std::shared_mutex> lock(clientLock);
    destroyClientLocked();
    return 0;
}

void SR_MQTTSDK::renewClient(unsigned long serial)
{
    relay->drain(kRelayDrainMs);
    bool wasWorking = false;
    {
        std::unique_lock<std::shared_mutex> lock(clientLock);
        std::shared_ptr<SR_MqttClient> c = currentClient();
        // Left alone when the debug port has replaced or removed it since,
        // or when it was never connected (nothing to connect again).
        if (!c || c->serial() != serial || lastAutoRecon < 0)
            return;
        wasWorking = c->working();
        LOGW("renew mqtt client:0x%0x to free the read buffer of an over-limit message.\n",
             handleBits(c->handle()));
        // The library's destroy ends the session with a DISCONNECT: the
        // broker publishes no will.
        c->setWorking(0);
        destroyClientLocked();
        if (createClientLocked(false) != 0)
            return;
    }
    // The library calls no callback for a client it destroys: the handler
    // learns of the break here, before the new connection's events.
    if (wasWorking)
        sr_mqtt::postEvent(sr_mqtt::CloudEvent{sr_mqtt::CloudEvent::Disconnected, std::string(), std::string()});
    con(lastAutoRecon, lastConTimeout);
}

void SR_MQTTSDK::recon(int delayInSec)
{
    reconTimerId = ACE_Reactor::instance()->schedule_timer(this, nullptr, ACE_Time_Value(delayInSec));
    if (reconTimerId == -1)
        LOGW("set recon timer failed.\n");
    else
        LOGI("set recon timer:%d in %d seconds delay.\n", static_cast<int>(reconTimerId), delayInSec);
}

int SR_MQTTSDK::handle_timeout(const ACE_Time_Value &, const void *)
{
    reconTimerId = -1;
    destroy();
    if (reinit("") != 0)
        exit(1);
    con(0, 2);
    return 0;
}

// ---------------------------------------------------------------------------
// Heartbeat.

void SR_MQTTSDK::armHeartbeat()
{
    std::lock_guard<std::mutex> g(hbMutex);
    hbNext = std::chrono::steady_clock::now() + std::chrono::seconds(heartbeatSeconds(settings().heartbeatInterval));
    if (!hbThread.joinable())
        hbThread = std::thread([this] { heartbeatLoop(); });
    else
        hbCond.notify_all();
}

void SR_MQTTSDK::heartbeatLoop()
{
    EH_SetThreadName("sorel-heartbeat");
    std::unique_lock<std::mutex> g(hbMutex);
    while (!hbStop) {
        auto now = std::chrono::steady_clock::now();
        if (now < hbNext) {
            // Woken early by a con that moved the beat, or by the destructor.
            hbCond.wait_until(g, hbNext);
            continue;
        }
        hbNext += std::chrono::seconds(heartbeatSeconds(settings().heartbeatInterval));
        if (hbNext <= now)
            hbNext = now + std::chrono::seconds(heartbeatSeconds(settings().heartbeatInterval));
        g.unlock();

        std::string topic;
        std::string id;
        {
            std::shared_lock<std::shared_mutex> lock(clientLock);
            topic = heartbeat_Topic;
            id = gw_id;
        }
        // Options changed to no beat stop it from the next one on.
        if (options().heartbeat) {
            try {
                EH::Json::Value body(EH::Json::objectValue);
                body["gw_id"] = id;
                std::string payload = EH::toCompact(body);
                // The line end of the payload would end the log line early.
                std::string shown = payload;
                if (!shown.empty() && shown.back() == '\n')
                    shown.pop_back();
                LOGD("heartbeat topic:%s payload:%s\n", topic.c_str(), shown.c_str());
                sendMsg(topic, payload, 0);
            } catch (const std::exception &e) {
                LOGE("%s.\n", e.what());
            }
        }
        g.lock();
    }
}
