// SorelMarlo: the main edition.
#include "MQ_CCU_Adapter.h"
#include "MQ_CCU_Debug.h"
#include "SR_CcuConfig.h"
#include "MQ_CCU_Startup.h"
#include "MQ_CCU_Status.h"
#include "SorelVersion.h"

#include <ace/OS_main.h>

int ACE_TMAIN(int argc, ACE_TCHAR *argv[])
{
    MQ_CCU_Edition edition;
    edition.program = "SorelMarlo";
    edition.version = SOREL_MARLO_VERSION;
    edition.bannerName = "Sorel  Marlo";
    // The hub database is opened at start-up, but an outage is not fatal:
    // the questions open it again on first use.
    edition.afterConfig = [] { SR_CcuConfig::GetInstance()->Open(); };
    edition.openAdapter = [] { return MQ_CCU_Adapter::GetInstance()->open(); };
    edition.openDebug = [] { oepnDebug(); };
    edition.editionLabel = "main";
    edition.modelSize = [](uint64_t &devices, uint64_t &channels) {
        MQ_CCU_Adapter *a = MQ_CCU_Adapter::GetInstance();
        return MQ_CCU_CountModel(a->getModelLock(), a->devices(), devices, channels);
    };
    return MQ_CCU_Run(edition, argc, argv);
}
