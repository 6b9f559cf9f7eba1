// The log queues of the process, which the fork handlers hold still across
// a fork (each queue's lock) and restart in the child.
#ifndef LSC_FORKREGISTRY_H
#define LSC_FORKREGISTRY_H

class LSC_LogQueue;

class LSC_ForkRegistry
{
public:
    // The first call installs the fork handlers.
    static void add(LSC_LogQueue *queue);
    static void remove(LSC_LogQueue *queue);
};

#endif
