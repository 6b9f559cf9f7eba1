// Why a connection to the broker failed, in words an operator can act on:
// the library's return code by name, its own message, and what OpenSSL said
// during the TLS handshake. (Whether the TLS files can be used at all is
// SR_MqttTlsFileProblems, SR_MqttSdk.h.)
#ifndef SR_MQTTREASONS_H
#define SR_MQTTREASONS_H

#include "SR_MqttSdk.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace sr_mqtt {

// The library's name of a return code ("MQTTASYNC_FAILURE"); for 1 to 5, the
// broker's refusal in its CONNACK ("CONNACK_NOT_AUTHORIZED"); else empty.
const char *returnCodeName(int code);
// "MQTTASYNC_FAILURE (-1, Failure)", "CONNACK_NOT_AUTHORIZED (5, not
// authorized)", "code 42" for a code without a name.
std::string describeCode(int code);
// A connection failure: the code, the library's message (may be null) and
// the TLS errors seen since the attempt began (may be empty), as one text.
std::string failureReason(int code, const char *message, const std::string &tls);

// One line of OpenSSL's error queue as OpenSSL prints it
// ("<thread>:error:<code>:<library>:<function>:<reason>:<file>:<line>:<data>")
// made short: "<reason> (<function>)", with the data when there is some.
// A line of another form is kept as it is (line end removed).
std::string shortTlsError(const std::string &line);

// The TLS errors the library reports for one client, from its threads.
class TlsErrors
{
public:
    // For MQTTAsync_SSLOptions.ssl_error_cb, with the object as context.
    static int callback(const char *str, size_t len, void *context);
    void add(const std::string &line);
    // Moves what OpenSSL left in the calling thread's error queue here. The
    // library hands the callback only the errors of its handshake; those of
    // a read (a broker that turns the certificate away after a TLS 1.3
    // handshake, with an alert) stay in the queue of the library thread
    // that goes on to report the failure.
    void addPending();
    // What was reported since the last take (each text once, the end of a
    // cut-short handshake left out), joined with "; ", and forget it.
    std::string take();

private:
    // A handshake reports a few lines; a peer cannot make it more than this.
    static const size_t kMaxLines = 4;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The alerts of TLS handshakes, from the library's trace. With TLS 1.3 the
// broker judges the gateway's certificate after the client has finished its
// side of the handshake, so a refusal arrives as an alert on the first read,
// whose error the library keeps to itself; its trace names the alert. The
// trace is formatted only while a TLS connection is being made (every
// publish would be formatted into it otherwise, on the send thread).
//   traceHandshakes(true)   a TLS connection attempt begins
//   traceHandshakes(false)  it is made (or the client is plain TCP)
void traceHandshakes(bool on);
// The library's trace callback hands every entry here.
void noteLibraryTrace(const char *message);
// The alerts seen since the last take ("alert from the broker: certificate
// expired"), joined with "; ", and forget them. No alert, but a handshake
// that completed: kEndedAfterHandshake.
std::string takeTlsAlerts();
const char *const kEndedAfterHandshake = "the broker ended the connection after the TLS handshake";

} // namespace sr_mqtt

#endif
