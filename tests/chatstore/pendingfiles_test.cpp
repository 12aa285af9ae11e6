// Media files that are still arriving while the messages are saved (an
// import copies the attachments on a thread of their own): the save writes
// its rows meanwhile, copies every file once all of them are there, and a
// copy that fails or a cancel leaves the target as it was.
#include "base/apperror.h"
#include "base/jobmonitor.h"
#include "base/recordingmonitor.h"
#include "chatstore/backupmessagesthread.h"
#include "chatstore/localdatabases.h"
#include "chatstore/messagefilecopier.h"
#include "chatstore/pendingfiles.h"
#include "mergetestutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace mergetest;

namespace {

// Path (below folder) -> bytes of every file.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), fileBytes(path));
    }
    return files;
}

// A monitor that says when the job first waits for the files.
class WaitWatch : public RecordingMonitor {
public:
    void postProgress(const QString& status, int value, const QString& text) override
    {
        RecordingMonitor::postProgress(status, value, text);
        if (text == QLatin1String("Arriving...") && !m_said.exchange(true))
            m_waiting.set_value();
    }
    std::future<void> waiting() { return m_waiting.get_future(); }

private:
    std::atomic<bool> m_said{false};
    std::promise<void> m_waiting;
};

// A chat folder whose attachments (everything below Media but the chats'
// pictures) are held back until released.
struct HeldBack {
    explicit HeldBack(const QString& root)
        : chat(buildSampleChatDb(root + QStringLiteral("/src"), ChatDbLayout::Local, 300)),
          aside(root + QStringLiteral("/aside"))
    {
        const QString media = chat.folder.mediaFolder + QStringLiteral("/Media");
        expected = filesBelow(media);
    }
    void holdBack()
    {
        const QString media = chat.folder.mediaFolder + QStringLiteral("/Media");
        QDir().mkpath(aside);
        for (const QString& name : QDir(media).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (name != QLatin1String("Profile"))
                EXPECT_TRUE(QDir().rename(media + QLatin1Char('/') + name, aside + QLatin1Char('/') + name));
        }
    }
    void bringBack()
    {
        const QString media = chat.folder.mediaFolder + QStringLiteral("/Media");
        for (const QString& name : QDir(aside).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir().rename(aside + QLatin1Char('/') + name, media + QLatin1Char('/') + name);
    }

    SampleChatDb chat;
    QString aside;
    QMap<QString, QByteArray> expected;  // the source's files below Media
};

// Waits for `release` while saying so, then runs `arrive` (which may throw).
PPendingFiles pendingUntil(std::shared_future<void> release, std::function<void()> arrive)
{
    return std::make_shared<PendingFiles>([release, arrive](PendingFiles& pending) {
        pending.setProgressText(QStringLiteral("Arriving..."));
        while (release.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            if (pending.cancelled())
                return;
        }
        arrive();
    });
}

}  // namespace

TEST(PendingFiles, WaitGivesTheWorksEndItsErrorOrItsCancel)
{
    // Done: wait returns; an error is thrown to every waiter, again and again.
    PendingFiles done([](PendingFiles&) {});
    EXPECT_TRUE(done.wait());
    EXPECT_TRUE(done.finished());

    PendingFiles failed([](PendingFiles&) { throw AppError("disk full"); });
    for (int i = 0; i < 2; ++i) {
        try {
            failed.wait();
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("disk full"));
        }
    }

    // A poll that says stop ends the wait without ending the work; the
    // progress text reaches it.
    std::promise<void> release;
    PendingFiles slow([f = release.get_future().share()](PendingFiles& p) {
        p.setProgressText(QStringLiteral("file 1"));
        f.wait();
    });
    QString seen;
    EXPECT_FALSE(slow.wait([&](const QString& text) {
        seen = text;
        return text.isEmpty();
    }));
    EXPECT_EQ(seen, QStringLiteral("file 1"));
    EXPECT_FALSE(slow.finished());
    release.set_value();
    EXPECT_TRUE(slow.wait());

    // Cancelled work is not complete: waiting says so.
    PendingFiles cancelled([](PendingFiles& p) {
        while (!p.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    cancelled.cancel();
    EXPECT_THROW(cancelled.wait(), AppError);
}

TEST(PendingFiles, AttachmentsArrivingDuringASaveAreAllCopiedBeforeItCommits)
{
    QTemporaryDir dir;
    HeldBack held(dir.path());
    ASSERT_GE(held.expected.size(), 3);
    // What a save gives with every file in place (some of the sample's
    // attachments are missing on purpose).
    QMap<QString, QByteArray> control;
    qint64 controlMissing = 0;
    {
        Source source = openSource(held.chat.folder, true);
        const LocalDatabase local = findOrCreateLocalDatabase(QStringLiteral("C"), dir.filePath(QStringLiteral("ldb")));
        BackupMessagesThread job(local.db, source.all);
        RecordingMonitor monitor;
        job.run(monitor);
        ASSERT_TRUE(monitor.succeeded());
        control = filesBelow(local.db->mediaFolder());
        controlMissing = job.missingMediaCount();
    }
    ASSERT_GE(control.size(), 3);

    // The reader sees no attachment while it reads the messages.
    held.holdBack();
    Source source = openSource(held.chat.folder, true);
    std::promise<void> release;
    source.db->setPendingMediaFiles(pendingUntil(release.get_future().share(), [&] { held.bringBack(); }));

    const LocalDatabase local = findOrCreateLocalDatabase(QStringLiteral("P"), dir.filePath(QStringLiteral("ldb")));
    BackupMessagesThread job(local.db, source.all);
    WaitWatch monitor;
    std::future<void> waiting = monitor.waiting();
    std::atomic<bool> ended{false};
    std::thread saver([&] {
        job.run(monitor);
        ended = true;
    });
    // Every row is written, then the job waits for the files.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended);
    release.set_value();
    saver.join();

    ASSERT_TRUE(monitor.succeeded()) << monitor.errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(job.addedCount(), held.chat.expectedCount);
    // The same files as with every file in place, none more missing.
    EXPECT_EQ(job.missingMediaCount(), controlMissing);
    const QMap<QString, QByteArray> copied = filesBelow(local.db->mediaFolder());
    EXPECT_EQ(copied.keys(), control.keys());
    EXPECT_TRUE(copied == control);
}

// The files do not all arrive: the copy fails, or the user cancels while
// the job waits for them. Nothing of the job is committed.
TEST(PendingFiles, FilesThatDoNotArriveLeaveTheTargetAsItWas)
{
    struct Case {
        const char* name;
        bool fail;  // else cancel
    };
    for (const Case& c : {Case{"copy fails", true}, Case{"cancel", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        HeldBack held(dir.path());
        held.holdBack();
        Source source = openSource(held.chat.folder, true);
        std::promise<void> release;
        source.db->setPendingMediaFiles(pendingUntil(release.get_future().share(), [] {
            throw AppError("can not create /cache/Media/x: No space left on device.");
        }));
        const LocalDatabase local = findOrCreateLocalDatabase(QStringLiteral("P"), dir.filePath(QStringLiteral("ldb")));
        local.db->ensureOpen();
        local.db->closeDb();
        const QString path = local.db->databasePath();
        const QByteArray before = fileBytes(path);

        BackupMessagesThread job(local.db, source.all);
        WaitWatch monitor;
        std::future<void> waiting = monitor.waiting();
        std::thread saver([&] { job.run(monitor); });
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        if (c.fail)
            release.set_value();
        else
            monitor.requestCancel();
        saver.join();

        EXPECT_TRUE(monitor.successes().isEmpty());
        if (c.fail) {
            ASSERT_EQ(monitor.errors().size(), 1);
            EXPECT_TRUE(monitor.errors().first().contains(QLatin1String("No space left")))
                << monitor.errors().first().toStdString();
        } else {
            EXPECT_TRUE(monitor.errors().isEmpty());
        }
        EXPECT_EQ(job.addedCount(), 0);
        local.db->closeDb();
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_TRUE(filesBelow(local.db->mediaFolder() + QStringLiteral("/Media")).isEmpty());
    }
}

// While the files are still arriving the merged messages wait in a bounded
// queue; a job that has filled it waits for room, and a cancel must still
// end that wait rather than the arrival of every file.
TEST(PendingFiles, ACancelEndsAWaitForRoomBehindFilesStillArriving)
{
    QTemporaryDir dir;
    const LocalDatabase local = findOrCreateLocalDatabase(QStringLiteral("R"), dir.filePath(QStringLiteral("ldb")));
    auto never = std::make_shared<PendingFiles>([](PendingFiles& p) {
        while (!p.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    MessageFileCopier files(*local.db, never, dir.filePath(QStringLiteral("media")), 16);
    int waits = 0;
    files.setWaitHook([&] {
        if (++waits == 3)
            throw JobCancelled();
    });
    _Message message;
    message.media = std::make_shared<_MediaItem>();
    message.media->ZMEDIALOCALPATH = QStringLiteral("Media/a.jpg");
    int added = 0;
    try {
        for (; added < 1000; ++added)
            files.add(message);
        ADD_FAILURE() << "every message was queued";
    } catch (const JobCancelled&) {
    }
    EXPECT_LT(added, 100);
    EXPECT_EQ(waits, 3);
}
