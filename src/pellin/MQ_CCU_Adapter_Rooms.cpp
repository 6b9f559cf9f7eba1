// The alternate edition's fixed room request.
#include "pellin/MQ_CCU_Adapter.h"

namespace pellin {

void MQ_CCU_Adapter::roomRequested(int rc)
{
    // Asked for before the hub link is up (start-up), the request would be
    // lost: it is sent again at the login.
    roomRequestPending = rc != 0;
}

} // namespace pellin
