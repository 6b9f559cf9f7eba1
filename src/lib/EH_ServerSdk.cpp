/*
 * Provides one shared instance whose Open does nothing but return 0.
 */
#include "EH_ServerSdk.h"

EH_ServerSdk *EH_ServerSdk::GetInstance()
{
    static EH_ServerSdk instance;
    return &instance;
}

int EH_ServerSdk::Open()
{
    return 0;
}
