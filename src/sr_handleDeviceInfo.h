// The device model: product catalogue, device and channel records, room
// placement and the translation of hub state reports into cloud messages.
//
// The class keeps no device state: the adapter passes its maps in. Messages
// leave through the Sink that the caller passes to each operation that sends
// (the adapter passes itself: its sendtoVela and SendSETUPToCcu; tests pass a
// recorder), so what a call publishes goes only where its caller says.
#ifndef SR_HANDLEDEVICEINFO_H
#define SR_HANDLEDEVICEINFO_H

#include <json/json.h>

#include <list>
#include <map>
#include <memory>
#include <string>

class sr_handleDeviceInfo
{
public:
    // ---- Records -------------------------------------------------------
    struct SRChannelDev {
        std::string operateId;
        std::string nodeId;
        std::string channel;
        std::string devname;
        std::string devroomid;
        // Virtual because a ChannelPtr deletes the derived record through this base; without it,
        // destroying a HwDimmerLightPanel held that way would be undefined behaviour.
        virtual ~SRChannelDev() {}
    };
    struct HwSwitch : SRChannelDev {
        // The starting value counts as a known state. Under a Push::Changed row a first report of
        // false equals it, so nothing is stored or sent; a first true differs, is stored and goes
        // out.
        bool on = false;
    };
    struct HwCurtain : SRChannelDev {
        std::string mode;
    };
    struct HwScenePanel : SRChannelDev {
        std::string num;
        std::string leftBattery;
    };
    struct HwSensor : SRChannelDev {
        std::string alarm;
        // Spelled differently from HwScenePanel::leftBattery, and the two structs share only the
        // base. A get or set function written for one record class therefore does not fit the
        // other.
        std::string leftbattery;
        std::string sound;
        std::string power_style;
    };
    struct HwDimmerLightPanel : SRChannelDev {
        bool on = false;
        // Kept as text, so a row's derive function must also return text. Json::Value compares
        // types before contents: "50" and 50 are unequal, and a mismatch would make a
        // Push::Changed row send on every usable report.
        std::string brightness;
        std::string time;
    };
    struct HwWaterElectricHeating : SRChannelDev {
        bool on = false;
        std::string mode;
        bool childLockSwitch = false;
        std::string current;
        std::string target;
    };
    struct HwLargoFreshAir : SRChannelDev {
        bool on = false;
        // An integer here but text in HwWaterElectricHeating and HwConditionerPanel, so a Field
        // accessor for one needs the matching JSON type and cannot simply be carried over.
        int mode = 0;
        std::string fan;
        bool childLockSwitch = false;
        std::string current;
        bool lightSwitch = false;
        // If one row joins two of these counters in an array, a single difference is enough:
        // stored [90,30] against reported [90,29] is unequal, so both are set again and sent.
        int downtime = 0;
        int totalTime = 0;
        int leftTime = 0;
        bool reset = false;
    };
    struct HwConditionerPanel : SRChannelDev {
        bool on = false;
        std::string mode;
        std::string fan;
        bool childLockSwitch = false;
        std::string current;
        std::string target;
        int downtime = 0;
        bool enable = false;
    };
    struct HwCentralAcgw : SRChannelDev {
        int num = 0;
    };
    struct HwCentralAcindoor : SRChannelDev {
        int indoormacs = 0;
        bool on = false;
        int mode = 0;
        std::string fan;
        // Whole numbers in this record, while HwConditionerPanel holds its current and target as
        // text.
        int current = 0;
        int target = 0;
    };

    // Sole owner of a channel record. The pointer may be null, so test it before use, as
    // handleDeviceStatusChanged does.
    typedef std::unique_ptr<SRChannelDev> ChannelPtr;

    struct HwSubDev {
        // Selects the product definition, and through it the status rows. An id without a
        // definition, or a definition without a translation, makes a report end with a warning and
        // no change to the record.
        std::string dev_model_id;
        std::string dev_type;
        std::string operatetype;
        std::string devTypeId;
        std::string model;
        std::string sn;
        std::string mac;
        bool online = false;
        // Keyed by channel text, matched exactly: a node mapped to "<mac>_2" looks up "2", not
        // "02". A mapping without "_" looks up the empty key. A missing or null entry ends the
        // report without a warning.
        std::map<std::string, ChannelPtr> channelDevs;
    };
    typedef std::unique_ptr<HwSubDev> HwSubDevPtr;
    // The key must have the form MacToSn returns, since a report finds its device by converting
    // the part before the first "_" and looking that up.
    typedef std::map<std::string, HwSubDevPtr> HwSubDevMap;   // sn -> record

    // Plain texts that can be copied, unlike HwSubDev, whose channel map holds unique pointers.
    // Declaring the copy operations leaves out the implicit moves, so std::move on one of these
    // still copies.
    struct SRDevmapinfo {
        std::string dev_model_id;
        std::string dev_type;
        std::string sn;
        std::string mac;
        SRDevmapinfo() {}
        SRDevmapinfo(const SRDevmapinfo &o) = default;
        SRDevmapinfo &operator=(const SRDevmapinfo &o) = default;
    };

    // ---- Output seam ----------------------------------------------------
    class Sink {
    public:
        virtual ~Sink() {}
        // The payload arrives by value, so an implementation may change or keep it without
        // touching the sender's object, such as the shared state that later rows of the same
        // report add to.
        virtual int sendtoVela(Json::Value payload, std::string respTopic) = 0;
        virtual void SendSETUPToCcu(std::string name, std::string DeviceIcon, std::string DevDodeId,
                                    std::string roomid, std::string opcode) = 0;
    };

    static sr_handleDeviceInfo *GetInstance();

    // ---- Catalogue -----------------------------------------------------
    Json::Value Pico_Zu_Wang(const std::string &srDevProductId);
    bool isValidJoinDeviceType(const std::string &srDevOperateId, const std::string &srDevProductId,
                               const std::string &mac);
    // The alternate edition's form: no mac to log.
    bool isValidJoinDeviceType(const std::string &srDevOperateId, const std::string &srDevProductId);

    // ---- Channel records -----------------------------------------------
    ChannelPtr buildChannelDevice(const std::string &operateId, const std::string &nodeId,
                                  const std::string &channel, const Json::Value &status,
                                  const std::string &devroomid, const std::string &devname);

    // ---- Room placement -------------------------------------------------
    void addCCuDevicesToRoom(Sink &sink, HwSubDevMap::iterator it, std::map<std::string, std::string> NodeId2gwId);
    // The alternate edition's form: the device entry only (it has no
    // air-conditioning gateways).
    void addCCuDevicesToRoom(Sink &sink, HwSubDevMap::iterator it);

    // ---- Status translation ---------------------------------------------
    // argText: the compact text of arg when the caller has rendered it for its
    // own log line already (it is logged as it is), else null.
    void handleDeviceStatusChanged(Sink &sink, HwSubDevMap &hwSubDevs,
                                   const std::map<std::string, std::string> &nodeId2channelMap,
                                   const std::string &nodeId, const std::string &opcode, const Json::Value &arg,
                                   const std::string &pushTopic, const std::string &gw_id,
                                   const std::string *argText = nullptr);
    void handleCentralACStatusPush(Sink &sink, HwSubDevMap &hwSubDevs,
                                   const std::map<std::string, std::string> &indoorunitsId2AddrMap,
                                   const std::string &pushTopic, const std::string &nodeId,
                                   const Json::Value &arg, const std::string &opcode);

    // ---- Cloud service requests -----------------------------------------
    int onGetDevService(Sink &sink, const HwSubDevMap &hwSubDevs,
                        const std::map<std::string, std::list<std::string>> &controllerModel,
                        const std::string &pushTopic, const std::string &gw_id);
    int onSetDevService(Sink &sink, HwSubDevMap &hwSubDevs, const std::string &sn, const std::string &svcId,
                        const Json::Value &attrs_msg, const Json::Value &cmd_msg);
    // The alternate edition's forms: the snapshot without the gateway
    // controller map, and a service request naming the device, the endpoint
    // and the command type (decimal texts) with the command object.
    int onGetDevService(Sink &sink, const HwSubDevMap &hwSubDevs, const std::string &pushTopic,
                        const std::string &gw_id);
    int onSetDevService(Sink &sink, HwSubDevMap &hwSubDevs, const std::string &dev_id, const std::string &dev_ep_id,
                        const std::string &cmd_type, const Json::Value &cmd);

private:
    sr_handleDeviceInfo() {}
    bool joinAccepted(const std::string &srDevOperateId, const std::string &srDevProductId);
};

#endif
