#include "base/apperror.h"
#include "chatstore/chatdbview.h"
#include "chatstore/ioswhatsappdb.h"
#include "chatstore/messageprefetch.h"
#include "chatstore/wamsgsdatasource.h"
#include "tools/fixturebuilder/chatdbbuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>

namespace {

// Message i has row id i + 1; reading message `failAt` throws.
class NumberedSource : public AbsWAMsgsSource {
public:
    NumberedSource(qint64 count, qint64 failAt = -1) : m_count(count), m_failAt(failAt) {}
    qint64 count() override { return m_count; }
    _Message at(qint64 index) override
    {
        reads.fetch_add(1);
        if (index == m_failAt)
            throw AppError(QStringLiteral("the source broke at %1").arg(index));
        _Message m;
        if (index >= 0 && index < m_count)
            m.Z_PK = index + 1;
        return m;
    }
    SessionSources splitBySession() override { return {}; }
    std::atomic<qint64> reads{0};

private:
    qint64 m_count;
    qint64 m_failAt;
};

}  // namespace

// Every message comes once, in order, whatever the window ahead; past the
// last one come empty messages, and nothing past the count is read.
TEST(MessagePrefetch, GivesEveryMessageInOrderForAnyWindow)
{
    const struct {
        qint64 count;
        int ahead;
    } cases[] = {{0, 4096}, {1, 1}, {7, 1}, {257, 8}, {1000, 16}, {1000, 4096}, {5000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " messages, " << c.ahead << " ahead");
        auto source = std::make_shared<NumberedSource>(c.count);
        MessagePrefetch messages(source, c.count, c.ahead);
        for (qint64 i = 0; i < c.count; ++i)
            ASSERT_EQ(messages.next().Z_PK, i + 1) << "message " << i;
        EXPECT_EQ(messages.next().Z_PK, 0);
        EXPECT_EQ(messages.next().Z_PK, 0);
        EXPECT_EQ(source->reads.load(), c.count);
    }
}

// A message that cannot be read fails the job where that message would
// have been taken: the ones before it arrive, then its error, every time.
TEST(MessagePrefetch, AReadErrorArrivesInItsPlace)
{
    for (const qint64 failAt : {0, 1, 255, 256, 999}) {
        SCOPED_TRACE(testing::Message() << "fails at " << failAt);
        auto source = std::make_shared<NumberedSource>(1000, failAt);
        MessagePrefetch messages(source, 1000, 512);
        for (qint64 i = 0; i < failAt; ++i)
            ASSERT_EQ(messages.next().Z_PK, i + 1);
        for (int again = 0; again < 2; ++again) {
            try {
                messages.next();
                ADD_FAILURE() << "no error";
            } catch (const AppError& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("the source broke at %1").arg(failAt));
            }
        }
        EXPECT_EQ(source->reads.load(), failAt + 1) << "reading went on after the error";
    }
}

// A job that stops early (a cancel, an error while writing) ends the
// reading at once: the reader is never more than its window ahead.
TEST(MessagePrefetch, StoppingEarlyEndsTheReading)
{
    auto source = std::make_shared<NumberedSource>(10'000'000);
    {
        MessagePrefetch messages(source, 10'000'000, 64);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(messages.next().Z_PK, i + 1);
    }
    const qint64 read = source->reads.load();
    EXPECT_GE(read, 10);
    EXPECT_LE(read, 10 + 64 + 64) << "read far beyond what the job took";
}

// Through a database's shared view with small pages, in both orders: the
// same messages as reading the source directly.
TEST(MessagePrefetch, ReadsADatabaseLikeTheSourceItself)
{
    QTemporaryDir dir;
    const SampleChatDb sample = buildSampleChatDb(dir.filePath(QStringLiteral("src")), ChatDbLayout::Local, 1500);
    const ChatDbFolder& f = sample.folder;
    auto db = std::make_shared<IOSWhatsAppDb>(f.databasePath, f.contactsPath, f.mediaFolder, f.profileFolder, false,
                                              false);
    auto view = std::make_shared<ChatDbView>(db, 37);
    db->listSessions(view->index());
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "oldest first" : "newest first");
        auto source = std::make_shared<WAMsgsDataSource>(view, nullptr, ascending);
        const qint64 n = source->count();
        ASSERT_EQ(n, sample.expectedCount);
        QStringList direct;
        for (qint64 i = 0; i < n; ++i)
            direct << source->at(i).ZSTANZAID + QLatin1Char('/') + source->at(i).ZTEXT;
        QStringList prefetched;
        MessagePrefetch messages(source, n, 100);
        for (qint64 i = 0; i < n; ++i) {
            const _Message m = messages.next();
            prefetched << m.ZSTANZAID + QLatin1Char('/') + m.ZTEXT;
        }
        EXPECT_EQ(prefetched, direct);
    }
}
