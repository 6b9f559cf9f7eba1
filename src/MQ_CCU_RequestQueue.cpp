#include "MQ_CCU_RequestQueue.h"

#include "EH_Json.h"
#include "EH_ToolKit.h"
#include "LSC_Logger.h"

#include <ace/OS_NS_unistd.h>
#include <ace/Thread_Manager.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
// The terminating NUL is copied too, so the block's length is the text size plus one.
ACE_Message_Block *makeBlock(const std::string &text)
{
    ACE_Message_Block *mb = new ACE_Message_Block(text.size() + 1);
    std::memcpy(mb->wr_ptr(), text.c_str(), text.size() + 1);
    mb->wr_ptr(text.size() + 1);
    return mb;
}
}

MQ_CCU_RequestQueue::MQ_CCU_RequestQueue(const Options &options_)
    : ACE_Task<ACE_MT_SYNCH>(ACE_Thread_Manager::instance()), lastCcuReqTime(0), options(options_)
{
    msg_queue()->high_water_mark(ADAPTER_QUEUE_WATER_MARK);
    msg_queue()->low_water_mark(ADAPTER_QUEUE_WATER_MARK);
}

MQ_CCU_RequestQueue::~MQ_CCU_RequestQueue()
{
}

int MQ_CCU_RequestQueue::startWorker()
{
    // Joinable, so that a start-up that fails later can stop it again before
    // the process exits (ACE's exit-time clean-up must not run under it).
    return activate(THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, 1);
}

void MQ_CCU_RequestQueue::stopWorker()
{
    // Deactivating makes the worker's getq return -1, which ends svc; without it wait() would
    // block forever. Blocks still queued are not sent, so call waitDrained first if they matter.
    msg_queue()->deactivate();
    wait();
}

int MQ_CCU_RequestQueue::hubRequest(const std::string &nodeid, const std::string &opcode, const std::string &arg,
                                    const std::string &requester)
{
    if (hubSender)
        return hubSender(nodeid, opcode, arg, requester);
    return sendToHub(nodeid, opcode, arg, requester);
}

int MQ_CCU_RequestQueue::Put(ACE_Message_Block *mblk, ACE_Time_Value *relativeTimeout)
{
    // Counted before it is queued: the worker may take it and finish before
    // putq returns.
    {
        std::lock_guard<std::mutex> lock(m_busyMutex);
        ++m_busy;
    }
    int rc;
    if (relativeTimeout) {
        // putq expects an absolute time, so the relative time-out is added to the current time.
        ACE_Time_Value deadline = ACE_OS::gettimeofday() + *relativeTimeout;
        rc = putq(mblk, &deadline);
    } else {
        rc = putq(mblk);
    }
    // A block that was not queued never reaches the worker, so its count is taken back here. It
    // still belongs to the caller, who must release it.
    if (rc < 1)
        finishedBlock();
    return rc;
}

void MQ_CCU_RequestQueue::finishedBlock()
{
    std::lock_guard<std::mutex> lock(m_busyMutex);
    --m_busy;
    m_idle.notify_all();
}

void MQ_CCU_RequestQueue::sendReqToCcu(std::string opcode, std::string nodeid, std::string arg, std::string requester)
{
    LOGD("%sopcode:%s,nodeid:%s,arg:%s,requester:%s.\n", options.requestLineLead.c_str(), opcode.c_str(),
         nodeid.c_str(), arg.c_str(), requester.c_str());
    Json::Value req(Json::objectValue);
    req["opcode"] = opcode;
    req["nodeid"] = nodeid;
    req["arg"] = arg;
    req["requester"] = requester;
    std::string text = EH::toStyled(req);
    ACE_Message_Block *mb = makeBlock(text);
    ACE_Time_Value timeout(0, 300000);
    if (Put(mb, &timeout) < 1) {
        std::printf("Send msg to IotHandler failed.msg is %s\n", text.c_str());
        std::fflush(stdout);
        mb->release();
    }
}

// The text must be a JSON object with the fields handleBlock reads, or the worker drops it. A
// return of 0 means queued, not sent.
int MQ_CCU_RequestQueue::send_Control_Info(std::string wholeMsg)
{
    ACE_Message_Block *mb = makeBlock(wholeMsg);
    ACE_Time_Value timeout(0, 300000);
    if (Put(mb, &timeout) < 1) {
        LOGW("Send msg to IotHandler failed.msg is %s\n", wholeMsg.c_str());
        mb->release();
        return -1;
    }
    return 0;
}

void MQ_CCU_RequestQueue::handleBlock(ACE_Message_Block *mb)
{
    LOGI("SR_IotHandler rec a msg.\n");
    // Bounded by the block's length, so a block without a terminating NUL is not read past its
    // end.
    std::string text(mb->rd_ptr(), strnlen(mb->rd_ptr(), mb->length()));
    Json::Value req;
    std::string opcode, nodeid, arg, requester;
    bool ok = EH::parseJson(text, req) && req.isObject();
    // A member that is not text cannot be a request field: such a block is
    // dropped like one that does not parse (the worker must not end on it).
    if (ok) {
        try {
            opcode = EH::textOf(req["opcode"]);
            nodeid = EH::textOf(req["nodeid"]);
            arg = EH::textOf(req["arg"]);
            requester = EH::textOf(req["requester"]);
        } catch (const std::exception &) {
            ok = false;
        }
    }
    if (!ok) {
        LOGW("Parse json error. json is:%s\n", text.c_str());
        return;
    }
    uint64_t now = clock->nowMs();
    // Unsigned arithmetic: a clock that stepped backwards gives a huge
    // difference, so the request goes out at once.
    if (now - lastCcuReqTime <= 100) {
        LOGW("send req to ccu too fast,wait 100ms.\n");
        clock->sleepMs(200);
        hubRequest(nodeid, opcode, arg, requester);
        lastCcuReqTime = clock->nowMs();
    } else {
        hubRequest(nodeid, opcode, arg, requester);
        lastCcuReqTime = now;
    }
}

bool MQ_CCU_RequestQueue::waitDrained(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_busyMutex);
    for (;;) {
        // The count includes the block being handled, so an empty queue alone is not enough.
        // Requests added during the wait prolong it.
        if (m_busy == 0)
            return true;
        // The last block may finish just as the time runs out, so the count decides the result,
        // not the time-out.
        if (m_idle.wait_until(lock, deadline) == std::cv_status::timeout)
            return m_busy == 0;
    }
}

int MQ_CCU_RequestQueue::svc()
{
    EH_SetThreadName("sorel-worker");
    ACE_Message_Block *mb = nullptr;
    while (getq(mb) != -1) {
        // One request that fails (a sender that throws, no memory for a
        // copy) costs that request only: the worker is the only writer of
        // paced requests, and without it every later one would wait in the
        // queue for ever.
        try {
            handleBlock(mb);
        } catch (const std::exception &e) {
            LOGW("%s.\n", e.what());
        }
        mb->release();
        finishedBlock();
    }
    return 0;
}
