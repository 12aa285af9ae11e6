// Copies the files of merged messages into the target on a thread of its
// own, in the order the messages were merged, while the job writes the next
// rows. Messages are handed over in small batches; at most a bounded number
// wait. A copy that fails is thrown to the job at its next hand-over or when
// it waits for the copies to end, before it commits: the job then rolls its
// rows back as it does for a failure in its own thread.
#pragma once

#include "chatstore/chatrecords.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class IOSWhatsAppDb;

class MessageFileCopier {
public:
    explicit MessageFileCopier(IOSWhatsAppDb& target, int ahead = kDefaultAhead);
    // Stops after the message being copied and waits; messages still
    // waiting are not copied (the job has failed or was cancelled).
    ~MessageFileCopier();
    MessageFileCopier(const MessageFileCopier&) = delete;
    MessageFileCopier& operator=(const MessageFileCopier&) = delete;

    // Queues the files of a merged message (IOSWhatsAppDb::copyMessageFiles).
    // Throws what copying an earlier message's files threw.
    void add(const _Message& message);
    // Waits until the files of every message added are copied; throws as
    // add does.
    void finish();

    static constexpr int kDefaultAhead = 1024;

private:
    using Batch = std::vector<_Message>;
    void handOver(std::unique_lock<std::mutex>& lock);
    void run();

    IOSWhatsAppDb& m_target;
    const size_t m_batchSize;
    const size_t m_maxBatches;
    Batch m_pending;  // the job's thread only

    std::mutex m_mutex;
    std::condition_variable m_work;  // a batch arrived, or stop
    std::condition_variable m_done;  // a batch was copied, or copying failed
    std::deque<Batch> m_batches;
    bool m_busy = false;
    bool m_stop = false;
    std::atomic<bool> m_stopNow{false};  // m_stop, read between messages without the lock
    std::exception_ptr m_error;
    std::thread m_thread;
};
