// The app started on a settings path that holds a folder, against the tests' notification
// service: the user gets one desktop notice that the settings were reset and where the folder went,
// and once saving fails, one more that settings can't be saved, not one per change.
#include "App/QuillshotApp.h"
#include "Models/AppSettings.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/FileSettingsStore.h"
#include "Utilities/UserDefaults.h"
#include "support/FakeNotifications.h"
#include "support/ScopedWarningCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The Notify calls of the settings notices, as "summary: body".
QStringList settingsNotices()
{
    QStringList found;
    for (const QJsonValue& call : FakeNotifications::recorded()) {
        const QString summary = call.toObject().value(QLatin1String("summary")).toString();
        if (summary.startsWith(QStringLiteral("Settings"))) {
            found.append(summary + QStringLiteral(": ") +
                         call.toObject().value(QLatin1String("body")).toString());
        }
    }
    return found;
}

TEST(SettingsTroubleNotificationTest, TheAppTellsOnceThatSettingsWereResetAndOnceThatTheyCantBeSaved)
{
    ASSERT_TRUE(FakeNotifications::connect());
    FakeNotifications::setPresent(true);
    FakeNotifications::setFailing(false);
    FakeNotifications::clear();
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Quillshot"));
    const QString path = folder + QStringLiteral("/Quillshot.json");
    ASSERT_TRUE(QDir().mkpath(path));

    ScopedWarningCapture warnings;
    auto store = std::make_unique<FileSettingsStore>(path);
    FileSettingsStore& settingsFile = *store;
    auto previous = UserDefaults::setStandard(std::move(store));
    FakeAppChrome chrome;
    {
        QuillshotApp app({.chrome = chrome});
        ASSERT_TRUE(QTest::qWaitFor([] { return !settingsNotices().isEmpty(); }, 10000));
        const QStringList reset = settingsNotices();
        ASSERT_EQ(reset.size(), 1) << reset.join(u'\n').toStdString();
        EXPECT_EQ(reset.first(),
                  QStringLiteral("Settings reset to defaults: Quillshot couldn't use its settings "
                                 "file %1 (it is a folder), so it started with default settings. "
                                 "The old file was moved to %2.")
                      .arg(path, settingsFile.setAsidePath()));
        EXPECT_TRUE(QFileInfo(settingsFile.setAsidePath()).isDir());

        // The settings folder turns into a file: no change can be saved any more.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        for (int rate : {24, 30, 60}) {
            app.settings().setRecordingFrameRate(rate);
            app.settings().setPlaySound(rate != 30);
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return settingsNotices().size() >= 2; }, 10000));
        QTest::qWait(300);
        const QStringList all = settingsNotices();
        ASSERT_EQ(all.size(), 2) << all.join(u'\n').toStdString();
        EXPECT_EQ(all[1],
                  QStringLiteral("Settings can't be saved: Quillshot can't save settings to %1: Not a "
                                 "directory. Until it can, changes you make are lost when Quillshot quits.")
                      .arg(path));
    }
    UserDefaults::setStandard(std::move(previous));
}

} // namespace
