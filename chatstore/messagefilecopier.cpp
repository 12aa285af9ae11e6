#include "chatstore/messagefilecopier.h"

#include "chatstore/ioswhatsappdb.h"

#include <algorithm>
#include <chrono>

MessageFileCopier::MessageFileCopier(IOSWhatsAppDb& target, int ahead)
    : MessageFileCopier(target, nullptr, QString(), ahead)
{
}

MessageFileCopier::MessageFileCopier(IOSWhatsAppDb& target, PPendingFiles sourceFiles,
                                     const QString& sourceMediaFolder, int ahead)
    : m_target(target),
      m_sourceFiles(std::move(sourceFiles)),
      m_sourceMediaFolder(sourceMediaFolder),
      m_batchSize(size_t(std::clamp(ahead / 8, 1, 64))),
      m_maxBatches(std::max<size_t>(1, size_t(std::max(ahead, 1)) / m_batchSize)),
      m_arrived(!m_sourceFiles)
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
    const bool hasFiles = message.media ||
        (message.session && !(message.session->picturePath.isEmpty() && message.session->thumbnailPath.isEmpty()));
    if (hasFiles)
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

template <typename Ready>
void MessageFileCopier::waitDone(std::unique_lock<std::mutex>& lock, Ready ready)
{
    if (!m_waitHook) {
        m_done.wait(lock, ready);
        return;
    }
    while (!m_done.wait_for(lock, std::chrono::milliseconds(100), ready)) {
        lock.unlock();
        m_waitHook();
        lock.lock();
    }
}

void MessageFileCopier::handOver(std::unique_lock<std::mutex>& lock)
{
    waitDone(lock, [&] { return m_error || m_batches.size() < m_maxBatches; });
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
    waitDone(lock, [&] { return m_error || (m_arrived && m_batches.empty() && !m_busy); });
    if (m_error)
        std::rethrow_exception(m_error);
}

_Message MessageFileCopier::withFilesFound(const _Message& message)
{
    if (!message.media)
        return message;
    if (!m_sourceResolver)
        m_sourceResolver = std::make_unique<FolderResolver>(m_sourceMediaFolder);
    // The item may be shared with the source's other readers: the copy
    // gets an item of its own.
    _Message found = message;
    found.media = std::make_shared<_MediaItem>(*message.media);
    IOSWhatsAppDb::resolveMediaFiles(*found.media, *m_sourceResolver);
    return found;
}

void MessageFileCopier::run()
{
    if (m_sourceFiles) {
        // Nothing is copied before every source file is there; the job's
        // stop ends the wait (the files keep arriving for the next one).
        std::exception_ptr error;
        bool arrived = false;
        try {
            arrived = m_sourceFiles->wait([this](const QString&) { return !m_stopNow.load(std::memory_order_relaxed); });
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (error) {
            m_error = error;
            m_batches.clear();
            m_done.notify_all();
            return;
        }
        if (!arrived)
            return;
        m_arrived = true;
        m_done.notify_all();
    }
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
                if (m_sourceFiles)
                    m_target.copyMessageFiles(withFilesFound(message));
                else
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
