#include "SR_MqttClient.h"

#include "EH_Limits.h"
#include "EH_Metrics.h"
#include "LSC_Logger.h"
#include "SR_MqttDispatcher.h"
#include "SR_MqttLibraryThread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <string>

using sr_mqtt::CloudEvent;
using sr_mqtt::LibraryCallbackScope;
using sr_mqtt::postEvent;

std::atomic<unsigned long> SR_MqttClient::s_lastSerial{0};

SR_MqttClient::SR_MqttClient(const std::string &uri, const std::string &clientId, MQTTAsync_createOptions &opts,
                             bool noDelay, int maxInFlight, int publishWaitMs)
    : m_serial(++s_lastSerial), m_uri(uri), m_broker(sr_mqtt::brokerAddressOf(uri)), m_noDelay(noDelay),
      m_gate(m_working, m_socket, maxInFlight, publishWaitMs), m_tls(uri.compare(0, 3, "ssl") == 0), m_publish{Request::Publish, 0, this},
      m_unsubscribe{Request::Unsubscribe, 0, this}
{
    for (int i = 0; i < SR_MqttOptions::kMaxSubscriptions; ++i)
        m_subscribe[i] = Request{Request::Subscribe, i + 1, this};
    // Before the library's own start of OpenSSL, which would load the error
    // texts of every OpenSSL library (over 400 kB resident, for texts we
    // never show). The TLS library's own texts are kept (about 10 kB): they
    // are the reasons a handshake failed ("certificate verify failed",
    // "tlsv1 alert unknown ca") in the connection failure lines. Once
    // refused here, later requests to load the others are ignored; TLS
    // itself is unaffected. (The library's global init would skip its
    // OpenSSL start altogether, but it also turns the library's own locks
    // into error-checking ones, which changes how a connect on a live
    // client ends.)
    static const bool once = [] {
        return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    }();
    (void)once;
    m_createCode = MQTTAsync_createWithOptions(&m_handle, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                               nullptr, &opts);
    if (m_createCode != MQTTASYNC_SUCCESS) {
        m_handle = nullptr;
        return;
    }
    MQTTAsync_setCallbacks(m_handle, this, onConnectLost, onMessageArrived, onDeliveryComplete);
    MQTTAsync_setConnected(m_handle, this, onConnectBuild);
    MQTTAsync_setDisconnected(m_handle, this, onDisConnected);
}

SR_MqttClient::~SR_MqttClient()
{
    close();
}

void SR_MqttClient::close()
{
    if (m_working.exchange(0) == 1)
        EH_Metrics::GetInstance()->cloud.down("client closed");
    m_socket.forget();
    if (m_handle)
        MQTTAsync_destroy(&m_handle);
    m_handle = nullptr;
    m_gate.close();
    m_libraryQueue.reset();
}

void SR_MqttClient::setWorking(int value, bool noDelaySocket)
{
    // Whatever the library held before a new connection failed with the
    // old one.
    if (value == 1)
        m_libraryQueue.reset();
    const int was = m_working.exchange(value);
    if (value != 1)
        m_socket.forget();
    // Only this client's own changes: a replaced client going down says
    // nothing of the link (its successor reports its own).
    if (value == 1)
        EH_Metrics::GetInstance()->cloud.up();
    else if (was == 1)
        EH_Metrics::GetInstance()->cloud.down();
    m_gate.linkChanged(value == 1 && noDelaySocket);
}

void SR_MqttClient::noteSocketsBeforeConnect()
{
    sr_mqtt::SocketSet now = sr_mqtt::openSockets();
    std::lock_guard<std::mutex> g(m_socketsMutex);
    m_socketsBefore.swap(now);
}

// The library leaves Nagle's algorithm on for its connection and has no
// option for it: a publish written while an earlier one is unacknowledged
// then waits for the broker's delayed acknowledgement, tens of
// milliseconds. So the connection gets TCP_NODELAY once it is up, unless
// the no-delay setting is false: Nagle's coalescing then carries more of a
// long burst, at the cost of stalls of up to the broker's delayed
// acknowledgement. Only this client's own socket is touched.
void SR_MqttClient::findBrokerSocket(bool *noDelaySocket)
{
    *noDelaySocket = false;
    if (!m_noDelay)
        return;
    int fd;
    {
        std::lock_guard<std::mutex> g(m_socketsMutex);
        fd = sr_mqtt::newSocketTowards(m_broker, m_socketsBefore);
    }
    int one = 1;
    if (fd >= 0 && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0) {
        m_socket.adopt(fd);
        *noDelaySocket = true;
    }
}

std::string SR_MqttClient::takeTlsReason(int code)
{
    if (!m_tls)
        return std::string();
    m_tlsErrors.addPending();
    std::string s = m_tlsErrors.take();
    std::string alerts = sr_mqtt::takeTlsAlerts();
    // A broker's CONNACK refusal says why it ended the session itself.
    if (code > 0 && alerts == sr_mqtt::kEndedAfterHandshake)
        alerts.clear();
    // OpenSSL 3.0 has no name for the alert "certificate required"; and a
    // broker that ends the session after the handshake judged the
    // certificate (or its absence).
    if (!m_showsCertificate && (alerts.find("alert from the broker: unknown") != std::string::npos ||
                                alerts == sr_mqtt::kEndedAfterHandshake))
        alerts += " (no client certificate is configured; the broker may require one)";
    if (!alerts.empty())
        s += (s.empty() ? "" : "; ") + alerts;
    return s;
}

void SR_MqttClient::setConnectCallbacks(MQTTAsync_connectOptions &opts)
{
    opts.onSuccess = onConnectSuccess;
    opts.onFailure = onConnectFailure;
    opts.context = this;
}

void SR_MqttClient::setPublishCallbacks(MQTTAsync_responseOptions &opts)
{
    opts.onSuccess = onRequestSuccess;
    opts.onFailure = onRequestFailure;
    opts.context = &m_publish;
}

void SR_MqttClient::setSubscribeCallbacks(MQTTAsync_responseOptions &opts, int topics)
{
    if (topics < 1)
        topics = 1;
    if (topics > SR_MqttOptions::kMaxSubscriptions)
        topics = SR_MqttOptions::kMaxSubscriptions;
    opts.onSuccess = onRequestSuccess;
    opts.onFailure = onRequestFailure;
    opts.context = &m_subscribe[topics - 1];
}

void SR_MqttClient::setUnsubscribeCallbacks(MQTTAsync_responseOptions &opts)
{
    opts.onSuccess = onRequestSuccess;
    opts.onFailure = onRequestFailure;
    opts.context = &m_unsubscribe;
}

// ---------------------------------------------------------------------------
// Library callbacks (library threads).

void SR_MqttClient::onConnectBuild(void *context, char *cause)
{
    LibraryCallbackScope scope;
    LOGI("onConnectBuild,disconnect cause:%s \n", cause ? cause : "");
    SR_MqttClient *self = owner(context);
    // The failure (if there was one) is over: the next one is news.
    self->m_connectFailures.reset();
    if (self->m_tls) {
        self->m_tlsErrors.take();
        sr_mqtt::takeTlsAlerts();
        sr_mqtt::traceHandshakes(false);
    }
    bool noDelay = false;
    self->findBrokerSocket(&noDelay);
    // Before the event is queued, so that a subTopic made by the handler
    // sees the new state.
    self->setWorking(1, noDelay);
    postEvent(CloudEvent{CloudEvent::Connected, std::string(), std::string()});
}

void SR_MqttClient::onConnectLost(void *context, char *cause)
{
    LibraryCallbackScope scope;
    LOGW(" 连接丢失 断开原因onConnectLost,disconnect cause:%s \n", cause ? cause : "");
    SR_MqttClient *self = owner(context);
    {
        const std::string tls = self->takeTlsReason(MQTTASYNC_SUCCESS);
        std::string why = cause && *cause ? std::string(cause) : std::string();
        if (!tls.empty())
            why += (why.empty() ? "TLS: " : ", TLS: ") + tls;
        LOGW("connection to broker %s lost: %s.\n", self->m_uri.c_str(),
             why.empty() ? "the library gives no reason" : why.c_str());
        EH_Metrics::GetInstance()->cloud.error(why.empty() ? std::string("connection lost")
                                                           : std::string("connection lost: ") + why);
    }
    self->setWorking(0);
    // The library's automatic reconnection may follow: its handshakes are
    // traced again.
    if (self->m_tls)
        sr_mqtt::traceHandshakes(true);
    // The library's automatic reconnection opens a socket of its own next.
    self->noteSocketsBeforeConnect();
    postEvent(CloudEvent{CloudEvent::Disconnected, std::string(), std::string()});
}

void SR_MqttClient::onDisConnected(void *context, MQTTProperties *, enum MQTTReasonCodes)
{
    LibraryCallbackScope scope;
    LOGW("onDisConnected，断开连接，可能被broker踢出.\n");
    SR_MqttClient *self = owner(context);
    EH_Metrics::GetInstance()->cloud.error("disconnected by the broker");
    self->setWorking(0);
    if (self->m_tls)
        sr_mqtt::traceHandshakes(true);
    self->noteSocketsBeforeConnect();
    postEvent(CloudEvent{CloudEvent::Disconnected, std::string(), std::string()});
}

void SR_MqttClient::onConnectSuccess(void *, MQTTAsync_successData *response)
{
    LibraryCallbackScope scope;
    const char *uri = "";
    int version = 0;
    int sessionPresent = 0;
    if (response) {
        uri = response->alt.connect.serverURI ? response->alt.connect.serverURI : "";
        version = response->alt.connect.MQTTVersion;
        sessionPresent = response->alt.connect.sessionPresent;
    }
    LOGI("onConnectSuccess to server:%s,version:%d,sessionPresent:%d \n", uri, version, sessionPresent);
}

void SR_MqttClient::onConnectFailure(void *context, MQTTAsync_failureData *response)
{
    LibraryCallbackScope scope;
    LOGW("onConnectFailure, return: %d\n", response ? response->code : 0);
    SR_MqttClient *self = owner(context);
    const int code = response ? response->code : MQTTASYNC_FAILURE;
    const std::string reason = sr_mqtt::failureReason(code, response ? response->message : nullptr,
                                                      self ? self->takeTlsReason(code) : std::string());
    EH_Metrics::GetInstance()->cloud.error("connect failed: " + reason);
    if (!self)
        return;
    int times = 0;
    int seconds = 0;
    if (self->m_connectFailures.admit(reason, &times, &seconds))
        LOGW("connect to broker %s failed: %s%s.\n", self->m_uri.c_str(), reason.c_str(),
             EH_RepeatGate::repeated(times, seconds).c_str());
}

int SR_MqttClient::onMessageArrived(void *context, char *topicName, int, MQTTAsync_message *message)
{
    LibraryCallbackScope scope;
    const size_t len =
        message && message->payload && message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
    // Checked before anything is copied: a copy, the queued event, the
    // handler's copy and its parse each cost a multiple of the message.
    if (len > EH::kMaxMessageBytes) {
        LOGW("cloud message on topic:%s of %lu bytes is over the limit of %lu bytes, dropped.\n",
             topicName ? topicName : "", static_cast<unsigned long>(len),
             static_cast<unsigned long>(EH::kMaxMessageBytes));
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);
        // The library keeps the buffer it read the message into, as large
        // as the message, for as long as the client lives; the client is
        // renewed off this thread (see SR_MQTTSDK::renewClient).
        if (sr_mqtt::markRenewQueued())
            postEvent(CloudEvent{CloudEvent::Renew, std::string(), std::string(), owner(context)->serial()});
        return 1;
    }
    std::string payload;
    if (len > 0)
        payload.assign(static_cast<const char *>(message->payload), len);
    std::string topic = topicName ? topicName : "";
    LOGI("MQTT topic:%s,   payload:%s.\n", topic.c_str(), payload.c_str());
    postEvent(CloudEvent{CloudEvent::Message, std::move(payload), std::move(topic)});
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    return 1;
}

void SR_MqttClient::onDeliveryComplete(void *, MQTTAsync_token token)
{
    LibraryCallbackScope scope;
    LOGD("onDeliveryComplete,token:%d \n", token);
}

void SR_MqttClient::onRequestSuccess(void *context, MQTTAsync_successData *response)
{
    LibraryCallbackScope scope;
    const Request *r = static_cast<const Request *>(context);
    if (!r)
        return;
    SR_MqttClient *self = r->owner;
    int token = response ? response->token : 0;
    switch (r->kind) {
    case Request::Publish:
        // Counted first: the log line can take long, and a publisher waits.
        self->m_libraryQueue.written();
        self->m_gate.release();
        EH_Metrics::GetInstance()->cloudPublishes.inc();
        LOGD("MQTTAsync_sendMessage success,return token:%d,msg length:%d \n", token,
             response ? response->alt.pub.message.payloadlen : 0);
        break;
    case Request::Subscribe: {
        // The library calls onFailure only when a one-topic request is
        // refused; for several topics a refusal is a 0x80 among the granted
        // codes here.
        int code = MQTTASYNC_SUCCESS;
        if (r->topics > 1 && response && response->alt.qosList)
            for (int i = 0; i < r->topics; ++i)
                if (response->alt.qosList[i] == MQTT_BAD_SUBSCRIBE)
                    code = MQTT_BAD_SUBSCRIBE;
        // The waiter is told first: a log line can take long (the system
        // log falls back to a slow console) and must not eat its wait.
        self->m_tokens.complete(token, code);
        if (code == MQTTASYNC_SUCCESS)
            LOGI("MQTTAsync_subscribe success,return token:%d \n", token);
        else
            LOGW("MQTTAsync_subscribe fail,return token:%d \n", token);
        break;
    }
    case Request::Unsubscribe:
        self->m_tokens.complete(token, MQTTASYNC_SUCCESS);
        LOGI("MQTTAsync_unsubscribe success,return token:%d \n", token);
        break;
    }
}

void SR_MqttClient::onRequestFailure(void *context, MQTTAsync_failureData *response)
{
    LibraryCallbackScope scope;
    const Request *r = static_cast<const Request *>(context);
    if (!r)
        return;
    SR_MqttClient *self = r->owner;
    int token = response ? response->token : 0;
    const int code = response && response->code != 0 ? response->code : MQTTASYNC_FAILURE;
    switch (r->kind) {
    case Request::Publish:
        self->m_libraryQueue.written();
        self->m_gate.release();
        EH_Metrics::GetInstance()->cloudPublishFailures.inc();
        LOGW("MQTTAsync_sendMessage fail,token:%d,code:%d,msg:%s \n", token, response ? response->code : 0,
             response && response->message ? response->message : "");
        break;
    case Request::Subscribe:
        self->m_tokens.complete(token, code);
        LOGW("MQTTAsync_subscribe fail,return token:%d \n", token);
        break;
    case Request::Unsubscribe:
        self->m_tokens.complete(token, code);
        LOGW("MQTTAsync_unsubscribe fail,return token:%d \n", token);
        break;
    }
}
