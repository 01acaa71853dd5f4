#pragma once

#include "Platform/FakeDesktopNotifier.h"
#include "Services/CloudMappingStore.h"
#include "Services/SyncOutbox.h"
#include "support/ManualSyncClock.h"
#include "support/SyncApiSetup.h"
#include "support/TaskWait.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

// Seconds since 2001-01-01 UTC, as the queue file dates a retry.
inline QDateTime queueDate(const QJsonValue& value)
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())
        .addMSecs(qint64(value.toDouble() * 1000));
}

// One signed-in user's engine, sync still off, against the fake product API: its queue and map in
// a folder of their own (which also serves as the save folder), its clock and its notices held by
// the test.
class SyncEngineWorld {
public:
    SyncEngineWorld()
        : outbox(folder.filePath(QStringLiteral("data")))
        , map(folder.filePath(QStringLiteral("data")))
    {
        clock.install(sync());
        auto notices = std::make_unique<FakeDesktopNotifier>();
        notifier = notices.get();
        sync().setNotifier(std::move(notices));
        sync().outbox = &outbox;
        sync().cloudMappingStore = &map;
        setup.signIn();
    }
    ~SyncEngineWorld()
    {
        // Nothing of a run may outlive the engine's queue.
        QTest::qWait(50);
    }

    // Turns sync on and waits for the run of the upload loop that starts.
    void switchOn()
    {
        const int runs = drains.count();
        sync().setSyncEnabled(true);
        EXPECT_TRUE(waitForRuns(runs + 1));
    }
    // Starts the uploader and waits for its run.
    void kick()
    {
        const int runs = drains.count();
        sync().kickUploader();
        EXPECT_TRUE(waitForRuns(runs + 1));
    }
    // Fires the retry timer armed to fire `after` from now, and waits for the run it starts.
    void fireRetry(std::chrono::milliseconds after)
    {
        ASSERT_EQ(clock.timers(), std::vector<std::chrono::milliseconds>{after});
        const int runs = drains.count();
        ASSERT_TRUE(clock.fireNext(after, true));
        EXPECT_TRUE(waitForRuns(runs + 1));
    }

    SyncService& sync() { return setup.sync; }
    FakeProductApi& api() { return setup.api; }

    // A picture of its own in the save folder, queued as a saved capture; returns once the run of
    // the upload loop that the capture started has ended.
    QString capture(const QString& name)
    {
        const QString path = folder.filePath(name);
        QImage image(16, 9, QImage::Format_RGB32);
        image.fill(qRgb(qHash(name) % 256, 40, 90));
        EXPECT_TRUE(image.save(path, "PNG"));
        const int runs = drains.count();
        auto queueing = sync().enqueueCapture(QUrl::fromLocalFile(path), name, QStringLiteral("png"), 16, 9,
                                              QStringLiteral("capture"));
        TaskWait::run(std::move(queueing));
        // The run its kick starts, so that it cannot pass for a later one.
        EXPECT_TRUE(waitForRuns(runs + 1));
        // Capture times come from the wall clock: keep them apart.
        QTest::qWait(5);
        return path;
    }

    // Waits until the engine has finished that many runs of its upload loop since the start.
    bool waitForRuns(int runs, int timeoutMs = 10000)
    {
        while (drains.count() < runs) {
            if (!drains.wait(timeoutMs)) {
                return drains.count() >= runs;
            }
        }
        return true;
    }

    QJsonArray fileRecords() const
    {
        QFile file(outbox.filePath());
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("records")).toArray();
    }
    std::optional<QJsonObject> fileRecord(const QString& path) const
    {
        for (const QJsonValue& value : fileRecords()) {
            if (value.toObject().value(QLatin1String("filePath")).toString() == path) {
                return value.toObject();
            }
        }
        return std::nullopt;
    }
    QStringList syncedPaths() const
    {
        QFile file(outbox.filePath());
        file.open(QIODevice::ReadOnly);
        QStringList paths;
        for (const QJsonValue& value :
             QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("syncedPaths")).toArray()) {
            paths.append(value.toString());
        }
        return paths;
    }
    int uploadsOf(const QString& path)
    {
        int count = 0;
        for (const FakeProductApi::Request& request :
             api().requests(QStringLiteral("/api/quillshot/screenshots"))) {
            count += request.field(QStringLiteral("fileName")) == QFileInfo(path).fileName() ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir folder;
    SyncOutbox outbox;
    CloudMappingStore map;
    SyncApiSetup setup;
    ManualSyncClock clock;
    FakeDesktopNotifier* notifier = nullptr;
    QSignalSpy drains{&setup.sync, &SyncService::drainFinished};
};
