// This program's options, given to the parts both programs share, make them
// write this program's lines.
#include "edition_checks.h"

#include "MQ_CCU_Adapter.h"
#include "SorelVersion.h"

#include <gtest/gtest.h>

namespace {

// Each test passes one options object of MQ_CCU_Adapter to a checker in edition_checks, together
// with the exact text expected for it. The tests share no state and can run in any order.
TEST(EditionOptions, TheCloudClientSubscribesDownwardAndLogsAtDebug)
{
    edition_checks::checkCloudClient(
        MQ_CCU_Adapter::cloudClientOptions(),
        {{"/downward"},
         "DEBUG   MQTT 初始化.\n",
         "DEBUG   ",
         {"DEBUG   客户机当前连接服务器状态 :1  mqtt send payload len:7, QOS:0.\n"}});
}

TEST(EditionOptions, TheRequestLine)
{
    edition_checks::checkRequestLine(
        MQ_CCU_Adapter::requestQueueOptions(),
        "DEBUG   sendReqToCcu opcode:DEL_DEVICE,nodeid:*,arg:{\"mac\":\"00:11\"},requester:NV_Server.\n");
}

TEST(EditionOptions, TheCarriedAnnouncement)
{
    // The expected values are matched by position, so the three equal prefixes and the two flags
    // must keep their places.
    edition_checks::checkAnnouncement(MQ_CCU_Adapter::bindListenerOptions(),
                                      {SOREL_MARLO_VERSION, false, "DEBUG   ", "DEBUG   ", "DEBUG   ", true});
}

} // namespace
