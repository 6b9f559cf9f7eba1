// The log sink's writer thread: takes the queue's records in batches and
// writes them to the outputs, without ACE's log lock.
#ifndef LSC_LOGWRITER_H
#define LSC_LOGWRITER_H

#include "LSC_LogQueue.h"
#include "LSC_Logger.h"
#include "LSC_SinkOutputs.h"

class LSC_LogWriter
{
public:
    LSC_LogWriter(LSC_LogQueue &queue, const LSC_LogSinkOptions &options);
    LSC_LogWriter(const LSC_LogWriter &) = delete;
    LSC_LogWriter &operator=(const LSC_LogWriter &) = delete;

    // Starts the thread; it ends when the queue is stopped and empty. The
    // owner waits for that (LSC_LogQueue::stopWriter) before it lets go.
    void start();
    unsigned long connectAttempts() const { return m_outputs.connectAttempts(); }

private:
    void run();

    LSC_LogQueue &m_queue;
    LSC_SinkOutputs m_outputs;
};

#endif
