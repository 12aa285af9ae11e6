#include "chatstore/pendingfiles.h"

#include "base/apperror.h"

#include <chrono>

PendingFiles::PendingFiles(std::function<void(PendingFiles&)> work)
{
    m_thread = std::thread([this, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work(*this);
            if (cancelled())
                throw AppError(QStringLiteral("Copying the attachments was cancelled before it ended."));
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_error = error;
            m_done = true;
        }
        m_ended.notify_all();
    });
}

PendingFiles::~PendingFiles()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void PendingFiles::cancel()
{
    m_cancelled.store(true, std::memory_order_release);
}

void PendingFiles::setProgressText(const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = text;
}

QString PendingFiles::progressText() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

bool PendingFiles::finished() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

void PendingFiles::rethrowIfFailed() const
{
    if (m_error)
        std::rethrow_exception(m_error);
}

bool PendingFiles::wait(const std::function<bool(const QString&)>& poll)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!poll) {
        m_ended.wait(lock, [&] { return m_done; });
        rethrowIfFailed();
        return true;
    }
    while (!m_done) {
        const QString progress = m_progress;
        lock.unlock();
        if (!poll(progress))
            return false;
        lock.lock();
        m_ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_done; });
    }
    rethrowIfFailed();
    return true;
}
