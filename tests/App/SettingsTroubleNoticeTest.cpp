// What the user is told when the settings file can't be used or settings can't be saved: one
// desktop notice per kind of trouble and run, with the file, the reason and where an unusable file
// went, shown once the event loop turns, whatever thread met the trouble.
#include "App/SettingsTroubleNotice.h"
#include "Platform/FakeDesktopNotifier.h"
#include "Platform/FileSettingsStore.h"
#include "Platform/MemorySettingsStore.h"
#include "support/ScopedWarningCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Notice = FakeDesktopNotifier::Notice;

// The folder gone and a file in its place: no write can succeed.
void blockWrites(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class SettingsTroubleNoticeTest : public testing::Test {
protected:
    // A notice over the store whose notices land in `shown`.
    std::unique_ptr<SettingsTroubleNotice> noticeOver(SettingsStore& store)
    {
        auto notifier = std::make_unique<FakeDesktopNotifier>();
        m_notifier = notifier.get();
        return std::make_unique<SettingsTroubleNotice>(store, std::move(notifier));
    }
    const QList<Notice>& shown() const { return m_notifier->shown; }
    // Lets queued notices through, then gives them time to come: they should not.
    void settle() { QTest::qWait(50); }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillshot/Quillshot.json"));
    ScopedWarningCapture warnings;

private:
    FakeDesktopNotifier* m_notifier = nullptr;
};

TEST_F(SettingsTroubleNoticeTest, AFileSetAsideAtStartIsToldOnceTheLoopTurnsWithWhereItWent)
{
    ASSERT_TRUE(QDir().mkpath(path));
    FileSettingsStore store(path);
    auto notice = noticeOver(store);
    EXPECT_TRUE(shown().isEmpty()) << "not before the start-up is done";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().isEmpty(); }, 5000));
    store.setValue(QStringLiteral("playSound"), false);
    store.setValue(QStringLiteral("playSound"), true);
    settle();

    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(
        shown().first(),
        (Notice{QStringLiteral("quillshot.settings_set_aside"), QStringLiteral("Settings reset to defaults"),
                QStringLiteral("Quillshot couldn't use its settings file %1 (it is a folder), so it started "
                               "with default settings. The old file was moved to %2.")
                    .arg(path, store.setAsidePath())}));
}

TEST_F(SettingsTroubleNoticeTest, SettingsThatCantBeSavedFromTheStartAreToldOnceNotAtEveryChange)
{
    // Neither usable nor movable.
    FileSettingsStore store(QStringLiteral("/proc/self/status"));
    auto notice = noticeOver(store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().isEmpty(); }, 5000));
    for (int rate : {24, 30, 60}) {
        store.setValue(QStringLiteral("recordingFrameRate"), rate);
    }
    settle();

    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first().identifier, QStringLiteral("quillshot.settings_not_saved"));
    EXPECT_EQ(shown().first().title, QStringLiteral("Settings can't be saved"));
    const QString body = shown().first().body;
    for (const QString& part :
         {QStringLiteral("/proc/self/status"), QStringLiteral("can't be moved aside"),
          QStringLiteral("started with default settings"), QStringLiteral("lost when it quits")}) {
        EXPECT_TRUE(body.contains(part)) << body.toStdString() << " lacks " << part.toStdString();
    }
}

// A save failing during the run is told at the first failure; the next ones, a recovery and a failure
// again add nothing.
TEST_F(SettingsTroubleNoticeTest, TheFirstFailedSaveDuringTheRunIsToldOnce)
{
    FileSettingsStore store(path);
    auto notice = noticeOver(store);
    store.setValue(QStringLiteral("playSound"), false);
    settle();
    EXPECT_TRUE(shown().isEmpty());

    blockWrites(path);
    store.setValue(QStringLiteral("playSound"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().isEmpty(); }, 5000));
    store.setValue(QStringLiteral("copyToClipboard"), false);
    ASSERT_TRUE(QFile::remove(QFileInfo(path).absolutePath()));
    store.setValue(QStringLiteral("copyToClipboard"), true);
    blockWrites(path);
    store.setValue(QStringLiteral("copyToClipboard"), false);
    settle();

    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(
        shown().first(),
        (Notice{QStringLiteral("quillshot.settings_not_saved"), QStringLiteral("Settings can't be saved"),
                QStringLiteral("Quillshot can't save settings to %1: Not a directory. Until it can, changes "
                               "you make are lost when Quillshot quits.")
                    .arg(path)}));
}

// A setting changed on a worker thread: the notice still appears, on the main thread.
TEST_F(SettingsTroubleNoticeTest, TroubleMetOnAnotherThreadIsToldOnTheMainThread)
{
    FileSettingsStore store(path);
    auto notice = noticeOver(store);
    settle();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{ oops");
    damaged.close();

    std::unique_ptr<QThread> worker(
        QThread::create([&store] { store.setValue(QStringLiteral("savePath"), QStringLiteral("/x")); }));
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().isEmpty(); }, 5000));

    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first().title, QStringLiteral("Settings file moved aside"));
    EXPECT_TRUE(shown().first().body.contains(store.setAsidePath())) << shown().first().body.toStdString();
}

// Both kinds in one run: a folder at the path, then no fresh file can be written either.
TEST_F(SettingsTroubleNoticeTest, EachKindOfTroubleIsToldOnceInTheOrderItCame)
{
    ASSERT_TRUE(QDir().mkpath(path));
    FileSettingsStore store(path);
    auto notice = noticeOver(store);
    blockWrites(path);
    store.setValue(QStringLiteral("playSound"), false);
    store.setValue(QStringLiteral("playSound"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() >= 2; }, 5000));
    settle();

    ASSERT_EQ(shown().size(), 2);
    EXPECT_EQ(shown()[0].identifier, QStringLiteral("quillshot.settings_set_aside"));
    EXPECT_EQ(shown()[1].identifier, QStringLiteral("quillshot.settings_not_saved"));
}

TEST_F(SettingsTroubleNoticeTest, HealthySettingsOrAStoreInMemoryTellNothing)
{
    FileSettingsStore file(path);
    MemorySettingsStore memory;
    for (SettingsStore* store : std::initializer_list<SettingsStore*>{&file, &memory}) {
        auto notice = noticeOver(*store);
        store->setValue(QStringLiteral("playSound"), false);
        settle();
        EXPECT_TRUE(shown().isEmpty());
    }
}

} // namespace
