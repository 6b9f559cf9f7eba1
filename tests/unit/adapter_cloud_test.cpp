// Cloud command dispatch: gateway commands, device commands, malformed
// commands, and how the Zigbee gateway's node is learnt from the hub.
#include "adapter_fixture.h"

#include <cstring>

using namespace adaptertest;

namespace {

// Adds nothing to the base fixture; the alias gives these tests a suite name of their own. Each
// test feeds a payload through cloudCmd or hubMsg and then checks three outputs: requests to the
// hub, messages to the cloud, and log lines.
typedef AdapterTest CloudCommands;

// Counts lines that start with the level. The level column is eight characters wide, as in "INFO
// ", so a payload that has the word WARNING further along the line is not counted.
int warnings(const LogCapture &log)
{
    int n = 0;
    for (const std::string &l : log.lines())
        if (l.compare(0, 8, "WARNING ") == 0)
            ++n;
    return n;
}

// ---- Gateway commands --------------------------------------------------------

TEST_F(CloudCommands, SetZigbeeNetOpensAsksTheHubClosesOrDoesNothing)
{
    struct Case {
        const char *val;
        bool discoveryBefore;
        bool discoveryAfter;
        std::vector<HubReq> sent;
    };
    // "1" sets the flag and asks the hub for its gateways; the network is opened later, when the
    // reply arrives. "0" sends the close request even if the flag was already off. Values are
    // compared as whole strings, so "01" and "1 " do nothing and leave the flag as it was.
    const Case cases[] = {
        {"1", false, true, {{"*", "GET_CCU_INFO", "*", "NV_Server"}}},
        {"0", true, false, {{"4", "CLOSE_NET_CHANNEL", "*", "NV_Server"}}},
        {"0", false, false, {{"4", "CLOSE_NET_CHANNEL", "*", "NV_Server"}}},
        {"2", true, true, {}},
        {"", false, false, {}},
        {"01", false, false, {}},
        {"1 ", false, false, {}},
        {"true", false, false, {}},
    };
    // The close request needs a node to go to; the expected "4" in the table is this value.
    a->gw_NodeId = "4";
    for (const Case &c : cases) {
        // All rows share one adapter, so traffic and flag are reset for each of them.
        clearSent();
        a->discoveryEnable = c.discoveryBefore;
        LogCapture log;
        cloudCmd(gatewayCmd("Set_Zigbee_Net", c.val));
        EXPECT_EQ(c.discoveryAfter, a->discoveryEnable.load()) << "val '" << c.val << "'";
        EXPECT_EQ(c.sent, hubSent()) << "val '" << c.val << "'";
        // A value that is not understood is passed over silently, unlike a malformed command.
        EXPECT_EQ(0, warnings(log)) << log.dump();
        EXPECT_TRUE(published().empty());
    }
}

TEST_F(CloudCommands, UnknownGatewayCommandIsIgnoredWithoutALogLine)
{
    LogCapture log;
    cloudCmd(gatewayCmd("Reboot_Gateway", "1"));
    // Differs from the real command only in case, which shows that keys are matched
    // case-sensitively.
    cloudCmd(gatewayCmd("set_zigbee_net", "1"));
    EXPECT_TRUE(hubSent().empty());
    EXPECT_FALSE(a->discoveryEnable);
    // Two commands give two lines, so the receive line is the only trace an unknown command
    // leaves.
    ASSERT_EQ(2u, log.lines().size()) << log.dump();
    EXPECT_EQ("INFO    onCloudMsgRecv is: " + gatewayCmd("Reboot_Gateway", "1") + "  topicName: " + T("/downward") +
                  "\n",
              log.lines()[0]);
}

TEST_F(CloudCommands, CloseWithoutZigbeeGatewayOnlyWarns)
{
    // "-1" is the hub's way of saying that it has no Zigbee gateway, so there is no node to send
    // the close request to.
    a->gw_NodeId = "-1";
    LogCapture log;
    cloudCmd(gatewayCmd("Set_Zigbee_Net", "0"));
    EXPECT_TRUE(hubSent().empty());
    EXPECT_EQ(1, log.count("WARNING 未有Z3网关，主机不支持使用.\n")) << log.dump();
    EXPECT_EQ(1, log.count("DEBUG   onDeviceRequestJoin enableJoinSubdev:false\n")) << log.dump();
}

// ---- Device commands -----------------------------------------------------------

TEST_F(CloudCommands, DeviceCommandsAreAcceptedAndChangeNothing)
{
    // The last row has a service without "sid" and is accepted. A "sid" of the wrong type is
    // refused, as the table of malformed commands shows with {"sid":3}.
    const char *cases[] = {
        "{\"data\":{\"devID\":\"00158D0001020304\",\"svcs\":[{\"sid\":\"switch\",\"attrs\":{\"on\":1}}]}}",
        // No "devID" at all is a device command with an empty id, not a
        // gateway command.
        "{\"data\":{\"svcs\":[{\"sid\":\"x\",\"cmds\":[{\"key\":\"Set_Zigbee_Net\",\"val\":\"1\"}]}]}}",
        "{\"data\":{\"devID\":\"AB\",\"svcs\":[{}]}}",
    };
    for (const char *c : cases) {
        LogCapture log;
        cloudCmd(c);
        EXPECT_EQ(0, warnings(log)) << c << "\n" << log.dump();
        EXPECT_TRUE(hubSent().empty()) << c;
        EXPECT_TRUE(published().empty()) << c;
        EXPECT_FALSE(a->discoveryEnable) << c;
    }
}

// ---- Malformed commands ----------------------------------------------------------

TEST_F(CloudCommands, MalformedCommandsAreDroppedWithOneLine)
{
    // A hundred thousand unclosed brackets: a parser that recurses for each level without a limit
    // could run out of stack. The payload must end up as an ordinary format error.
    const std::string deep(100000, '[');
    struct Case {
        std::string payload;
        const char *line;   // the expected warning's start
    };
    // Two kinds of failure. The first five rows are not a JSON object, whether unparsable or
    // merely an array or a string, and give the format warning. The others are objects whose
    // members are missing, empty or of the wrong type, and give "Command is not match".
    const Case cases[] = {
        {"not json", "WARNING Message format is wrong.primary msg is: not json"},
        {"", "WARNING Message format is wrong.primary msg is: "},
        {"[1,2]", "WARNING Message format is wrong.primary msg is: [1,2]"},
        {"\"text\"", "WARNING Message format is wrong.primary msg is: \"text\""},
        {deep, "WARNING Message format is wrong.primary msg is: [[["},
        {"{\"data\":\"Set_Zigbee_Net\"}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":{\"cmds\":[]}}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[]}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[5]}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[]}]}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":{\"key\":\"Set_Zigbee_Net\"}}]}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"Set_Zigbee_Net\",\"val\":1}]}]}}",
         "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":[\"_RemoveChild\"],\"val\":\"AB\"}]}]}}",
         "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"\",\"svcs\":[{\"cmds\":[{\"key\":\"_RemoveChild\",\"val\":{\"sn\":\"AB\"}}]}]}}",
         "WARNING Command is not match"},
        {"{\"data\":{\"devID\":7,\"svcs\":[{\"sid\":\"x\"}]}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"AB\",\"svcs\":[{\"sid\":3}]}}", "WARNING Command is not match"},
        {"{\"data\":{\"devID\":\"AB\",\"svcs\":[]}}", "WARNING Command is not match"},
        {"{\"svcs\":[]}", "WARNING Command is not match"},
    };
    // With a usable node set, a malformed command that was carried out after all would show up in
    // hubSent().
    a->gw_NodeId = "4";
    for (const Case &c : cases) {
        LogCapture log;
        cloudCmd(c.payload);
        // Keeps the failure text short, since one payload is 100000 characters long.
        const std::string what = c.payload.substr(0, 80);
        EXPECT_EQ(1, warnings(log)) << what << "\n" << log.dump().substr(0, 2000);
        bool found = false;
        // Only the start of a line is compared, because the format warning goes on with the
        // payload.
        for (const std::string &l : log.lines())
            found = found || l.compare(0, strlen(c.line), c.line) == 0;
        EXPECT_TRUE(found) << what << "\n" << log.dump().substr(0, 2000);
        EXPECT_TRUE(hubSent().empty()) << what;
        EXPECT_TRUE(published().empty()) << what;
        EXPECT_FALSE(a->discoveryEnable) << what;
        // The _RemoveChild rows have a key or value of the wrong type, so nothing may be noted for
        // deletion.
        EXPECT_TRUE(a->Deletesn.empty()) << what;
    }
}

// ---- The Zigbee gateway's node --------------------------------------------------

TEST_F(CloudCommands, GatewayListSetsTheZigbeeNode)
{
    struct Case {
        const char *arg;
        const char *expected;
    };
    // A gateway matches when gw_type is "6" and gw_link is "1", both as strings. In the second row
    // the node becomes 3, the entry of type "2" is skipped, and the last entry makes it 9.
    const Case cases[] = {
        {"{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"3\"}]}", "3"},
        // A later match overrides an earlier one.
        {"{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"3\"},"
         "{\"gw_type\":\"2\",\"gw_link\":\"1\",\"gw_nodeid\":\"5\"},"
         "{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"9\"}]}",
         "9"},
        // No match keeps the value.
        {"{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"0\",\"gw_nodeid\":\"3\"},"
         "{\"gw_type\":\"5\",\"gw_link\":\"1\",\"gw_nodeid\":\"4\"}]}",
         "old"},
        {"{\"gw_list\":[]}", "old"},
        {"{}", "old"},
        // Numbers are not the strings "6" and "1".
        {"{\"gw_list\":[{\"gw_type\":6,\"gw_link\":1,\"gw_nodeid\":\"3\"}]}", "old"},
        {"{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":1,\"gw_nodeid\":\"3\"}]}", "old"},
        // Elements that are no gateway are passed over.
        {"{\"gw_list\":[5,\"x\",{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"-1\"}]}", "-1"},
    };
    for (const Case &c : cases) {
        // A marker that no reply contains, so a row that expects "old" proves that the node was
        // not written.
        a->gw_NodeId = "old";
        a->discoveryEnable = false;
        LogCapture log;
        hubMsg("*", "GET_CCU_INFO", c.arg, "success");
        EXPECT_EQ(c.expected, a->gw_NodeId) << c.arg;
        // Without a pending permit-join the reply sends nothing.
        EXPECT_TRUE(hubSent().empty()) << c.arg;
        EXPECT_EQ(0, warnings(log)) << c.arg << "\n" << log.dump();
    }
}

TEST_F(CloudCommands, GatewayListOpensTheNetworkWhenJoiningWasAskedFor)
{
    // Starts without a node, so the "3" in the open request can only come from the reply.
    a->gw_NodeId = "";
    cloudCmd(gatewayCmd("Set_Zigbee_Net", "1"));
    // Removes the GET_CCU_INFO request that the command has just sent.
    clearSent();
    hubMsg("*", "GET_CCU_INFO", "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"3\"}]}", "success");
    EXPECT_EQ(std::vector<HubReq>({{"3", "OPEN_NET_CHANNEL", "*", "NV_Server"}}), hubSent());

    // No matching gateway: the previous node gets the request.
    clearSent();
    // The joining flag is still set after the first open request, so each further reply sends
    // another one. The empty list leaves node 3 in place.
    hubMsg("*", "GET_CCU_INFO", "{\"gw_list\":[]}", "success");
    EXPECT_EQ(std::vector<HubReq>({{"3", "OPEN_NET_CHANNEL", "*", "NV_Server"}}), hubSent());

    // The hub has no Zigbee gateway.
    clearSent();
    LogCapture log;
    // Here "-1" is a matching entry: it replaces node 3, and the request is then held back because
    // there is no gateway.
    hubMsg("*", "GET_CCU_INFO", "{\"gw_list\":[{\"gw_type\":\"6\",\"gw_link\":\"1\",\"gw_nodeid\":\"-1\"}]}",
           "success");
    EXPECT_TRUE(hubSent().empty());
    EXPECT_EQ(1, log.count("WARNING 未有Z3网关，主机不支持使用.\n")) << log.dump();
    // The line reports true because this is the opening path; the test that closes without a
    // gateway expects false.
    EXPECT_EQ(1, log.count("DEBUG   onDeviceRequestJoin enableJoinSubdev:true\n")) << log.dump();
}

}
