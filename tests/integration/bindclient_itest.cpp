// Our bind client (tools/bindclient) against a real bind listener on
// loopback: it learns the gateway id from the announcement, binds, and
// reports every outcome through its output and exit status. The
// reachability check runs the system's ping against 127.0.0.1.
#include "BindMessages.h"
#include "sr_connect.h"
#include "MQ_CCU_Adapter.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "SorelVersion.h"
#include "TempRoot.h"
#include "TestTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The test reads and writes the saved connection state by this one path, always through the
// TempRoot.
const char kConnect[] = "/home/nv/Vela/config/nv_hwconnectstate.json";
const char kUnbound[] = "{\"result\":\"0\",\"client_id\":\"\",\"device_name\":\"\"}";
const char kScript[] = SOREL_SOURCE_DIR "/tools/bindclient/bindclient.py";

// The status also stays -1 when the fork fails or a signal ends the tool, so no expected exit
// status from 0 to 4 can match such a run.
struct ToolRun {
    int status = -1; // exit status; -1 when it had to be killed
    std::string out;
    std::string err;
};

// Runs in the forked child before exec, where another thread's lock may be held for ever, so it
// makes plain system calls only and allocates nothing. Descriptors 0 to 2 stay open because they
// have just been redirected.
void closeInherited()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    // Reached when the call number is not defined or the kernel refuses the call. Closing a number
    // that is not open merely fails, and the result is ignored.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
}

class BindClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves listener null and the test body unrun; TearDown still runs, and
        // resetting a null pointer does nothing.
        if (std::system("ping -c 1 -W 1 127.0.0.1 > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "no working ping utility on this host";
        bindPort = freeLoopbackPort();
        announcePort = freeLoopbackPort(true);
        Json::Value cfg(Json::objectValue);
        cfg["announce_address"] = "127.0.0.1";
        cfg["announce_port"] = announcePort;
        cfg["bind_port"] = bindPort;
        cfg["reachability_address"] = "127.0.0.1";
        // The settings and the unbound state are in place before the listener is created and
        // started, so it cannot start on anything else.
        root.writeConfig(cfg);
        root.activate();
        root.write(kConnect, kUnbound);
        mac = EH_ToolKit::GetMacNoSpace();
        listener.reset(new sr_connect());
        // The listener as the main program would start it.
        listener->setOptions(MQ_CCU_Adapter::bindListenerOptions());
        ASSERT_EQ(listener->init("CCU-7", "", false), 0);
    }
    // Waits for the listener thread and its connections to end while root still exists.
    void TearDown() override { listener.reset(); }

    // Runs the bind client to its end with the arguments.
    ToolRun tool(const std::vector<std::string> &args, int timeoutMs = 30000)
    {
        ToolRun r;
        // Output goes to files, not pipes: nobody reads while the tool runs, and a full pipe would
        // block it until the deadline.
        const std::string outPath = root.file("/tool.out");
        const std::string errPath = root.file("/tool.err");
        std::vector<std::string> all = {"python3", kScript};
        all.insert(all.end(), args.begin(), args.end());
        // Built before the fork, since allocating in the child could hang. The pointers lead into
        // the strings of all, which must not change from here on.
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // O_CLOEXEC applies to this descriptor only; the copies that dup2 makes on 0, 1 and 2
        // survive the exec.
        int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(nullFd, 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            closeInherited(); // not the listener's sockets
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(outFd);
        ::close(errFd);
        ::close(nullFd);
        if (pid < 0)
            return r;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs));
        int status = 0;
        // WNOHANG makes waitpid return 0 while the tool still runs, so the deadline is checked
        // about every 10 ms.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // Replaces the wait status of the killed child, so the result below stays -1.
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The wait status packs more than the exit code: on Linux an exit with 3 arrives as 768,
        // and WEXITSTATUS gives 3 again. 127 means python3 could not be started.
        if (status != -1 && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        r.out = root.read("/tool.out");
        r.err = root.read("/tool.err");
        return r;
    }
    std::vector<std::string> bindArgs(const std::string &gwId, const std::string &clientId,
                                      const std::string &deviceName) const
    {
        return {"--port",      std::to_string(bindPort), "--gw-id",      gwId, "--client-id", clientId,
                "--device-name", deviceName};
    }
    Json::Value savedState() const
    {
        Json::Value v;
        EH::parseJson(root.read(kConnect), v);
        return v;
    }

    TempRoot root;
    int bindPort = 0;
    int announcePort = 0;
    std::string mac;
    std::unique_ptr<sr_connect> listener;
};

// What a user does: learn the gateway id from the announcement, bind, and
// see the gateway announce itself bound.
TEST_F(BindClient, DiscoverThenBindLikeThePhoneApp)
{
    const std::string port = std::to_string(announcePort);
    // The tool's own limit of 10 seconds is below the 30 of tool(), so a missing announcement ends
    // in the tool's error text, not in a kill.
    ToolRun id = tool({"--discover", "--announce-port", port, "--print-gw-id", "--timeout", "10"});
    ASSERT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out, mac + "\n");

    // Names go as UTF-8 and come back the same.
    ToolRun first = tool(bindArgs(mac, "c1", "客厅 phone"));
    EXPECT_EQ(first.status, 0) << first.err;
    // The last argument is the result code: "0" for a new binding, "1" when the gateway is already
    // bound, "3" when the request names another gateway. The tool exits with 0 for all three,
    // because a reply came.
    EXPECT_EQ(first.out, bindReply(mac, "c1", "客厅 phone", "0"));
    EXPECT_EQ(savedState()["device_name"], Json::Value("客厅 phone"));

    ToolRun again = tool(bindArgs(mac, "c2", "tablet"));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, bindReply(mac, "c2", "tablet", "1"));

    // The whole announcement, as received, on one line.
    ToolRun seen = tool({"--discover", "--announce-port", port, "--timeout", "10"});
    ASSERT_EQ(seen.status, 0) << seen.err;
    ASSERT_EQ(seen.out.back(), '\n');
    Json::Value v;
    ASSERT_TRUE(EH::parseJson(seen.out, v)) << seen.out;
    // Parsing and rendering again must give the identical text, so this also pins key order and
    // spacing.
    EXPECT_EQ(seen.out, EH_ToolKit::JsonToString(v) + "\n");
    EXPECT_EQ(v["gw_id"], Json::Value(mac));
    EXPECT_EQ(v["ccu_id"], Json::Value("CCU-7"));
    // The listener's default options announce no version, so this one must have come through
    // bindListenerOptions.
    EXPECT_EQ(v["sr_version"], Json::Value(SOREL_MARLO_VERSION));
    EXPECT_EQ(v["state"], Json::Value("1"));
}

// Every outcome the tool tells apart, each from an unbound gateway.
TEST_F(BindClient, OutcomesAndExitStatuses)
{
    const std::string port = std::to_string(bindPort);
    const std::string nobody = std::to_string(freeLoopbackPort());
    struct Row {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Exit statuses: 0 a reply came, 1 wrong usage, 2 no connection, 3 closed without a reply, 4
    // no announcement in time.
    const Row rows[] = {
        {"another gateway", bindArgs("001122334455", "c1", "p"), 0, bindReply("001122334455", "c1", "p", "3")},
        {"not json: closed without a reply", {"--port", port, "--raw", "hello gateway"}, 3, ""},
        {"json but no object", {"--port", port, "--raw", "[1]"}, 3, ""},
        {"a name the gateway will not keep", bindArgs(mac, "c1", "home/kitchen"), 3, ""},
        {"a raw bind request", {"--port", port, "--raw", "{\"gw_id\":\"" + mac + "\",\"client_id\":\"c\",\"device_name\":\"d\"}"},
         0, bindReply(mac, "c", "d", "0")},
        {"nothing listening", {"--port", nobody, "--gw-id", mac, "--client-id", "c", "--device-name", "d"}, 2, ""},
        {"no announcement in time", {"--discover", "--announce-port", std::to_string(freeLoopbackPort(true)),
                                     "--timeout", "1"}, 4, ""},
        {"wrong usage", {"--port", port}, 1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The raw bind request does bind the gateway; starting every row unbound keeps the
        // expected "0" independent of the order of rows.
        root.write(kConnect, kUnbound);
        ToolRun r = tool(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, row.out);
        if (row.status != 0) {
            EXPECT_NE(r.err, "");
        }
    }
}

} // namespace
