// The configuration file, the identity files and the gateway's state files.
#include "LogCapture.h"
#include "TempRoot.h"

#include "MQ_CCU_Config.h"
#include "SR_HwDevManager.h"

#include <gtest/gtest.h>

#include "EH_FileText.h"
#include "EH_Settings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These are the paths as the gateway knows them. root.write() and root.read() take them in this
// form, while root.file() gives the place under the temporary root. The gateway's warnings carry
// that second form, so expected lines are built with root.file().
const char kConfig[] = "/home/nv/Vela/config/mq_config.json";
const char kCcuId[] = "/etc/nv_ccuid";
const char kLicense[] = "/etc/nv_license";
const char kConnect[] = "/home/nv/Vela/config/nv_hwconnectstate.json";
const char kRooms[] = "/home/nv/Vela/config/nv_hwroomid.json";

// Every test gets a fresh TempRoot and so starts without the files of the test before it, but the
// manager and MQ_CCU_Config are process-wide singletons. GetInstance() runs while the fixture is
// constructed, before SetUp() activates the root; that works because the manager follows whichever
// root is active at the time of a call.
class StateFiles : public ::testing::Test
{
protected:
    void SetUp() override { root.activate(); }
    TempRoot root;
    SR_HwDevManager *mgr = SR_HwDevManager::GetInstance();
};

// ---- configuration file ---------------------------------------------------

struct ConfigCase {
    const char *name;
    const char *content; // nullptr: no file
    // What open() must return: 0 when the file is taken, -1 when it is missing or malformed.
    int result;
    // Must be logged exactly once; nullptr leaves the check out. The missing-file row has nullptr
    // because its warning contains a path that is known at run time, so the loop builds that one
    // itself.
    const char *warning;
    // The three expected values are compared in rows whose result is 0. Failing rows hold nullptr
    // here, which must not reach a comparison with a std::string.
    const char *broker;
    const char *level;
    int size;
};

// The rows share one MQ_CCU_Config and run in order. "other keys ignored" comes after "all keys"
// and expects an empty broker, an empty level and size 0, so values from an earlier file must not
// survive the next reload() and open().
TEST_F(StateFiles, ConfigurationFileCases)
{
    const ConfigCase cases[] = {
        {"empty object", "{}", 0, nullptr, "", "", 0},
        {"all keys", "{\"broker_addr\":\"tcp://1.2.3.4:1883\",\"log_level\":\"W\",\"req_queue_size\":12}", 0, nullptr,
         "tcp://1.2.3.4:1883", "W", 12},
        {"other keys ignored", "{\"hub_port\":5001,\"x\":[1]}", 0, nullptr, "", "", 0},
        {"array root", "[1]", -1, "WARNING Message format is wrong.\n", nullptr, nullptr, 0},
        {"not json", "{broken", -1, "WARNING Message format is wrong.\n", nullptr, nullptr, 0},
        {"size as string", "{\"req_queue_size\":\"12\"}", -1, "WARNING Message format is wrong.\n", nullptr, nullptr, 0},
        {"level as number", "{\"log_level\":3}", -1, "WARNING Message format is wrong.\n", nullptr, nullptr, 0},
        {"missing file", nullptr, -1, nullptr, nullptr, nullptr, 0},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left its file in place, so a row without content has to remove it
        // instead of merely writing nothing.
        if (c.content)
            root.write(kConfig, c.content);
        else
            ::unlink(root.file(kConfig).c_str());
        // The configuration is judged from the settings' reading of the file.
        EH_Settings::reload();
        // Created after reload(), so the counts below cover what open() logs and not what the
        // reading of the settings may have logged.
        LogCapture log;
        MQ_CCU_Config *cfg = MQ_CCU_Config::GetInstance();
        EXPECT_EQ(c.result, cfg->open());
        if (c.warning) {
            EXPECT_EQ(1, log.count(c.warning)) << log.dump();
        }
        if (!c.content) {
            EXPECT_EQ(1, log.count("WARNING open config info file:" + root.file(kConfig) + " failed.\n")) << log.dump();
        }
        if (c.result == 0) {
            EXPECT_EQ(c.broker, cfg->getBrokerAddr());
            EXPECT_EQ(c.level, cfg->getLogLevel());
            EXPECT_EQ(c.size, cfg->getReqCacheSize());
        }
    }
}

// ---- hub id and access key --------------------------------------------------

TEST_F(StateFiles, HubIdIsFirstLineCutTo63Characters)
{
    // Just the line feed ends the id, and nothing is trimmed: " 0123\r\n" gives " 0123\r" with its
    // leading blank and carriage return. An empty first line gives an empty id even when a second
    // line has text.
    struct {
        const char *content;
        std::string id;
    } cases[] = {
        {"0123\nsecond\n", "0123"},
        {"0123", "0123"},
        {"\nnext\n", ""},
        {" 0123\r\n", " 0123\r"},
    };
    // Both classes read the same file and must agree on the id. The file changes between rows
    // without any reload, so the getters have to follow its current content.
    for (const auto &c : cases) {
        root.write(kCcuId, c.content);
        EXPECT_EQ(c.id, MQ_CCU_Config::GetInstance()->getCcuId()) << c.content;
        EXPECT_EQ(c.id, mgr->getCcuId()) << c.content;
    }
    // Of the 70 characters on the line, 63 remain and the last 7 are dropped, in both readers
    // alike.
    root.write(kCcuId, std::string(70, 'x') + "\n");
    EXPECT_EQ(std::string(63, 'x'), MQ_CCU_Config::GetInstance()->getCcuId());
    EXPECT_EQ(std::string(63, 'x'), mgr->getCcuId());
    ::unlink(root.file(kCcuId).c_str());
    // A missing file is not told apart from an empty first line by the return value: both give an
    // empty id.
    EXPECT_EQ("", MQ_CCU_Config::GetInstance()->getCcuId());
    EXPECT_EQ("", mgr->getCcuId());
}

// The two classes take the key from the same file by different rules, so each row holds one
// expectation per class. Making them share one reader would change the results of the second and
// fourth rows.
TEST_F(StateFiles, AccessKeyFiles)
{
    struct {
        const char *content;
        // In these rows this is the text after the last line feed: "A\nB\n" ends with one and
        // gives an empty key, while "A\n\nB" gives "B".
        const char *configKey; // MQ_CCU_Config::getCcuAccesskey
        // In these rows this is the second line: "A\nB\n" gives "B", and "A\n\nB" gives an empty
        // key because its second line is empty.
        const char *managerKey; // SR_HwDevManager::getCcuKey
    } cases[] = {
        {"A\nB", "B", "B"},
        {"A\nB\n", "", "B"},
        {"A", "", ""},
        {"A\n\nB", "B", ""},
    };
    for (const auto &c : cases) {
        root.write(kLicense, c.content);
        EXPECT_EQ(c.configKey, MQ_CCU_Config::GetInstance()->getCcuAccesskey()) << c.content;
        EXPECT_EQ(c.managerKey, mgr->getCcuKey()) << c.content;
    }
    // The length of the first line matters to getCcuKey(): after 120 characters the key comes out
    // empty, although KEY stands on the second line.
    root.write(kLicense, std::string(120, 'a') + "\nKEY\n");
    EXPECT_EQ("", mgr->getCcuKey());
    ::unlink(root.file(kLicense).c_str());
    EXPECT_EQ("", MQ_CCU_Config::GetInstance()->getCcuAccesskey());
    EXPECT_EQ("", mgr->getCcuKey());
}

// ---- bind state ---------------------------------------------------------------

TEST_F(StateFiles, ConnectStateMissingOrMalformed)
{
    {
        // The fresh root has no bind state yet. The two readers report that differently, as an
        // empty string and as the integer 0, and each logs the open warning once, which makes the
        // count 2.
        LogCapture log;
        EXPECT_EQ("", mgr->GetConnectState());
        Json::Value v = mgr->loadConnectState();
        EXPECT_TRUE(v.isInt());
        EXPECT_EQ(0, v.asInt());
        EXPECT_EQ(2, log.count("WARNING open dev info file:" + root.file(kConnect) + " failed.\n")) << log.dump();
    }
    // A file that exists but cannot be used gives -1, distinct from the 0 or empty string of a
    // missing file. An object without "result", a list, an empty file and a "result" that is a
    // number all end there for GetConnectState().
    for (const char *content : {"{}", "[]", "", "{\"result\":1}"}) {
        root.write(kConnect, content);
        LogCapture log;
        EXPECT_EQ("-1", mgr->GetConnectState()) << content;
        // The last content is a non-empty object whose member has the wrong type; for it the test
        // checks GetConnectState() alone.
        if (std::string(content) != "{\"result\":1}") {
            Json::Value v = mgr->loadConnectState();
            EXPECT_TRUE(v.isInt()) << content;
            EXPECT_EQ(-1, v.asInt()) << content;
        }
        // At least one and not an exact count, because the number of readers called differs: two
        // for the first three contents, one for the last.
        EXPECT_GE(log.count("WARNING Message format is wrong.\n"), 1) << content;
    }
}

// Checks the whole round trip: saveConnectState() writes the file, GetConnectState() picks
// "result" out of it, and loadConnectState() must return a value equal to the one saved.
TEST_F(StateFiles, ConnectStateSavedWithTabsAndReadBack)
{
    Json::Value st(Json::objectValue);
    st["result"] = "1";
    st["client_id"] = "c-9";
    st["device_name"] = "kitchen";
    LogCapture log;
    ASSERT_EQ(0, mgr->saveConnectState(st));
    EXPECT_EQ(1, log.count("INFO    save Connect State success\n"));
    EXPECT_EQ("1", mgr->GetConnectState());
    std::string text = root.read(kConnect);
    // The exact bytes are pinned: one tab of indentation, blanks around the colon and a final line
    // feed. "result" was set first but comes last, because Json::Value keeps the members of an
    // object sorted by name.
    EXPECT_EQ("{\n\t\"client_id\" : \"c-9\",\n\t\"device_name\" : \"kitchen\",\n\t\"result\" : \"1\"\n}\n", text);
    Json::Value back = mgr->loadConnectState();
    EXPECT_EQ(st, back);
    // GetConnectState() has read the same file within this capture, yet the line is counted once:
    // it belongs to loadConnectState(). The log shows the state as compact JSON, unlike the
    // indented file.
    EXPECT_EQ(1, log.count("INFO    load connectStateInfo:{\"client_id\":\"c-9\",\"device_name\":\"kitchen\",\"result\":\"1\"}.\n"))
        << log.dump();
}

TEST_F(StateFiles, StateFileWritesLeaveNoPartialFile)
{
    // A write that cannot complete keeps the previous content whole, and no
    // temporary file is left behind.
    Json::Value st(Json::objectValue);
    // The old state has "0" and the new one "1", so the comparison of the file text can tell
    // whether the failed write touched it.
    st["result"] = "0";
    ASSERT_EQ(0, mgr->saveConnectState(st));
    std::string before = root.read(kConnect);
    std::string dir = root.file("/home/nv/Vela/config");
    ::chmod(dir.c_str(), 0500);
    st["result"] = "1";
    // The result is stored and checked later, so the folder is writable again before the checks
    // run.
    int rc = mgr->saveConnectState(st);
    ::chmod(dir.c_str(), 0755);
    // For any other user, mode 0500 forbids creating a file in the folder, so the save must return
    // -1 and the old text must still be there.
    if (::geteuid() != 0) { // root ignores the folder's permissions
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(before, root.read(kConnect));
    }
    DIR *d = ::opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    // This scan runs for root as well: whether the save succeeded or failed, no name in the folder
    // may contain ".tmp".
    while (dirent *e = ::readdir(d))
        EXPECT_EQ(std::string::npos, std::string(e->d_name).find(".tmp")) << e->d_name;
    ::closedir(d);

    // Without the folder the write fails with the open warning.
    TempRoot other;
    // From here on the manager singleton resolves its paths under this second root, so the first
    // one keeps its folder.
    other.activate();
    // The folder tree is removed on disk after the root was set up; the quotes keep the path one
    // argument for the shell.
    std::string cmd = "rm -rf '" + other.file("/home") + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    LogCapture log;
    EXPECT_EQ(-1, mgr->saveConnectState(st));
    // A failed save uses the same established line as a failed read, with the path under the
    // second root.
    EXPECT_EQ(1, log.count("WARNING open dev info file:" + other.file(kConnect) + " failed.\n")) << log.dump();
    std::map<std::string, SR_HwDevManager::SRRoomId> rooms;
    rooms["1"] = SR_HwDevManager::SRRoomId("1", "r");
    // saveroomid() has to report the missing folder by its return value just as saveConnectState()
    // does.
    EXPECT_EQ(-1, mgr->saveroomid(rooms));
    // Makes the fixture's root the active one again before the second root goes out of scope.
    root.activate();
}

// ---- rooms ------------------------------------------------------------------

TEST_F(StateFiles, RoomFileMissingOrEmpty)
{
    std::map<std::string, SR_HwDevManager::SRRoomId> rooms;
    {
        // A missing room file is no error for loadroomid(): it returns 0 and adds nothing, while
        // GetRoomId() gives an empty string. Each of the two calls logs the open warning once.
        LogCapture log;
        EXPECT_EQ(0, mgr->loadroomid(rooms));
        EXPECT_TRUE(rooms.empty());
        EXPECT_EQ("", mgr->GetRoomId());
        EXPECT_EQ(2, log.count("WARNING open dev info file:" + root.file(kRooms) + " failed.\n"));
    }
    // An empty list counts as malformed here, the same as an empty file, an object, or a room
    // whose id is a number instead of text.
    for (const char *content : {"[]", "", "{}", "[{\"roomid\":7}]"}) {
        root.write(kRooms, content);
        LogCapture log;
        EXPECT_EQ(-1, mgr->loadroomid(rooms)) << content;
        EXPECT_EQ("-1", mgr->GetRoomId()) << content;
        // One warning from loadroomid() and one from GetRoomId(); the capture is new for each
        // content, so the counts do not add up over the loop.
        EXPECT_EQ(2, log.count("WARNING Message format is wrong.\n")) << content << log.dump();
    }
    // The same map went through all the failing loads, so none of them may have inserted a room.
    EXPECT_TRUE(rooms.empty());
}

TEST_F(StateFiles, RoomsLoadSaveInKeyOrder)
{
    root.write(kRooms, "[{\"roomid\":\"7\",\"name\":\"a\"},{\"roomid\":\"12\",\"name\":\"b\"}]");
    // GetRoomId() gives the id of the last element in the file, here "12", and not the greatest or
    // the first one.
    EXPECT_EQ("12", mgr->GetRoomId());
    std::map<std::string, SR_HwDevManager::SRRoomId> rooms;
    // Loading merges into the map it is given. This room is not in the file and must survive, so
    // the expected count of 3 is the one here plus the two loaded.
    rooms["3"] = SR_HwDevManager::SRRoomId("3", "kept");
    LogCapture log;
    ASSERT_EQ(0, mgr->loadroomid(rooms));
    EXPECT_EQ(1, log.count("DEBUG   load all sub dev,now dev count:3.\n")) << log.dump();
    ASSERT_EQ(0, mgr->saveroomid(rooms));
    EXPECT_EQ(1, log.count("DEBUG   roomid:3.\n")) << log.dump();
    // Text keys sort "12" before "3" before "7".
    EXPECT_EQ("[\n\t{\n\t\t\"name\" : \"b\",\n\t\t\"roomid\" : \"12\"\n\t},\n\t{\n\t\t\"name\" : \"kept\",\n\t\t\"roomid\" : "
              "\"3\"\n\t},\n\t{\n\t\t\"name\" : \"a\",\n\t\t\"roomid\" : \"7\"\n\t}\n]\n",
              root.read(kRooms));
    // The last element decides again: the save has reordered the list to 12, 3, 7, so the answer
    // changes from "12" to "7" although both rooms are still there.
    EXPECT_EQ("7", mgr->GetRoomId());
}

// A failing load is not rolled back. Room "5" is inserted before the numeric id 6 stops the load,
// so a caller that gets -1 may hold a partly filled map.
TEST_F(StateFiles, RoomFileBadElementKeepsEarlierRooms)
{
    root.write(kRooms, "[{\"roomid\":\"5\",\"name\":\"a\"},{\"roomid\":6,\"name\":\"b\"}]");
    std::map<std::string, SR_HwDevManager::SRRoomId> rooms;
    EXPECT_EQ(-1, mgr->loadroomid(rooms));
    // Must stop the test on failure, because rooms["5"] below would insert an empty room if it
    // were absent.
    ASSERT_EQ(1u, rooms.size());
    EXPECT_EQ("a", rooms["5"].name);
}
}

// ---- what a failure says ------------------------------------------------------

// Every unreadable or malformed file is named with the reason, in a line
// after the established one.
TEST_F(StateFiles, FailuresNameTheFileAndTheReason)
{
    const std::string config = root.file(kConfig), connect = root.file(kConnect), rooms = root.file(kRooms);
    struct Case {
        const char *name;
        // Puts the file into the state of the case. It runs before the capture begins, so it
        // cannot add lines to the result.
        std::function<void()> prepare;
        std::function<void()> act;
        std::vector<std::string> want; // consecutive lines
    };
    // Returns a function to be run later as the case's prepare step. The inner lambda copies just
    // the pointer, which stays valid because the callers pass string literals.
    auto writeConfig = [this](const char *text) { return [this, text] { root.write(kConfig, text); }; };
    auto writeConnect = [this](const char *text) { return [this, text] { root.write(kConnect, text); }; };
    // reload() has to come first: open() judges the last reading of the settings, not the file as
    // it is now.
    auto openConfig = [] {
        EH_Settings::reload();
        EXPECT_EQ(-1, MQ_CCU_Config::GetInstance()->open());
    };
    auto readConnect = [this] { mgr->loadConnectState(); };
    // The order of the cases matters. "configuration is a folder" leaves a folder at the path, and
    // the following case removes it with rmdir() before it can write a file there.
    const std::vector<Case> cases = {
        {"configuration missing", [&] { ::unlink(config.c_str()); }, openConfig,
         {"WARNING open config info file:" + config + " failed.\n",
          "WARNING config file:" + config + " cannot be read: No such file or directory.\n"}},
        {"configuration is a folder", [&] { ::unlink(config.c_str()); ::mkdir(config.c_str(), 0755); }, openConfig,
         {"WARNING open config info file:" + config + " failed.\n",
          "WARNING config file:" + config + " cannot be read: Is a directory.\n"}},
        {"configuration not JSON", [&] { ::rmdir(config.c_str()); root.write(kConfig, "{\"a\" 1}"); }, openConfig,
         {"WARNING Message format is wrong.\n",
          "WARNING config file:" + config + " is malformed: * Line 1, Column 6; Missing ':' after object member name.\n"}},
        {"configuration not an object", writeConfig("[1]"), openConfig,
         {"WARNING Message format is wrong.\n", "WARNING config file:" + config + " is malformed: it is not an object.\n"}},
        {"queue size of the wrong type", writeConfig("{\"req_queue_size\":\"12\"}"), openConfig,
         {"WARNING Message format is wrong.\n",
          "WARNING config file:" + config + ": \"req_queue_size\" must be an integer.\n"}},
        {"log level of the wrong type", writeConfig("{\"log_level\":[\"D\"]}"), openConfig,
         {"WARNING Message format is wrong.\n", "WARNING config file:" + config + ": \"log_level\" must be a string.\n"}},
        {"bind state missing", [&] { ::unlink(connect.c_str()); }, readConnect,
         {"WARNING open dev info file:" + connect + " failed.\n",
          "WARNING state file:" + connect + " cannot be read: No such file or directory.\n"}},
        {"bind state not JSON", writeConnect("{\"result\":"), readConnect,
         {"WARNING Message format is wrong.\n",
          "WARNING state file:" + connect + " is malformed: * Line 1, Column 11; Syntax error: value, object or array expected.\n"}},
        {"bind state empty", writeConnect(""), readConnect,
         {"WARNING Message format is wrong.\n", "WARNING state file:" + connect + " is malformed: the file is empty.\n"}},
        {"bind state a list", writeConnect("[1]"), readConnect,
         {"WARNING Message format is wrong.\n", "WARNING state file:" + connect + " is malformed: it is not an object.\n"}},
        {"bind state of the wrong member type", writeConnect("{\"result\":[1]}"), [this] { mgr->GetConnectState(); },
         {"WARNING Message format is wrong.\n"}},
        {"room file an object", [this] { root.write(kRooms, "{\"roomid\":\"1\"}"); }, [this] { mgr->GetRoomId(); },
         {"WARNING Message format is wrong.\n", "WARNING state file:" + rooms + " is malformed: it is not a list.\n"}},
        {"hub id file missing", [this] { ::unlink(root.file(kCcuId).c_str()); }, [this] { mgr->getCcuId(); },
         {"WARNING identity file:" + root.file(kCcuId) + " cannot be read: No such file or directory.\n"}},
        {"access key file missing", [this] { ::unlink(root.file(kLicense).c_str()); },
         [] { MQ_CCU_Config::GetInstance()->getCcuAccesskey(); },
         {"WARNING identity file:" + root.file(kLicense) + " cannot be read: No such file or directory.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        LogCapture log;
        c.act();
        const std::vector<std::string> got = log.lines();
        // Finds the wanted lines as one unbroken run. Other lines may stand before or after it,
        // but none between the established line and the one with the reason.
        auto at = std::search(got.begin(), got.end(), c.want.begin(), c.want.end());
        EXPECT_NE(got.end(), at) << log.dump();
    }
    // A member of the wrong type says which.
    root.write(kConnect, "{\"result\":[1]}");
    LogCapture log;
    mgr->GetConnectState();
    // Exactly two lines are required, and the index in the next check depends on it. Just the
    // beginning of the second line is compared, so the wording of the reason stays open.
    ASSERT_EQ(2u, log.lines().size()) << log.dump();
    EXPECT_EQ(0u, log.lines()[1].find("WARNING state file:" + connect + " is malformed: ")) << log.dump();
}

// Settings of the wrong JSON type keep their defaults and are named with the
// type expected once the configuration is loaded (the log is open by then).
TEST_F(StateFiles, SettingsOfTheWrongTypeAreNamedWithTheTypeExpected)
{
    // Three settings have a wrong type, one is valid and one is null, so a single file shows that
    // each key is judged by itself.
    Json::Value cfg(Json::objectValue);
    cfg["hub_port"] = "5001";
    cfg["syslog_to_stderr"] = 1;
    cfg["db_host"] = 127;
    // A valid value among the wrong ones: it must be taken as 5433, so one bad key does not
    // discard the rest of the file.
    cfg["db_port"] = 5433;
    // A null draws no warning: "hub_username" does not appear in the list expected below.
    cfg["hub_username"] = Json::Value(Json::nullValue);
    root.writeConfig(cfg);
    EH_Settings::reload();
    // The defaults are in force right after reload(); the warnings about them come later, from
    // open().
    EXPECT_EQ(5000, EH_Settings::get().hubPort);
    EXPECT_FALSE(EH_Settings::get().syslogToStderr);
    EXPECT_EQ("127.0.0.1", EH_Settings::get().dbHost);
    EXPECT_EQ(5433, EH_Settings::get().dbPort);
    LogCapture log;
    // These wrong types are not fatal, so open() returns 0. A wrong type of "log_level" or
    // "req_queue_size" makes it return -1 instead.
    EXPECT_EQ(0, MQ_CCU_Config::GetInstance()->open());
    const std::string config = root.file(kConfig);
    // The whole log is compared, so further lines would fail the test and the order is fixed too:
    // "db_host" comes after "hub_port", which is not the sorted order of the JSON members.
    EXPECT_EQ((std::vector<std::string>{
                  "WARNING config file:" + config + ": setting \"hub_port\" must be an integer, its default is kept.\n",
                  "WARNING config file:" + config + ": setting \"db_host\" must be a string, its default is kept.\n",
                  "WARNING config file:" + config +
                      ": setting \"syslog_to_stderr\" must be a boolean, its default is kept.\n"}),
              log.lines());
    // The settings are process-wide, so they are read again from an empty object; otherwise later
    // tests would see port 5433.
    root.writeConfig(Json::Value(Json::objectValue));
    EH_Settings::reload();
}

// A write that fails on a full disk keeps the file's previous content whole
// and leaves no temporary file. The disk is a tiny tmpfs mounted over the
// state folder in a mount namespace of one thread, so nothing outside the
// test sees it; without the rights for that the test is skipped.
TEST_F(StateFiles, AWriteOnAFullDiskKeepsThePreviousContent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private tmpfs";
    const std::string dir = root.file("/home/nv/Vela/config");
    const std::string connect = root.file(kConnect), rooms = root.file(kRooms);
    // GTEST_SKIP() leaves just the function it is used in, so the thread hands its reason to the
    // test body through this string.
    std::string skip;
    // unshare() acts on the calling thread, which is why the work is done on one of its own. An
    // ASSERT_ in here leaves the lambda and not the test.
    std::thread t([&] {
        // CLONE_NEWNS also gives this thread a file-system context of its
        // own, so the mount stays with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
            // The conditions are joined with ||, so the first failing call ends the chain and
            // errno still tells its reason.
            skip = std::string("no private tmpfs: ") + std::strerror(errno);
            return;
        }
        Json::Value st(Json::objectValue);
        st["result"] = "1";
        st["client_id"] = "c-1";
        st["device_name"] = "kitchen";
        // Both files are saved while there is room. Their texts are the previous content that the
        // failing saves must preserve.
        ASSERT_EQ(0, mgr->saveConnectState(st));
        std::map<std::string, SR_HwDevManager::SRRoomId> roomMap;
        roomMap["7"] = SR_HwDevManager::SRRoomId("7", "fixed");
        ASSERT_EQ(0, mgr->saveroomid(roomMap));
        std::string oldConnect, oldRooms;
        ASSERT_TRUE(EH::readFileText(connect, oldConnect));
        ASSERT_TRUE(EH::readFileText(rooms, oldRooms));
        // Fill the disk.
        {
            int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            std::string block(1024, 'x');
            // Writes 1 KiB blocks until write() no longer returns a positive count, which is when
            // the tmpfs has no space left.
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        // Begins after the successful saves, so the exact list below holds just the lines of the
        // two that fail.
        LogCapture log;
        // Just the name grows while "result" stays "1". With 8192 characters the new text needs
        // space that the filled disk cannot give.
        st["device_name"] = std::string(8192, 'n');
        EXPECT_EQ(-1, mgr->saveConnectState(st));
        roomMap["8"] = SR_HwDevManager::SRRoomId("8", std::string(8192, 'r'));
        EXPECT_EQ(-1, mgr->saveroomid(roomMap));
        // Each failed save logs two lines: the established one, then one with the failing step and
        // the system's reason.
        EXPECT_EQ((std::vector<std::string>{
                      "WARNING open dev info file:" + connect + " failed.\n",
                      "WARNING state file:" + connect +
                          " not written (write: No space left on device), its previous content is kept.\n",
                      "WARNING open dev info file:" + rooms + " failed.\n",
                      "WARNING state file:" + rooms +
                          " not written (write: No space left on device), its previous content is kept.\n"}),
                  log.lines());
        std::string now;
        EXPECT_TRUE(EH::readFileText(connect, now));
        EXPECT_EQ(oldConnect, now);
        EXPECT_TRUE(EH::readFileText(rooms, now));
        EXPECT_EQ(oldRooms, now);
        // Beyond equal bytes, the manager must still be able to parse and use the old file on the
        // full disk.
        EXPECT_EQ("1", mgr->GetConnectState());
        DIR *d = ::opendir(dir.c_str());
        ASSERT_NE(nullptr, d);
        while (dirent *e = ::readdir(d))
            EXPECT_EQ(std::string::npos, std::string(e->d_name).find(".tmp")) << e->d_name;
        ::closedir(d);
        ::umount2(dir.c_str(), MNT_DETACH);
    });
    // The reason is read after the join, so the two threads do not touch the string at the same
    // time.
    t.join();
    if (!skip.empty())
        GTEST_SKIP() << skip;
}

// ---- ranges of the number settings ----------------------------------------------

// A number setting out of its range keeps its default and is named with the
// value and the range (70000 once reached the hub client cut to 16 bits, as
// port 4464); the bounds themselves are taken.
TEST_F(StateFiles, NumberSettingsOutOfRangeKeepTheirDefaults)
{
    // A default-constructed object supplies the expected defaults, so the rows need not repeat
    // their numbers.
    const EH_SettingsData defaults;
    // Turns a pointer to a member into a reader. It calls EH_Settings::get() when it is run, so it
    // sees the values of the row's own reload.
    auto setting = [](int EH_SettingsData::*field) { return [field] { return EH_Settings::get().*field; }; };
    // The queue size is read through MQ_CCU_Config and not through EH_SettingsData, and its
    // default is 0.
    const std::function<int()> queueSize = [] { return MQ_CCU_Config::GetInstance()->getReqCacheSize(); };
    struct Row {
        const char *key;
        const char *value; // an integer as JSON text, also as the warning quotes it
        std::function<int()> read;
        int want;
        const char *range; // nullptr: taken without a word
    };
    // The rows hold both bounds, the values next to them and numbers beyond 32 bits. Cutting must
    // not pass for a valid value: -6768 reduced to 16 bits would be 58768, which looks like a
    // usable port.
    const Row rows[] = {
        {"hub_port", "70000", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "-1", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "0", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "65536", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "4294967296", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "-9223372036854775808", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "18446744073709551615", setting(&EH_SettingsData::hubPort), defaults.hubPort, "1 to 65535"},
        {"hub_port", "1", setting(&EH_SettingsData::hubPort), 1, nullptr},
        {"hub_port", "65535", setting(&EH_SettingsData::hubPort), 65535, nullptr},
        {"db_port", "0", setting(&EH_SettingsData::dbPort), defaults.dbPort, "1 to 65535"},
        {"db_port", "65536", setting(&EH_SettingsData::dbPort), defaults.dbPort, "1 to 65535"},
        {"announce_port", "70000", setting(&EH_SettingsData::announcePort), defaults.announcePort, "1 to 65535"},
        {"bind_port", "-6768", setting(&EH_SettingsData::bindPort), defaults.bindPort, "1 to 65535"},
        {"debug_port", "0", setting(&EH_SettingsData::debugPort), defaults.debugPort, "1 to 65535"},
        {"debug_port", "99999", setting(&EH_SettingsData::debugPort), defaults.debugPort, "1 to 65535"},
        {"alt_heartbeat_interval", "0", setting(&EH_SettingsData::altHeartbeatInterval),
         defaults.altHeartbeatInterval, "1 to 86400"},
        {"alt_heartbeat_interval", "-30", setting(&EH_SettingsData::altHeartbeatInterval),
         defaults.altHeartbeatInterval, "1 to 86400"},
        {"alt_heartbeat_interval", "86401", setting(&EH_SettingsData::altHeartbeatInterval),
         defaults.altHeartbeatInterval, "1 to 86400"},
        {"alt_heartbeat_interval", "1", setting(&EH_SettingsData::altHeartbeatInterval), 1, nullptr},
        {"alt_heartbeat_interval", "86400", setting(&EH_SettingsData::altHeartbeatInterval), 86400, nullptr},
        {"alt_unbind_grace", "-1", setting(&EH_SettingsData::altUnbindGrace), defaults.altUnbindGrace, "0 to 3600"},
        {"alt_unbind_grace", "3601", setting(&EH_SettingsData::altUnbindGrace), defaults.altUnbindGrace, "0 to 3600"},
        {"alt_unbind_grace", "0", setting(&EH_SettingsData::altUnbindGrace), 0, nullptr},
        {"alt_unbind_grace", "3600", setting(&EH_SettingsData::altUnbindGrace), 3600, nullptr},
        {"req_queue_size", "-1", queueSize, 0, "0 to 614400"},
        {"req_queue_size", "614401", queueSize, 0, "0 to 614400"},
        {"req_queue_size", "9223372036854775807", queueSize, 0, "0 to 614400"},
        {"req_queue_size", "614400", queueSize, 614400, nullptr},
    };
    const std::string config = root.file(kConfig);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.key) + " " + r.value);
        // The value goes in without quotes, so the parser sees a JSON number, however large it is.
        root.write(kConfig, std::string("{\"") + r.key + "\":" + r.value + "}");
        EH_Settings::reload();
        LogCapture log;
        // A value out of range does not make the file unusable: open() returns 0 for the refused
        // rows as well.
        EXPECT_EQ(0, MQ_CCU_Config::GetInstance()->open());
        std::vector<std::string> want;
        if (r.range)
            want.push_back("WARNING config file:" + config + ": setting \"" + r.key + "\" is " + r.value +
                           ", out of its range " + r.range + ", its default is kept.\n");
        // For a row without a range the expected list is empty, so an accepted value must not log
        // anything.
        EXPECT_EQ(want, log.lines());
        // Read after open(), because that call is what brings the queue size into MQ_CCU_Config.
        EXPECT_EQ(r.want, r.read());
    }
    root.writeConfig(Json::Value(Json::objectValue));
    EH_Settings::reload();
}

// ---- files that are not regular files ---------------------------------------------

// A FIFO (or a device) in place of any file the gateway reads is refused at
// once with the path and what it is, as a folder is: nothing waits in open()
// for a writer that never comes. (/dev/zero would also never end.)
TEST_F(StateFiles, FilesThatAreNotRegularAreRefusedWithoutWaiting)
{
    const std::string config = root.file(kConfig), ccuId = root.file(kCcuId), license = root.file(kLicense),
                      connect = root.file(kConnect), rooms = root.file(kRooms);
    // The common end of the expected reasons. The link case does not use it, since its target is a
    // character device.
    const std::string fifo = "not a regular file (a FIFO).\n";
    struct Case {
        const char *name;
        std::string path; // made a FIFO, or a link to `link`
        const char *link;
        std::function<void()> act; // runs on a thread of its own, checks its results
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"configuration", config, nullptr,
         [] {
             EH_Settings::reload();
             // The refusal is already recorded by reload(); open() then reports it and fails.
             EXPECT_EQ(EH_ConfigReading::Unreadable, EH_Settings::lastReading().outcome);
             EXPECT_EQ(-1, MQ_CCU_Config::GetInstance()->open());
         },
         {"WARNING open config info file:" + config + " failed.\n",
          "WARNING config file:" + config + " cannot be read: " + fifo}},
        {"hub id", ccuId, nullptr,
         [this] {
             // Two readers of one file, so the same warning is expected twice, once from each
             // class.
             EXPECT_EQ("", mgr->getCcuId());
             EXPECT_EQ("", MQ_CCU_Config::GetInstance()->getCcuId());
         },
         {"WARNING identity file:" + ccuId + " cannot be read: " + fifo,
          "WARNING identity file:" + ccuId + " cannot be read: " + fifo}},
        {"access key", license, nullptr,
         [this] {
             EXPECT_EQ("", mgr->getCcuKey());
             EXPECT_EQ("", MQ_CCU_Config::GetInstance()->getCcuAccesskey());
         },
         {"WARNING identity file:" + license + " cannot be read: " + fifo,
          "WARNING identity file:" + license + " cannot be read: " + fifo}},
        {"bind state", connect, nullptr,
         [this] {
             Json::Value v = mgr->loadConnectState();
             // A FIFO is treated like a missing file: the integer 0 and the empty string, not the
             // -1 of malformed content.
             EXPECT_TRUE(v.isInt() && v.asInt() == 0) << v;
             EXPECT_EQ("", mgr->GetConnectState());
         },
         {"WARNING open dev info file:" + connect + " failed.\n",
          "WARNING state file:" + connect + " cannot be read: " + fifo,
          "WARNING open dev info file:" + connect + " failed.\n",
          "WARNING state file:" + connect + " cannot be read: " + fifo}},
        {"room file", rooms, nullptr,
         [this] {
             std::map<std::string, SR_HwDevManager::SRRoomId> map;
             // This room shows that a refused file leaves the caller's map as it was, while
             // loadroomid() returns 0.
             map["3"] = SR_HwDevManager::SRRoomId("3", "kept");
             EXPECT_EQ(0, mgr->loadroomid(map));
             EXPECT_EQ(1u, map.size());
             EXPECT_EQ("", mgr->GetRoomId());
         },
         {"WARNING open dev info file:" + rooms + " failed.\n",
          "WARNING state file:" + rooms + " cannot be read: " + fifo,
          "WARNING open dev info file:" + rooms + " failed.\n",
          "WARNING state file:" + rooms + " cannot be read: " + fifo}},
        {"room file a link to a device without end", rooms, "/dev/zero", [this] { EXPECT_EQ("", mgr->GetRoomId()); },
         {"WARNING open dev info file:" + rooms + " failed.\n",
          "WARNING state file:" + rooms + " cannot be read: not a regular file (a character device).\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives every case a readable configuration to start from. The first case leaves the
        // settings' last reading as unreadable, which must not affect the ones after it.
        root.write(kConfig, "{}");
        EH_Settings::reload();
        ::unlink(c.path.c_str());
        // Both calls fail when the name already exists, so the path is cleared just before.
        ASSERT_EQ(0, c.link ? ::symlink(c.link, c.path.c_str()) : ::mkfifo(c.path.c_str(), 0644))
            << std::strerror(errno);
        // The log capture is the calling thread's: it goes with the reader.
        auto reading = std::async(std::launch::async, [&c] {
            LogCapture log;
            c.act();
            return log.lines();
        });
        // Without the limit a reader blocked in open() would hang the whole test run; after 10
        // seconds it becomes an ordinary failure.
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A reader stuck in open() is let go by a writer that closes at once.
            int fd = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it open
            // for reading, so there may be no descriptor to close.
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the reader waited on the FIFO";
            reading.wait();
            continue;
        }
        EXPECT_EQ(c.want, reading.get());
        ::unlink(c.path.c_str());
    }
    root.writeConfig(Json::Value(Json::objectValue));
    EH_Settings::reload();
}
