#include "SR_HwDevManager.h"
#include "SR_RoomIdPass.h"

#include "EH_Json.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// 0: read; -1: the file cannot be opened.
int readFile(const std::string &path, std::string &out)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return -1;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return 0;
}

// Writes the whole file through a temporary file in the same folder and a
// rename, so a crash, a full disk or a concurrent reader never sees a
// truncated file: the old content stays until the new one is complete.
int writeFileAtomically(const std::string &path, const std::string &content)
{
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return -1;
    fchmod(fd, 0644);
    const char *p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(name.data(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(name.data());
    return ok ? 0 : -1;
}

// Both files are rendered by the library's styled stream writer with one tab
// per level (its output ends with a line end).
std::string styledText(const Json::Value &v)
{
    std::ostringstream out;
    Json::StyledStreamWriter("\t").write(out, v);
    return out.str();
}

// Parses a state file's content; false when empty, malformed, or an empty
// object or list (which holds no state either).
bool parseState(const std::string &text, Json::Value &out)
{
    if (text.empty())
        return false;
    return EH::parseJson(text, out) && !((out.isObject() || out.isArray()) && out.empty());
}
}

namespace {
enum class StateRead { Missing, Malformed, Ok };

// Reads a state file that must hold a value of `type`, without a word.
StateRead readStateQuietly(const std::string &path, Json::Value &out, Json::ValueType type)
{
    std::string text;
    if (readFile(path, text) != 0)
        return StateRead::Missing;
    if (!parseState(text, out) || out.type() != type)
        return StateRead::Malformed;
    return StateRead::Ok;
}

// The two warnings of a missing or malformed state file.
void warnAbout(StateRead r, const std::string &path)
{
    if (r == StateRead::Missing)
        LOGW("open dev info file:%s failed.\n", path.c_str());
    else if (r == StateRead::Malformed)
        LOGW("Message format is wrong.\n");
}

// Reads a state file that must hold a value of `type`; the two warnings of a
// missing or malformed file are logged here.
StateRead readState(const std::string &path, Json::Value &out, Json::ValueType type)
{
    StateRead r = readStateQuietly(path, out, type);
    warnAbout(r, path);
    return r;
}

// What GetRoomId() makes of the room file: the id, and the warning it logs
// (Ok: none).
struct RoomIdReading {
    StateRead warning = StateRead::Ok;
    std::string id;
};

RoomIdReading readRoomId(const std::string &path)
{
    RoomIdReading r;
    Json::Value v;
    switch (readStateQuietly(path, v, Json::arrayValue)) {
    case StateRead::Missing:
        r.warning = StateRead::Missing;
        return r;
    case StateRead::Malformed:
        r.warning = StateRead::Malformed;
        r.id = "-1";
        return r;
    case StateRead::Ok:
        break;
    }
    try {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i)
            r.id = EH::textOf(v[i]["roomid"]);
    } catch (const std::exception &) {
        r.warning = StateRead::Malformed;
        r.id = "-1";
    }
    return r;
}

// Bumped by every save of the room file, so a pass never answers from an
// older reading.
std::atomic<unsigned> g_roomFileSaves{0};

struct RoomIdPassState {
    int depth = 0;
    bool held = false;
    unsigned saves = 0;
    std::string path;
    RoomIdReading reading;
};
thread_local RoomIdPassState t_roomIdPass;
}

SR_RoomIdPass::SR_RoomIdPass()
{
    ++t_roomIdPass.depth;
}

SR_RoomIdPass::~SR_RoomIdPass()
{
    if (--t_roomIdPass.depth == 0)
        t_roomIdPass = RoomIdPassState();
}

SR_HwDevManager *SR_HwDevManager::GetInstance()
{
    static SR_HwDevManager *instance = new SR_HwDevManager();
    return instance;
}

std::string SR_HwDevManager::getCcuId()
{
    std::ifstream in(EH_Settings::get().ccuIdFile.c_str());
    if (!in)
        return std::string();
    char buf[64] = {0};
    in.getline(buf, sizeof(buf));
    return std::string(buf);
}

std::string SR_HwDevManager::getCcuKey()
{
    std::ifstream in(EH_Settings::get().licenseFile.c_str());
    if (!in)
        return std::string();
    char line[100] = {0};
    in.getline(line, sizeof(line));
    if (in.fail())
        return std::string(); // no line at all, or a first line over 99 characters
    char key[100] = {0};
    in.getline(key, sizeof(key));
    if (in.gcount() == 0 && in.eof())
        return std::string();
    return std::string(key);
}

Json::Value SR_HwDevManager::loadConnectState()
{
    Json::Value v;
    switch (readState(EH_Settings::get().connectStateFile, v, Json::objectValue)) {
    case StateRead::Missing:
        return Json::Value(0);
    case StateRead::Malformed:
        return Json::Value(-1);
    case StateRead::Ok:
        break;
    }
    LOGI("load connectStateInfo:%s.\n", EH_ToolKit::JsonToString(v).c_str());
    return v;
}

int SR_HwDevManager::saveConnectState(Json::Value ConnectState)
{
    const std::string &path = EH_Settings::get().connectStateFile;
    if (writeFileAtomically(path, styledText(ConnectState)) != 0) {
        LOGW("open dev info file:%s failed.\n", path.c_str());
        return -1;
    }
    LOGI("save Connect State success\n");
    return 0;
}

std::string SR_HwDevManager::GetConnectState()
{
    Json::Value v;
    switch (readState(EH_Settings::get().connectStateFile, v, Json::objectValue)) {
    case StateRead::Missing:
        return std::string();
    case StateRead::Malformed:
        return "-1";
    case StateRead::Ok:
        break;
    }
    try {
        return EH::textOf(v["result"]);
    } catch (const std::exception &) {
        LOGW("Message format is wrong.\n");
        return "-1";
    }
}

int SR_HwDevManager::loadroomid(std::map<std::string, SRRoomId> &roomid)
{
    Json::Value v;
    switch (readState(EH_Settings::get().roomIdFile, v, Json::arrayValue)) {
    case StateRead::Missing:
        return 0;
    case StateRead::Malformed:
        return -1;
    case StateRead::Ok:
        break;
    }
    try {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            const Json::Value &e = v[i];
            if (!e.isObject())
                throw Json::LogicError("room is not an object");
            SRRoomId room(EH::textOf(e["roomid"]), EH::textOf(e["name"]));
            roomid[room.roonid] = room;
        }
    } catch (const std::exception &) {
        LOGW("Message format is wrong.\n");
        return -1;
    }
    LOGD("load all sub dev,now dev count:%d.\n", static_cast<int>(roomid.size()));
    return 0;
}

void SR_HwDevManager::removeWriteLeftovers()
{
    for (const std::string *path : {&EH_Settings::get().connectStateFile, &EH_Settings::get().roomIdFile}) {
        const size_t slash = path->rfind('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : path->substr(0, slash);
        // The names mkstemp gives in writeFileAtomically: <file>.tmp + six characters.
        const std::string prefix = (slash == std::string::npos ? *path : path->substr(slash + 1)) + ".tmp";
        DIR *d = ::opendir(dir.c_str());
        if (d == nullptr)
            continue;
        while (dirent *e = ::readdir(d)) {
            if (std::strlen(e->d_name) == prefix.size() + 6 && std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
}

int SR_HwDevManager::saveroomid(const std::map<std::string, SRRoomId> &roomid)
{
    Json::Value list(Json::arrayValue);
    for (const auto &entry : roomid) {
        Json::Value room(Json::objectValue);
        room["roomid"] = entry.second.roonid;
        room["name"] = entry.second.name;
        list.append(room);
    }
    const std::string &path = EH_Settings::get().roomIdFile;
    const int written = writeFileAtomically(path, styledText(list));
    ++g_roomFileSaves;
    if (written != 0) {
        LOGW("open dev info file:%s failed.\n", path.c_str());
        return -1;
    }
    LOGD("roomid:%d.\n", static_cast<int>(list.size()));
    return 0;
}

std::string SR_HwDevManager::GetRoomId()
{
    const std::string &path = EH_Settings::get().roomIdFile;
    RoomIdPassState &pass = t_roomIdPass;
    RoomIdReading fresh;
    const RoomIdReading *r = &fresh;
    if (pass.depth > 0 && pass.held && pass.path == path && pass.saves == g_roomFileSaves.load()) {
        r = &pass.reading;
    } else {
        const unsigned saves = g_roomFileSaves.load();
        fresh = readRoomId(path);
        if (pass.depth > 0) {
            pass.held = true;
            pass.saves = saves;
            pass.path = path;
            pass.reading = fresh;
        }
    }
    warnAbout(r->warning, path);
    return r->id;
}
