// An adapter whose model is open to the test that drives it. The model is
// the adapter's own (guarded by its lock) everywhere else; a test reads and
// sets it directly to build the situation it checks.
#ifndef SOREL_TEST_MODEL_ACCESS_H
#define SOREL_TEST_MODEL_ACCESS_H

#include "MQ_CCU_AdapterCore.h"

template <class Adapter>
class ModelAccess : public Adapter
{
public:
    using Adapter::client;
    using Adapter::mqttSdk;
    using Adapter::mtx;
    using Adapter::ccuDeleteMacs;
    using Adapter::nodeId2channelMap;
    using Adapter::hwSubDevs;
    using Adapter::hwBindDevMap;
    using Adapter::onlyroomid;
    using Adapter::ccuId;
    using Adapter::gw_id;
    using Adapter::clientId;
    using Adapter::username;
    using Adapter::pushTopic;
    using Adapter::subTopic;
    using Adapter::willTopic;
    using Adapter::SRdiscover;
    using Adapter::ccuSyncOK;
    using Adapter::handleNewDevices;
    using Adapter::newDevices;
    using Adapter::newCentralAcDevices;
    using Adapter::newCentralAcGwsDevices;
    using Adapter::ccuStatus;
    using Adapter::Deletesn;
    using Adapter::mqttOnline;
    using Adapter::SaveRoomEnable;
    using Adapter::discoveryEnable;
};

#endif
