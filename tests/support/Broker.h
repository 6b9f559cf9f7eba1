// A real mosquitto for tests: started on a free loopback port with a
// generated configuration in a temporary folder, its log kept in a file.
//
//   Broker::Options o;
//   o.users = {{"Dev&gw&SOREL-CCU:9:0123", "secret"}};
//   o.anonymous = false;
//   o.tls = true;                       // adds a TLS listener (tlsPort())
//   Broker broker(o);                   // returns once the ports accept
//   broker.url();                       // "tcp://127.0.0.1:<port>"
//   broker.stop(); broker.start();      // same ports again
#ifndef SOREL_TEST_BROKER_H
#define SOREL_TEST_BROKER_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class Broker
{
public:
    struct Options {
        // Clients without a user name are let in.
        bool anonymous = true;
        // Accounts checked by the broker (any characters, ':' and '&' included).
        std::vector<std::pair<std::string, std::string>> users;
        // A second listener with TLS, its server certificate signed by a CA
        // generated for this broker (caFile()).
        bool tls = false;
        // The TLS listener asks every client for a certificate signed by the
        // broker's CA and turns away one that shows none or another.
        bool requireClientCert = false;
    };

    Broker();
    explicit Broker(const Options &options);
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    std::string url() const;    // tcp://127.0.0.1:<port>
    std::string tlsUrl() const; // ssl://127.0.0.1:<tlsPort>
    std::string hostPort() const; // 127.0.0.1:<port> (no scheme)
    // The CA certificate that signed the broker's TLS certificate (tls only).
    const std::string &caFile() const { return m_caFile; }
    const std::string &dir() const { return m_dir; }

    // Starts again after stop(), on the same ports; waits until they accept.
    void start();
    // Ends the broker (SIGTERM, then SIGKILL) and reaps it.
    void stop();
    // Replaces the accounts the broker checks; takes effect at the next
    // start() (a broker that turns an account away, then lets it in).
    void setUsers(const std::vector<std::pair<std::string, std::string>> &users);
    bool running() const { return m_pid > 0; }

    // The broker's log ("log_type all": connections show the client id and
    // u'<user name>').
    std::string logText() const;
    // Waits until the log (from byte offset `from` on) contains text.
    bool waitForLog(const std::string &text, int timeoutMs, size_t from = 0) const;

private:
    void writeConfig();

    Options m_options;
    std::string m_dir;
    std::string m_confFile;
    std::string m_logFile;
    std::string m_caFile;
    int m_port = 0;
    int m_tlsPort = 0;
    pid_t m_pid = -1;
};

// Generates a self-signed CA in dir (<name>.key, <name>.pem); returns the
// certificate's path. Throws std::runtime_error when openssl fails.
std::string makeTestCa(const std::string &dir, const std::string &name);
// Generates a server key and certificate signed by the CA, valid for
// 127.0.0.1 and localhost; returns {cert, key}.
std::pair<std::string, std::string> makeTestServerCert(const std::string &dir, const std::string &caName,
                                                       const std::string &name);

// Generates a client key and certificate signed by the CA; returns {cert,
// key}. With a passphrase the key is encrypted with it; an expired
// certificate's validity ended before it was made.
struct TestClientCert {
    std::string passphrase;
    bool expired = false;
};
std::pair<std::string, std::string> makeTestClientCert(const std::string &dir, const std::string &caName,
                                                       const std::string &name,
                                                       const TestClientCert &how = TestClientCert());

// Runs a program (no shell) with its standard streams on /dev/null; returns
// its exit status, or -1 when it could not be run.
int runQuiet(const std::vector<std::string> &argv);

// A fresh temporary folder (mkdtemp) and its recursive removal.
std::string makeTempDir(const std::string &prefix);
void removeTree(const std::string &path);

#endif
