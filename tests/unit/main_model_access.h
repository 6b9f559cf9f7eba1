// The main edition's adapter with its model open to the test that drives it
// (see model_access.h).
#ifndef SOREL_TEST_MAIN_MODEL_ACCESS_H
#define SOREL_TEST_MAIN_MODEL_ACCESS_H

#include "MQ_CCU_Adapter.h"
#include "model_access.h"

// The main edition's adapter with its model open to the test.
class TestAdapter : public ModelAccess<MQ_CCU_Adapter>
{
public:
    using MQ_CCU_Adapter::gwId2NodeId;
    using MQ_CCU_Adapter::NodeId2gwId;
    using MQ_CCU_Adapter::operate2NodeId;
    using MQ_CCU_Adapter::controllerModel;
    using MQ_CCU_Adapter::indoorunitsId2AddrMap;
    using MQ_CCU_Adapter::Join_productid_Map;
    using MQ_CCU_Adapter::roomidok;
    using MQ_CCU_Adapter::gw_NodeId;
};

#endif
