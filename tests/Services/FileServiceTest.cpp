#include "Services/FileService.h"
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Platform/QtPngEncoder.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileError.h"
#include "Services/PendingSaves.h"
#include "Services/RecordingAnalyticsClient.h"
#include "Services/SavedElsewhere.h"
#include "Services/SyncOutbox.h"
#include "Services/SyncService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/QuitPhase.h"
#include "Utilities/StoreFile.h"
#include "Views/ClipboardCopyHUDController.h"
#include "support/FileSizeLimit.h"
#include "support/HangingDisk.h"
#include "support/QueuedFiles.h"
#include "support/RefusedThreads.h"
#include "support/ScopedQuit.h"
#include "support/ScopedWarningCapture.h"
#include "support/SpySyncService.h"
#include "support/TestDefaults.h"
#include "support/TestImages.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMutex>
#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

class FailingPngEncoder final : public PngEncoder {
public:
    bool write(const QImage&, QIODevice& device) override
    {
        device.write("\x89PNG half a file");
        return false;
    }
};

QImage sampleImage(int width = 64, int height = 40)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 6 % 256, (x * y) % 256));
        }
    }
    return image;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The real sync engine with its upload queue in a folder of the test's: what a save hands its file
// to, and what the queue's own file says.
struct UploadQueue {
    explicit UploadQueue(const QString& folder)
        : outbox(folder)
    {
        sync.outbox = &outbox;
    }
    // Whether the queue's file holds a record of the file.
    bool holds(const QString& path) const { return QueuedFiles::holds(outbox.filePath(), path); }

    AccountSessionService session;
    DeviceService device;
    SyncOutbox outbox;
    SyncService sync{session, device};
};

class FileServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        m_previousAnalytics = Analytics::setInputObserver(analytics);
        auto sound = std::make_unique<FakeSoundPlayer>();
        sounds = sound.get();
        service = std::make_unique<FileService>(PngEncoder::createDefault(), std::move(sound));
        service->setClock([this] { return now; });
        settings.setSavePath(saveFolder());
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // Hand-off tasks must not outlive the spy they report to.
        QThreadPool::globalInstance()->waitForDone();
        Analytics::setInputObserver(m_previousAnalytics);
    }

    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures/Quillshot")); }
    QString nameAt(const QString& suffix = {}) const
    {
        return FileService::baseName(now, QLocale::system()) + suffix;
    }

    QTemporaryDir root;
    ScopedMemoryDefaults defaults;
    std::shared_ptr<RecordingAnalyticsClient> analytics = std::make_shared<RecordingAnalyticsClient>();
    MemorySettingsStore store;
    AppSettings settings{&store};
    FakeSoundPlayer* sounds = nullptr;
    std::unique_ptr<FileService> service;
    QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(21, 5, 3));

private:
    std::shared_ptr<AnalyticsClient> m_previousAnalytics;
};

TEST(FileServiceNaming, BaseNameUsesTwelveHourClockWithLocaleMarker)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        QTime time;
        const char* expected;
    } cases[] = {
        {QTime(21, 5, 3), "Screenshot 2025-03-07 at 9.05.03 PM"},
        {QTime(0, 0, 0), "Screenshot 2025-03-07 at 12.00.00 AM"},
        {QTime(12, 30, 59), "Screenshot 2025-03-07 at 12.30.59 PM"},
        {QTime(9, 7, 8), "Screenshot 2025-03-07 at 9.07.08 AM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileService::baseName(QDateTime(QDate(2025, 3, 7), c.time), english),
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(FileServiceTest, DefaultBaseNameIsTheTimeOfTheCall)
{
    EXPECT_EQ(service->defaultBaseName(), nameAt());
    now = now.addSecs(1);
    EXPECT_EQ(service->defaultBaseName(), nameAt());
    EXPECT_FALSE(QFileInfo::exists(saveFolder())) << "naming checks no folder";
}

TEST_F(FileServiceTest, SavesWithinOneSecondAreNumberedFromTwo)
{
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        names << QFileInfo(service->save(sampleImage(), settings).toLocalFile()).fileName();
    }
    EXPECT_EQ(names, (QStringList{nameAt(QStringLiteral(".png")), nameAt(QStringLiteral(" (2).png")),
                                  nameAt(QStringLiteral(" (3).png"))}));
}

TEST_F(FileServiceTest, CollisionSearchStartsFromThePlainName)
{
    const struct {
        QStringList existing;
        QStringList existingFolders;
        QString expected;
    } cases[] = {
        {{QStringLiteral(" (2).png")}, {}, QStringLiteral(".png")},
        {{}, {QStringLiteral(".png")}, QStringLiteral(" (2).png")},
        {{QStringLiteral(".png"), QStringLiteral(" (2).png"), QStringLiteral(" (4).png")},
         {},
         QStringLiteral(" (3).png")},
        {{QStringLiteral(".jpeg")}, {}, QStringLiteral(".png")},
    };
    for (const auto& c : cases) {
        QTemporaryDir folder;
        for (const QString& suffix : c.existing) {
            QFile file(folder.filePath(nameAt(suffix)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        for (const QString& suffix : c.existingFolders) {
            ASSERT_TRUE(QDir(folder.path()).mkdir(nameAt(suffix)));
        }
        settings.setSavePath(folder.path());
        EXPECT_EQ(service->save(sampleImage(), settings).toLocalFile(), folder.filePath(nameAt(c.expected)))
            << c.existing.join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(FileServiceTest, MissingFoldersAreCreatedAndTypedNamesStayInTheSaveFolder)
{
    settings.setSavePath(root.filePath(QStringLiteral("Pictures/Quillshot")));
    const QUrl timed = service->save(sampleImage(), settings);
    EXPECT_EQ(timed.toLocalFile(),
              root.filePath(QStringLiteral("Pictures/Quillshot/")) + nameAt(QStringLiteral(".png")));

    const QString withNul = QStringLiteral("evil") + QChar(0) + QStringLiteral("x");
    for (const QString& name :
         {QStringLiteral("my/../../evil"), QStringLiteral("../evil"), QStringLiteral("/tmp/evil"),
          QStringLiteral("notes/today"), QStringLiteral("."), QStringLiteral(".."), withNul}) {
        EXPECT_THROW(service->save(sampleImage(), settings, name, ImageFormat::png), FileError)
            << name.toStdString();
    }
    // Nothing but the timed screenshot was written, and no folder was made for a typed name.
    QStringList written;
    QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        written.append(QDir(root.path()).relativeFilePath(it.next()));
    }
    written.sort();
    EXPECT_EQ(written, (QStringList{QStringLiteral("Pictures"), QStringLiteral("Pictures/Quillshot"),
                                    QStringLiteral("Pictures/Quillshot/") + nameAt(QStringLiteral(".png"))}));
}

TEST(FileServiceNameTest, OnlyPlainFileNamesPass)
{
    const struct {
        QString name;
        bool refused;
        ImageFormat format = ImageFormat::png;
    } cases[] = {
        {QStringLiteral("holiday"), false},
        // 255 bytes of UTF-8 with the extension is the most one name can have.
        {QString(251, QLatin1Char('n')), false},
        {QString(252, QLatin1Char('n')), true},
        {QString(250, QLatin1Char('n')), false, ImageFormat::jpeg},
        {QString(251, QLatin1Char('n')), true, ImageFormat::jpeg},
        {QString(300, QLatin1Char('n')), true},
        // Two bytes each: few characters, too many bytes.
        {QString(125, QChar(0xe9)), false},
        {QString(126, QChar(0xe9)), true},
        {QStringLiteral("my shot (final) \u00e9t\u00e9"), false},
        {QStringLiteral(".hidden"), false},
        {QStringLiteral("..."), false},
        {QStringLiteral("back\\slash"), false},
        {QStringLiteral("my/../../evil"), true},
        {QStringLiteral("/etc/passwd"), true},
        {QStringLiteral("trailing/"), true},
        {QStringLiteral("."), true},
        {QStringLiteral(".."), true},
        {QStringLiteral("nul") + QChar(0), true},
    };
    for (const auto& c : cases) {
        const auto problem = FileService::fileNameProblem(c.name, c.format);
        EXPECT_EQ(problem.has_value(), c.refused) << c.name.toStdString();
        if (problem) {
            EXPECT_FALSE(problem->contains(QLatin1Char('\n')));
        }
    }
}

TEST_F(FileServiceTest, ANameTooLongForTheFileSystemWritesNothing)
{
    const QString name(300, QLatin1Char('n'));
    EXPECT_THROW(service->save(sampleImage(), settings, name, ImageFormat::png), FileError);
    EXPECT_TRUE(entriesOf(saveFolder()).isEmpty());
}

TEST_F(FileServiceTest, LongTypedNameThatFitsTheFileSystemIsSaved)
{
    // 250 bytes with the extension: within the usual 255-byte limit of one file name.
    const QString name(246, QLatin1Char('n'));
    const QUrl url = service->save(sampleImage(), settings, name, ImageFormat::png);
    EXPECT_EQ(url.toLocalFile(), saveFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    EXPECT_EQ(QImage(url.toLocalFile()).convertToFormat(QImage::Format_RGB32), sampleImage());
    EXPECT_EQ(entriesOf(saveFolder()), QStringList{name + QStringLiteral(".png")});
}

TEST_F(FileServiceTest, ANameThatJustFitsMakesRoomForItsNumberWhenTaken)
{
    // 255 bytes with the extension, in two-byte and four-byte characters: the second save's
    // " (2)" would make it too long, so the name gives up whole characters at its end.
    for (const QString& name :
         {QString(251, QLatin1Char('n')),
          QStringLiteral("n") + QString(121, QChar(0xe9)) + QStringLiteral("\U0001F600\U0001F600")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ((name + QStringLiteral(".png")).toUtf8().size(), 255);
        const QString first = service->save(sampleImage(), settings, name, ImageFormat::png).toLocalFile();
        const QString second = service->save(sampleImage(), settings, name, ImageFormat::png).toLocalFile();
        EXPECT_EQ(QFileInfo(first).fileName(), name + QStringLiteral(".png"));
        const QString secondName = QFileInfo(second).fileName();
        EXPECT_TRUE(secondName.endsWith(QStringLiteral(" (2).png"))) << secondName.toStdString();
        EXPECT_LE(secondName.toUtf8().size(), 255);
        EXPECT_TRUE(name.startsWith(secondName.chopped(int(QStringLiteral(" (2).png").size()))));
        EXPECT_FALSE(secondName.contains(QChar::ReplacementCharacter)) << "no character is cut in half";
        EXPECT_EQ(QImage(second).convertToFormat(QImage::Format_RGB32), sampleImage());
        QDir(saveFolder()).removeRecursively();
    }
}

TEST_F(FileServiceTest, PngHoldsExactlyTheCapturedPixels)
{
    QImage image = sampleImage(300, 200);
    const QString path = service->save(image, settings).toLocalFile();
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), image);
    EXPECT_EQ(entriesOf(saveFolder()), QStringList{QFileInfo(path).fileName()})
        << "no temporary file remains";
}

TEST_F(FileServiceTest, JpegUsesTheStoredQualityAndPngIgnoresIt)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 240);
    gradient.setColorAt(0, QColor(20, 90, 200));
    gradient.setColorAt(1, QColor(240, 200, 40));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(100, 60, 80, 50), QColor(250, 250, 250));
    painter.end();
    settings.setImageFormat(ImageFormat::jpeg);
    settings.setJpegQuality(0.2);
    const QString low = service->save(image, settings).toLocalFile();
    settings.setJpegQuality(0.95);
    const QString high = service->save(image, settings).toLocalFile();

    EXPECT_TRUE(low.endsWith(QStringLiteral(".jpeg")));
    EXPECT_EQ(QImageReader(high).format(), "jpeg");
    EXPECT_LT(QFileInfo(low).size(), QFileInfo(high).size());
    const QImage decoded = QImage(high).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), image.size());
    double totalError = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = decoded.pixel(x, y);
            totalError +=
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    EXPECT_LT(totalError / (3.0 * image.width() * image.height()), 4.0) << "a high-quality JPEG stays close";

    settings.setImageFormat(ImageFormat::png);
    settings.setJpegQuality(0.2);
    QFile first(service->save(image, settings).toLocalFile());
    settings.setJpegQuality(0.95);
    QFile second(service->save(image, settings).toLocalFile());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), second.readAll());
}

TEST_F(FileServiceTest, AFailingHandOffEndsQuietlyAndFreesItsThread)
{
    AccountSessionService session;
    DeviceService device;
    SpySyncService sync(session, device);
    sync.failEnqueue = true;
    service->syncService = &sync;

    const QUrl url = service->save(sampleImage(), settings);
    EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile());
    // A hand-off stuck on the failure would keep its pool thread for good.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    EXPECT_EQ(sync.queued().size(), 1);
    EXPECT_TRUE(sync.pushed().isEmpty());
}

TEST_F(FileServiceTest, PromptedFormatOverridesTheSetting)
{
    AccountSessionService session;
    DeviceService device;
    SpySyncService sync(session, device);
    service->syncService = &sync;

    settings.setImageFormat(ImageFormat::png);
    const QString path =
        service->save(sampleImage(), settings, QStringLiteral("Picked"), ImageFormat::jpeg).toLocalFile();
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Picked.jpeg"));
    EXPECT_EQ(QImageReader(path).format(), "jpeg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync.pushed().isEmpty(); }, 10000));
    EXPECT_EQ(sync.queued().first().format, QStringLiteral("jpeg"));
    EXPECT_EQ(sync.pushed().first().format, QStringLiteral("jpeg"));
}

TEST_F(FileServiceTest, ATypedNameEndingInTheFormatsExtensionKeepsItOnce)
{
    const struct {
        const char* typed;
        ImageFormat format;
        const char* first;
        const char* second;
    } cases[] = {
        {"report.png", ImageFormat::png, "report.png", "report (2).png"},
        {"report.PNG", ImageFormat::png, "report.PNG", "report (2).PNG"},
        {"report.jpeg", ImageFormat::jpeg, "report.jpeg", "report (2).jpeg"},
        {"report.jpg", ImageFormat::jpeg, "report.jpg", "report (2).jpg"},
        {"report.JPG", ImageFormat::jpeg, "report.JPG", "report (2).JPG"},
        // Another format's extension is part of the name: the file says what it holds.
        {"report.jpg", ImageFormat::png, "report.jpg.png", "report.jpg (2).png"},
        {"report.png", ImageFormat::jpeg, "report.png.jpeg", "report.png (2).jpeg"},
        {"report.pngx", ImageFormat::png, "report.pngx.png", "report.pngx (2).png"},
        {"reportpng", ImageFormat::png, "reportpng.png", "reportpng (2).png"},
        // Nothing before the dot: the whole name of a hidden file.
        {".png", ImageFormat::png, ".png.png", ".png (2).png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString typed = QString::fromUtf8(c.typed);
        const QString first = service->save(sampleImage(), settings, typed, c.format).toLocalFile();
        const QString second = service->save(sampleImage(), settings, typed, c.format).toLocalFile();
        EXPECT_EQ(QFileInfo(first).fileName(), QString::fromUtf8(c.first));
        EXPECT_EQ(QFileInfo(second).fileName(), QString::fromUtf8(c.second));
        EXPECT_EQ(QImageReader(first).format(), c.format == ImageFormat::png ? "png" : "jpeg");
        QDir(saveFolder()).removeRecursively();
    }
    // The length limit counts the name as it will be written.
    EXPECT_FALSE(FileService::fileNameProblem(QString(251, QLatin1Char('n')) + QStringLiteral(".png"),
                                              ImageFormat::png));
}

// JPEG holds at most 65,500 pixels a side: a longer capture with JPEG chosen is saved whole as
// PNG under the name it would have had, numbered as usual, the log says why and the hand-off
// names the format written. One a pixel short of the limit stays JPEG.
TEST_F(FileServiceTest, AnImageTooLargeForJpegIsSavedAsPngUnderTheSameName)
{
    AccountSessionService session;
    DeviceService device;
    SpySyncService sync(session, device);
    service->syncService = &sync;
    settings.setImageFormat(ImageFormat::jpeg);
    const struct {
        const char* label;
        QSize size;
        std::optional<QString> typed;
        const char* first;
        const char* second;
        const char* written;
        const char* side;
    } cases[] = {
        {"tall", QSize(16, 66000), std::nullopt, ".png", " (2).png", "png", "tall"},
        {"wide, typed with the extension", QSize(65501, 4), QStringLiteral("Long.jpeg"), "Long.png",
         "Long (2).png", "png", "wide"},
        {"at the limit", QSize(16, 65500), std::nullopt, ".jpeg", " (2).jpeg", "jpeg", ""},
    };
    qsizetype queuedBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedWarningCapture warnings;
        const QImage image = sampleImage(c.size.width(), c.size.height());
        const auto save = [&] {
            return (c.typed ? service->save(image, settings, *c.typed, ImageFormat::jpeg)
                            : service->save(image, settings))
                .toLocalFile();
        };
        const QString first = save();
        const QString second = save();
        const QString expectedFirst =
            c.typed ? QString::fromUtf8(c.first) : nameAt(QString::fromUtf8(c.first));
        const QString expectedSecond =
            c.typed ? QString::fromUtf8(c.second) : nameAt(QString::fromUtf8(c.second));
        EXPECT_EQ(QFileInfo(first).fileName(), expectedFirst);
        EXPECT_EQ(QFileInfo(second).fileName(), expectedSecond);
        EXPECT_EQ(QImageReader(first).format(), c.written);
        const bool substituted = QByteArray(c.written) == "png";
        if (substituted) {
            const QImage saved(first);
            EXPECT_EQ(saved.size(), c.size);
            EXPECT_TRUE(saved.convertToFormat(QImage::Format_RGB32) == image)
                << "the PNG is the whole capture";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return sync.queued().size() == queuedBefore + 2; }, 10000));
        EXPECT_EQ(sync.queued().at(queuedBefore).format, QString::fromUtf8(c.written));
        queuedBefore += 2;
        const auto logged = [] {
            return ScopedWarningCapture::linesStartingWith(QStringLiteral("[FileService] Saved as PNG"));
        };
        if (substituted) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return logged().size() == 2; }, 10000));
            EXPECT_TRUE(logged().value(0).contains(
                QStringLiteral("JPEG can't hold an image more than 65,500 pixels %1").arg(c.side)))
                << logged().value(0).toStdString();
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(logged().isEmpty());
        }
        QDir(saveFolder()).removeRecursively();
    }
}

TEST_F(FileServiceTest, HandOffGetsTheRecordAndTheFileBytesOffTheMainThread)
{
    AccountSessionService session;
    DeviceService device;
    SpySyncService sync(session, device);
    service->syncService = &sync;

    const QUrl url = service->save(sampleImage(70, 30), settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync.pushed().isEmpty(); }, 10000));

    ASSERT_EQ(sync.queued().size(), 1);
    const auto queued = sync.queued().first();
    EXPECT_EQ(queued.fileURL, url);
    EXPECT_EQ(queued.fileName, nameAt(QStringLiteral(".png")));
    EXPECT_EQ(queued.format, QStringLiteral("png"));
    EXPECT_EQ(queued.width, 70);
    EXPECT_EQ(queued.height, 30);
    EXPECT_EQ(queued.captureMode, QStringLiteral("capture"));
    EXPECT_FALSE(queued.onMainThread);

    const auto pushed = sync.pushed().first();
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(pushed.imageData, file.readAll());
    EXPECT_EQ(pushed.fileName, queued.fileName);
    EXPECT_EQ(pushed.format, QStringLiteral("png"));
    EXPECT_EQ(pushed.width, 70);
    EXPECT_EQ(pushed.height, 30);
}

TEST_F(FileServiceTest, SaveWithoutSyncEngineStillWritesAndPlaysTheSound)
{
    ASSERT_EQ(service->syncService, nullptr);
    const QUrl url = service->save(sampleImage(), settings);
    EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile());
    EXPECT_EQ(sounds->played, QStringList{QStringLiteral("camera-shutter")});

    settings.setPlaySound(false);
    service->save(sampleImage(), settings);
    EXPECT_EQ(sounds->played.size(), 1);
}

TEST_F(FileServiceTest, BackupCopiesUnderTheSameNameIntoANewFolder)
{
    settings.setBackupEnabled(true);
    settings.setBackupPath(root.filePath(QStringLiteral("backup/deep")));
    const QString path = service->save(sampleImage(), settings).toLocalFile();
    QFile original(path);
    QFile copy(root.filePath(QStringLiteral("backup/deep/")) + QFileInfo(path).fileName());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());
    EXPECT_TRUE(analytics->events().isEmpty());
}

TEST_F(FileServiceTest, BackupWithoutAFolderDoesNothing)
{
    settings.setBackupEnabled(true);
    settings.setBackupPath(std::nullopt);
    service->save(sampleImage(), settings);
    EXPECT_TRUE(analytics->events().isEmpty());
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("Pictures")});
}

TEST_F(FileServiceTest, BackupNeverReplacesAndReportsTheFailure)
{
    const QString backup = root.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(backup));
    QFile existing(backup + QLatin1Char('/') + nameAt(QStringLiteral(".png")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("older backup");
    existing.close();
    settings.setBackupEnabled(true);
    settings.setBackupPath(backup);

    const QUrl url = service->save(sampleImage(), settings);
    EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "older backup");
    ASSERT_EQ(analytics->events().size(), 1);
    EXPECT_EQ(analytics->events().first().name, QStringLiteral("quillshot_error_file_backup"));
    EXPECT_FALSE(analytics->events().first().properties.value(QStringLiteral("error")).toString().isEmpty());
}

TEST_F(FileServiceTest, FailedWriteLeavesNothingAndKeepsTheCaptureOnTheClipboard)
{
    AccountSessionService session;
    DeviceService device;
    SpySyncService sync(session, device);
    auto sound = std::make_unique<FakeSoundPlayer>();
    FakeSoundPlayer* played = sound.get();
    FileService failing(std::make_unique<FailingPngEncoder>(), std::move(sound));
    failing.syncService = &sync;
    settings.setBackupEnabled(true);
    settings.setBackupPath(root.filePath(QStringLiteral("backup")));
    const QImage image = sampleImage();

    try {
        failing.save(image, settings);
        FAIL() << "the save should fail";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::writeFailed);
        EXPECT_EQ(error.description(),
                  QStringLiteral("Failed to write image to disk in \u201c%1\u201d. The capture is on the "
                                 "clipboard.")
                      .arg(saveFolder()));
    }
    EXPECT_TRUE(entriesOf(saveFolder()).isEmpty())
        << entriesOf(saveFolder()).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("backup"))));
    EXPECT_TRUE(played->played.isEmpty());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(sync.queued().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), image);

    // Also for a user who doesn't copy captures: a failed save is the one time the clipboard
    // is the only place left for it.
    QGuiApplication::clipboard()->clear();
    settings.setCopyToClipboard(false);
    EXPECT_THROW(failing.save(image, settings), FileError);
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), image);
}

// A plain file where a folder should be, for the life of a test; whatever was there comes back.
class BlockedFolder {
public:
    explicit BlockedFolder(const QString& path)
        : m_path(path)
        , m_aside(path + QStringLiteral(".aside"))
    {
        QDir().mkpath(QFileInfo(path).path());
        m_moved = QFileInfo::exists(path) && QDir().rename(path, m_aside);
        QFile file(path);
        m_blocked = file.open(QIODevice::WriteOnly);
    }
    ~BlockedFolder()
    {
        QFile::remove(m_path);
        if (m_moved) {
            QDir().rename(m_aside, m_path);
        }
    }
    bool blocked() const { return m_blocked; }

private:
    QString m_path;
    QString m_aside;
    bool m_moved = false;
    bool m_blocked = false;
};

QString lastLogLine()
{
    const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
    return log.isEmpty() ? QString() : log.last().msg;
}

// At a quit nobody can answer, the clipboard goes with the process: a chosen folder that fails
// gives way to the default screenshots folder, then to the app's data folder, never replacing a
// file there, and the log says why the folder failed and where the capture went. When nothing can
// be written the log says the capture is lost and why.
TEST_F(FileServiceTest, AtAQuitAFolderThatFailsGivesWayToTheDefaultThenTheAppsDataFolder)
{
    const QString chosen = root.filePath(QStringLiteral("shots"));
    const QString defaultFolder = AppSettings::defaultSavePath();
    const QString dataFolder = StoreFile::applicationDataFolder();
    settings.setSavePath(chosen);
    const QString name = nameAt(QStringLiteral(".png"));
    ScopedQuit quit;

    // The name is taken in the default folder already: the capture is numbered beside it.
    QDir().mkpath(defaultFolder);
    QFile taken(QDir(defaultFolder).filePath(name));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    {
        const BlockedFolder blocked(chosen);
        ASSERT_TRUE(blocked.blocked());
        const QUrl saved = service->save(sampleImage(), settings);
        EXPECT_EQ(saved.toLocalFile(), QDir(defaultFolder).filePath(nameAt(QStringLiteral(" (2).png"))));
        EXPECT_EQ(QImage(saved.toLocalFile()).convertToFormat(QImage::Format_RGB32), sampleImage());
        EXPECT_EQ(QFileInfo(taken).size(), 0) << "the file that was there stays as it was";
        EXPECT_TRUE(lastLogLine().contains(QStringLiteral("Not a directory"))) << lastLogLine().toStdString();
        EXPECT_TRUE(lastLogLine().contains(nameAt(QStringLiteral(" (2).png")) + QStringLiteral("” in ")))
            << lastLogLine().toStdString();
        QFile::remove(saved.toLocalFile());
    }
    QFile::remove(taken.fileName());
    {
        const BlockedFolder blocked(chosen);
        const BlockedFolder defaultBlocked(defaultFolder);
        ASSERT_TRUE(defaultBlocked.blocked());
        const QUrl saved = service->save(sampleImage(), settings);
        EXPECT_EQ(saved.toLocalFile(), QDir(dataFolder).filePath(name));
        EXPECT_EQ(QImage(saved.toLocalFile()).convertToFormat(QImage::Format_RGB32), sampleImage());
        QFile::remove(saved.toLocalFile());

        const BlockedFolder dataBlocked(dataFolder);
        ASSERT_TRUE(dataBlocked.blocked());
        EXPECT_THROW(service->save(sampleImage(), settings), FileError);
        EXPECT_TRUE(lastLogLine().contains(QStringLiteral("is lost"))) << lastLogLine().toStdString();
        EXPECT_EQ(lastLogLine().count(QStringLiteral("Not a directory")), 3) << lastLogLine().toStdString();
    }
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull()) << "nothing is left on a clipboard that goes";
    EXPECT_TRUE(sounds->played.isEmpty());
}

// A disk that stops answering holds the write's own thread, not the quit: after the silence bound
// the capture goes to the default folder, the log says the chosen folder's disk is not answering
// and where the capture is, and the quit's other work goes on meanwhile. The hidden file left in the
// hung folder is noted for the next start, which removes it rather than put it back.
TEST_F(FileServiceTest, AtAQuitAFolderWhoseDiskHangsGivesWayToTheDefaultFolder)
{
    const QuitImageSave::Bounds bounds{std::chrono::milliseconds(300), std::chrono::milliseconds(3000),
                                       std::chrono::milliseconds(20000)};
    service->setQuitBounds(bounds);
    QDir().mkpath(saveFolder());
    SavedElsewhere::take();
    ScopedQuit quit;
    QUrl saved;
    {
        const HangingDisk hung(saveFolder());
        QElapsedTimer elapsed;
        elapsed.start();
        // A step queued on this thread (a recording's finish, say) runs during the wait, not after.
        qint64 queuedStepAt = -1;
        QTimer::singleShot(0, [&] { queuedStepAt = elapsed.elapsed(); });
        saved = service->save(sampleImage(), settings);
        EXPECT_GE(queuedStepAt, 0) << "the wait held back the rest of the quit";
        EXPECT_LT(queuedStepAt, 300);
        EXPECT_LT(elapsed.elapsed(), 3000);
        EXPECT_EQ(saved.toLocalFile(),
                  QDir(AppSettings::defaultSavePath()).filePath(nameAt(QStringLiteral(".png"))));
        EXPECT_EQ(QImage(saved.toLocalFile()).convertToFormat(QImage::Format_RGB32), sampleImage());
        EXPECT_TRUE(lastLogLine().contains(QStringLiteral("the disk is not answering")))
            << lastLogLine().toStdString();
        // The log names folders under the home folder from there.
        EXPECT_TRUE(lastLogLine().endsWith(
            QStringLiteral("Saved \u201c%1\u201d in \u201c~/Pictures/Quillshot\u201d instead.")
                .arg(nameAt(QStringLiteral(".png")))))
            << lastLogLine().toStdString();
        const QList<SavedElsewhere::Entry> noted = SavedElsewhere::take();
        ASSERT_EQ(noted.size(), 1);
        EXPECT_EQ(noted.first().path, saved.toLocalFile());
        EXPECT_EQ(noted.first().intendedFolder, saveFolder());
        ASSERT_EQ(noted.first().abandonedParts.size(), 1);
        EXPECT_EQ(QFileInfo(noted.first().abandonedParts.first()).path(), saveFolder());
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return !PendingSaves::writesUnderWay(); }, 10000));
    QFile::remove(saved.toLocalFile());
}

// A process at its limit of threads at a quit (or out of memory for one more stack): every write
// that gets no thread of its own runs on the quit's, whichever start was refused, and the capture is
// kept with its backup copy, also where its folder fails and the note for the next start is written.
TEST_F(FileServiceTest, AtAQuitWithoutThreadsTheCaptureIsStillKept)
{
    // Large enough for the encoder to share its bands among threads of its own.
    const QImage capture = TestImages::noise(QSize(800, 600));
    const QString backup = root.filePath(QStringLiteral("backup"));
    settings.setBackupEnabled(true);
    settings.setBackupPath(backup);
    struct Row {
        // Threads that start before the rest are refused: the save's own, the encoding's, the
        // encoder's, the folder's, the backup copy's.
        int allowed;
        bool folderFails;
    };
    // What a save hands to the shared pool (a folder's flush) finds a thread of the pool idle, as in a
    // running app, rather than a start that the limit refuses and the pool never gets over.
    // (waitForDone would end those threads).
    QSemaphore started;
    QSemaphore idle;
    for (int thread = 0; thread < 4; ++thread) {
        QThreadPool::globalInstance()->start([&started, &idle] {
            started.release();
            QThread::msleep(100);
            idle.release();
        });
    }
    started.acquire(4);
    idle.acquire(4);
    for (const Row row :
         {Row{0, false}, Row{1, false}, Row{2, false}, Row{3, false}, Row{5, false}, Row{0, true}}) {
        SCOPED_TRACE(testing::Message()
                     << row.allowed << " thread(s)" << (row.folderFails ? ", folder fails" : ""));
        QDir(saveFolder()).removeRecursively();
        QDir(backup).removeRecursively();
        SavedElsewhere::take();
        const QString folder = row.folderFails ? AppSettings::defaultSavePath() : saveFolder();
        QFile::remove(QDir(folder).filePath(nameAt(QStringLiteral(".png"))));
        std::optional<BlockedFolder> blocked;
        if (row.folderFails) {
            blocked.emplace(saveFolder());
        }
        const ScopedQuit quit;
        QUrl saved;
        {
            const RefusedThreads limit(row.allowed);
            EXPECT_NO_THROW(saved = service->save(capture, settings));
            EXPECT_GT(limit.refused(), 0);
        }
        EXPECT_EQ(saved.toLocalFile(), QDir(folder).filePath(nameAt(QStringLiteral(".png"))));
        EXPECT_EQ(QImage(saved.toLocalFile()).convertToFormat(QImage::Format_RGB32), capture);
        EXPECT_TRUE(QFileInfo::exists(QDir(backup).filePath(nameAt(QStringLiteral(".png")))));
        EXPECT_EQ(SavedElsewhere::take().size(), row.folderFails ? 1 : 0);
        const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const DiagnosticLog::Entry& entry) {
            return entry.msg.startsWith(QStringLiteral("quit: no thread for a write"));
        }));
        EXPECT_FALSE(PendingSaves::writesUnderWay());
        QFile::remove(saved.toLocalFile());
    }
}

// The process ends soon after a quit's save: by the time the save returns, the upload queue's own
// file holds the capture, also when the display has gone and no event runs any more, and also for a
// capture its folder could not take, which no later sweep of the save folder would find.
TEST_F(FileServiceTest, AtAQuitTheCaptureIsInTheUploadQueueBeforeTheSaveReturns)
{
    UploadQueue queue(root.filePath(QStringLiteral("queue")));
    service->syncService = &queue.sync;
    for (const bool displayLost : {false, true}) {
        for (const bool folderFails : {false, true}) {
            SCOPED_TRACE(testing::Message() << (displayLost ? "display gone" : "a quit")
                                            << (folderFails ? ", folder fails" : ""));
            std::optional<BlockedFolder> blocked;
            if (folderFails) {
                blocked.emplace(saveFolder());
            }
            const ScopedQuit quit;
            if (displayLost) {
                QuitPhase::loseDisplay();
            }
            const QString path = service->save(sampleImage(), settings).toLocalFile();
            EXPECT_TRUE(queue.holds(path)) << path.toStdString();
            SavedElsewhere::take();
        }
    }
}

// The display goes while a quit's save settles what follows the file (here, while the note for the
// next start hangs on its disk): no event runs again, and before the process would end, the backup
// copy is made and the upload queue holds the capture all the same, each begun before that wait.
TEST_F(FileServiceTest, TheDisplayGoingWhileASaveSettlesStillFinishesItsOtherWrites)
{
    UploadQueue queue(root.filePath(QStringLiteral("queue")));
    service->syncService = &queue.sync;
    // Read once before the app's data folder hangs: the hand-off names the device.
    ASSERT_FALSE(DeviceService::currentDeviceID().isEmpty());
    const QString backup = root.filePath(QStringLiteral("backup"));
    settings.setBackupEnabled(true);
    settings.setBackupPath(backup);
    service->setQuitBounds(
        {std::chrono::milliseconds(500), std::chrono::milliseconds(3000), std::chrono::milliseconds(20000)});
    SavedElsewhere::take();
    const BlockedFolder blocked(saveFolder());
    const QString path = QDir(AppSettings::defaultSavePath()).filePath(nameAt(QStringLiteral(".png")));
    QFile::remove(path);

    const ScopedQuit quit;
    const auto backToRunning = qScopeGuard([] { QuitPhase::resetForTests(); });
    QDir().mkpath(StoreFile::applicationDataFolder());
    HangingDisk hung(StoreFile::applicationDataFolder());
    bool displayWent = false;
    QTimer displayGoes;
    displayGoes.setInterval(1);
    QObject::connect(&displayGoes, &QTimer::timeout, [&] {
        if (displayWent || hung.waiting() == 0) {
            return;
        }
        // What the app does where the broken connection is met, nested in the wait that met it.
        displayWent = true;
        QuitPhase::loseDisplay();
        PendingSaves::rescueAll();
        PendingSaves::settleAll(QDeadlineTimer(10000));
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo::exists(QDir(backup).filePath(nameAt(QStringLiteral(".png")))))
            << "no backup copy";
        EXPECT_TRUE(queue.holds(path)) << "not in the upload queue";
    });
    displayGoes.start();
    service->save(sampleImage(), settings);
    EXPECT_TRUE(displayWent) << "the display never went while the note was written";
    hung.answerAgain();
    EXPECT_TRUE(QTest::qWaitFor([] { return !PendingSaves::writesUnderWay(); }, 10000));
    SavedElsewhere::take();
    QFile::remove(path);
}

// Ten captures in a row while the save folder is a file: each is in the default folder under a name
// of its own, and each error says where, so that no capture but the last is lost.
TEST_F(FileServiceTest, CapturesWhoseFolderFailsAreSavedInTheDefaultFolder)
{
    const BlockedFolder blocked(saveFolder());
    ASSERT_TRUE(blocked.blocked());
    const QString defaultFolder = AppSettings::defaultSavePath();
    QDir(defaultFolder).removeRecursively();
    QStringList saved;
    for (int capture = 0; capture < 10; ++capture) {
        QImage image = sampleImage();
        image.setPixel(0, 0, qRgb(capture, 0, 0));
        try {
            service->save(image, settings);
            ADD_FAILURE() << "a failure of the chosen folder must be told";
        } catch (const FileError& error) {
            ASSERT_FALSE(error.savedInstead().isEmpty());
            saved.append(error.savedInstead());
            EXPECT_EQ(error.description(),
                      QStringLiteral(
                          "Could not create image file in \u201c%1\u201d: Not a directory. The capture "
                          "was saved as \u201c%2\u201d in \u201c%3\u201d instead, and is on the clipboard.")
                          .arg(saveFolder(), QFileInfo(error.savedInstead()).fileName(), defaultFolder));
            EXPECT_EQ(QImage(error.savedInstead()).pixel(0, 0), qRgb(capture, 0, 0));
            EXPECT_EQ(QGuiApplication::clipboard()->image().pixel(0, 0), qRgb(capture, 0, 0));
        }
    }
    EXPECT_EQ(QDir(defaultFolder).entryList(QDir::Files).size(), 10);
    EXPECT_EQ(QSet<QString>(saved.begin(), saved.end()).size(), 10);
    EXPECT_TRUE(sounds->played.isEmpty());
    QDir(defaultFolder).removeRecursively();
}

// Room for the temporary file and the start of the image, not for all of it: the error gives the
// system's reason, as when nothing at all fits, never "Unknown error".
TEST_F(FileServiceTest, ADiskThatFillsDuringTheWriteSaysWhy)
{
    // Noise, which neither format makes small: written in pieces. The sample: written at once
    // when the file is closed.
    const QImage noise = TestImages::noise(QSize(600, 400));
    const QImage small = sampleImage();
    const QString why = QString::fromLocal8Bit(std::strerror(EFBIG));
    const struct {
        ImageFormat format;
        const QImage& image;
        rlim_t room;
    } rows[] = {
        {ImageFormat::png, noise, 0},      {ImageFormat::png, noise, 1000},
        {ImageFormat::png, noise, 20000},  {ImageFormat::png, noise, 200000},
        {ImageFormat::png, small, 100},    {ImageFormat::jpeg, noise, 1000},
        {ImageFormat::jpeg, noise, 20000}, {ImageFormat::jpeg, noise, 100000},
        {ImageFormat::jpeg, small, 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << rawValue(row.format).toStdString() << " " << row.image.width()
                                        << " pixels wide with room for " << row.room);
        settings.setImageFormat(row.format);
        try {
            const FileSizeLimit full(row.room);
            service->save(row.image, settings);
            ADD_FAILURE() << "the save should fail";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileError::Code::writeFailed);
            EXPECT_EQ(
                error.description(),
                QStringLiteral("Failed to write image to disk in \u201c%1\u201d: %2. The capture is on the "
                               "clipboard.")
                    .arg(saveFolder(), why));
        }
        EXPECT_TRUE(entriesOf(saveFolder()).isEmpty())
            << entriesOf(saveFolder()).join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(FileServiceTest, UnusableFoldersFailNamingTheFolderTheReasonAndTheClipboard)
{
    // A plain file where the folder should be.
    QFile blocker(root.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const struct {
        QString folder;
        QString reason;
    } cases[] = {
        {root.filePath(QStringLiteral("blocker/inside")), QStringLiteral("Not a directory")},
        // A folder that exists but takes no new files, even for root.
        {QStringLiteral("/proc/self"), QStringLiteral("No such file or directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QGuiApplication::clipboard()->clear();
        settings.setSavePath(c.folder);
        // Nowhere else either: the clipboard alone keeps it.
        const BlockedFolder defaultBlocked(AppSettings::defaultSavePath());
        const BlockedFolder dataBlocked(StoreFile::applicationDataFolder());
        try {
            service->save(sampleImage(), settings);
            ADD_FAILURE() << "the save should fail";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), FileError::Code::couldNotCreateDestination);
            EXPECT_EQ(error.description(),
                      QStringLiteral("Could not create image file in \u201c%1\u201d: %2. The capture is on "
                                     "the clipboard.")
                          .arg(c.folder, c.reason));
        }
        EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), sampleImage())
            << "the capture is kept";
    }
    EXPECT_TRUE(sounds->played.isEmpty());
    // Without a folder or reason (a typed name that is not a plain file name) the text stays short.
    EXPECT_EQ(FileError(FileError::Code::couldNotCreateDestination).description(),
              QStringLiteral("Could not create image file."));
}

TEST_F(FileServiceTest, ClipboardKeepsTheSavedFileNotTheCapturesMemory)
{
    const QImage image = sampleImage();
    for (const ImageFormat format : {ImageFormat::png, ImageFormat::jpeg}) {
        const QUrl saved = service->save(image, settings, QStringLiteral("clip ") + rawValue(format), format);
        QFile file(saved.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        service->copyToClipboard(image, saved);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        const QString type =
            format == ImageFormat::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
        // Other programs get the file as written; this one the decoded picture.
        EXPECT_EQ(data->data(type), file.readAll());
        EXPECT_TRUE(data->hasImage());
        const QImage pasted = QGuiApplication::clipboard()->image();
        EXPECT_EQ(pasted.size(), image.size());
        if (format == ImageFormat::png) {
            EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), image);
        }
    }
    // Without a file the clipboard holds pixels of its own, never the capture's buffer.
    service->copyToClipboard(image);
    const QImage kept = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    EXPECT_EQ(kept, image);
    EXPECT_NE(kept.constBits(), image.constBits());
}

TEST_F(FileServiceTest, CopyToClipboardReplacesContentsAndShowsTheNoticeLater)
{
    auto* mime = new QMimeData;
    mime->setText(QStringLiteral("old text"));
    QGuiApplication::clipboard()->setMimeData(mime);
    ClipboardCopyHUDController::shared().show(QStringLiteral("placeholder"));
    QWidget* before = ClipboardCopyHUDController::shared().panel();

    const QImage image = sampleImage();
    service->copyToClipboard(image);
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), image);
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
    EXPECT_EQ(ClipboardCopyHUDController::shared().panel(), before) << "the notice waits for the event loop";

    ASSERT_TRUE(QTest::qWaitFor([&] { return ClipboardCopyHUDController::shared().panel() != before; }));
    auto* label = ClipboardCopyHUDController::shared().panel()->findChild<QLabel*>(
        QString(), Qt::FindChildrenRecursively);
    ASSERT_TRUE(label);
}

TEST(FileServiceListing, KeepsScreenshotExtensionsNewestFirst)
{
    QTemporaryDir folder;
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    const struct {
        const char* name;
        int ageSeconds;
    } files[] = {{"A.PNG", 300}, {"b.JPG", 100}, {"c.heic", 50}, {".hidden.png", 10}, {"e.jpeg", 200}};
    for (const auto& f : files) {
        QFile file(folder.filePath(QString::fromUtf8(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setFileTime(base.addSecs(-f.ageSeconds), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("sub")));
    QFile nested(folder.filePath(QStringLiteral("sub/d.png")));
    ASSERT_TRUE(nested.open(QIODevice::WriteOnly));

    const QList<QUrl> listed = FileService::screenshots(QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(listed, (QList<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("b.JPG"))),
                                   QUrl::fromLocalFile(folder.filePath(QStringLiteral("e.jpeg"))),
                                   QUrl::fromLocalFile(folder.filePath(QStringLiteral("A.PNG")))}));
    EXPECT_EQ(FileService::mostRecentScreenshot(QUrl::fromLocalFile(folder.path())), listed.first());
}

TEST(FileServiceListing, EmptyOrMissingFolderHasNoScreenshots)
{
    QTemporaryDir folder;
    EXPECT_TRUE(FileService::screenshots(QUrl::fromLocalFile(folder.path())).isEmpty());
    EXPECT_EQ(FileService::mostRecentScreenshot(QUrl::fromLocalFile(folder.path())), std::nullopt);
    EXPECT_TRUE(
        FileService::screenshots(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing")))).isEmpty());
}

} // namespace
