// What the app writes for the user (screenshots, their backup copies, the markup editor's copies,
// its state files and its log) has the user's permissions, whatever a library did to the process's
// mask at that moment: the sound server's client narrows it to 077 around the shutter sound.
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Platform/SystemLog.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/MarkupService.h"
#include "Utilities/StoreFile.h"
#include "support/NarrowedUmask.h"
#include "support/TestDefaults.h"

#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A plain filled image: only the modes of the files written from it are checked, not their pixels.
QImage picture()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

TEST(FilePermissionsTest, WhatTheAppWritesHasTheUsersPermissions)
{
    QTemporaryDir root;
    // Every case writes under the temporary root, so each folder it names is new and its mode is
    // the one the write gave it.
    const auto in = [&root](const char* name) { return root.filePath(QString::fromUtf8(name)); };
    ScopedMemoryDefaults defaults;
    MemorySettingsStore store;
    AppSettings settings(&store);
    FileService files(PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>());
    DiagnosticLog& log = DiagnosticLog::shared();
    // The log is process-wide, so its folder and system log are kept here and put back at the end
    // for the tests that follow.
    const QString previousLogFolder = log.setLogDirectory(QString());
    std::unique_ptr<SystemLog> previousSystemLog = log.setSystemLog(nullptr);

    // Held for the whole test, so every case writes while the mask is narrowed; 0644 and 0755
    // below can only come from writes that set the user's permissions themselves.
    const NarrowedUmask narrowed;
    const struct {
        const char* what;
        // Writes it and returns its path.
        std::function<QString()> write;
        // A folder the write had to make, or nothing.
        const char* folder;
    } cases[] = {
        {"a screenshot, and its backup copy",
         [&] {
             // Both the save folder and the backup folder are new, so this one case checks two
             // folders it had to make.
             settings.setSavePath(in("Pictures/Quillshot"));
             settings.setBackupEnabled(true);
             settings.setBackupPath(in("Backup/Quillshot"));
             const QString saved = files.save(picture(), settings).toLocalFile();
             const QString copy = in("Backup/Quillshot/") + QFileInfo(saved).fileName();
             // Checked inside the case because the loop looks only at the returned path and one
             // folder.
             EXPECT_EQ(NarrowedUmask::modeOf(copy), "0644") << "the backup copy";
             EXPECT_EQ(NarrowedUmask::modeOf(in("Backup/Quillshot")), "0755");
             return saved;
         },
         "Pictures/Quillshot"},
        {"the markup editor's annotated copy",
         [&] {
             // The source is saved first, in the root that already exists, so the annotated copy
             // needs no new folder.
             const QString source = in("shot.png");
             EXPECT_TRUE(picture().save(source));
             return MarkupService::saveAnnotatedCopy(picture(), source, ImageFormat::png, 0.9);
         },
         nullptr},
        {"the markup editor's Save As, into a folder typed anew",
         [&] { return MarkupService::save(picture(), in("Typed/As.png"), ImageFormat::png, 0.9); }, "Typed"},
        {"an app data file",
         [&] {
             // The data folder does not exist yet, so the write must make it too.
             StoreFile file(StoreFile::pathIn(in("data/Quillshot"), QStringLiteral("sync-outbox.json")),
                            QStringLiteral("test"));
             file.write("{}");
             return file.path();
         },
         "data/Quillshot"},
        {"the log",
         [&] {
             // Pointed at a new folder so the log's first line creates both the folder and the
             // file.
             log.setLogDirectory(in("state/Quillshot"));
             log.log(DiagnosticLog::Level::info, QStringLiteral("a line"));
             return in("state/Quillshot/") + DiagnosticLog::logFileName();
         },
         "state/Quillshot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's write runs here, inside the trace, so a failing mode names the case.
        EXPECT_EQ(NarrowedUmask::modeOf(c.write()), "0644");
        if (c.folder) {
            EXPECT_EQ(NarrowedUmask::modeOf(in(c.folder)), "0755");
        }
    }
    // Lets the work the saves handed to the shared pool finish before the shared log is pointed
    // back.
    QThreadPool::globalInstance()->waitForDone();
    log.setLogDirectory(previousLogFolder);
    log.setSystemLog(std::move(previousSystemLog));
}

} // namespace
