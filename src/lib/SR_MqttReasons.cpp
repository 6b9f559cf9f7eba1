/*
 * Builds the words for a failed broker connection from three sources: return codes looked up in a
 * table, OpenSSL error lines cut down to reason and function, and alerts picked out of the
 * library's trace. Errors of one client gather in its TlsErrors object, while trace alerts go to
 * one list shared by the process; take() empties the list it is called on, so old errors do not
 * leak into the next report. Separately, the configured certificate and key files are opened and
 * checked, and each problem found becomes one sentence.
 */
#include "SR_MqttReasons.h"

#include <MQTTAsync.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace sr_mqtt {

namespace {

struct CodeName {
    int code;
    const char *name;
};

// The library's own codes are zero or negative and the CONNACK codes positive, so one table can
// hold both without a clash.
const CodeName kCodeNames[] = {
    {MQTTASYNC_SUCCESS, "MQTTASYNC_SUCCESS"},
    {MQTTASYNC_FAILURE, "MQTTASYNC_FAILURE"},
    {MQTTASYNC_PERSISTENCE_ERROR, "MQTTASYNC_PERSISTENCE_ERROR"},
    {MQTTASYNC_DISCONNECTED, "MQTTASYNC_DISCONNECTED"},
    {MQTTASYNC_MAX_MESSAGES_INFLIGHT, "MQTTASYNC_MAX_MESSAGES_INFLIGHT"},
    {MQTTASYNC_BAD_UTF8_STRING, "MQTTASYNC_BAD_UTF8_STRING"},
    {MQTTASYNC_NULL_PARAMETER, "MQTTASYNC_NULL_PARAMETER"},
    {MQTTASYNC_TOPICNAME_TRUNCATED, "MQTTASYNC_TOPICNAME_TRUNCATED"},
    {MQTTASYNC_BAD_STRUCTURE, "MQTTASYNC_BAD_STRUCTURE"},
    {MQTTASYNC_BAD_QOS, "MQTTASYNC_BAD_QOS"},
    {MQTTASYNC_NO_MORE_MSGIDS, "MQTTASYNC_NO_MORE_MSGIDS"},
    {MQTTASYNC_OPERATION_INCOMPLETE, "MQTTASYNC_OPERATION_INCOMPLETE"},
    {MQTTASYNC_MAX_BUFFERED_MESSAGES, "MQTTASYNC_MAX_BUFFERED_MESSAGES"},
    {MQTTASYNC_SSL_NOT_SUPPORTED, "MQTTASYNC_SSL_NOT_SUPPORTED"},
    {MQTTASYNC_BAD_PROTOCOL, "MQTTASYNC_BAD_PROTOCOL"},
    {MQTTASYNC_BAD_MQTT_OPTION, "MQTTASYNC_BAD_MQTT_OPTION"},
    {MQTTASYNC_WRONG_MQTT_VERSION, "MQTTASYNC_WRONG_MQTT_VERSION"},
    {MQTTASYNC_0_LEN_WILL_TOPIC, "MQTTASYNC_0_LEN_WILL_TOPIC"},
    {MQTTASYNC_COMMAND_IGNORED, "MQTTASYNC_COMMAND_IGNORED"},
    {MQTTASYNC_MAX_BUFFERED, "MQTTASYNC_MAX_BUFFERED"},
    // MQTT 3.1.1 CONNACK return codes: the library hands them on as they came.
    {1, "CONNACK_UNACCEPTABLE_PROTOCOL_VERSION"},
    {2, "CONNACK_IDENTIFIER_REJECTED"},
    {3, "CONNACK_SERVER_UNAVAILABLE"},
    {4, "CONNACK_BAD_USERNAME_OR_PASSWORD"},
    {5, "CONNACK_NOT_AUTHORIZED"},
};

const char *connackText(int code)
{
    switch (code) {
    case 1: return "unacceptable protocol version";
    case 2: return "identifier rejected";
    case 3: return "server unavailable";
    case 4: return "bad user name or password";
    case 5: return "not authorized";
    }
    return nullptr;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Opens a file for reading; on failure `why` says why.
File openForReading(const std::string &path, std::string &why)
{
    File f(std::fopen(path.c_str(), "r"));
    // errno is read straight after fopen, before another call can change it.
    if (!f)
        why = std::strerror(errno);
    return f;
}

Cert firstCertificate(FILE *f)
{
    Cert c(PEM_read_X509(f, nullptr, nullptr, nullptr));
    // A failed parse leaves entries in this thread's OpenSSL error queue; left there, a later
    // addPending() on the same thread could report them as connection errors.
    ERR_clear_error();
    return c;
}

// Hands OpenSSL the passphrase; none at all when the setting is empty, so
// that OpenSSL never asks for one on a terminal.
int passphrase(char *buf, int size, int, void *u)
{
    const std::string *p = static_cast<const std::string *>(u);
    if (!p || p->empty() || size <= 0)
        return 0;
    // Copies at most `size` bytes and adds no terminating null: OpenSSL goes by the returned
    // length.
    const int n = static_cast<int>(p->size()) < size ? static_cast<int>(p->size()) : size;
    std::memcpy(buf, p->data(), static_cast<size_t>(n));
    return n;
}

std::string asText(const ASN1_TIME *t)
{
    struct tm tm;
    // The null check has to come first, since ASN1_TIME_to_tm takes a null time to mean the
    // current time.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return "?";
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// Whether the file has the PEM header of an encrypted key.
bool looksEncrypted(const std::string &path)
{
    std::string why;
    File f = openForReading(path, why);
    if (!f)
        return false;
    char line[256];
    // Matches both common forms: the "BEGIN ENCRYPTED PRIVATE KEY" line and the older "Proc-Type:
    // 4,ENCRYPTED" header.
    while (std::fgets(line, sizeof(line), f.get()))
        if (std::strstr(line, "ENCRYPTED"))
            return true;
    return false;
}

// Adds at most one problem to `out`. With `keep` null only readability is checked, not the dates;
// otherwise the certificate is handed over even when its dates are wrong, and *keep is left
// untouched when none could be read.
void checkCertificate(const std::string &path, const char *what, std::vector<std::string> &out, Cert *keep)
{
    std::string why;
    File f = openForReading(path, why);
    if (!f) {
        out.push_back(std::string("cannot read the ") + what + " " + path + ": " + why);
        return;
    }
    Cert c = firstCertificate(f.get());
    if (!c) {
        out.push_back(std::string("the ") + what + " " + path + " holds no PEM certificate");
        return;
    }
    if (keep) {
        // X509_cmp_current_time returns 0 for a time it cannot interpret, so such a date is
        // reported by neither branch.
        if (X509_cmp_current_time(X509_get0_notAfter(c.get())) < 0)
            out.push_back(std::string("the ") + what + " " + path + " expired on " +
                          asText(X509_get0_notAfter(c.get())));
        else if (X509_cmp_current_time(X509_get0_notBefore(c.get())) > 0)
            out.push_back(std::string("the ") + what + " " + path + " is not valid before " +
                          asText(X509_get0_notBefore(c.get())));
        *keep = std::move(c);
    }
}

} // namespace

const char *returnCodeName(int code)
{
    for (const CodeName &c : kCodeNames)
        if (c.code == code)
            return c.name;
    // Empty rather than null, because describeCode() looks at the first character without a null
    // check.
    return "";
}

std::string describeCode(int code)
{
    const char *name = returnCodeName(code);
    if (!*name)
        return "code " + std::to_string(code);
    // A positive code that has a name is one of the CONNACK codes, so the library's own text is
    // asked for only at zero and below.
    const char *text = code > 0 ? connackText(code) : MQTTAsync_strerror(code);
    std::string s = std::string(name) + " (" + std::to_string(code);
    if (text && *text)
        s += std::string(", ") + text;
    return s + ")";
}

std::string failureReason(int code, const char *message, const std::string &tls)
{
    std::string s = describeCode(code);
    if (message && *message)
        s += std::string(", ") + message;
    if (!tls.empty())
        s += ", TLS: " + tls;
    return s;
}

// Splits off seven fields and leaves the rest as data. For example "1:error:0A:SSL
// routines:connect:bad cert:s.c:10:depth 0" gives f[3] "connect", f[4] "bad cert" and the rest
// "depth 0", so the result is "bad cert (connect): depth 0".
std::string shortTlsError(const std::string &line)
{
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.pop_back();
    const size_t at = l.find(":error:");
    if (at == std::string::npos)
        return l;
    // error, code, library, function, reason, file, line, data (which may
    // itself hold ':').
    std::vector<std::string> f;
    // Skips only the colon before "error", so that f[0] is the word "error" and f[1] the code.
    size_t start = at + 1;
    for (int i = 0; i < 7; ++i) {
        const size_t colon = l.find(':', start);
        if (colon == std::string::npos) {
            f.push_back(l.substr(start));
            start = l.size();
            break;
        }
        f.push_back(l.substr(start, colon - start));
        start = colon + 1;
    }
    // Without a fifth field there is no reason to show, so the whole line is kept.
    if (f.size() < 5)
        return l;
    // An empty reason falls back to the error code, so that the text still identifies the error.
    std::string s = f[4].empty() ? f[1] : f[4];
    if (!f[3].empty())
        s += " (" + f[3] + ")";
    // When the line ended within the seventh field, `start` is already at the end and no data is
    // added.
    if (f.size() == 7 && start < l.size())
        s += ": " + l.substr(start);
    return s;
}

int TlsErrors::callback(const char *str, size_t len, void *context)
{
    if (context && str)
        static_cast<TlsErrors *>(context)->add(std::string(str, len));
    return 0;
}

void TlsErrors::add(const std::string &line)
{
    // Shortened before the comparison below, so lines that differ only in thread, code or source
    // position count as the same error.
    const std::string s = shortTlsError(line);
    // Closing a connection whose handshake was cut short says only that.
    if (s.empty() || s.find("(SSL_shutdown)") != std::string::npos)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    // The library tries a second protocol version after a failure: the
    // same reason again says nothing new.
    for (const std::string &l : m_lines)
        if (l == s)
            return;
    // The oldest text makes room: a fifth different one pushes out the first.
    if (m_lines.size() >= kMaxLines)
        m_lines.erase(m_lines.begin());
    m_lines.push_back(s);
}

void TlsErrors::addPending()
{
    ERR_print_errors_cb(callback, this);
}

std::string TlsErrors::take()
{
    std::lock_guard<std::mutex> g(m_mutex);
    std::string s;
    for (const std::string &l : m_lines)
        s += (s.empty() ? "" : "; ") + l;
    m_lines.clear();
    return s;
}

namespace {
TlsErrors &alerts()
{
    // Allocated once and never deleted, so a library thread still tracing while the process exits
    // does not meet a destroyed object.
    static TlsErrors *a = new TlsErrors();
    return *a;
}
// A handshake completed since the last take.
std::atomic<bool> g_handshakeDone{false};
} // namespace

void traceHandshakes(bool on)
{
    // The trace level belongs to the library as a whole, not to one client.
    MQTTAsync_setTraceLevel(on ? MQTTASYNC_TRACE_PROTOCOL : MQTTASYNC_TRACE_FATAL);
}

void noteLibraryTrace(const char *message)
{
    // "... SSL alert read:fatal:certificate expired" (sent by the broker) or
    // "... SSL alert write:fatal:unknown CA" (sent by us); a close notify is the
    // normal end of a session.
    if (!message)
        return;
    // Only remembered here; it matters when takeTlsAlerts() finds no alert to explain the failure.
    if (std::strstr(message, " SSL connect:SSL negotiation finished successfully")) {
        g_handshakeDone = true;
        return;
    }
    // The entry begins with its time.
    static const char kAlert[] = " SSL alert ";
    const char *at = std::strstr(message, kAlert);
    if (!at)
        return;
    // For "read:fatal:certificate expired" the colons are at 4 and 10, which gives the direction
    // "read", the level "fatal" and the text "certificate expired".
    const std::string rest = at + sizeof(kAlert) - 1;
    const size_t c1 = rest.find(':');
    const size_t c2 = c1 == std::string::npos ? std::string::npos : rest.find(':', c1 + 1);
    if (c2 == std::string::npos)
        return;
    const std::string direction = rest.substr(0, c1);
    const std::string level = rest.substr(c1 + 1, c2 - c1 - 1);
    const std::string what = rest.substr(c2 + 1);
    if (level != "fatal")
        return;
    alerts().add((direction == "read" ? "alert from the broker: " : "alert to the broker: ") + what);
}

std::string takeTlsAlerts()
{
    // Cleared even when an alert is found, so this handshake cannot be taken for part of a later
    // attempt.
    const bool done = g_handshakeDone.exchange(false);
    std::string s = alerts().take();
    // The broker's alert can be lost: when it closes at once, the reset that
    // answers our next write may discard it unread.
    if (s.empty() && done)
        s = kEndedAfterHandshake;
    return s;
}

} // namespace sr_mqtt

// Returns one sentence per problem, and an empty list when none was found. The trust store comes
// first, then the client certificate, its key, and last whether the two belong together.
std::vector<std::string> SR_MqttTlsFileProblems(const SR_MqttSettings &s)
{
    using namespace sr_mqtt;
    std::vector<std::string> out;
    if (!s.trustStore.empty())
        checkCertificate(s.trustStore, "cloud trust store", out, nullptr);

    if (s.clientCert.empty()) {
        if (!s.clientKey.empty())
            out.push_back("the cloud client key " + s.clientKey +
                          " is set without a client certificate (cloud_client_cert): no certificate is shown");
        return out;
    }
    Cert cert;
    // An unreadable certificate does not end the checks: `cert` stays null and the key is still
    // examined, so both problems show up in one pass.
    checkCertificate(s.clientCert, "cloud client certificate", out, &cert);
    // Without a key file of its own the key is in the certificate's file.
    const std::string keyPath = s.clientKey.empty() ? s.clientCert : s.clientKey;
    std::string why;
    File f = openForReading(keyPath, why);
    if (!f) {
        out.push_back("cannot read the cloud client key " + keyPath + ": " + why);
        return out;
    }
    // The callback takes a plain void pointer, so it gets the address of a local, non-const copy
    // that lives until the key has been read.
    std::string pass = s.clientKeyPassword;
    Key key(PEM_read_PrivateKey(f.get(), nullptr, passphrase, &pass));
    ERR_clear_error();
    if (!key) {
        // A null key does not say why it failed, so the file's text decides between no key at all,
        // a missing passphrase and one that does not fit.
        if (!looksEncrypted(keyPath))
            out.push_back("the cloud client key " + keyPath + " holds no PEM private key");
        else if (s.clientKeyPassword.empty())
            out.push_back("the cloud client key " + keyPath +
                          " is encrypted and no passphrase is set (cloud_client_key_password)");
        else
            out.push_back("the cloud client key " + keyPath + " does not open with the configured passphrase");
        return out;
    }
    // Compares the public key in the certificate with the private key; skipped when no certificate
    // could be read, which has been reported already.
    if (cert && X509_check_private_key(cert.get(), key.get()) != 1)
        out.push_back("the cloud client key " + keyPath + " does not belong to the certificate " + s.clientCert);
    ERR_clear_error();
    return out;
}
