#include "chatstore/messageprefetch.h"

#include <algorithm>

MessagePrefetch::MessagePrefetch(PAbsWAMsgsSource source, qint64 count, int ahead)
    : m_source(std::move(source)),
      m_count(std::max<qint64>(0, count)),
      // Batches keep the hand-overs between the threads rare; small sources
      // and small windows still get several batches in flight.
      m_batchSize(std::clamp(ahead / 8, 1, 256)),
      m_maxBatches(size_t(std::max(1, ahead / m_batchSize)))
{
    if (m_count > 0 && m_source)
        m_reader = std::thread([this] { read(); });
    else
        m_readerDone = true;
}

MessagePrefetch::~MessagePrefetch()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_roomOrStop.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}

void MessagePrefetch::read()
{
    Batch batch;
    batch.reserve(size_t(m_batchSize));
    std::exception_ptr error;
    for (qint64 i = 0; i < m_count; ++i) {
        try {
            batch.push_back(m_source->at(i));
        } catch (...) {
            error = std::current_exception();
        }
        if (error || batch.size() == size_t(m_batchSize) || i + 1 == m_count) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_roomOrStop.wait(lock, [&] { return m_stop || m_batches.size() < m_maxBatches; });
            if (m_stop)
                break;
            if (!batch.empty())
                m_batches.push_back(std::move(batch));
            batch = Batch();
            batch.reserve(size_t(m_batchSize));
            lock.unlock();
            m_readyOrStopped.notify_one();
        }
        if (error)
            break;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_error = error;
        m_readerDone = true;
    }
    m_readyOrStopped.notify_one();
}

_Message MessagePrefetch::next()
{
    if (m_position == m_current.size()) {
        m_current.clear();
        m_position = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_readyOrStopped.wait(lock, [&] { return !m_batches.empty() || m_readerDone; });
        if (m_batches.empty()) {
            if (m_error)
                std::rethrow_exception(m_error);
            return _Message();
        }
        m_current = std::move(m_batches.front());
        m_batches.pop_front();
        lock.unlock();
        m_roomOrStop.notify_one();
    }
    return std::move(m_current[m_position++]);
}
