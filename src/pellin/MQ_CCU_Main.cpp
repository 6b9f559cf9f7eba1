// SorelPellin: the alternate edition.
#include "pellin/MQ_CCU_Adapter.h"
#include "MQ_CCU_Debug.h"
#include "MQ_CCU_Startup.h"
#include "MQ_CCU_Status.h"
#include "pellin/SR_CcuConfig.h"
#include "SorelVersion.h"
#include "LSC_Logger.h"

#include <ace/OS_main.h>

int ACE_TMAIN(int argc, ACE_TCHAR *argv[])
{
    MQ_CCU_Edition edition;
    edition.program = "SorelPellin";
    edition.version = SOREL_PELLIN_VERSION;
    edition.bannerName = "Sorel Pellin";
    // This edition reads much of its device knowledge from the hub's
    // database and cannot start without it.
    edition.beforeConfig = [] {
        if (SR_CcuConfig::GetInstance()->Open() != 0) {
            LOGE("Ccu Config failed.\n");
            return -1;
        }
        return 0;
    };
    edition.openAdapter = [] { return MQ_CCU_Adapter::GetInstance()->open(); };
    edition.openDebug = [] { oepnDebug(); };
    edition.editionLabel = "alternate";
    edition.hasBinding = true;
    edition.modelSize = [](uint64_t &devices, uint64_t &channels) {
        MQ_CCU_Adapter *a = MQ_CCU_Adapter::GetInstance();
        return MQ_CCU_CountModel(a->getModelLock(), a->devices(), devices, channels);
    };
    return MQ_CCU_Run(edition, argc, argv);
}
