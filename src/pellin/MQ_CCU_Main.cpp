// SorelPellin: the alternate edition.
#include "pellin/MQ_CCU_Adapter.h"
#include "MQ_CCU_Debug.h"
#include "MQ_CCU_Startup.h"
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
    return MQ_CCU_Run(edition, argc, argv);
}
