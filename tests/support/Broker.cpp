#include "Broker.h"
#include "WaitFor.h"
#include "HostKit.h"
#include "TestTime.h"

#include "TempRoot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

const char *kMosquitto = "/usr/sbin/mosquitto";
// Shipped in Debian's mosquitto package.
const char *kDynsecPlugin = "/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so";


void writeOrThrow(const std::string &path, const std::string &text)
{
    if (!writeFile(path, text))
        throw std::runtime_error("cannot write " + path);
}

std::string base64(const unsigned char *data, size_t len)
{
    // Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a NUL
    // that needs one more byte. The 64-byte hash takes 4 * 22 + 1 = 89 bytes here; the returned
    // length of 88 then trims the NUL.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), data, static_cast<int>(len));
    out.resize(static_cast<size_t>(n));
    return out;
}

// One account of the dynamic-security plugin: PBKDF2-HMAC-SHA512 with a
// 12-byte salt, as the plugin stores it.
Json::Value dynsecClient(const std::string &user, const std::string &password)
{
    unsigned char salt[12];
    if (RAND_bytes(salt, sizeof(salt)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    // Stored beside the hash and salt, since checking a password means repeating the same
    // derivation with the same count.
    const int iterations = 101;
    unsigned char hash[64];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof(salt), iterations,
                          EVP_sha512(), sizeof(hash), hash) != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    Json::Value c;
    c["username"] = user;
    c["password"] = base64(hash, sizeof(hash));
    c["salt"] = base64(salt, sizeof(salt));
    c["iterations"] = iterations;
    Json::Value role;
    role["rolename"] = "all";
    c["roles"].append(role);
    return c;
}

// Builds the plugin's whole configuration. Accounts differ only in name and password: each holds
// the one role "all", whose name must match the one set in dynsecClient().
Json::Value dynsecConfig(const std::vector<std::pair<std::string, std::string>> &users)
{
    Json::Value root;
    Json::Value &def = root["defaultACLAccess"];
    def["publishClientSend"] = true;
    def["publishClientReceive"] = true;
    def["subscribe"] = true;
    def["unsubscribe"] = true;
    // Set as an array first, so that an empty list is written as [] and not left out.
    root["clients"] = Json::Value(Json::arrayValue);
    for (const auto &u : users)
        root["clients"].append(dynsecClient(u.first, u.second));
    Json::Value role;
    role["rolename"] = "all";
    // Sending to the broker, receiving from it and subscribing are separate permissions, so each
    // needs its own entry for the topic filter "#".
    for (const char *type : {"publishClientSend", "publishClientReceive", "subscribePattern"}) {
        Json::Value acl;
        acl["acltype"] = type;
        acl["topic"] = "#";
        acl["allow"] = true;
        role["acls"].append(acl);
    }
    root["roles"].append(role);
    root["groups"] = Json::Value(Json::arrayValue);
    return root;
}


// Callback for nftw() in removeTree(). A non-zero result ends the walk, so it stops at the first
// entry that cannot be removed.
int rmEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// Returns the child's pid without waiting, or -1 when fork fails. The first element must be a full
// path, as execv does not search PATH. A failed exec shows only later, as exit status 127.
pid_t spawnQuiet(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // A child that kept ctest's pipes open would hold the test run.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If a standard stream was closed in the parent, open() may have returned 0, 1 or 2
            // itself; closing that would undo the redirection.
            if (null > 2)
                ::close(null);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

// A program that cannot be executed yields 127 from the child; -1 stands for a failed fork or
// wait, or an end by signal.
int runQuiet(const std::vector<std::string> &argv)
{
    pid_t pid = spawnQuiet(argv);
    if (pid < 0)
        return -1;
    int status = 0;
    // A signal arriving in the test process can interrupt the wait, which is then repeated so that
    // the child is still reaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tempDirOrThrow(const std::string &prefix)
{
    std::string dir = makeTempDir(prefix);
    if (dir.empty())
        throw std::runtime_error("mkdtemp failed");
    return dir;
}

// FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
// FTW_PHYS keeps the walk from following symbolic links, so a link goes but its target stays.
void removeTree(const std::string &path)
{
    if (!path.empty())
        ::nftw(path.c_str(), rmEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The key is written without a passphrase (-nodes), so that later signing can run unattended.
// makeTestServerCert() finds both files again by the same folder and name.
std::string makeTestCa(const std::string &dir, const std::string &name)
{
    std::string key = dir + "/" + name + ".key";
    std::string pem = dir + "/" + name + ".pem";
    if (runQuiet({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                  "-days", "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) != 0)
        throw std::runtime_error("openssl could not make the CA " + name);
    return pem;
}

std::pair<std::string, std::string> makeTestServerCert(const std::string &dir, const std::string &caName,
                                                       const std::string &name)
{
    std::string key = dir + "/" + name + ".key";
    std::string csr = dir + "/" + name + ".csr";
    std::string pem = dir + "/" + name + ".pem";
    std::string ext = dir + "/" + name + ".ext";
    writeOrThrow(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "basicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n");
    // The first command makes the key and the signing request, the second has the CA sign it. The
    // || skips signing when there is no request to sign.
    if (runQuiet({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                  "/CN=localhost"}) != 0 ||
        runQuiet({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", dir + "/" + caName + ".pem", "-CAkey",
                  dir + "/" + caName + ".key", "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext}) != 0)
        throw std::runtime_error("openssl could not make the server certificate " + name);
    return {pem, key};
}

std::pair<std::string, std::string> makeTestClientCert(const std::string &dir, const std::string &caName,
                                                       const std::string &name, const TestClientCert &how)
{
    const std::string key = dir + "/" + name + ".key";
    const std::string csr = dir + "/" + name + ".csr";
    const std::string pem = dir + "/" + name + ".pem";
    const std::string db = dir + "/" + name + ".ca";
    std::vector<std::string> req = {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-keyout", key, "-out", csr,
                                    "-subj", "/CN=" + name};
    if (how.passphrase.empty())
        req.push_back("-nodes");
    else
        req.insert(req.end(), {"-passout", "pass:" + how.passphrase});
    // "openssl ca" is the tool that sets a validity in the past; it keeps a
    // small database of what it signed.
    ::mkdir(db.c_str(), 0700);
    writeOrThrow(db + "/index.txt", "");
    writeOrThrow(db + "/openssl.cnf", "[ca]\ndefault_ca = test\n"
                                      "[test]\ndatabase = " + db + "/index.txt\nnew_certs_dir = " + db +
                                          "\nserial = " + db + "/serial\ndefault_md = sha256\n"
                                          "policy = any\nunique_subject = no\nx509_extensions = client\n"
                                          "[any]\ncommonName = supplied\n"
                                          "[client]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n");
    writeOrThrow(db + "/serial", "1000\n");
    const std::string start = "20200101000000Z";
    const std::string end = how.expired ? "20200201000000Z" : "20991231000000Z";
    if (runQuiet(req) != 0 ||
        runQuiet({"/usr/bin/openssl", "ca", "-batch", "-notext", "-config", db + "/openssl.cnf", "-cert",
                  dir + "/" + caName + ".pem", "-keyfile", dir + "/" + caName + ".key", "-in", csr, "-out", pem,
                  "-startdate", start, "-enddate", end}) != 0)
        throw std::runtime_error("openssl could not make the client certificate " + name);
    return {pem, key};
}

Broker::Broker() : Broker(Options()) {}

Broker::Broker(const Options &options) : m_options(options)
{
    m_dir = tempDirOrThrow("sorel-broker-");
    m_confFile = m_dir + "/mosquitto.conf";
    m_logFile = m_dir + "/mosquitto.log";
    m_port = freeLoopbackPort();
    if (m_options.tls) {
        m_tlsPort = freeLoopbackPort();
        // The two searches are independent and may give the same number, but two listeners cannot
        // share one address and port.
        while (m_tlsPort == m_port)
            m_tlsPort = freeLoopbackPort();
        m_caFile = makeTestCa(m_dir, "ca");
        makeTestServerCert(m_dir, "ca", "server");
    }
    writeConfig();
    start();
}

Broker::~Broker()
{
    // The broker must be gone before its folder is, as it keeps its log there.
    stop();
    removeTree(m_dir);
}

std::string Broker::url() const
{
    return "tcp://" + hostPort();
}

std::string Broker::tlsUrl() const
{
    return "ssl://127.0.0.1:" + std::to_string(m_tlsPort);
}

std::string Broker::hostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void Broker::writeConfig()
{
    std::ostringstream c;
    // Started as root, mosquitto would drop to its own user and could not
    // read the 0700 temporary folder.
    if (::geteuid() == 0)
        c << "user root\n";
    // The broker drops QoS 0 messages for a subscriber with 1,000 packets
    // waiting by default: a test's subscriber on a loaded host falls that far
    // behind a burst, and the drop would look like the gateway's.
    c << "persistence false\n"
      << "max_queued_messages 0\n"
      << "log_dest file " << m_logFile << "\n"
      << "log_type all\n"
      << "connection_messages true\n"
      << "allow_anonymous " << (m_options.anonymous ? "true" : "false") << "\n";
    if (!m_options.users.empty()) {
        std::string dynsec = m_dir + "/dynsec.json";
        writeOrThrow(dynsec, Json::StyledWriter().write(dynsecConfig(m_options.users)));
        c << "plugin " << kDynsecPlugin << "\n"
          << "plugin_opt_config_file " << dynsec << "\n";
    }
    c << "listener " << m_port << " 127.0.0.1\n";
    if (m_options.tls) {
        c << "listener " << m_tlsPort << " 127.0.0.1\n"
          << "cafile " << m_caFile << "\n"
          << "certfile " << m_dir << "/server.pem\n"
          << "keyfile " << m_dir << "/server.key\n";
        if (m_options.requireClientCert)
            c << "require_certificate true\n";
    }
    writeOrThrow(m_confFile, c.str());
}

void Broker::setUsers(const std::vector<std::pair<std::string, std::string>> &users)
{
    m_options.users = users;
    writeConfig();
}

void Broker::start()
{
    // A second call while the broker runs changes nothing, so new settings need stop() first.
    if (m_pid > 0)
        return;
    m_pid = spawnQuiet({kMosquitto, "-c", m_confFile});
    if (m_pid < 0)
        throw std::runtime_error("cannot start mosquitto");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before the ports, so that a broker that exits early, for instance over a
        // rejected configuration, is reported at once with its log instead of after 15 seconds.
        // This call also reaps it, so m_pid is cleared to keep stop() from signalling a pid that
        // may be reused.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("mosquitto ended at start-up; log:\n" + logText());
        }
        if (portAccepts(m_port) && (!m_options.tls || portAccepts(m_tlsPort)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // When the constructor throws, the destructor does not run, so the child has to be ended here.
    stop();
    throw std::runtime_error("mosquitto did not open its port; log:\n" + logText());
}

void Broker::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        // Any error but an interruption means there is no child left to wait for.
        if (r == m_pid || (r < 0 && errno != EINTR))
            break;
        // After 5 seconds SIGKILL, which cannot be caught, makes the blocking wait that follows
        // short.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

std::string Broker::logText() const
{
    return readFile(m_logFile);
}

// Passing an earlier logText().size() as from ignores old entries: with from = 500, a match must
// start at byte 500 or later.
bool Broker::waitForLog(const std::string &text, int timeoutMs, size_t from) const
{
    return ::waitFor(
        [&] {
            std::string log = logText();
            return log.size() > from && log.find(text, from) != std::string::npos;
        },
        scaledMs(timeoutMs), 20);
}
