// The files the gateway reads: the configuration file (with the settings in
// it), the hub id and access-key files, and the two state files. Input: the
// content, written to every one of them before each loader runs.
//
// Checked besides the sanitizers: the hub id is the first line cut to 63
// characters, and what the state files load is what saving it and loading
// it again gives (for texts in well-formed UTF-8 and names without a zero
// byte: the writer changes others, and the gateway writes only its own names).
#include "fuzz_env.h"

#include "EH_Settings.h"
#include "MQ_CCU_Config.h"
#include "SR_HwDevManager.h"

#include <map>
#include <string>

namespace {
const char *const kFiles[] = {"/home/nv/Vela/config/mq_config.json", "/etc/nv_ccuid", "/etc/nv_license",
                              "/home/nv/Vela/config/nv_hwconnectstate.json", "/home/nv/Vela/config/nv_hwroomid.json"};

// Well-formed UTF-8 (what the gateway itself ever writes into these files).
bool utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                              : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool utf8Texts(const Json::Value &v)
{
    if (v.isString())
        return utf8(v.asString());
    if (v.isObject()) {
        for (const std::string &k : v.getMemberNames())
            if (!utf8(k) || k.find('\0') != std::string::npos || !utf8Texts(v[k]))
                return false;
    } else if (v.isArray()) {
        for (const Json::Value &e : v)
            if (!utf8Texts(e))
                return false;
    }
    return true;
}

bool sameRooms(const std::map<std::string, SR_HwDevManager::SRRoomId> &a,
               const std::map<std::string, SR_HwDevManager::SRRoomId> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.roonid != j->second.roonid || i->second.name != j->second.name)
            return false;
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzenv::init();
    for (const char *f : kFiles)
        fuzzenv::writeFile(f, data, size);

    // The settings the configuration gives; not installed, so that nothing
    // reads paths or addresses an input chose.
    std::string content(reinterpret_cast<const char *>(data), size);
    (void)EH_Settings::parse(content);
    const EH_ConfigReading reading = EH_Settings::readFile(fuzzenv::path(kFiles[0]));
    // The file read is the text parsed: the same verdict.
    if (reading.outcome != EH_Settings::readText(content).outcome)
        fuzzenv::fail("the configuration file and its text read differently");

    MQ_CCU_Config *config = MQ_CCU_Config::GetInstance();
    config->open(reading);
    (void)config->getBrokerAddr();
    (void)config->getCcuAccesskey();
    const std::string id = config->getCcuId();

    std::string line = content.substr(0, content.find('\n')).substr(0, 63);
    line = line.substr(0, line.find('\0'));
    if (id != line)
        fuzzenv::fail("hub id is not the first line cut to 63 characters", id);

    SR_HwDevManager *m = SR_HwDevManager::GetInstance();
    (void)m->getCcuKey();
    (void)m->GetConnectState();
    (void)m->GetRoomId();

    Json::Value state = m->loadConnectState();
    if (state.isObject() && utf8Texts(state)) {
        if (m->saveConnectState(state) != 0)
            fuzzenv::fail("bind state cannot be saved");
        Json::Value again = m->loadConnectState();
        if (!(again == state))
            fuzzenv::fail("bind state differs after saving and loading it");
    }

    std::map<std::string, SR_HwDevManager::SRRoomId> rooms;
    bool roundTrip = m->loadroomid(rooms) == 0 && !rooms.empty();
    for (const auto &r : rooms)
        roundTrip = roundTrip && utf8(r.second.roonid) && utf8(r.second.name);
    if (roundTrip) {
        if (m->saveroomid(rooms) != 0)
            fuzzenv::fail("rooms cannot be saved");
        std::map<std::string, SR_HwDevManager::SRRoomId> again;
        if (m->loadroomid(again) != 0 || !sameRooms(rooms, again))
            fuzzenv::fail("rooms differ after saving and loading them");
    }
    return 0;
}
