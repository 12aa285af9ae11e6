// Files of a chat folder that are still being written by a thread of their
// own: an import copies the attachments out of the backup while the
// messages are already being saved. Whoever needs the files waits for them;
// the work's error is thrown to every waiter. Destroying the object cancels
// the work and waits for it, so the thread never outlives what it writes.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class PendingFiles {
public:
    // Starts `work` at once on a thread of its own. The work polls
    // cancelled() between files and may report what it is doing with
    // setProgressText(); what it throws is kept for the waiters.
    explicit PendingFiles(std::function<void(PendingFiles&)> work);
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;

    // Asks the work to stop after the file it is writing. Waiters then get
    // an error: the files are incomplete.
    void cancel();
    bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    void setProgressText(const QString& text);
    QString progressText() const;

    // Waits until the work has ended; throws what it threw (or that it was
    // cancelled). `poll`, when given, is called about ten times a second
    // with the latest progress text; when it returns false the wait ends
    // without an error and returns false, and the work goes on.
    bool wait(const std::function<bool(const QString& progress)>& poll = {});
    bool finished() const;

private:
    void rethrowIfFailed() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::exception_ptr m_error;
    QString m_progress;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

using PPendingFiles = std::shared_ptr<PendingFiles>;
