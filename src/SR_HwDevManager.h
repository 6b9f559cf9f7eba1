// The gateway's own state files (bind state, created rooms) and the hub's
// identity files.
#ifndef SR_HWDEVMANAGER_H
#define SR_HWDEVMANAGER_H

#include <json/json.h>

#include <map>
#include <string>

class SR_HwDevManager
{
public:
    struct SRRoomId {
        std::string roonid;
        std::string name;
        SRRoomId() {}
        SRRoomId(const std::string &id, const std::string &n) : roonid(id), name(n) {}
    };

    static SR_HwDevManager *GetInstance();

    std::string getCcuId();
    std::string getCcuKey();
    Json::Value loadConnectState();
    int saveConnectState(Json::Value ConnectState);
    std::string GetConnectState();
    int loadroomid(std::map<std::string, SRRoomId> &roomid);
    int saveroomid(const std::map<std::string, SRRoomId> &roomid);
    // Removes temporary files that a write of either state file left behind
    // when the process was killed before its rename. Called at start-up,
    // before anything else writes the files.
    void removeWriteLeftovers();
    std::string GetRoomId();

private:
    SR_HwDevManager() {}
};

#endif
