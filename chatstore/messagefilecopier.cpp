#include "chatstore/messagefilecopier.h"

#include "chatstore/ioswhatsappdb.h"

#include <algorithm>

MessageFileCopier::MessageFileCopier(IOSWhatsAppDb& target, int ahead)
    : m_target(target),
      m_batchSize(size_t(std::clamp(ahead / 8, 1, 64))),
      m_maxBatches(std::max<size_t>(1, size_t(std::max(ahead, 1)) / m_batchSize))
{
    m_pending.reserve(m_batchSize);
    m_thread = std::thread([this] { run(); });
}

MessageFileCopier::~MessageFileCopier()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_stopNow.store(true, std::memory_order_relaxed);
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void MessageFileCopier::add(const _Message& message)
{
    m_pending.push_back(message);
    if (m_pending.size() < m_batchSize) {
        // Between hand-overs a failure is still noticed at once.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error)
            std::rethrow_exception(m_error);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    handOver(lock);
}

void MessageFileCopier::handOver(std::unique_lock<std::mutex>& lock)
{
    m_done.wait(lock, [&] { return m_error || m_batches.size() < m_maxBatches; });
    if (m_error)
        std::rethrow_exception(m_error);
    m_batches.push_back(std::move(m_pending));
    m_pending = Batch();
    m_pending.reserve(m_batchSize);
    lock.unlock();
    m_work.notify_one();
}

void MessageFileCopier::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_pending.empty()) {
        handOver(lock);
        lock.lock();
    }
    m_done.wait(lock, [&] { return m_error || (m_batches.empty() && !m_busy); });
    if (m_error)
        std::rethrow_exception(m_error);
}

void MessageFileCopier::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stop || !m_batches.empty(); });
        if (m_stop)
            return;
        Batch batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_busy = true;
        lock.unlock();
        // The job waits for room while a full queue is copied: say there is.
        m_done.notify_one();
        std::exception_ptr error;
        for (const _Message& message : batch) {
            try {
                m_target.copyMessageFiles(message);
            } catch (...) {
                error = std::current_exception();
                break;
            }
            // A stop (the job failed or was cancelled) ends the copies
            // after the message being copied.
            if (m_stopNow.load(std::memory_order_relaxed))
                break;
        }
        lock.lock();
        m_busy = false;
        if (error) {
            m_error = error;
            m_batches.clear();
        }
        m_done.notify_all();
        if (m_error)
            return;
    }
}
