#include "SR_HwDevManager.h"
#include "SR_RoomIdPass.h"

#include "EH_FileText.h"
#include "EH_Json.h"
#include "EH_Metrics.h"
#include "EH_Settings.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

// 0: read; -1: the file cannot be read (why says why).
int readFile(const std::string &path, std::string &out, std::string *why)
{
    return EH::readFileText(path, out, why) ? 0 : -1;
}

// The write itself: a temporary file in the same folder renamed into place
// (EH::replaceFileText), so a failed write never replaces the old content.
int writeFileAtomically(const std::string &path, const std::string &content, std::string &why)
{
    return EH::replaceFileText(path, content, &why) ? 0 : -1;
}

// The reason of a failed write, after its warning.
void warnNotWritten(const std::string &path, const std::string &why)
{
    LOGW("state file:%s not written (%s), its previous content is kept.\n", path.c_str(), why.c_str());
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
// object or list (which holds no state either), with the reason in why.
bool parseState(const std::string &text, Json::Value &out, std::string &why)
{
    if (text.empty()) {
        why = "the file is empty";
        return false;
    }
    std::string err;
    if (!EH::parseJson(text, out, &err)) {
        why = EH::oneLine(err);
        return false;
    }
    if ((out.isObject() || out.isArray()) && out.empty()) {
        why = "it holds no state";
        return false;
    }
    return true;
}
}

namespace {
enum class StateRead { Missing, Malformed, Ok };

const char *typeName(Json::ValueType type)
{
    return type == Json::objectValue ? "an object" : "a list";
}

// Reads a state file that must hold a value of `type`, without a word; why
// says what is wrong with a missing or malformed one.
StateRead readStateQuietly(const std::string &path, Json::Value &out, Json::ValueType type, std::string &why)
{
    std::string text;
    if (readFile(path, text, &why) != 0)
        return StateRead::Missing;
    if (!parseState(text, out, why))
        return StateRead::Malformed;
    if (out.type() != type) {
        why = std::string("it is not ") + typeName(type);
        return StateRead::Malformed;
    }
    return StateRead::Ok;
}

// The reason of a malformed state file, after its warning.
void warnMalformed(const std::string &path, const std::string &why)
{
    LOGW("state file:%s is malformed: %s.\n", path.c_str(), why.c_str());
}

// The two warnings of a missing or malformed state file, each followed by
// its reason.
void warnAbout(StateRead r, const std::string &path, const std::string &why)
{
    if (r == StateRead::Missing) {
        LOGW("open dev info file:%s failed.\n", path.c_str());
        LOGW("state file:%s cannot be read: %s.\n", path.c_str(), why.c_str());
    } else if (r == StateRead::Malformed) {
        LOGW("Message format is wrong.\n");
        warnMalformed(path, why);
    }
}

// Reads a state file that must hold a value of `type`; the two warnings of a
// missing or malformed file are logged here.
StateRead readState(const std::string &path, Json::Value &out, Json::ValueType type)
{
    std::string why;
    StateRead r = readStateQuietly(path, out, type, why);
    warnAbout(r, path, why);
    return r;
}

// What GetRoomId() makes of the room file: the id, and the warning it logs
// (Ok: none) with its reason.
struct RoomIdReading {
    StateRead warning = StateRead::Ok;
    std::string why;
    std::string id;
};

RoomIdReading readRoomId(const std::string &path)
{
    RoomIdReading r;
    Json::Value v;
    switch (readStateQuietly(path, v, Json::arrayValue, r.why)) {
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
    } catch (const std::exception &e) {
        r.warning = StateRead::Malformed;
        r.why = e.what();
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

namespace {
// An identity file that cannot be read: its path and the reason.
void warnIdentityFile(const std::string &path, const std::string &why)
{
    LOGW("identity file:%s cannot be read: %s.\n", path.c_str(), why.c_str());
}

// The head of an identity file, read as every state file is (a FIFO in its
// place is refused, never waited on); each reader takes lines from it as
// from the file itself.
bool readIdentityHead(const std::string &path, size_t maxBytes, std::istringstream &in)
{
    std::string text, why;
    if (!EH::readFileHead(path, maxBytes, text, &why)) {
        warnIdentityFile(path, why);
        return false;
    }
    in.str(text);
    return true;
}
}

std::string SR_HwDevManager::getCcuId()
{
    // The first line, up to 63 characters: the first 64 bytes decide it.
    std::istringstream in;
    if (!readIdentityHead(EH_Settings::get().ccuIdFile, 64, in))
        return std::string();
    char buf[64] = {0};
    in.getline(buf, sizeof(buf));
    return std::string(buf);
}

std::string SR_HwDevManager::getCcuKey()
{
    // Two lines of up to 99 characters each: 200 bytes decide them.
    std::istringstream in;
    if (!readIdentityHead(EH_Settings::get().licenseFile, 256, in))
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

namespace {
// The status view's binding: the saved state says whether the gateway is
// bound (the file is its one record, read at start and written on a change).
void noteBinding(const Json::Value &state, const char *whyNot)
{
    if (state.isObject() && state["result"] == Json::Value("1"))
        EH_Metrics::GetInstance()->binding.up();
    else
        EH_Metrics::GetInstance()->binding.down(whyNot);
}
}

Json::Value SR_HwDevManager::loadConnectState()
{
    Json::Value v;
    switch (readState(EH_Settings::get().connectStateFile, v, Json::objectValue)) {
    case StateRead::Missing:
        noteBinding(Json::Value(), "not bound");
        return Json::Value(0);
    case StateRead::Malformed:
        noteBinding(Json::Value(), "the saved binding cannot be read");
        return Json::Value(-1);
    case StateRead::Ok:
        break;
    }
    LOGI("load connectStateInfo:%s.\n", EH_ToolKit::JsonToString(v).c_str());
    noteBinding(v, "not bound");
    return v;
}

int SR_HwDevManager::saveConnectState(Json::Value ConnectState)
{
    const std::string &path = EH_Settings::get().connectStateFile;
    std::string why;
    if (writeFileAtomically(path, styledText(ConnectState), why) != 0) {
        LOGW("open dev info file:%s failed.\n", path.c_str());
        warnNotWritten(path, why);
        return -1;
    }
    LOGI("save Connect State success\n");
    noteBinding(ConnectState, "unbound");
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
    } catch (const std::exception &e) {
        LOGW("Message format is wrong.\n");
        warnMalformed(EH_Settings::get().connectStateFile, e.what());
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
    } catch (const std::exception &e) {
        LOGW("Message format is wrong.\n");
        warnMalformed(EH_Settings::get().roomIdFile, e.what());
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
    std::string why;
    const int written = writeFileAtomically(path, styledText(list), why);
    ++g_roomFileSaves;
    if (written != 0) {
        LOGW("open dev info file:%s failed.\n", path.c_str());
        warnNotWritten(path, why);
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
    warnAbout(r->warning, path, r->why);
    return r->id;
}
