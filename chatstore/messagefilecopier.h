// Copies the files of merged messages into the target on a thread of its
// own, in the order the messages were merged, while the job writes the next
// rows. Messages are handed over in small batches; at most a bounded number
// wait. A copy that fails is thrown to the job at its next hand-over or when
// it waits for the copies to end, before it commits: the job then rolls its
// rows back as it does for a failure in its own thread.
//
// A source whose media files are still being written (PendingFiles) is
// waited for before the first copy; the messages then wait in a longer
// queue, and their files are looked up again once they are all there.
#pragma once

#include "chatstore/chatrecords.h"
#include "chatstore/folderresolver.h"
#include "chatstore/pendingfiles.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IOSWhatsAppDb;

class MessageFileCopier {
public:
    explicit MessageFileCopier(IOSWhatsAppDb& target, int ahead = kDefaultAhead);
    // sourceFiles: the source's media files still being written into
    // sourceMediaFolder; null when they are in place.
    MessageFileCopier(IOSWhatsAppDb& target, PPendingFiles sourceFiles, const QString& sourceMediaFolder,
                      int ahead = kPendingAhead);
    // Stops after the message being copied and waits; messages still
    // waiting are not copied (the job has failed or was cancelled).
    ~MessageFileCopier();
    MessageFileCopier(const MessageFileCopier&) = delete;
    MessageFileCopier& operator=(const MessageFileCopier&) = delete;

    // Queues the files of a merged message (IOSWhatsAppDb::copyMessageFiles);
    // a message without a media item or chat pictures has none and is not
    // queued. Throws what copying an earlier message's files threw.
    void add(const _Message& message);
    // Waits until the source's files have arrived and the files of every
    // message added are copied; throws as add does (also what the source's
    // copy threw).
    void finish();
    // Called about ten times a second on the job's thread while add or
    // finish waits (for room, or for the copies to end); what it throws
    // (a cancel) ends the wait. Waiting for a source's files can be long.
    void setWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }

    static constexpr int kDefaultAhead = 1024;
    // While the source's files are still arriving: the messages with files
    // saved meanwhile wait, up to this many (a few MB).
    static constexpr int kPendingAhead = 8192;

private:
    using Batch = std::vector<_Message>;
    void handOver(std::unique_lock<std::mutex>& lock);
    // Waits on m_done until `ready`, calling the wait hook meanwhile.
    template <typename Ready>
    void waitDone(std::unique_lock<std::mutex>& lock, Ready ready);
    void run();
    // After the source's files have arrived: the message with its files
    // looked up again.
    _Message withFilesFound(const _Message& message);

    IOSWhatsAppDb& m_target;
    const PPendingFiles m_sourceFiles;
    const QString m_sourceMediaFolder;
    std::unique_ptr<FolderResolver> m_sourceResolver;  // the copier's thread only
    const size_t m_batchSize;
    const size_t m_maxBatches;
    Batch m_pending;  // the job's thread only
    std::function<void()> m_waitHook;  // the job's thread only

    std::mutex m_mutex;
    std::condition_variable m_work;  // a batch arrived, or stop
    std::condition_variable m_done;  // a batch was copied, or copying failed
    std::deque<Batch> m_batches;
    bool m_busy = false;
    bool m_arrived = false;  // the source's files are all there
    bool m_stop = false;
    std::atomic<bool> m_stopNow{false};  // m_stop, read between messages without the lock
    std::exception_ptr m_error;
    std::thread m_thread;
};
