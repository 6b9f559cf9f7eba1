// A process-wide placeholder component of the library; it has no effect.
#ifndef EH_SERVERSDK_H
#define EH_SERVERSDK_H

class EH_ServerSdk
{
public:
    static EH_ServerSdk *GetInstance();

    // Does nothing; 0.
    int Open();

    bool start = false;

private:
    EH_ServerSdk() {}
    EH_ServerSdk(const EH_ServerSdk &) = delete;
    EH_ServerSdk &operator=(const EH_ServerSdk &) = delete;
};

#endif
