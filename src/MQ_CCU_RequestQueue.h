// The paced hub request queue and its worker, shared by both editions'
// adapters: requests are written to the hub in order, never closer than the
// pacing rule allows.
#ifndef MQ_CCU_REQUESTQUEUE_H
#define MQ_CCU_REQUESTQUEUE_H

#include "EH_Clock.h"

#include <ace/Message_Block.h>
#include <ace/Task.h>
#include <ace/Time_Value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#define ADAPTER_QUEUE_WATER_MARK 614400

class MQ_CCU_RequestQueue : public ACE_Task<ACE_MT_SYNCH>
{
public:
    // How a hub request leaves the adapter (the hub client by default).
    typedef std::function<int(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                              const std::string &requester)>
        HubSender;

    // What the owning adapter decides about the queue's log.
    struct Options {
        // The words before "opcode:" in the DEBUG line of each request.
        std::string requestLineLead;
        Options() : requestLineLead("sendReqToCcu ") {}
    };

    explicit MQ_CCU_RequestQueue(const Options &options = Options());
    virtual ~MQ_CCU_RequestQueue();

    virtual int svc() override;
    void sendReqToCcu(std::string opcode, std::string nodeid, std::string arg, std::string requester);
    int send_Control_Info(std::string wholeMsg);
    int Put(ACE_Message_Block *mblk, ACE_Time_Value *relativeTimeout);

    // Starts the worker (one thread); -1 when it cannot start.
    int startWorker();
    // Closes the queue and waits for the worker to end.
    void stopWorker();
    void setHubSender(HubSender sender) { hubSender = sender; }
    // Waits until every request queued so far has been written (or dropped)
    // by the worker, at most timeoutMs; true when the queue ran dry in time.
    bool waitDrained(int timeoutMs);
    // The clock the pacing rule reads and waits on (the real one by default);
    // set before the worker starts.
    void setClock(EH_Clock *c) { clock = c; }

protected:
    // Direct (unpaced) hub request through the seam or the hub client.
    virtual int sendToHub(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                          const std::string &requester) = 0;
    int hubRequest(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                   const std::string &requester);

    uint64_t lastCcuReqTime;

private:
    void handleBlock(ACE_Message_Block *mb);
    const Options options;
    HubSender hubSender;
    EH_Clock *clock = &EH_Clock::real();
    void finishedBlock();
    // Blocks queued and not yet finished with by the worker.
    std::mutex m_busyMutex;
    std::condition_variable m_idle;
    int m_busy = 0;
};

#endif
