// Reads a source's messages in order on a thread of its own, a bounded
// number ahead of the job that takes them: reading the next page of a
// database overlaps the work on the messages already read. The job sees the
// same messages in the same order, and what reading one threw is thrown
// again where that message would have been taken.
#pragma once

#include "chatstore/abswamsgssource.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class MessagePrefetch {
public:
    // Messages 0 .. count-1 of `source`; at most `ahead` of them are held
    // read but not yet taken.
    MessagePrefetch(PAbsWAMsgsSource source, qint64 count, int ahead = kDefaultAhead);
    // Stops the reading (a page being read is finished first) and waits.
    ~MessagePrefetch();
    MessagePrefetch(const MessagePrefetch&) = delete;
    MessagePrefetch& operator=(const MessagePrefetch&) = delete;

    // The next message; past the last one an empty message. Rethrows what
    // reading this message threw; after that, every call throws it again.
    _Message next();

    static constexpr int kDefaultAhead = 4096;

private:
    using Batch = std::vector<_Message>;
    void read();

    PAbsWAMsgsSource m_source;
    const qint64 m_count;
    const int m_batchSize;
    const size_t m_maxBatches;

    std::mutex m_mutex;
    std::condition_variable m_readyOrStopped;  // a batch arrived, or the reader ended
    std::condition_variable m_roomOrStop;      // a batch was taken, or the reader must stop
    std::deque<Batch> m_batches;
    bool m_stop = false;
    bool m_readerDone = false;
    std::exception_ptr m_error;  // what the reader threw, after the batches before it

    Batch m_current;  // taken from m_batches; only the job's thread touches it
    size_t m_position = 0;
    std::thread m_reader;
};
