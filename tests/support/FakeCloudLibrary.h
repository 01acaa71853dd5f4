#pragma once

#include "Models/CloudScreenshotPage.h"
#include "Services/CloudLibraryError.h"
#include "Services/SyncService.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTemporaryFile>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <exception>
#include <memory>
#include <optional>

// Answers the cloud library's reads as a test scripts them: each list request takes the next
// answer (a page or an error, at once or when the test lets it go); images and thumbnails come
// from maps by id, a missing id failing as a lost connection would. Main thread only.
class FakeCloudLibrary final : public SyncService {
public:
    using SyncService::SyncService;

    struct Answer {
        std::optional<CloudScreenshotPage> page;
        std::exception_ptr error;
        // A held answer waits for its gate to fire.
        std::shared_ptr<QTimer> gate;
    };
    struct ListCall {
        std::optional<QString> cursor;
        int limit = 0;
    };

    // The items "ss_<first>" … "ss_<first + count - 1>", named after their ids.
    static QList<CloudScreenshot> items(int count, int first = 0)
    {
        QList<CloudScreenshot> made;
        for (int i = first; i < first + count; ++i) {
            CloudScreenshot item;
            item.id = QStringLiteral("ss_%1").arg(i);
            item.fileName = QStringLiteral("Screenshot %1.png").arg(i);
            item.capturedAt = 1765000000000 + i * 1000;
            item.updatedAt = item.capturedAt;
            made.append(item);
        }
        return made;
    }
    static CloudScreenshotPage page(int count, std::optional<QString> cursor, int first = 0)
    {
        return CloudScreenshotPage{items(count, first), std::move(cursor)};
    }

    void answer(CloudScreenshotPage page) { answers.append({std::move(page), nullptr, nullptr}); }
    void fail(std::exception_ptr error) { answers.append({std::nullopt, std::move(error), nullptr}); }
    // An answer that waits until the returned gate fires: release it with start(0).
    std::shared_ptr<QTimer> hold(std::optional<CloudScreenshotPage> page, std::exception_ptr error = nullptr)
    {
        auto gate = std::make_shared<QTimer>();
        gate->setSingleShot(true);
        answers.append({std::move(page), std::move(error), gate});
        return gate;
    }

    QCoro::Task<CloudScreenshotPage> listCloudScreenshots(std::optional<QString> cursor, int limit) override
    {
        listCalls.append({cursor, limit});
        if (answers.isEmpty()) {
            throw CloudLibraryError::transport();
        }
        const Answer answer = answers.takeFirst();
        if (answer.gate) {
            co_await qCoro(answer.gate.get(), &QTimer::timeout);
        }
        if (answer.error) {
            std::rethrow_exception(answer.error);
        }
        co_return *answer.page;
    }
    QCoro::Task<std::shared_ptr<QTemporaryFile>> fetchCloudImage(QString id, qint64 maximumBytes) override
    {
        imageFetches.append(id);
        imageLimits.append(maximumBytes);
        if (!images.contains(id)) {
            throw CloudLibraryError::transport();
        }
        auto file = std::make_shared<QTemporaryFile>();
        if (!file->open() || file->write(images.value(id)) != images.value(id).size() || !file->flush()) {
            throw CloudLibraryError::transport();
        }
        co_return file;
    }
    QCoro::Task<QByteArray> fetchCloudThumbnail(QString id) override
    {
        thumbnailFetches.append(id);
        if (!thumbnails.contains(id)) {
            throw CloudLibraryError::transport();
        }
        co_return thumbnails.value(id);
    }

    QList<Answer> answers;
    QList<ListCall> listCalls;
    QMap<QString, QByteArray> images;
    QMap<QString, QByteArray> thumbnails;
    QStringList imageFetches;
    QList<qint64> imageLimits;
    QStringList thumbnailFetches;
};
