// Fault cycles on the gateway's state files: the daemon killed with SIGKILL
// while it rewrites the room file again and again, and the state folder on a
// full disk (a tiny tmpfs in a mount namespace of the daemon's own). The room
// file must always hold either the old or the new room list, whole; a failed
// write is reported and leaves the old content; the daemon restarted after a
// kill reads its room back. SOREL_FAULT_CYCLES sets the number of cycles.
#include "fault_cycles.h"

#include "EH_Json.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

namespace {

using faults::kWait;

const char kFixedRoomName[] = "Marlo特定房间不可删";
const char kStateDir[] = "/home/nv/Vela/config";
const char kRoomFile[] = "/home/nv/Vela/config/nv_hwroomid.json";
const char kRoomFileName[] = "nv_hwroomid.json";

std::string readAll(const std::string &path, bool *exists = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (exists)
        *exists = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The room file as the daemon writes it: tabs, one room, the fixed name.
std::string roomFileText(const std::string &roomId)
{
    Json::Value list(Json::arrayValue);
    Json::Value room(Json::objectValue);
    room["roomid"] = roomId;
    room["name"] = kFixedRoomName;
    list.append(room);
    std::ostringstream out;
    Json::StyledStreamWriter("\t").write(out, list);
    return out.str();
}

// The room id a whole room file holds, or "" when the file is torn or not
// what the daemon writes.
std::string wholeRoomFile(const std::string &text)
{
    Json::Value v;
    if (!EH::parseJson(text, v) || !v.isArray() || v.size() != 1 || !v[0].isObject() || !v[0]["roomid"].isString())
        return std::string();
    const std::string id = v[0]["roomid"].asString();
    return text == roomFileText(id) ? id : std::string();
}

// Files in a folder whose names begin with prefix.
std::vector<std::string> entriesStartingWith(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// A synchronisation push whose room list lacks the fixed room: the daemon
// asks the hub for its room again and rewrites the room file with the id the
// hub answers.
Json::Value roomlessSync()
{
    Json::Value arg(Json::objectValue);
    for (const char *k : {"rooms", "devices", "device_status", "central_ac_gws", "central_ac_indoorunits"})
        arg[k] = Json::Value(Json::arrayValue);
    return arg;
}

bool pushRoomlessSync(Gateway &gw)
{
    Json::Value cmd(Json::objectValue);
    cmd["cmd"] = "sync_push";
    cmd["arg"] = roomlessSync();
    return gw.hub->command(cmd)["ok"].asBool();
}

// The id of the room the hub created last.
std::string newestHubRoom(Gateway &gw)
{
    long best = -1;
    const Json::Value home = gw.hub->home();
    for (const Json::Value &r : home["rooms"])
        best = std::max(best, std::atol(EH::textOf(r["id"]).c_str()));
    return std::to_string(best);
}

} // namespace

// Rewrites follow each other as fast as the hub answers; the kill lands at a
// random moment among them. Every time, the file is whole, and the daemon
// started again reads the room from it.
TEST(FaultCycles, SigkillDuringRoomFileRewritesNeverTearsTheFile)
{
    Gateway gw;
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(waitFor([&] { return faults::handled(gw, "SYNC_INFO") >= 1; }, kWait));
    const std::string path = gw.root.file(kRoomFile);
    const std::string dir = gw.root.file(kStateDir);
    std::mt19937 rng(20261220);

    const int n = faults::cycles(20);
    int leftovers = 0;
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        std::atomic<bool> stop(false);
        std::thread rewrites([&] {
            while (!stop) {
                pushRoomlessSync(gw);
                // Paced, not waiting for anything: the load's shape.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const int saves = gw.daemon->countLog("roomid:1.\n");
        const bool rewriting = waitFor([&] { return gw.daemon->countLog("roomid:1.\n") >= saves + 2; }, kWait, 2);
        // The kill's random moment among the rewrites, on purpose.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        gw.daemon->kill();
        stop = true;
        rewrites.join();
        ASSERT_TRUE(rewriting) << "the room file was not being rewritten";

        bool exists = false;
        const std::string text = readAll(path, &exists);
        ASSERT_TRUE(exists) << "the room file is gone";
        const std::string id = wholeRoomFile(text);
        ASSERT_FALSE(id.empty()) << "torn room file:\n" << text;
        leftovers = static_cast<int>(entriesStartingWith(dir, std::string(kRoomFileName) + ".").size());

        // Started again, the daemon reads the room back and logs in.
        const int logins = gw.hub->home()["logins"].asInt();
        gw.daemon.reset(new Daemon("SorelMarlo", gw.root.path()));
        gw.daemon->start();
        ASSERT_TRUE(gw.hub->waitForLogin(kWait, logins + 1));
        ASSERT_TRUE(gw.daemon->waitForLog("roomid ok: 0  roomid " + id + " ", kWait)) << gw.daemon->stderrText();
        EXPECT_EQ(1, gw.daemon->countLog("load all sub dev,now dev count:1.\n"));
        EXPECT_EQ(0, gw.daemon->countLog("Message format is wrong.\n"));
        ASSERT_TRUE(waitFor([&] { return faults::handled(gw, "SYNC_INFO") >= 1; }, kWait));
    }
    // A kill between the temporary file's creation and its rename leaves the
    // temporary file (about one kill in two here); the next start clears such
    // leftovers away, so they do not pile up in the state folder.
    EXPECT_TRUE(waitFor(
        [&] { return entriesStartingWith(dir, std::string(kRoomFileName) + ".").empty(); }, kWait))
        << leftovers << " temporary files left";
    ASSERT_TRUE(gw.daemon->waitForLog("sub topic Many success,ready to work.", kWait));
    EXPECT_TRUE(faults::stateChangeGetsThrough(gw));
}

namespace {

// Whether this process may give a child a mount namespace with a tmpfs of
// its own (root, and namespaces allowed here).
bool canMountPrivately()
{
    if (::geteuid() != 0)
        return false;
    std::string dir = makeTempDir("sorel-nsprobe-");
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    bool ok = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    removeTree(dir);
    return ok;
}

// Copies a file with plain system calls (run in the forked child).
bool copyInto(const std::string &text, const std::string &to)
{
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// In the daemon's child before it is executed: a mount namespace of its own
// with a tmpfs of 64 KiB over the state folder, holding the files the folder
// held.
void tinyStateFolder(const std::string &dir)
{
    const std::string config = readAll(dir + "/mq_config.json");
    bool hasRooms = false;
    const std::string rooms = readAll(dir + "/" + kRoomFileName, &hasRooms);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
        ::_exit(97);
    if (!copyInto(config, dir + "/mq_config.json") || (hasRooms && !copyInto(rooms, dir + "/" + kRoomFileName)))
        ::_exit(98);
}

// Fills the file system of path until it has no room left; returns the
// bytes written.
long fill(const std::string &path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::string chunk(4096, 'x');
    long total = 0;
    for (;;) {
        ssize_t w = ::write(fd, chunk.data(), chunk.size());
        if (w <= 0)
            break;
        total += w;
    }
    // Also the last bytes smaller than a chunk.
    while (::write(fd, "x", 1) == 1)
        ++total;
    ::close(fd);
    return total;
}

} // namespace

// The state folder fills up: the room the hub created cannot be saved. The
// daemon says so, the file keeps its old content whole, no temporary file
// is left, and the daemon goes on bridging. Once there is room again, the
// next room the hub answers is saved.
TEST(FaultCycles, FullDiskKeepsTheOldRoomFileAndTheNextSaveSucceeds)
{
    if (!canMountPrivately())
        GTEST_SKIP() << "needs root and mount namespaces for a tmpfs of the daemon's own";
    auto stateDir = std::make_shared<std::string>();
    GatewayOptions o;
    o.daemonPreExec = [stateDir] { tinyStateFolder(*stateDir); };
    Gateway gw(o);
    *stateDir = gw.root.file(kStateDir);
    gw.root.write(kRoomFile, roomFileText("90"));
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(waitFor([&] { return faults::handled(gw, "SYNC_INFO") >= 1; }, kWait));
    ASSERT_TRUE(gw.daemon->waitForLog("roomid ok: 0  roomid 90 ", kWait)) << gw.daemon->stderrText();

    // The daemon's view of its state folder.
    const std::string seen = "/proc/" + std::to_string(gw.daemon->pid()) + "/root" + *stateDir;
    const std::string failed = std::string("open dev info file:") + gw.root.file(kRoomFile) + " failed.\n";
    std::string expected = roomFileText("90");
    ASSERT_EQ(expected, readAll(seen + "/" + kRoomFileName));
    // The folder outside the daemon's namespace is not written.
    const std::string outside = gw.root.read(kRoomFile);

    faults::Resources res;
    const int n = faults::cycles(5);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("full disk " + std::to_string(i));
        ASSERT_GT(fill(seen + "/filler"), 0);
        const int failures = gw.daemon->countLog(failed);
        ASSERT_TRUE(pushRoomlessSync(gw));
        ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog(failed) > failures; }, kWait))
            << gw.daemon->stderrText().substr(gw.daemon->stderrSize() > 8000 ? gw.daemon->stderrSize() - 8000 : 0);
        EXPECT_EQ(expected, readAll(seen + "/" + kRoomFileName)) << "the old room file was not kept whole";
        EXPECT_EQ(std::vector<std::string>{}, entriesStartingWith(seen, std::string(kRoomFileName) + "."));
        ASSERT_TRUE(faults::stateChangeGetsThrough(gw)) << "the daemon stopped bridging on a full disk";

        ASSERT_EQ(0, ::unlink((seen + "/filler").c_str())) << std::strerror(errno);
        const int saves = gw.daemon->countLog("roomid:1.\n");
        ASSERT_TRUE(pushRoomlessSync(gw));
        ASSERT_TRUE(waitFor([&] { return gw.daemon->countLog("roomid:1.\n") > saves; }, kWait))
            << gw.daemon->stderrText().substr(gw.daemon->stderrSize() > 8000 ? gw.daemon->stderrSize() - 8000 : 0);
        expected = roomFileText(newestHubRoom(gw));
        EXPECT_EQ(expected, readAll(seen + "/" + kRoomFileName));
        ASSERT_TRUE(gw.daemon->running());
        res.sample(gw.daemon->pid());
    }
    EXPECT_EQ(outside, gw.root.read(kRoomFile));
    res.expectNoGrowth("full disk");
}

// What the start-up sweep takes away: exactly the names the writes of the two
// state files give their temporary files, nothing else in the folder.
TEST(FaultCycles, StartRemovesOnlyTheTemporaryFilesOfInterruptedWrites)
{
    Gateway gw;
    gw.root.write(kRoomFile, roomFileText("90"));
    const std::string dir = std::string(kStateDir) + "/";
    const std::vector<std::string> leftovers = {"nv_hwroomid.json.tmpA1b2C3", "nv_hwconnectstate.json.tmpZ9y8X7"};
    const std::vector<std::string> others = {"nv_hwroomid.json.tmp", "nv_hwroomid.json.tmpA1b2C3.bak",
                                             "nv_hwroomid.jsontmpA1b2C3", "notes.tmpA1b2C3"};
    for (const std::string &f : leftovers)
        gw.root.write(dir + f, "[\n\t{");
    for (const std::string &f : others)
        gw.root.write(dir + f, "kept");
    ASSERT_TRUE(gw.start()) << gw.error();
    ASSERT_TRUE(gw.daemon->waitForLog("roomid ok: 0  roomid 90 ", kWait)) << gw.daemon->stderrText();
    for (const std::string &f : leftovers)
        EXPECT_FALSE(gw.root.exists(dir + f)) << f;
    for (const std::string &f : others)
        EXPECT_EQ("kept", gw.root.read(dir + f)) << f;
    EXPECT_EQ(roomFileText("90"), gw.root.read(kRoomFile));
}
