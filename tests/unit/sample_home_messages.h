// Hub messages of the sample home (tools/hubsim/sample_home.json) as the hub
// simulator answers them: the device list, the synchronisation reply, the
// gateway list and the messages of each joinable device's join.
#ifndef SAMPLE_HOME_MESSAGES_H
#define SAMPLE_HOME_MESSAGES_H

namespace samplehome {

// Holds canned JSON replies as constant text, so a test can feed them to message-handling code
// without a running hub. The messages are tied together by value: a mac links a hardware entry to
// its nodes, a node id links a device to its status, and a gateway id links indoor units to their
// gateway. An edit to one of these values must therefore be repeated wherever it recurs. The joins
// use macs and node ids absent from the starting home, so they add devices rather than change
// existing ones. Namespace-scope const gives each constant internal linkage, so several source
// files can include the header without duplicate definitions.
struct OpArg {
    // Not unique within kJoins: the same three names recur for every joined device, so a lookup by
    // opcode alone finds just the first device's message. Points to a string literal, which lives
    // for the whole program and must not be freed.
    const char *opcode;
    // JSON kept as unparsed text. A message with no content carries an empty object, {}, rather
    // than a null pointer or an empty string, so it still parses as JSON.
    const char *arg;
};

// Adjacent raw literals are joined into one string with no separator, and the cuts fall anywhere,
// even inside a mac or a key, so a piece can't be edited as if it were a whole record. The last
// mac byte is hexadecimal: 01 to 13 makes 19 devices. There is one entry per mac, not per node;
// the mac ending in 02 appears once here but carries nodes 12 and 13 in kSyncInfo. The mac ending
// in 0D (node 28) is the one with online_status 2, and it still has a status entry there.
const char kHwInfo[] =
    R"j([{"mac":"00:12:4B:00:1C:A1:B2:01","product_id":3022,"online_status":1,"version":"1.2.0"},{"mac":"00:)j"
    R"j(12:4B:00:1C:A1:B2:02","product_id":3023,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:)j"
    R"j(A1:B2:03","product_id":3024,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:04","p)j"
    R"j(roduct_id":3069,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:05","product_id":3)j"
    R"j(026,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:06","product_id":3027,"online_)j"
    R"j(status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:07","product_id":3025,"online_status":1,"v)j"
    R"j(ersion":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:08","product_id":3028,"online_status":1,"version":"1.2)j"
    R"j(.0"},{"mac":"00:12:4B:00:1C:A1:B2:09","product_id":3051,"online_status":1,"version":"1.2.0"},{"mac":)j"
    R"j("00:12:4B:00:1C:A1:B2:0A","product_id":3049,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00)j"
    R"j(:1C:A1:B2:0B","product_id":3057,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:0C)j"
    R"j(","product_id":3054,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:0D","product_i)j"
    R"j(d":3055,"online_status":2,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:0E","product_id":3031,"onl)j"
    R"j(ine_status":1,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:0F","product_id":142,"online_status":1)j"
    R"j(,"version":"1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:10","product_id":3032,"online_status":1,"version":")j"
    R"j(1.2.0"},{"mac":"00:12:4B:00:1C:A1:B2:11","product_id":3029,"online_status":1,"version":"1.2.0"},{"ma)j"
    R"j(c":"00:12:4B:00:1C:A1:B2:12","product_id":3030,"online_status":1,"version":"1.2.0"},{"mac":"00:12:4B)j"
    R"j(:00:1C:A1:B2:13","product_id":3062,"online_status":1,"version":"1.2.0"}])j";
// Nodes 11 to 34 appear in both device_status and devices, but nodeid is a number in the first and
// a string in the second, so matching needs a conversion. The shape of arg varies by device: plain
// text for node 11, an object for node 23. Value types vary too: alarm is an object for node 25
// and a string for node 26, and switch_lock is a boolean for node 31 but the text "false" for node
// 32. Room "-1" has no entry in rooms and goes with an empty name, as on nodes 14 to 16. Indoor
// units name their gateway by id "1", which central_ac_gws maps to node 34.
const char kSyncInfo[] =
    R"j({"device_status":[{"nodeid":11,"arg":"ON"},{"nodeid":12,"arg":"OFF"},{"nodeid":13,"arg":"ON"},{"node)j"
    R"j(id":14,"arg":"ON"},{"nodeid":15,"arg":"OFF"},{"nodeid":16,"arg":"OFF"},{"nodeid":17,"arg":"OFF"},{"n)j"
    R"j(odeid":18,"arg":"OFF"},{"nodeid":19,"arg":"OPEN"},{"nodeid":20,"arg":"CLOSE"},{"nodeid":21,"arg":"ST)j"
    R"j(OP"},{"nodeid":22,"arg":"1"},{"nodeid":23,"arg":{"on":true,"bri":80,"softOnValue":20}},{"nodeid":24,)j"
    R"j("arg":{"status":"CLOSE","battery":"90"}},{"nodeid":25,"arg":{"alarm":{"normal":"0"},"battery":"85"}})j"
    R"j(,{"nodeid":26,"arg":{"alarm":"0","battery":"100","sound":"0","power":"1"}},{"nodeid":27,"arg":{"alar)j"
    R"j(m":"0","battery":"95"}},{"nodeid":28,"arg":{"alarm":{"normal":"0"},"battery":"70"}},{"nodeid":29,"ar)j"
    R"j(g":{"on":true,"fan_speed":"AUTO","room_temperature":25.5,"setting_temperature":26,"run_model":"COLD")j"
    R"j(,"timing_shutdown":{"time":"00:00","enable":false},"lock_status":{"model_lock":false}}},{"nodeid":30)j"
    R"j(,"arg":{"on":false,"fan_speed":"MID","room_temperature":27,"setting_temperature":24.5,"run_model":"H)j"
    R"j(OT","timing_shutdown":{"time":"01:30","enable":true},"lock_status":{"model_lock":true}}},{"nodeid":3)j"
    R"j(1,"arg":{"on":true,"speed":2,"runModel":"AUTO","cur_temperature":23.5,"time_off":"00:00","filterScre)j"
    R"j(enAlarmTime":4000,"filterScreenWorkTime":1200,"lock_status":{"switch_lock":false}}},{"nodeid":32,"ar)j"
    R"j(g":{"on":true,"run_model":"MANUAL","work_temperature":22,"current_real_temperature":20.5,"lock_statu)j"
    R"j(s":{"switch_lock":"false"}}},{"nodeid":33,"arg":{"on":false,"run_model":"AUTO","work_temperature":18)j"
    R"j(,"current_real_temperature":17,"lock_status":{"switch_lock":"true"}}},{"nodeid":34,"arg":"0"}],"devi)j"
    R"j(ces":[{"operate_type":"3","nodeid":"11","mac":"00:12:4B:00:1C:A1:B2:01","channel":"1","room_id":"1",)j"
    R"j("name":"客厅主灯"},{"operate_type":"3","nodeid":"12","mac":"00:12:4B:00:1C:A1:B2:02","channel":"1","room)j"
    R"j(_id":"1","name":"筒灯"},{"operate_type":"3","nodeid":"13","mac":"00:12:4B:00:1C:A1:B2:02","channel":"2)j"
    R"j(","room_id":"1","name":"灯带"},{"operate_type":"3","nodeid":"14","mac":"00:12:4B:00:1C:A1:B2:03","chan)j"
    R"j(nel":"1","room_id":"-1","name":""},{"operate_type":"3","nodeid":"15","mac":"00:12:4B:00:1C:A1:B2:03")j"
    R"j(,"channel":"2","room_id":"-1","name":""},{"operate_type":"3","nodeid":"16","mac":"00:12:4B:00:1C:A1:)j"
    R"j(B2:03","channel":"3","room_id":"-1","name":""},{"operate_type":"510","nodeid":"17","mac":"00:12:4B:0)j"
    R"j(0:1C:A1:B2:04","channel":"1","room_id":"1","name":"餐厅灯"},{"operate_type":"510","nodeid":"18","mac":")j"
    R"j(00:12:4B:00:1C:A1:B2:04","channel":"2","room_id":"1","name":"走廊灯"},{"operate_type":"1006","nodeid":")j"
    R"j(19","mac":"00:12:4B:00:1C:A1:B2:05","channel":"1","room_id":"1","name":"客厅窗帘"},{"operate_type":"1007)j"
    R"j(","nodeid":"20","mac":"00:12:4B:00:1C:A1:B2:06","channel":"1","room_id":"1","name":"纱帘"},{"operate_t)j"
    R"j(ype":"1007","nodeid":"21","mac":"00:12:4B:00:1C:A1:B2:06","channel":"2","room_id":"1","name":"布帘"},{)j"
    R"j("operate_type":"11503","nodeid":"22","mac":"00:12:4B:00:1C:A1:B2:07","channel":"1","room_id":"1","na)j"
    R"j(me":"情景面板"},{"operate_type":"507","nodeid":"23","mac":"00:12:4B:00:1C:A1:B2:08","channel":"1","room_)j"
    R"j(id":"1","name":"调光灯"},{"operate_type":"3497","nodeid":"24","mac":"00:12:4B:00:1C:A1:B2:09","channel")j"
    R"j(:"1","room_id":"1","name":"入户门磁"},{"operate_type":"3007","nodeid":"25","mac":"00:12:4B:00:1C:A1:B2:0)j"
    R"j(A","channel":"1","room_id":"-1","name":""},{"operate_type":"11002","nodeid":"26","mac":"00:12:4B:00:)j"
    R"j(1C:A1:B2:0B","channel":"1","room_id":"1","name":"声光报警器"},{"operate_type":"3504","nodeid":"27","mac":)j"
    R"j("00:12:4B:00:1C:A1:B2:0C","channel":"1","room_id":"1","name":"SOS按钮"},{"operate_type":"3004","nodeid)j"
    R"j(":"28","mac":"00:12:4B:00:1C:A1:B2:0D","channel":"1","room_id":"1","name":"厨房水浸"},{"operate_type":"1)j"
    R"j(5002","nodeid":"29","mac":"00:12:4B:00:1C:A1:B2:0E","channel":"1","room_id":"1","name":"风机盘管"},{"ope)j"
    R"j(rate_type":"15003","nodeid":"30","mac":"00:12:4B:00:1C:A1:B2:0F","channel":"1","room_id":"1","name":)j"
    R"j("空调线控器"},{"operate_type":"14002","nodeid":"31","mac":"00:12:4B:00:1C:A1:B2:10","channel":"1","room_i)j"
    R"j(d":"1","name":"新风"},{"operate_type":"12504","nodeid":"32","mac":"00:12:4B:00:1C:A1:B2:11","channel":)j"
    R"j("1","room_id":"1","name":"水地暖"},{"operate_type":"12503","nodeid":"33","mac":"00:12:4B:00:1C:A1:B2:12)j"
    R"j(","channel":"1","room_id":"1","name":"电地暖"},{"operate_type":"12001","nodeid":"34","mac":"00:12:4B:00)j"
    R"j(:1C:A1:B2:13","channel":"1","room_id":"1","name":"中央空调网关"}],"rooms":[{"id":"1","name":"客厅","room_ico)j"
    R"j(n":"a_1","floor_id":"1","room_pos":"1"}],"central_ac_gws":[{"id":"1","bind_central_ac_gw_node_id":"3)j"
    R"j(4","room_id":"1","dev_name":"中央空调网关"}],"central_ac_indoorunits":[{"id":"101","indooruint_addr":"1",")j"
    R"j(central_ac_gw_devid":"1","room_id":"1","indoorunit_state":{"online":true,"on":true,"roomTemperature")j"
    R"j(:26,"settingTemperature":24,"runModel":"COLD","fanSpeed":"LOW"},"indoorunit_name":"客厅内机"},{"id":"102)j"
    R"j(","indooruint_addr":"2","central_ac_gw_devid":"1","room_id":"1","indoorunit_state":{"online":true,"o)j"
    R"j(n":false,"roomTemperature":28,"settingTemperature":26,"runModel":"AUTO","fanSpeed":"MID"},"indooruni)j"
    R"j(t_name":"主卧内机"},{"id":"103","indooruint_addr":"12","central_ac_gw_devid":"1","room_id":"-1","indooru)j"
    R"j(nit_state":{"online":false,"on":false,"roomTemperature":30,"settingTemperature":25,"runModel":"DEHUM)j"
    R"j(IDIFICATION","fanSpeed":"HIGH"},"indoorunit_name":""}]})j";
// All values are strings here, including the node ids. Nodes 1 and 2 lie outside the ranges used
// by devices in kSyncInfo (11 to 34) and kJoins (81 to 87), so a gateway's node id can't be
// mistaken for a device's.
const char kCcuInfo[] =
    R"j({"gw_list":[{"gw_type":"6","gw_link":"1","gw_nodeid":"1"},{"gw_type":"2","gw_link":"1","gw_nodeid":")j"
    R"j(2"}]})j";
// Order matters: each device takes three consecutive entries, the join notice with its mac and
// productId, the NEW_DEVICES message with its nodes, then an empty NEW_DEVICES_NOTIFY. Device n,
// counted from 0, starts at index 3n, so the gateway with mac ending in 84 starts at 9. One mac
// can bring several nodes, as 82 brings nodes 82 to 84. Unlike kSyncInfo, new devices have no name
// or room_id, and their state sits under status. For the joined indoor units,
// bind_central_ac_gw_node_id holds the gateway's id "2", while in the gateway's own record the
// same key holds node "86". Product 4001 does not occur in kHwInfo.
const OpArg kJoins[] = {
    {"ZIGBEE_DEV_JOIN_NOTIFY",
     R"j({"mac":"00:12:4B:00:1C:A1:B2:81","productId":3022})j"},
    {"NEW_DEVICES",
     R"j({"new_devices":[{"operate_type":"3","nodeid":"81","mac":"00:12:4B:00:1C:A1:B2:81","channel":"1","sta)j"
     R"j(tus":{"arg":"OFF"}}],"new_central_ac_gws":[],"new_central_ac_indoorunits":[]})j"},
    {"NEW_DEVICES_NOTIFY",
     R"j({})j"},
    {"ZIGBEE_DEV_JOIN_NOTIFY",
     R"j({"mac":"00:12:4B:00:1C:A1:B2:82","productId":3024})j"},
    {"NEW_DEVICES",
     R"j({"new_devices":[{"operate_type":"3","nodeid":"82","mac":"00:12:4B:00:1C:A1:B2:82","channel":"1","sta)j"
     R"j(tus":{"arg":"OFF"}},{"operate_type":"3","nodeid":"83","mac":"00:12:4B:00:1C:A1:B2:82","channel":"2",)j"
     R"j("status":{"arg":"OFF"}},{"operate_type":"3","nodeid":"84","mac":"00:12:4B:00:1C:A1:B2:82","channel":)j"
     R"j("3","status":{"arg":"OFF"}}],"new_central_ac_gws":[],"new_central_ac_indoorunits":[]})j"},
    {"NEW_DEVICES_NOTIFY",
     R"j({})j"},
    {"ZIGBEE_DEV_JOIN_NOTIFY",
     R"j({"mac":"00:12:4B:00:1C:A1:B2:83","productId":3051})j"},
    {"NEW_DEVICES",
     R"j({"new_devices":[{"operate_type":"3497","nodeid":"85","mac":"00:12:4B:00:1C:A1:B2:83","channel":"1",")j"
     R"j(status":{"arg":{"status":"OPEN","battery":"100"}}}],"new_central_ac_gws":[],"new_central_ac_indoorun)j"
     R"j(its":[]})j"},
    {"NEW_DEVICES_NOTIFY",
     R"j({})j"},
    {"ZIGBEE_DEV_JOIN_NOTIFY",
     R"j({"mac":"00:12:4B:00:1C:A1:B2:84","productId":3062})j"},
    {"NEW_DEVICES",
     R"j({"new_devices":[{"operate_type":"12001","nodeid":"86","mac":"00:12:4B:00:1C:A1:B2:84","channel":"1",)j"
     R"j("status":{"arg":"0"}}],"new_central_ac_gws":[{"id":"2","bind_central_ac_gw_node_id":"86"}],"new_cent)j"
     R"j(ral_ac_indoorunits":[{"id":"201","indooruint_addr":"3","bind_central_ac_gw_node_id":"2","status":{"o)j"
     R"j(nline":true,"on":true,"roomTemperature":25,"settingTemperature":23,"runModel":"COLD","fanSpeed":"MID)j"
     R"j("}},{"id":"202","indooruint_addr":"10","bind_central_ac_gw_node_id":"2","status":{"online":true,"on")j"
     R"j(:false,"roomTemperature":27,"settingTemperature":26,"runModel":"HOT","fanSpeed":"LOW"}}]})j"},
    {"NEW_DEVICES_NOTIFY",
     R"j({})j"},
    {"ZIGBEE_DEV_JOIN_NOTIFY",
     R"j({"mac":"00:12:4B:00:1C:A1:B2:8F","productId":4001})j"},
    {"NEW_DEVICES",
     R"j({"new_devices":[{"operate_type":"3","nodeid":"87","mac":"00:12:4B:00:1C:A1:B2:8F","channel":"1","sta)j"
     R"j(tus":{"arg":"OFF"}}],"new_central_ac_gws":[],"new_central_ac_indoorunits":[]})j"},
    {"NEW_DEVICES_NOTIFY",
     R"j({})j"},
};

// The mac of the central air-conditioning gateways by node id (the hub
// database's answer).
const char kAcGwNode[] = "34";
// Must equal the mac of node 34 in kSyncInfo, which is also the last entry of kHwInfo; otherwise
// the gateway found by node id would not match its hardware record.
const char kAcGwMac[] = "00:12:4B:00:1C:A1:B2:13";
// Same node id as the device and the gateway binding in the fourth join of kJoins. It is text,
// like the nodeid values in that message, so it compares with them without conversion.
const char kJoinedAcGwNode[] = "86";
// Repeats the mac from the fourth join notice. Its ending, 84, is not the node id: node 84 is the
// third channel of the device whose mac ends in 82, while this mac belongs to node 86.
const char kJoinedAcGwMac[] = "00:12:4B:00:1C:A1:B2:84";
}

#endif
