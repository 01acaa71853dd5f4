/*
 * Tests a settings store that keeps typed values in a JSON file. The tests cover writing each
 * change straight to disk, merging edits made by other writers, and setting aside damaged, odd or
 * oversized files under a new name. They also cover falling back to memory when a file can be
 * neither used nor moved, logging each problem once, and counting file reads and writes. The later
 * tests follow the troubles list and the troubleFound signal. ScopedWarningCapture gathers the
 * warning lines so tests can count the ones that start with "[Settings] ".
 */
#include "Platform/FileSettingsStore.h"
#include "support/ScopedWarningCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Creates the parent folders. An open failure is not checked, and the path is returned so calls
// can be chained.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // Returns an empty array if the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject fileObject(const QString& path)
{
    // Text that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(readFile(path)).object();
}

TEST(FileSettingsStoreTest, DefaultFileLivesInTheUsersConfigFolder)
{
    FileSettingsStore store;
    // The default path is the fixed subfolder and file name under XDG_CONFIG_HOME.
    EXPECT_EQ(store.filePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot/Quillshot.json"));
}

// Each typed getter gives an empty optional when the stored JSON type differs, rather than
// converting: 0.75 is not an integer, "60" is not an integer, and 60 is not a bool.
TEST(FileSettingsStoreTest, ValuesKeepTheirTypesAcrossARestart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        FileSettingsStore store(path);
        store.setValue(QStringLiteral("flag"), true);
        store.setValue(QStringLiteral("count"), qlonglong(60));
        store.setValue(QStringLiteral("quality"), 0.75);
        store.setValue(QStringLiteral("text"), QStringLiteral("60"));
        store.setValue(QStringLiteral("quillshot.dotted.key"), QStringLiteral("kept"));
    }
    FileSettingsStore reopened(path);
    EXPECT_EQ(reopened.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(reopened.integerValue(QStringLiteral("count")), 60);
    EXPECT_EQ(reopened.numberValue(QStringLiteral("quality")), 0.75);
    EXPECT_FALSE(reopened.integerValue(QStringLiteral("quality")).has_value());
    EXPECT_EQ(reopened.stringValue(QStringLiteral("text")), QStringLiteral("60"));
    EXPECT_FALSE(reopened.integerValue(QStringLiteral("text")).has_value());
    EXPECT_FALSE(reopened.boolValue(QStringLiteral("count")).has_value());
    // A dotted key is kept whole as one key, not split into a nested path.
    EXPECT_EQ(reopened.stringValue(QStringLiteral("quillshot.dotted.key")), QStringLiteral("kept"));
}

TEST(FileSettingsStoreTest, WritesReachTheFileAtOnceAndRemovalSticks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    FileSettingsStore store(path);
    store.setValue(QStringLiteral("a"), QStringLiteral("x"));
    store.setValue(QStringLiteral("b"), QStringLiteral("y"));
    store.remove(QStringLiteral("a"));

    // A second store on the same file sees the writes without the first being destroyed.
    FileSettingsStore other(path);
    EXPECT_FALSE(other.contains(QStringLiteral("a")));
    EXPECT_EQ(other.stringValue(QStringLiteral("b")), QStringLiteral("y"));
}

TEST(FileSettingsStoreTest, KeysAnotherWriterChangedMeanwhileKeepTheirValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    FileSettingsStore store(path);
    store.setValue(QStringLiteral("mine"), 1);
    store.setValue(QStringLiteral("edited"), QStringLiteral("before"));
    // Overwrites the file behind the store's back while the store is alive.
    writeFile(path, R"({"mine": 1, "edited": "by hand", "added": true})");

    // This write must keep the other writer's "edited" and "added", and the store's own view picks
    // up "by hand" as well.
    store.setValue(QStringLiteral("mine"), 2);
    const QJsonObject saved = fileObject(path);
    EXPECT_EQ(saved.value(QLatin1String("mine")).toInt(), 2);
    EXPECT_EQ(saved.value(QLatin1String("edited")).toString(), QStringLiteral("by hand"));
    EXPECT_TRUE(saved.value(QLatin1String("added")).toBool());
    EXPECT_EQ(store.stringValue(QStringLiteral("edited")), QStringLiteral("by hand"));
}

TEST(FileSettingsStoreTest, UnreadableFileIsSetAsideNotOverwritten)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("settings.json")), "{ this is not json");

    FileSettingsStore store(path);
    // The first write moves the damaged file aside byte for byte and writes a fresh file at the
    // original path.
    store.setValue(QStringLiteral("savePath"), QStringLiteral("/x"));

    ASSERT_FALSE(store.setAsidePath().isEmpty());
    EXPECT_EQ(readFile(store.setAsidePath()), QByteArray("{ this is not json"));
    EXPECT_EQ(FileSettingsStore(path).stringValue(QStringLiteral("savePath")), QStringLiteral("/x"));
}

// The file damaged by hand while the app runs: the next write must neither fail nor write back
// only the key it changes.
TEST(FileSettingsStoreTest, FileDamagedBetweenTwoWritesIsSetAsideAndEverySettingRewritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    FileSettingsStore store(path);
    store.setValue(QStringLiteral("savePath"), QStringLiteral("/home/someone/Shots"));
    store.setValue(QStringLiteral("recordingFrameRate"), 60);
    store.setValue(QStringLiteral("playSound"), false);
    writeFile(path, "{\"savePath\": \"/home/someone/Shots\", oops");

    ScopedWarningCapture warnings;
    // The first write after the damage must rewrite the three settings set before it as well as
    // the new one.
    store.setValue(QStringLiteral("copyToClipboard"), false);

    ASSERT_FALSE(store.setAsidePath().isEmpty());
    EXPECT_EQ(readFile(store.setAsidePath()), QByteArray("{\"savePath\": \"/home/someone/Shots\", oops"));
    FileSettingsStore reopened(path);
    EXPECT_TRUE(reopened.setAsidePath().isEmpty());
    EXPECT_EQ(reopened.stringValue(QStringLiteral("savePath")), QStringLiteral("/home/someone/Shots"));
    EXPECT_EQ(reopened.integerValue(QStringLiteral("recordingFrameRate")), 60);
    EXPECT_EQ(reopened.boolValue(QStringLiteral("playSound")), false);
    EXPECT_EQ(reopened.boolValue(QStringLiteral("copyToClipboard")), false);
    // Exactly one warning about this path, and it names the file the damaged copy was moved to.
    const QStringList lines = warnings.linesStartingWith(QStringLiteral("[Settings] ") + path);
    ASSERT_EQ(lines.size(), 1) << warnings.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().contains(store.setAsidePath()));
}

TEST(FileSettingsStoreTest, EmptyFileIsAnEmptyStore)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("settings.json")), "");
    FileSettingsStore store(path);
    EXPECT_TRUE(store.keys().isEmpty());
    // An empty file counts as a store with no settings, not as damage, so nothing is set aside.
    EXPECT_TRUE(store.setAsidePath().isEmpty());
}

// label names the test instance, make creates the entry at the path, and reason is a phrase the
// single warning must contain.
struct OddEntry {
    const char* label;
    std::function<void(const QString& path)> make;
    const char* reason;
};

class FileSettingsStoreOddEntryTest : public testing::TestWithParam<OddEntry> {};

// Whatever sits at the settings path, start-up goes on: a named pipe would block a plain open
// for good, and a folder can't be read.
TEST_P(FileSettingsStoreOddEntryTest, IsSetAsideOnceAndTheSettingsGoToAFreshFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    GetParam().make(path);
    struct stat before = {};
    // lstat records the entry's inode without following links, to compare with the set-aside entry
    // later.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

    ScopedWarningCapture warnings;
    FileSettingsStore store(path);
    EXPECT_TRUE(store.keys().isEmpty());
    // Not memory-only, because once the entry is moved away a fresh file can be created at the
    // path.
    EXPECT_FALSE(store.isMemoryOnly());
    ASSERT_FALSE(store.setAsidePath().isEmpty());
    struct stat aside = {};
    ASSERT_EQ(::lstat(QFile::encodeName(store.setAsidePath()).constData(), &aside), 0);
    // The same inode means the entry was renamed, not copied or recreated.
    EXPECT_EQ(aside.st_ino, before.st_ino) << "the entry itself is kept, untouched";
    const QStringList lines = warnings.linesStartingWith(QStringLiteral("[Settings] ") + path);
    ASSERT_EQ(lines.size(), 1) << warnings.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().contains(QString::fromLatin1(GetParam().reason)))
        << lines.first().toStdString();

    store.setValue(QStringLiteral("playSound"), false);
    EXPECT_EQ(FileSettingsStore(path).boolValue(QStringLiteral("playSound")), false);
}

// A pipe, a folder, and valid JSON that is an array instead of an object.
const OddEntry kOddEntries[] = {
    {"NamedPipe",
     [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
     "named pipe"},
    {"Folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, "folder"},
    {"JsonArray", [](const QString& path) { writeFile(path, "[1, 2]"); }, "not a JSON object"},
};

// Names each instance after its label, so reports read "Paths/...FolderName" instead of an index.
INSTANTIATE_TEST_SUITE_P(Paths, FileSettingsStoreOddEntryTest, testing::ValuesIn(kOddEntries),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// A file that can't be used and can't be moved (here in /proc, where nothing can be renamed, even
// by root): the app runs on the settings in memory and says so once, not at every change.
TEST(FileSettingsStoreTest, UnusableFileThatCannotBeMovedLeavesTheSettingsInMemory)
{
    for (const char* file : {"/proc/self/status", "/proc/self/mem"}) {
        SCOPED_TRACE(file);
        const QString path = QString::fromLatin1(file);
        ScopedWarningCapture warnings;
        FileSettingsStore store(path);
        EXPECT_TRUE(store.isMemoryOnly());
        EXPECT_TRUE(store.setAsidePath().isEmpty());
        store.setValue(QStringLiteral("playSound"), false);
        store.setValue(QStringLiteral("imageFormat"), QStringLiteral("jpeg"));
        EXPECT_EQ(store.boolValue(QStringLiteral("playSound")), false);
        EXPECT_EQ(store.stringValue(QStringLiteral("imageFormat")), QStringLiteral("jpeg"));
        const QStringList lines = warnings.linesStartingWith(QStringLiteral("[Settings] "));
        // Still one line after two changes, so the memory-only state is reported only once.
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().contains(path));
        EXPECT_TRUE(lines.first().contains(QStringLiteral("kept in memory")));
    }
}

TEST(FileSettingsStoreTest, AFailedWriteIsLoggedOnceAndTheChangeReachesTheFileLater)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Quillshot"));
    const QString path = folder + QStringLiteral("/settings.json");
    FileSettingsStore store(path);
    store.setValue(QStringLiteral("a"), 1);
    // The folder gone and a file in its place: no write can succeed.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeFile(dir.filePath(QStringLiteral("x")), "");
    ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("x")), folder));

    ScopedWarningCapture warnings;
    store.setValue(QStringLiteral("b"), 2);
    store.setValue(QStringLiteral("c"), 3);
    // Two failed writes give only one "Could not save" line.
    EXPECT_EQ(warnings.linesStartingWith(QStringLiteral("[Settings] Could not save")).size(), 1)
        << warnings.lines().join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Once the folder is back, the next write also saves b and c, which failed earlier. They were
    // kept in memory.
    store.setValue(QStringLiteral("d"), 4);
    const QJsonObject saved = fileObject(path);
    for (const char* key : {"a", "b", "c", "d"}) {
        EXPECT_TRUE(saved.contains(QLatin1String(key))) << key;
    }
}

} // namespace

namespace {

// The constructor reads the file once. Setting a value it already holds, or removing a missing
// key, writes nothing. Each real change writes once and does not read the file back.
TEST(FileSettingsStoreTest, TheFileIsReadOnceAndOnlyRealChangesAreWritten)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("settings.json")), R"({"a": 1, "b": "x"})");
    FileSettingsStore store(path);
    EXPECT_EQ(store.fileReads(), 1);

    store.setValue(QStringLiteral("a"), 1);
    store.setValue(QStringLiteral("b"), QStringLiteral("x"));
    store.remove(QStringLiteral("absent"));
    EXPECT_EQ(store.fileWrites(), 0) << "nothing changed, nothing written";

    store.setValue(QStringLiteral("a"), 2);
    store.setValue(QStringLiteral("c"), true);
    store.remove(QStringLiteral("b"));
    EXPECT_EQ(store.fileWrites(), 3);
    EXPECT_EQ(store.fileReads(), 1) << "its own writes are not read back";
    EXPECT_EQ(fileObject(path), (QJsonObject{{QStringLiteral("a"), 2}, {QStringLiteral("c"), true}}));

    // Replaced by someone else: read again before the next write, and only then.
    const QString other = dir.filePath(QStringLiteral("other.json"));
    writeFile(other, R"({"a": 2, "c": true, "theirs": "kept"})");
    // rename() puts a different file at the path, the way another writer replacing the file would.
    ASSERT_TRUE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    store.setValue(QStringLiteral("d"), 4);
    // The replacement is read once before the next write, which keeps "theirs". The write after
    // that does not read again.
    EXPECT_EQ(store.fileReads(), 2);
    EXPECT_EQ(fileObject(path).value(QLatin1String("theirs")).toString(), QStringLiteral("kept"));
    store.setValue(QStringLiteral("e"), 5);
    EXPECT_EQ(store.fileReads(), 2);
}

TEST(FileSettingsStoreTest, AFileFarLargerThanAnySettingsIsSetAsideUnread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Valid JSON, so only its size counts against it.
    QByteArray huge = R"({"pad": ")";
    // The wrapper adds 11 bytes (9 before the pad, 2 after), so the file is maximumFileBytes + 11
    // bytes: just over the limit.
    huge += QByteArray(FileSettingsStore::maximumFileBytes, 'x');
    huge += R"("})";
    writeFile(path, huge);

    ScopedWarningCapture warnings;
    FileSettingsStore store(path);
    // No read is counted, so the size is checked before any byte is read.
    EXPECT_EQ(store.fileReads(), 0) << "refused by its size, before reading it";
    EXPECT_TRUE(store.keys().isEmpty());
    ASSERT_FALSE(store.setAsidePath().isEmpty());
    EXPECT_EQ(QFileInfo(store.setAsidePath()).size(), huge.size()) << "kept whole, not overwritten";
    const QStringList lines = warnings.linesStartingWith(QStringLiteral("[Settings] ") + path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("MiB"))) << lines.first().toStdString();

    store.setValue(QStringLiteral("playSound"), false);
    EXPECT_EQ(FileSettingsStore(path).boolValue(QStringLiteral("playSound")), false);

    // Just under the limit is an ordinary file.
    QByteArray large = R"({"pad": ")";
    // Here the total is maximumFileBytes - 53 bytes, so it is below the limit and is read
    // normally.
    large += QByteArray(FileSettingsStore::maximumFileBytes - 64, 'x');
    large += R"("})";
    writeFile(path, large);
    FileSettingsStore fits(path);
    EXPECT_TRUE(fits.setAsidePath().isEmpty());
    EXPECT_TRUE(fits.keys().contains(QStringLiteral("pad")));
}

} // namespace

namespace {

using Trouble = FileSettingsStore::Trouble;

// The folder gone and a file in its place: no write can succeed until it is put back.
void blockWrites(const QString& path)
{
    // Replaces the folder with an empty file of the same name, so creating the settings file under
    // it fails with "Not a directory".
    const QString folder = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeFile(folder + QStringLiteral(".x"), "");
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral(".x"), folder));
}

// Swaps the file back for a real folder, so writes succeed again.
void unblockWrites(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
}

struct TroubleCase {
    const char* label;
    // Puts what the store finds at the path before it is made.
    std::function<void(const QString& path)> before;
    // Happens while the app runs, between the first and the later changes.
    std::function<void(const QString& path, FileSettingsStore& store)> meanwhile;
    // What the store keeps: the kinds, whether each was found at start, and a word of its reason.
    struct Expected {
        Trouble::Kind kind;
        bool atStart;
        const char* reasonPart;
    };
    // Compared index by index with troubles(), so the order counts.
    std::vector<Expected> expected;
    // Signals after the store was made; those at start are read, not signalled.
    int signalled;
};

// Lets gtest print a case by its label in failure messages.
void PrintTo(const TroubleCase& trouble, std::ostream* out)
{
    *out << trouble.label;
}

class FileSettingsStoreTroubleTest : public testing::TestWithParam<TroubleCase> {};

// The app tells the user what the store kept: the first trouble of each kind with its reason, and a
// signal only when a kind is new, however many changes follow.
TEST_P(FileSettingsStoreTroubleTest, TheFirstTroubleOfEachKindIsKeptAndSignalledOnce)
{
    const TroubleCase& trouble = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillshot/Quillshot.json"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (trouble.before) {
        trouble.before(path);
    }
    ScopedWarningCapture warnings;
    FileSettingsStore store(path);
    // Attached after construction, so troubles found inside the constructor are never counted
    // here.
    QSignalSpy found(&store, &FileSettingsStore::troubleFound);
    store.setValue(QStringLiteral("a"), 1);
    if (trouble.meanwhile) {
        trouble.meanwhile(path, store);
    }
    // Rounds 2 to 4 make six more real changes (each value differs from the last), giving a known
    // trouble many chances to signal again.
    for (int round = 2; round <= 4; ++round) {
        store.setValue(QStringLiteral("a"), round);
        store.setValue(QStringLiteral("b"), QString::number(round));
    }

    const QList<Trouble> kept = store.troubles();
    ASSERT_EQ(kept.size(), qsizetype(trouble.expected.size())) << warnings.lines().join(u'\n').toStdString();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        const TroubleCase::Expected& expected = trouble.expected[size_t(i)];
        EXPECT_EQ(kept[i].kind, expected.kind);
        EXPECT_EQ(kept[i].atStart, expected.atStart);
        EXPECT_TRUE(kept[i].reason.contains(QString::fromLatin1(expected.reasonPart)))
            << kept[i].reason.toStdString();
        // Only the setAside kind carries a path, and it begins with the settings path plus
        // ".corrupt-".
        if (expected.kind == Trouble::Kind::setAside) {
            EXPECT_TRUE(kept[i].setAsidePath.startsWith(path + QStringLiteral(".corrupt-")))
                << kept[i].setAsidePath.toStdString();
        } else {
            EXPECT_TRUE(kept[i].setAsidePath.isEmpty());
        }
    }
    EXPECT_EQ(found.size(), trouble.signalled);
}

// Each case lists the troubles expected in order and how many signals come after construction. A
// damaged file found at start is recorded but not signalled.
const TroubleCase kTroubleCases[] = {
    {"HealthyFile", [](const QString& path) { writeFile(path, R"({"a": 0})"); }, {}, {}, 0},
    {"NoFileYet", {}, {}, {}, 0},
    {"DamagedAtStart",
     [](const QString& path) { writeFile(path, "{ oops"); },
     {},
     {{Trouble::Kind::setAside, true, "not JSON"}},
     0},
    {"FolderAtStart",
     [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
     {},
     {{Trouble::Kind::setAside, true, "it is a folder"}},
     0},
    {"DamagedWhileRunning",
     {},
     [](const QString& path, FileSettingsStore&) { writeFile(path, "[1, 2]"); },
     {{Trouble::Kind::setAside, false, "not a JSON object"}},
     1},
    // Repeated failures, a recovery and a failure again: still the one trouble, signalled once.
    {"WritesFailWhileRunning",
     {},
     [](const QString& path, FileSettingsStore& store) {
         // Fail, recover, then fail again. The round loop that follows keeps writes failing.
         blockWrites(path);
         store.setValue(QStringLiteral("x"), 1);
         unblockWrites(path);
         store.setValue(QStringLiteral("x"), 2);
         ASSERT_EQ(fileObject(path).value(QLatin1String("x")).toInt(), 2);
         blockWrites(path);
     },
     {{Trouble::Kind::notSaved, false, "Not a directory"}},
     1},
    // Set aside, and the fresh file can't be written either.
    {"FolderAtStartThenWritesFail",
     [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
     [](const QString& path, FileSettingsStore&) { blockWrites(path); },
     {{Trouble::Kind::setAside, true, "it is a folder"}, {Trouble::Kind::notSaved, false, "Not a directory"}},
     1},
};

// Instance names come from each case's label.
INSTANTIATE_TEST_SUITE_P(Paths, FileSettingsStoreTroubleTest, testing::ValuesIn(kTroubleCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// A file that can't be used nor moved (see above) leaves settings that can't be saved from the start:
// kept for the app to read, as nobody listened yet, and not signalled again at later changes.
TEST(FileSettingsStoreTest, SettingsThatCantBeSavedFromTheStartAreKeptAsOneTrouble)
{
    ScopedWarningCapture warnings;
    FileSettingsStore store(QStringLiteral("/proc/self/status"));
    QSignalSpy found(&store, &FileSettingsStore::troubleFound);
    store.setValue(QStringLiteral("playSound"), false);
    store.setValue(QStringLiteral("playSound"), true);

    const QList<Trouble> kept = store.troubles();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().kind, Trouble::Kind::notSaved);
    // atStart is true even though no write has failed yet: the store cannot save from the moment
    // it is built.
    EXPECT_TRUE(kept.first().atStart);
    EXPECT_TRUE(kept.first().reason.contains(QStringLiteral("can't be moved aside")))
        << kept.first().reason.toStdString();
    // Both later changes fail to save, yet no signal is sent, because the trouble was already
    // known at start.
    EXPECT_EQ(found.size(), 0);
}

} // namespace
