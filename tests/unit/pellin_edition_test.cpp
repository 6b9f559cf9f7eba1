// This program's options, given to the parts both programs share, make them
// write this program's lines.
#include "edition_checks.h"

#include "pellin/MQ_CCU_Adapter.h"
#include "SorelVersion.h"

#include <gtest/gtest.h>

namespace {

using pellin::MQ_CCU_Adapter;

TEST(EditionOptions, TheCloudClientSubscribesTwoTopicsAndLogsAtItsLevels)
{
    edition_checks::checkCloudClient(MQ_CCU_Adapter::cloudClientOptions(),
                                     {{"/publishstate", "/commands"},
                                      "ERROR   MQTT 初始化.\n",
                                      "INFO    ",
                                      {"INFO    客户机当前连接服务器状态 :1.\n", "INFO    mqtt send payload len:7, QOS:0.\n"}});
}

TEST(EditionOptions, TheRequestLine)
{
    edition_checks::checkRequestLine(
        MQ_CCU_Adapter::requestQueueOptions(),
        "DEBUG   sendReqToCcu :  opcode:DEL_DEVICE,nodeid:*,arg:{\"mac\":\"00:11\"},requester:NV_Server.\n");
}

TEST(EditionOptions, TheAnnouncement)
{
    edition_checks::checkAnnouncement(MQ_CCU_Adapter::bindListenerOptions(),
                                      {SOREL_PELLIN_VERSION, true, "INFO    ", "WARNING ", "INFO    ", false});
}

} // namespace
