// The real app starting over what an earlier run, a crash or the user left in its files.
#include "Models/AppSettings.h"
#include "Platform/DurableFile.h"
#include "Platform/WholeImageFile.h"
#include "Services/SavedElsewhere.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/FileAge.h"
#include "support/FileCreationWatch.h"
#include "support/LeftoverMovies.h"
#include "support/MovieProbe.h"
#include "support/ReturningUser.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString launched = QStringLiteral("launch finished");

QString dataFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot");
}

void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The PNG of a small picture of one colour: what a save writes.
QByteArray pngOfACapture()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "png");
    return png.data();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t typeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

struct OddEntry {
    const char* label;
    std::function<bool(const QString& path)> make;
    mode_t type;
};

class StartUpOddStoreFileTest : public testing::TestWithParam<OddEntry> {};

// A pipe at a state file's path used to block start-up for good, after the instance lock was taken,
// so that every later start failed too.
TEST_P(StartUpOddStoreFileTest, StartUpCompletesAndSetsTheEntryAside)
{
    const QStringList paths = {AppFiles::settingsPath(), dataFolder() + QStringLiteral("/sync-outbox.json"),
                               dataFolder() + QStringLiteral("/cloud-mapping.json")};
    for (const QString& path : paths) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(GetParam().make(path)) << path.toStdString();
    }

    AppProcess app;
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.waitForTrace(launched, 20000));
    EXPECT_TRUE(app.quit());

    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_NE(typeOf(path), GetParam().type);
        const QFileInfo file(path);
        const QStringList aside = QDir(file.path())
                                      .entryList({file.fileName() + QStringLiteral(".corrupt-*")},
                                                 QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(typeOf(QDir(file.path()).filePath(aside.first())), GetParam().type);
    }
    // The next start is an ordinary one.
    AppProcess again;
    ASSERT_TRUE(again.start());
    EXPECT_TRUE(again.waitForTrace(launched, 20000));
    EXPECT_TRUE(again.quit());
}

const OddEntry kOddEntries[] = {
    {"NamedPipe",
     [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, S_IFIFO},
    {"Folder", [](const QString& path) { return QDir().mkpath(path); }, S_IFDIR},
};

INSTANTIATE_TEST_SUITE_P(Entries, StartUpOddStoreFileTest, testing::ValuesIn(kOddEntries),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// What happens to the settings file while it is watched: how often it is opened and how often a
// new one is moved into its place.
class SettingsFileWatch {
public:
    SettingsFileWatch()
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(AppFiles::settingsPath()).path()).constData(),
                          IN_OPEN | IN_MOVED_TO);
    }
    ~SettingsFileWatch() { ::close(m_fd); }

    // Takes in the events so far.
    void collect()
    {
        alignas(inotify_event) char buffer[65536];
        ssize_t length = 0;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && QByteArray(event->name) == "Quillshot.json") {
                    opens += (event->mask & IN_OPEN) != 0;
                    replacements += (event->mask & IN_MOVED_TO) != 0;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int opens = 0;
    int replacements = 0;

private:
    int m_fd;
};

// Start-up time used to grow with the settings file: every setting written at start read the
// whole file again and replaced it, even with the value it already held.
TEST(StartUpSettingsTest, AStartReadsTheSettingsFileOnceAndRewritesNothingItHolds)
{
    ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true}}));
    // A first start writes what it sets up; the next one finds it all there.
    {
        AppProcess first;
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForTrace(launched, 20000));
        QTest::qWait(1000);
        ASSERT_TRUE(first.quit());
    }
    SettingsFileWatch watch;
    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(launched, 20000));
    QTest::qWait(1000);
    watch.collect();
    EXPECT_EQ(watch.opens, 1);
    EXPECT_EQ(watch.replacements, 0);
    EXPECT_TRUE(app.quit());
}

TEST(StartUpSettingsTest, AHugeSettingsFileIsSetAsideUnreadAndTheStartGoesOn)
{
    QByteArray huge = R"({"hasCompletedOnboardingV3": true, "pad": ")";
    huge += QByteArray(8 * 1024 * 1024, 'x');
    huge += R"("})";
    ASSERT_TRUE(AppProcess::writeSettings(huge));
    AppProcess app;
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.waitForTrace(launched, 20000));
    EXPECT_TRUE(app.quit());
    const QFileInfo settings(AppFiles::settingsPath());
    const QStringList aside =
        QDir(settings.path()).entryList({settings.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(QDir(settings.path()).filePath(aside.first())).size(), huge.size());
    EXPECT_LT(settings.size(), 4096) << "the start went on with fresh settings";
}

// Kills a process that saves screenshots without pause until one dies inside a save; returns the
// temporary file it left.
QString leftoverOfAKilledSave()
{
    const QString writer = QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/screenshot_writer");
    for (int attempt = 0; attempt < 30; ++attempt) {
        QProcess process;
        process.setProcessEnvironment(AppProcess::environment());
        process.start(writer, {AppFiles::screenshotFolder()});
        if (!process.waitForStarted(10000) ||
            !QTest::qWaitFor([&] { return process.readAllStandardOutput().contains("ready"); }, 30000)) {
            ADD_FAILURE() << "the writer did not start saving";
            return {};
        }
        QThread::msleep(QRandomGenerator::global()->bounded(150));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(5000);
        const QStringList parts =
            QDir(AppFiles::screenshotFolder())
                .entryList({QStringLiteral(".Screenshot*.part")}, QDir::Files | QDir::Hidden);
        if (!parts.isEmpty()) {
            return QDir(AppFiles::screenshotFolder()).filePath(parts.first());
        }
    }
    return {};
}

// A kill lands anywhere in a save: before its last byte the temporary file it leaves goes at the
// next start; after it (the flush, the rename) the image is whole and is put back under its name.
TEST(StartUpRecoveryTest, ASaveCutOffByAKillIsPutBackWhenWholeAndRemovedWhenCut)
{
    const QString folder = AppFiles::screenshotFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString leftover = leftoverOfAKilledSave();
    ASSERT_FALSE(leftover.isEmpty()) << "no kill landed inside a save";
    FileAge::backdate(leftover, 120);
    const QByteArray killed = readAll(leftover);
    const bool killedWhole =
        WholeImageFile::check(leftover, WholeImageFile::Format::png) == WholeImageFile::Verdict::whole;
    const QString killedName =
        QDir(folder).filePath(DurableFile::finalNameOf(QFileInfo(leftover).fileName()));
    ASSERT_FALSE(QFileInfo::exists(killedName));

    // The same of a save that was given up on after its last byte, and of one cut off earlier.
    const QByteArray png = pngOfACapture();
    ASSERT_FALSE(png.isEmpty());
    const QString whole = folder + QStringLiteral("/.Screenshot 2025-03-07 at 9.05.01 PM.png.w1.part");
    writeFile(whole, png);
    FileAge::backdate(whole, 120);
    const QString cut = folder + QStringLiteral("/.Screenshot 2025-03-07 at 9.05.02 PM.png.c1.part");
    writeFile(cut, png.chopped(20));
    FileAge::backdate(cut, 120);

    // Of the same run, or the user's own: they stay.
    const QString fresh = folder + QStringLiteral("/.Screenshot 2025-03-07 at 9.05.03 PM.png.abc.part");
    writeFile(fresh);
    const QString users = folder + QStringLiteral("/x.part");
    writeFile(users, "the user's download");
    FileAge::backdate(users, 3600);
    // A state file's temporary name in the data folder goes the same way.
    const QString state =
        dataFolder() + QStringLiteral("/.sync-outbox.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp");
    writeFile(state);
    FileAge::backdate(state, 120);

    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(launched, 20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !QFileInfo::exists(leftover) && !QFileInfo::exists(whole) && !QFileInfo::exists(cut) &&
                   !QFileInfo::exists(state);
        },
        10000));
    const QString restored = folder + QStringLiteral("/Screenshot 2025-03-07 at 9.05.01 PM.png");
    EXPECT_EQ(readAll(restored), png);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Screenshot 2025-03-07 at 9.05.02 PM.png")));
    EXPECT_EQ(readAll(killedName), killedWhole ? killed : QByteArray()) << "whole: " << killedWhole;
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_EQ(readAll(users), "the user's download");
    EXPECT_TRUE(app.quit());
    EXPECT_TRUE(AppFiles::logText().contains(
        "Put back \"Screenshot 2025-03-07 at 9.05.01 PM.png\" in \"~/Pictures/Quillshot\": a save cut short "
        "had written the whole image"));
}

// A quit whose save folder's disk stopped answering saved the capture in the default folder and
// left the hidden file of the same image in the save folder; the note of it is as the version
// before wrote it. A start within the minute says once where the capture is and leaves the hidden
// file, noted; the disk then finishes it whole, and the first start once it is a minute old
// removes it rather than put the capture back a second time.
TEST(StartUpRecoveryTest, AHiddenFileOfACaptureSavedElsewhereGoesOnceOldEvenWhenWhole)
{
    const QString shots = QDir::homePath() + QStringLiteral("/shots");
    QJsonObject settings = ReturningUser::savingCapturesOnly();
    settings.insert(QStringLiteral("savePath"), shots);
    ASSERT_TRUE(AppProcess::writeSettings(settings));
    const QByteArray png = pngOfACapture();
    ASSERT_FALSE(png.isEmpty());
    const QString name = QStringLiteral("Screenshot 2025-03-07 at 9.05.01 PM.png");
    const QString capture = AppFiles::screenshotFolder() + QLatin1Char('/') + name;
    writeFile(capture, png);
    const QString part = shots + QStringLiteral("/.") + name + QStringLiteral(".k3x9f1.part");
    writeFile(part, png.left(100));
    writeFile(SavedElsewhere::path(),
              QStringLiteral("{\"files\": [{\"abandonedParts\": [\"%1\"], \"intendedFolder\": \"%2\", "
                             "\"path\": \"%3\"}]}")
                  .arg(part, shots, capture)
                  .toUtf8());
    const auto notices = [] { return AppFiles::logText().count("When Quillshot last quit"); };

    {
        AppProcess app;
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(launched, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return notices() == 1; }, 5000));
        // The clean-ups end before the app does.
        EXPECT_TRUE(app.quit());
    }
    EXPECT_TRUE(QFileInfo::exists(part));
    EXPECT_EQ(SavedElsewhere::abandonedParts(), QStringList{part});

    writeFile(part, png);
    FileAge::backdate(part, 120);
    {
        AppProcess app;
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(launched, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(part); }, 10000));
        EXPECT_TRUE(app.quit());
    }
    EXPECT_TRUE(QDir(shots).isEmpty(QDir::Files | QDir::Hidden)) << "the capture was put back";
    EXPECT_EQ(readAll(capture), png);
    EXPECT_EQ(QDir(AppFiles::screenshotFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    EXPECT_TRUE(AppFiles::logText().contains("Removed \"." + name.toUtf8() +
                                             ".k3x9f1.part\" in \"~/shots\": its image was saved elsewhere"));
    EXPECT_EQ(notices(), 1);
    EXPECT_FALSE(QFileInfo::exists(SavedElsewhere::path()));
}

// What a kill left of a recording and of a settings write, beside what the user keeps in the
// same folders: the real app recovers and removes only its own.
TEST(StartUpRecoveryTest, ARestartTakesOnlyItsOwnLeftoversFromTheRecordingsAndSettingsFolders)
{
    const QString movies = AppSettings::defaultRecordingSavePath();
    const QString settings = QFileInfo(AppFiles::settingsPath()).path();
    ASSERT_TRUE(QDir().mkpath(movies));
    const QString recording = movies + QStringLiteral("/Quillshot Recording 2025-03-05 at 14.07.");
    const QByteArray killed = LeftoverMovies::killedRecording(movies + QStringLiteral("/scratch.mp4"), 3.0);
    const QByteArray faststart = LeftoverMovies::otherProgramsMovie(movies + QStringLiteral("/scratch.mp4"),
                                                                    QStringLiteral("+faststart"));
    const QString stale =
        settings + QStringLiteral("/.Quillshot.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp");
    const QMap<QString, QByteArray> users = {
        {recording + QStringLiteral("10.tmp.mp4"), faststart},
        {movies + QStringLiteral("/holiday.tmp.mp4"), faststart},
        {settings + QStringLiteral("/Quillshot.json.backup"), "{\"savePath\": \"/mine\"}"},
        {settings + QStringLiteral("/Quillshot.json.201225"), "{}"},
    };
    writeFile(recording + QStringLiteral("09.tmp.mp4"), killed);
    FileAge::backdate(recording + QStringLiteral("09.tmp.mp4"), 3600);
    writeFile(stale, "{");
    FileAge::backdate(stale, 3600);
    for (auto file = users.begin(); file != users.end(); ++file) {
        writeFile(file.key(), file.value());
        FileAge::backdate(file.key(), 3600);
    }

    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(launched, 20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(recording + QStringLiteral("09.mp4")) && !QFileInfo::exists(stale); },
        20000));
    // The clean-ups end before the app does.
    EXPECT_TRUE(app.quit());

    EXPECT_FALSE(QFileInfo::exists(recording + QStringLiteral("09.tmp.mp4")));
    EXPECT_GT(MovieProbe::of(recording + QStringLiteral("09.mp4"), true).decodedFrames, 15);
    for (auto file = users.begin(); file != users.end(); ++file) {
        QFile kept(file.key());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << file.key().toStdString();
        EXPECT_EQ(kept.readAll(), file.value()) << file.key().toStdString();
    }
    const QString log = QString::fromUtf8(AppFiles::logText());
    EXPECT_TRUE(log.contains(
        QStringLiteral("Recovered the recording \"Quillshot Recording 2025-03-05 at 14.07.09.mp4\"")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Left the unfinished recording \"Quillshot Recording 2025-03-05 at 14.07.10.tmp.mp4\"")));
    EXPECT_FALSE(log.contains(QStringLiteral("holiday")));
}

struct CopyCutOff {
    const char* label;
    int signal;
};

void PrintTo(const CopyCutOff& cutOff, std::ostream* out)
{
    *out << cutOff.label;
}

class StartUpSalvageCopyTest : public testing::TestWithParam<CopyCutOff> {};

// A leftover with other names is copied out at the start; a quit or a kill in the middle of that
// copy leaves no part of it under any movie's name, a quit ends the app at once instead of
// waiting for the copy, and the next start recovers the movie once.
TEST_P(StartUpSalvageCopyTest, ACopyCutOffLeavesTheLeftoverForTheNextStart)
{
    const QString movies = AppSettings::defaultRecordingSavePath();
    const QString backups = QDir::homePath() + QStringLiteral("/Backups");
    ASSERT_TRUE(QDir().mkpath(movies));
    ASSERT_TRUE(QDir().mkpath(backups));
    const QString name = QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4");
    const QString leftover = QDir(movies).filePath(name);
    const QString otherName = QDir(backups).filePath(QStringLiteral("kept by a backup.mp4"));
    auto removeAll = qScopeGuard([&] {
        QDir(movies).removeRecursively();
        QDir(backups).removeRecursively();
    });
    // Big enough that the copy takes long after it has begun: the signal comes inside it.
    LeftoverMovies::writeBigKilledRecording(movies + QStringLiteral("/scratch.mp4"), leftover, 800 << 20);
    ASSERT_EQ(::link(QFile::encodeName(leftover).constData(), QFile::encodeName(otherName).constData()), 0);
    FileAge::backdate(leftover, 3600);
    const qint64 size = QFileInfo(leftover).size();
    const auto everything = [&] { return QDir(movies).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

    {
        FileCreationWatch watch(movies);
        AppProcess app;
        ASSERT_TRUE(app.start());
        const QString copy = watch.waitFor(
            [&](const QString& file) { return file.startsWith(QLatin1Char('.') + name); }, 30000);
        ASSERT_FALSE(copy.isEmpty()) << "the start copied nothing";
        // A quit is taken once the event loop runs.
        ASSERT_TRUE(app.waitForTrace(launched, 20000));
        ASSERT_TRUE(QFileInfo::exists(QDir(movies).filePath(copy))) << "the copy was over before the signal";
        QElapsedTimer clock;
        clock.start();
        if (GetParam().signal == SIGTERM) {
            EXPECT_TRUE(app.quit());
            // Not the time a copy of the rest would take: the quit stops it.
            EXPECT_LT(clock.elapsed(), 3000);
            EXPECT_EQ(everything(), QStringList{name});
        } else {
            app.process().kill();
            ASSERT_TRUE(app.process().waitForFinished(10000));
            const QStringList left = everything();
            EXPECT_TRUE(left == QStringList{name} || left == (QStringList{copy, name}))
                << left.join(", ").toStdString();
        }
    }
    EXPECT_EQ(QFileInfo(leftover).size(), size);
    EXPECT_EQ(QFileInfo(otherName).size(), size);

    AppProcess app;
    ASSERT_TRUE(app.start());
    const QString recovered =
        QDir(movies).filePath(QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09.mp4"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(leftover); }, 120000));
    EXPECT_TRUE(app.quit());
    EXPECT_EQ(everything(), QStringList{QFileInfo(recovered).fileName()})
        << "recovered once, nothing else left";
    EXPECT_GT(MovieProbe::of(recovered, true).decodedFrames, 45);
    EXPECT_EQ(QFileInfo(otherName).size(), size) << "the other name keeps every byte";
    EXPECT_EQ(QString::fromUtf8(AppFiles::logText()).count(QStringLiteral("Recovered the recording")), 1);
}

const CopyCutOff kCutOffs[] = {{"quit", SIGTERM}, {"kill", SIGKILL}};

INSTANTIATE_TEST_SUITE_P(Signals, StartUpSalvageCopyTest, testing::ValuesIn(kCutOffs),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

} // namespace
