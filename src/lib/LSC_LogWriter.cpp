#include "LSC_LogWriter.h"

#include "LSC_SinkThreadState.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace {
// The most the writer takes at once.
const uint64_t kBatchBytes = 16 * 1024;
} // namespace

LSC_LogWriter::LSC_LogWriter(LSC_LogQueue &queue, const LSC_LogSinkOptions &options)
    : m_queue(queue), m_outputs(options)
{
}

void LSC_LogWriter::start()
{
    std::thread([this] { run(); }).detach();
}

void LSC_LogWriter::run()
{
    // Signals belong to the program's threads: the crash handler must
    // never run here, as it waits for this thread to write its stack.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    m_queue.setWriterTid(static_cast<long>(syscall(SYS_gettid)));
    pthread_setname_np(pthread_self(), "sorel-log");
    LSC_SinkThreadState::markWriter();

    // At most kBatchBytes of records and an eighth of the ring (one record
    // at least), so that a caller waiting for room waits for one slice of a
    // long backlog, not the whole of it.
    const LSC_RecordRing &ring = m_queue.ring();
    const uint64_t limit = std::min<uint64_t>(kBatchBytes, ring.size() / 8);
    m_queue.drain([&](uint64_t from, uint64_t end, const std::string &tag) {
        const uint64_t to = ring.batchEnd(from, end, limit);
        m_outputs.write(ring, from, to, tag);
        return to;
    });
}
