/*
 * Tests the persistent upload queue that SyncOutbox keeps as sync-outbox.json in one folder.
 * Records move from pending to uploading through nextReady, to failed with a backoff date through
 * markFailed, and out of the records through markDone, drop or markPathSynced, while done paths
 * are remembered in syncedPaths. Each test gets a fresh temporary folder, drives the queue by
 * blocking on its coroutines, then reads the JSON file back to see what was persisted.
 * Parameterised suites cover malformed or unusual files on load, where the original is set aside
 * on the first write, and the retry delay table. A crash test kills a helper writer process in the
 * middle of writes.
 */
#include "Services/SyncOutbox.h"
#include "support/ScopedWarningCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Fixed clock passed as the now argument to every dated call, so retry dates come out exact
// instead of following the wall clock.
const QDateTime kNow(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
// Seconds from 2001-01-01 to kNow, the file's date origin.
constexpr double kNowSinceReference = 1704067200.0 - 978307200.0;

// Blocks until the coroutine finishes by running QCoro::waitFor on the calling thread, so each
// test reads results strictly in call order.
template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Overload for tasks with no result, such as markFailed, requeue and drop.
inline void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// Gives each test its own QTemporaryDir as the queue folder, removed with the fixture; the helpers
// read and write the queue file directly to see exactly what SyncOutbox persisted.
class SyncOutboxTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    QString pathIn(const QString& name) const { return m_dir.filePath(name); }
    QString queuePath() const { return m_dir.filePath(QStringLiteral("sync-outbox.json")); }

    // Each call builds a new SyncOutbox over the same folder; resetting the previous instance and
    // calling this again imitates a restart of the process.
    std::unique_ptr<SyncOutbox> open() { return std::make_unique<SyncOutbox>(folder()); }

    // A real file in the folder, for paths the queue checks on disk.
    QString touch(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // Puts raw bytes in place of the queue file before open(), so load tests can feed malformed or
    // hand-written JSON.
    void writeQueueFile(const QByteArray& bytes)
    {
        QFile file(queuePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Yields an empty array when there is no queue file, which queueFile turns into an empty
    // object.
    QByteArray queueBytes() const
    {
        QFile file(queuePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QJsonObject queueFile() const { return QJsonDocument::fromJson(queueBytes()).object(); }

    // Records of the file by capture id.
    QMap<QString, QJsonObject> fileRecords() const
    {
        // A later record with the same captureId replaces an earlier one in this map, so duplicate
        // ids in the file would not show here.
        QMap<QString, QJsonObject> records;
        for (const QJsonValue& value : queueFile().value(QLatin1String("records")).toArray()) {
            records.insert(value[QLatin1String("captureId")].toString(), value.toObject());
        }
        return records;
    }

    // Lists the copies set aside after a damaged or repaired load, whose names start with
    // sync-outbox.json.corrupt- in the same folder.
    QStringList asideFiles() const
    {
        return QDir(folder()).entryList({QStringLiteral("sync-outbox.json.corrupt-*")}, QDir::Files);
    }

    // Forgets the file, so a test can tell whether the next step writes one.
    void removeQueueFile() { ASSERT_TRUE(QFile::remove(queuePath())); }

    // Fills every field except the id, path and capture time with fixed values: the file name is
    // the last path segment, format png, 800 by 600, mode capture, device device-1; the restart
    // check reads these back.
    static bool enqueue(SyncOutbox& outbox, const QString& id, const QString& path, qint64 capturedAt = 0)
    {
        return await(outbox.enqueue(id, path, path.section(QLatin1Char('/'), -1), QStringLiteral("png"), 800,
                                    600, capturedAt, QStringLiteral("capture"), QStringLiteral("device-1")));
    }

private:
    QTemporaryDir m_dir;
};

TEST_F(SyncOutboxTest, NoFileStartsEmptyAndTheFirstEnqueueWritesTheSnapshot)
{
    auto outbox = open();
    // Loading from a missing file must not create one; the file appears only with the first
    // change.
    EXPECT_FALSE(QFile::exists(queuePath()));
    EXPECT_FALSE(await(outbox->nextReady(kNow)));

    ASSERT_TRUE(await(outbox->enqueue(QStringLiteral("c1"), QStringLiteral("/pics/Shot 1.png"),
                                      QStringLiteral("Shot 1.png"), QStringLiteral("jpeg"), 1920, 1080,
                                      1700000000123LL, QStringLiteral("annotation"), QStringLiteral("dev"))));

    // Compact, with escaped slashes, as the file has always been written.
    const QByteArray bytes = queueBytes();
    // The raw bytes are checked rather than the parsed JSON, because parsing would hide both the
    // layout and the escaping of the slashes.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.contains(R"("\/pics\/Shot 1.png")")) << bytes.toStdString();

    const QJsonObject snapshot = queueFile();
    // Exactly two top-level keys, compared in the sorted order QJsonObject keeps them in.
    EXPECT_EQ(snapshot.keys(), (QStringList{QStringLiteral("records"), QStringLiteral("syncedPaths")}));
    EXPECT_EQ(snapshot.value(QLatin1String("syncedPaths")).toArray(), QJsonArray());
    const QJsonObject record = fileRecords().value(QStringLiteral("c1"));
    // Whole objects are compared, so lastError and nextAttemptAt must be absent for a new record,
    // not null.
    const QJsonObject expected{
        {QStringLiteral("captureId"), QStringLiteral("c1")},
        {QStringLiteral("filePath"), QStringLiteral("/pics/Shot 1.png")},
        {QStringLiteral("fileName"), QStringLiteral("Shot 1.png")},
        {QStringLiteral("format"), QStringLiteral("jpeg")},
        {QStringLiteral("width"), 1920},
        {QStringLiteral("height"), 1080},
        {QStringLiteral("capturedAt"), 1700000000123LL},
        {QStringLiteral("deviceId"), QStringLiteral("dev")},
        {QStringLiteral("captureMode"), QStringLiteral("annotation")},
        {QStringLiteral("state"), QStringLiteral("pending")},
        {QStringLiteral("attempts"), 0},
    };
    EXPECT_EQ(record, expected);
}

TEST_F(SyncOutboxTest, FailureWritesTheMessageAndTheRetryDateFrom2001)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("c1"), QStringLiteral("/p/a.png")));
    // A transient failure on the first attempt counts attempt 1 and dates the retry 5 s after the
    // given now.
    await(outbox->markFailed(QStringLiteral("c1"), false, kNow, QStringLiteral("HTTP 503")));

    const QJsonObject record = fileRecords().value(QStringLiteral("c1"));
    EXPECT_EQ(record.value(QLatin1String("state")), QStringLiteral("failed"));
    EXPECT_EQ(record.value(QLatin1String("attempts")), 1);
    EXPECT_EQ(record.value(QLatin1String("lastError")), QStringLiteral("HTTP 503"));
    // nextAttemptAt is stored in seconds since 2001-01-01: 725760000 for kNow, plus the 5 s delay.
    EXPECT_DOUBLE_EQ(record.value(QLatin1String("nextAttemptAt")).toDouble(), kNowSinceReference + 5);

    // And it comes back the same in the next process.
    outbox.reset();
    // The fresh instance has only the file to read from, so every value checked below must have
    // been persisted.
    outbox = open();
    EXPECT_EQ(await(outbox->soonestRetryDate()), kNow.addSecs(5));
    // Asking at exactly the retry date returns the record, which also moves it to uploading.
    const auto next = await(outbox->nextReady(kNow.addSecs(5)));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->lastError, QStringLiteral("HTTP 503"));
    EXPECT_EQ(next->attempts, 1);
    EXPECT_EQ(next->width, 800);
    EXPECT_EQ(next->deviceId, QStringLiteral("device-1"));
}

// One queue file shape for the load suite; the instantiation's name generator turns label into the
// test name, and json is written verbatim before loading.
struct LoadCase {
    const char* label;
    const char* json;
    // Checks the queue as loaded.
    std::function<void(SyncOutbox&)> check;
    // Whether the original has to be kept aside before the file is written over, and why.
    enum class Kept { no, damaged, repaired } kept;
};
using Kept = LoadCase::Kept;

// Combines the folder fixture with a LoadCase parameter.
class SyncOutboxLoadTest : public SyncOutboxTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(SyncOutboxLoadTest, ReadsWhatCanBeRead)
{
    writeQueueFile(GetParam().json);
    // Reads the bytes back so later comparisons use what is actually on disk, including the
    // zero-length case.
    const QByteArray original = queueBytes();
    // Warnings are collected from here on, so the set-aside message from the first write can be
    // matched by its prefix.
    ScopedWarningCapture warnings;
    auto outbox = open();
    // Loading alone never touches the file.
    EXPECT_EQ(queueBytes(), original);
    GetParam().check(*outbox);

    // The first change keeps a damaged or mended original aside, byte for byte, and says so.
    enqueue(*outbox, QStringLiteral("probe"), QStringLiteral("/p/probe.png"));
    const QStringList aside = asideFiles();
    if (GetParam().kept != Kept::no) {
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QDir(folder()).filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The kept copy must equal the bytes as they were before the rewrite, not a re-serialised
        // form.
        EXPECT_EQ(kept.readAll(), original);
        // Damaged and repaired files log different messages, and exactly one must appear for the
        // single write.
        const QString line =
            GetParam().kept == Kept::damaged
                ? QStringLiteral("[SyncOutbox] Unreadable sync-outbox.json set aside")
                : QStringLiteral("[SyncOutbox] Original of the repaired sync-outbox.json kept as");
        EXPECT_EQ(warnings.linesStartingWith(line).size(), 1)
            << warnings.lines().join(QLatin1Char('\n')).toStdString();
    } else {
        // A file read without damage or repair, including one holding an interrupted upload, is
        // written over with no copy.
        EXPECT_TRUE(aside.isEmpty());
    }
    // Whatever was lost or mended on load, the write still succeeds and contains the new record.
    EXPECT_TRUE(fileRecords().contains(QStringLiteral("probe")));
}

// Turns a nextReady result into its id, or (none) when nothing was due, so a failed EXPECT_EQ
// prints which record came out.
QString idOf(const std::optional<OutboxRecord>& record)
{
    return record ? record->captureId : QStringLiteral("(none)");
}

// Since nextReady marks what it returns as uploading, repeated calls inside a check walk the due
// records one at a time. A file missing a required part, or losing a record, counts as damaged;
// one whose records needed defaults, deduplication or dropped keys counts as repaired.
const LoadCase kLoadCases[] = {
    {"NotJson", "{\"records\":[", [](SyncOutbox& o) { EXPECT_FALSE(await(o.nextReady(kNow))); },
     Kept::damaged},
    {"EmptyFile", "", [](SyncOutbox& o) { EXPECT_FALSE(await(o.nextReady(kNow))); }, Kept::damaged},
    {"Array", "[]", [](SyncOutbox& o) { EXPECT_FALSE(await(o.nextReady(kNow))); }, Kept::damaged},
    {"OnlyRecordLacksFilePath", R"({"records":[{"captureId":"a"}],"syncedPaths":[]})",
     [](SyncOutbox& o) { EXPECT_FALSE(await(o.nextReady(kNow))); }, Kept::damaged},
    {"OneBadRecordAmongGoodOnes",
     R"({"records":[{"captureId":"a","filePath":"/p/a.png"},{"filePath":"/p/b.png"},)"
     R"({"captureId":"c","filePath":7},{"captureId":"d","filePath":"/p/d.png","capturedAt":5}],"syncedPaths":[]})",
     [](SyncOutbox& o) {
         // b, which has no captureId, and c, whose filePath is a number, are dropped; a comes
         // first because its missing capturedAt counts as 0, older than d's 5.
         EXPECT_EQ(idOf(await(o.nextReady(kNow))), QStringLiteral("a"));
         EXPECT_EQ(idOf(await(o.nextReady(kNow))), QStringLiteral("d"));
         EXPECT_FALSE(await(o.nextReady(kNow)));
     },
     Kept::damaged},
    {"MissingSyncedPathsKeepsRecords", R"({"records":[{"captureId":"a","filePath":"/p/a.png"}]})",
     [](SyncOutbox& o) { EXPECT_EQ(idOf(await(o.nextReady(kNow))), QStringLiteral("a")); }, Kept::damaged},
    {"MissingRecords", R"({"syncedPaths":[]})", [](SyncOutbox& o) { EXPECT_FALSE(await(o.nextReady(kNow))); },
     Kept::damaged},
    {"UploadingComesBackPending",
     R"({"records":[{"captureId":"a","filePath":"/p/a.png","state":"uploading","nextAttemptAt":9e8}],"syncedPaths":[]})",
     [](SyncOutbox& o) {
         // The stale nextAttemptAt is discarded with the uploading state, so nothing is dated and
         // the record is due at once.
         EXPECT_FALSE(await(o.soonestRetryDate()));
         EXPECT_EQ(idOf(await(o.nextReady(kNow))), QStringLiteral("a"));
     },
     Kept::no},
    {"UnknownStateIsPending",
     R"({"records":[{"captureId":"a","filePath":"/p/a.png","state":"paused"}],"syncedPaths":[]})",
     [](SyncOutbox& o) { EXPECT_EQ(idOf(await(o.nextReady(kNow))), QStringLiteral("a")); }, Kept::repaired},
    {"DoneIsNeverChosenButTracked",
     R"({"records":[{"captureId":"a","filePath":"/p/a.png","state":"done"}],"syncedPaths":[]})",
     [](SyncOutbox& o) {
         // A record loaded as done is never handed out and has no retry date, yet its path still
         // counts as tracked.
         EXPECT_FALSE(await(o.nextReady(kNow)));
         EXPECT_TRUE(await(o.isSyncedOrTracked(QStringLiteral("/p/a.png"))));
         EXPECT_FALSE(await(o.soonestRetryDate()));
     },
     Kept::no},
    {"LaterDuplicateIdWins",
     R"({"records":[{"captureId":"a","filePath":"/p/first.png"},{"captureId":"a","filePath":"/p/second.png"}],)"
     R"("syncedPaths":[]})",
     [](SyncOutbox& o) {
         // The first record's path is not tracked at all, so the earlier duplicate is discarded
         // rather than merged.
         EXPECT_FALSE(await(o.isSyncedOrTracked(QStringLiteral("/p/first.png"))));
         const auto next = await(o.nextReady(kNow));
         ASSERT_TRUE(next);
         EXPECT_EQ(next->filePath, QStringLiteral("/p/second.png"));
     },
     Kept::repaired},
    {"WrongTypesTakeDefaults",
     R"({"records":[{"captureId":"a","filePath":"/p/dir/a b.png","fileName":1,"format":null,"width":"9",)"
     R"("height":2.5,"capturedAt":true,"deviceId":[],"captureMode":{},"state":3,"attempts":"2",)"
     R"("lastError":4,"nextAttemptAt":"soon"}],"syncedPaths":[]})",
     [](SyncOutbox& o) {
         const auto next = await(o.nextReady(kNow));
         ASSERT_TRUE(next);
         // Each wrongly typed value takes a default: fileName comes from the last segment of
         // filePath with its space kept, format png, mode capture, numbers 0, optional fields
         // empty; "9" and "2" are not parsed as numbers and 2.5 is not truncated.
         EXPECT_EQ(next->fileName, QStringLiteral("a b.png"));
         EXPECT_EQ(next->format, QStringLiteral("png"));
         EXPECT_EQ(next->width, 0);
         EXPECT_EQ(next->height, 0);
         EXPECT_EQ(next->capturedAt, 0);
         EXPECT_EQ(next->deviceId, QString());
         EXPECT_EQ(next->captureMode, QStringLiteral("capture"));
         EXPECT_EQ(next->attempts, 0);
         EXPECT_FALSE(next->lastError);
         EXPECT_FALSE(next->nextAttemptAt);
     },
     Kept::repaired},
    {"KeysInAnyOrderAndUnknownKeys",
     R"({"syncedPaths":[],"extra":1,"records":[{"state":"failed","filePath":"/p/a.png","attempts":3,)"
     R"("captureId":"a","nextAttemptAt":725760000,"future":true}]})",
     [](SyncOutbox& o) {
         // nextAttemptAt 725760000 equals kNowSinceReference, so the retry date is kNow exactly
         // and the record is not due 1 ms earlier.
         EXPECT_EQ(await(o.soonestRetryDate()), kNow);
         EXPECT_FALSE(await(o.nextReady(kNow.addMSecs(-1))));
         EXPECT_EQ(idOf(await(o.nextReady(kNow))), QStringLiteral("a"));
     },
     Kept::repaired},
};

// Test names end with the label, such as Files/SyncOutboxLoadTest.ReadsWhatCanBeRead/NotJson.
INSTANTIATE_TEST_SUITE_P(Files, SyncOutboxLoadTest, testing::ValuesIn(kLoadCases),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// Values the queue had to replace by defaults are not what the file said: the first write keeps
// the file as it was, byte for byte, and the load says how many records it mended.
TEST_F(SyncOutboxTest, RepairedRecordsKeepTheOriginalFileAndAreCounted)
{
    // Three records need defaults: w's fractional width, s's unknown state and t's capturedAt
    // given as text. ok is complete, so the count is 3 and all four records survive.
    const QByteArray original =
        R"({"records":[{"captureId":"w","filePath":"/p/w.png","width":11.5,"state":"pending"},)"
        R"({"captureId":"s","filePath":"/p/s.png","state":"uploadine","capturedAt":7},)"
        R"({"captureId":"t","filePath":"/p/t.png","capturedAt":"2024-01-01T00:00:00Z"},)"
        R"({"captureId":"ok","filePath":"/p/ok.png","width":800,"height":600,"capturedAt":9,"state":"failed",)"
        R"("attempts":2,"nextAttemptAt":725760000}],"syncedPaths":[]})";
    writeQueueFile(original);
    std::unique_ptr<SyncOutbox> outbox;
    {
        // Scoped to the load alone, so only the load's messages are counted.
        ScopedWarningCapture warnings;
        outbox = open();
        const QString counted = QStringLiteral("[SyncOutbox] Repaired 3 records of sync-outbox.json");
        EXPECT_EQ(warnings.linesStartingWith(counted).size(), 1)
            << warnings.lines().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(asideFiles().isEmpty()) << "loading alone writes nothing";

    // The first write of the session: it sets the original aside and raises ok's attempts from 2
    // to 3.
    await(outbox->markFailed(QStringLiteral("ok"), false, kNow, QStringLiteral("HTTP 503")));
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(folder()).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), original);
    const QMap<QString, QJsonObject> records = fileRecords();
    EXPECT_EQ(records.size(), 4);
    // w is written back with its default width 0, not 11.5.
    EXPECT_EQ(records.value(QStringLiteral("w")).value(QLatin1String("width")).toInteger(), 0);
    EXPECT_EQ(records.value(QStringLiteral("ok")).value(QLatin1String("attempts")).toInteger(), 3);

    // Once written back in order, the file is what it says: nothing more is kept.
    await(outbox->markFailed(QStringLiteral("ok"), false, kNow, QStringLiteral("HTTP 503")));
    // Only the first write after a repaired load keeps a copy; later writes add none.
    EXPECT_EQ(asideFiles().size(), 1);
    outbox.reset();
    ScopedWarningCapture warnings;
    open();
    // Loading the rewritten file logs no repair, since every value now has its expected type.
    EXPECT_TRUE(warnings.linesStartingWith(QStringLiteral("[SyncOutbox] Repaired")).isEmpty());
}

TEST_F(SyncOutboxTest, UploadingStateStaysInTheFileUntilTheNextChange)
{
    writeQueueFile(
        R"({"records":[{"captureId":"a","filePath":"/p/a.png","state":"uploading"}],"syncedPaths":[]})");
    auto outbox = open();
    // Loading leaves uploading in the file as it was read.
    EXPECT_EQ(fileRecords().value(QStringLiteral("a")).value(QLatin1String("state")),
              QStringLiteral("uploading"));
    enqueue(*outbox, QStringLiteral("b"), QStringLiteral("/p/b.png"));
    const QJsonObject a = fileRecords().value(QStringLiteral("a"));
    EXPECT_EQ(a.value(QLatin1String("state")), QStringLiteral("pending"));
    // The rewrite turns the record back to pending and writes no nextAttemptAt for it.
    EXPECT_FALSE(a.contains(QLatin1String("nextAttemptAt")));
}

TEST_F(SyncOutboxTest, SyncedPathsOfDeletedFilesAreForgotten)
{
    const QString kept = touch(QStringLiteral("kept.png"));
    const QString gone = pathIn(QStringLiteral("gone.png"));
    const QString folderEntry = folder();
    // syncedPaths holds an existing file, a path with nothing on disk, a duplicate and the folder
    // itself; toJson writes the indented form here, which the loader accepts as well.
    writeQueueFile(
        QJsonDocument(QJsonObject{{QStringLiteral("records"), QJsonArray()},
                                  {QStringLiteral("syncedPaths"), QJsonArray{kept, gone, kept, folderEntry}}})
            .toJson());
    auto outbox = open();
    EXPECT_TRUE(await(outbox->isSyncedOrTracked(kept)));
    // A directory counts as existing, so its entry is kept.
    EXPECT_TRUE(await(outbox->isSyncedOrTracked(folderEntry)));
    // No file exists at gone, so its entry is forgotten at load.
    EXPECT_FALSE(await(outbox->isSyncedOrTracked(gone)));
    // A new file saved at the old path can be queued.
    EXPECT_TRUE(enqueue(*outbox, QStringLiteral("new"), gone));
    // Sorted before comparing, since the test does not pin the order; kept appears only once, so
    // the duplicate was collapsed.
    QStringList written;
    for (const QJsonValue& path : queueFile().value(QLatin1String("syncedPaths")).toArray()) {
        written.append(path.toString());
    }
    written.sort();
    QStringList expected{kept, folderEntry};
    expected.sort();
    EXPECT_EQ(written, expected);
}

TEST_F(SyncOutboxTest, EnqueueRefusesDuplicatesWithoutWriting)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("f"), QStringLiteral("/p/f.png")));
    await(outbox->markFailed(QStringLiteral("f"), false, kNow, std::nullopt));
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("d"), QStringLiteral("/p/d.png")));
    await(outbox->markDone(QStringLiteral("d")));
    // Once the file is removed, any write by a refused enqueue would recreate it, which the final
    // check would catch.
    removeQueueFile();

    // Refusals cover a reused id and a path that is already synced, pending or failed.
    const struct {
        const char* label;
        const char* id;
        const char* path;
    } refused[] = {
        {"same id", "a", "/p/other.png"},
        {"path uploaded", "x", "/p/d.png"},
        {"path of a pending record", "y", "/p/a.png"},
        {"path of a failed record", "z", "/p/f.png"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(enqueue(*outbox, QString::fromLatin1(c.id), QString::fromLatin1(c.path))) << c.label;
    }
    EXPECT_FALSE(QFile::exists(queuePath()));
}

TEST_F(SyncOutboxTest, PathsCompareByteForByte)
{
    auto outbox = open();
    // é as one code point versus e plus a combining accent: they look alike but are different
    // strings, and neither is normalised to the other.
    const QString composed = QStringLiteral("/p/caf\u00e9.png");
    const QString decomposed = QStringLiteral("/p/cafe\u0301.png");
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("nfc"), composed));
    EXPECT_FALSE(await(outbox->isSyncedOrTracked(decomposed)));
    EXPECT_TRUE(enqueue(*outbox, QStringLiteral("nfd"), decomposed));
    // The case differs too, and no case folding happens.
    EXPECT_FALSE(await(outbox->isSyncedOrTracked(QStringLiteral("/p/CAF\u00c9.png"))));

    // The same holds for remembered paths on disk, across a restart.
    const QString onDiskComposed = touch(QStringLiteral("caf\u00e9.png"));
    const QString onDiskDecomposed = pathIn(QStringLiteral("cafe\u0301.png"));
    // A file that really exists, so the remembered path survives the existence check at the next
    // load.
    await(outbox->markPathSynced(onDiskComposed));
    outbox.reset();
    outbox = open();
    EXPECT_TRUE(await(outbox->isSyncedOrTracked(onDiskComposed)));
    // The decomposed name was never created, and the remembered composed path does not match it.
    EXPECT_FALSE(await(outbox->isSyncedOrTracked(onDiskDecomposed)));
}

TEST_F(SyncOutboxTest, NextReadyPrefersTheOldestDueRecord)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("pending"), QStringLiteral("/p/new.png"), 2000));
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("failed"), QStringLiteral("/p/old.png"), 1000));
    // The failed record is older by capturedAt (1000 against 2000) and, failed at kNow minus 5 s
    // with a 5 s delay, is due exactly at kNow, so it wins over the pending one.
    await(outbox->markFailed(QStringLiteral("failed"), false, kNow.addSecs(-5), std::nullopt));

    const auto first = await(outbox->nextReady(kNow));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->captureId, QStringLiteral("failed"));
    // nextReady returns the record already set to uploading and has persisted that state before
    // returning.
    EXPECT_EQ(first->state, OutboxState::uploading);
    EXPECT_EQ(fileRecords().value(QStringLiteral("failed")).value(QLatin1String("state")),
              QStringLiteral("uploading"));
    // An uploading record is not handed out twice.
    EXPECT_EQ(idOf(await(outbox->nextReady(kNow))), QStringLiteral("pending"));
    EXPECT_FALSE(await(outbox->nextReady(kNow)));
}

TEST_F(SyncOutboxTest, FailedRecordIsDueExactlyAtItsRetryTime)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    await(
        outbox->markFailed(QStringLiteral("a"), false, kNow.addSecs(-4), std::nullopt)); // due at kNow + 1 s
    EXPECT_FALSE(await(outbox->nextReady(kNow)));
    // 999 ms after kNow is still 1 ms short of the retry date.
    EXPECT_FALSE(await(outbox->nextReady(kNow.addMSecs(999))));
    EXPECT_EQ(idOf(await(outbox->nextReady(kNow.addSecs(1)))), QStringLiteral("a"));
}

TEST_F(SyncOutboxTest, FailedRecordWithoutRetryDateIsDue)
{
    // A failed record with no nextAttemptAt has no date to wait for: it is due now and adds
    // nothing to soonestRetryDate.
    writeQueueFile(
        R"({"records":[{"captureId":"a","filePath":"/p/a.png","state":"failed"}],"syncedPaths":[]})");
    auto outbox = open();
    EXPECT_FALSE(await(outbox->soonestRetryDate()));
    EXPECT_EQ(idOf(await(outbox->nextReady(kNow))), QStringLiteral("a"));
}

TEST_F(SyncOutboxTest, SoonestRetryDateLooksOnlyAtFailedRecords)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("p"), QStringLiteral("/p/p.png")));
    EXPECT_FALSE(await(outbox->soonestRetryDate()));
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("late"), QStringLiteral("/p/late.png")));
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("soon"), QStringLiteral("/p/soon.png")));
    // late fails permanently (86400 s) and soon transiently on its first attempt (5 s); the
    // pending p never counts.
    await(outbox->markFailed(QStringLiteral("late"), true, kNow, std::nullopt));
    await(outbox->markFailed(QStringLiteral("soon"), false, kNow, std::nullopt));
    EXPECT_EQ(await(outbox->soonestRetryDate()), kNow.addSecs(5));
    // Requeue clears the date; the record is due at once and no longer dated.
    await(outbox->requeue(QStringLiteral("soon")));
    EXPECT_EQ(await(outbox->soonestRetryDate()), kNow.addSecs(86400));
}

// attemptsBefore is the count in the file before one markFailed; delaySeconds is the distance from
// kNow at which the retry must then be dated.
struct FailCase {
    qint64 attemptsBefore;
    bool permanent;
    qint64 delaySeconds;
};

class SyncOutboxFailTest : public SyncOutboxTest, public testing::WithParamInterface<FailCase> {};

TEST_P(SyncOutboxFailTest, CountsTheAttemptAndDatesTheRetry)
{
    const FailCase c = GetParam();
    // Each case starts from a chosen attempt count and an old lastError, so it can be seen whether
    // the message is cleared.
    writeQueueFile(
        QJsonDocument(
            QJsonObject{{QStringLiteral("records"),
                         QJsonArray{QJsonObject{{QStringLiteral("captureId"), QStringLiteral("a")},
                                                {QStringLiteral("filePath"), QStringLiteral("/p/a")},
                                                {QStringLiteral("attempts"), c.attemptsBefore},
                                                {QStringLiteral("lastError"), QStringLiteral("old")}}}},
                        {QStringLiteral("syncedPaths"), QJsonArray()}})
            .toJson());
    auto outbox = open();
    await(outbox->markFailed(QStringLiteral("a"), c.permanent, kNow, std::nullopt));
    const QJsonObject record = fileRecords().value(QStringLiteral("a"));
    EXPECT_EQ(record.value(QLatin1String("attempts")).toInteger(), c.attemptsBefore + 1);
    EXPECT_FALSE(record.contains(QLatin1String("lastError"))); // no message clears the old one
    EXPECT_EQ(await(outbox->soonestRetryDate()), kNow.addSecs(c.delaySeconds));
}

// Transient delays follow backoffDelay of the new count: 0 before gives attempt 1 and 5 s, 5
// before gives 6 and 160 s, and from 7 on the 300 s cap holds. Permanent failures wait 86400 s
// whatever the count.
INSTANTIATE_TEST_SUITE_P(Backoff, SyncOutboxFailTest,
                         testing::Values(FailCase{0, false, 5}, FailCase{1, false, 10},
                                         FailCase{2, false, 20}, FailCase{5, false, 160},
                                         FailCase{6, false, 300}, FailCase{1000, false, 300},
                                         FailCase{0, true, 86400}, FailCase{6, true, 86400},
                                         FailCase{50, true, 86400}));

// backoffDelay gives 5 s for any count up to 1 and 5 × 2^(n−1) s from 2 to 6, so 6 gives 160 s;
// from 7 it stays at the 300 s cap, also for a count of 2^40.
TEST(SyncOutboxBackoffTest, DelayTable)
{
    const std::pair<qint64, double> table[] = {{-3, 5},  {0, 5},   {1, 5},          {2, 10},
                                               {3, 20},  {4, 40},  {5, 80},         {6, 160},
                                               {7, 300}, {8, 300}, {1LL << 40, 300}};
    for (const auto& [attempts, delay] : table) {
        EXPECT_EQ(SyncOutbox::backoffDelay(attempts), delay) << attempts;
    }
}

TEST_F(SyncOutboxTest, RequeueKeepsTheCountAndTheMessage)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    await(outbox->markFailed(QStringLiteral("a"), false, kNow, QStringLiteral("timeout")));
    await(outbox->requeue(QStringLiteral("a")));
    const QJsonObject record = fileRecords().value(QStringLiteral("a"));
    EXPECT_EQ(record.value(QLatin1String("state")), QStringLiteral("pending"));
    EXPECT_EQ(record.value(QLatin1String("attempts")), 1);
    EXPECT_EQ(record.value(QLatin1String("lastError")), QStringLiteral("timeout"));
    // Requeue resets only the state and the retry date; attempts and lastError carry over.
    EXPECT_FALSE(record.contains(QLatin1String("nextAttemptAt")));
}

TEST_F(SyncOutboxTest, DropForgetsThePathButDoneRemembersIt)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("b"), QStringLiteral("/p/b.png")));
    // drop removes the record and forgets its path; markDone removes the record but adds its path
    // to syncedPaths, which is why b2 is refused.
    await(outbox->drop(QStringLiteral("a")));
    await(outbox->markDone(QStringLiteral("b")));
    EXPECT_TRUE(enqueue(*outbox, QStringLiteral("a2"), QStringLiteral("/p/a.png")));
    EXPECT_FALSE(enqueue(*outbox, QStringLiteral("b2"), QStringLiteral("/p/b.png")));
    EXPECT_EQ(queueFile().value(QLatin1String("syncedPaths")).toArray(),
              QJsonArray{QStringLiteral("/p/b.png")});
    // Only a2 remains: neither a dropped nor a done record stays among the records.
    EXPECT_EQ(fileRecords().keys(), QStringList{QStringLiteral("a2")});
}

TEST_F(SyncOutboxTest, MarkPathSyncedWritesOnlyWhenSomethingChanged)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    // Marking a queued path synced removes its record and remembers the path.
    await(outbox->markPathSynced(QStringLiteral("/p/a.png")));
    EXPECT_TRUE(fileRecords().isEmpty());
    EXPECT_TRUE(await(outbox->isSyncedOrTracked(QStringLiteral("/p/a.png"))));

    removeQueueFile();
    // The path is already remembered, so nothing changes and no write happens.
    await(outbox->markPathSynced(QStringLiteral("/p/a.png")));
    EXPECT_FALSE(QFile::exists(queuePath()));
    await(outbox->markPathSynced(QStringLiteral("/p/new.png")));
    EXPECT_TRUE(QFile::exists(queuePath()));
}

TEST_F(SyncOutboxTest, RearmInterruptedWritesOnlyWhenARecordWasUploading)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    removeQueueFile();
    // No record is uploading, so there is nothing to rearm and nothing is written.
    await(outbox->rearmInterrupted());
    EXPECT_FALSE(QFile::exists(queuePath()));

    // nextReady moves a to uploading, which rearmInterrupted then returns to pending and persists.
    ASSERT_TRUE(await(outbox->nextReady(kNow)));
    await(outbox->rearmInterrupted());
    EXPECT_EQ(fileRecords().value(QStringLiteral("a")).value(QLatin1String("state")),
              QStringLiteral("pending"));
    EXPECT_EQ(idOf(await(outbox->nextReady(kNow))), QStringLiteral("a"));
}

TEST_F(SyncOutboxTest, UnknownCaptureIdChangesNothing)
{
    auto outbox = open();
    ASSERT_TRUE(enqueue(*outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    removeQueueFile();
    const QString unknown = QStringLiteral("nope");
    // Each mutator finds no record for the id and returns without a write.
    await(outbox->markDone(unknown));
    await(outbox->markFailed(unknown, false, kNow, QStringLiteral("x")));
    await(outbox->requeue(unknown));
    await(outbox->drop(unknown));
    EXPECT_FALSE(QFile::exists(queuePath()));
    EXPECT_FALSE(await(outbox->soonestRetryDate()));
}

TEST_F(SyncOutboxTest, DrainingIsASingleFlightGuardThatNeverReachesTheFile)
{
    auto outbox = open();
    // The first caller gets true and must call endDraining; any other caller is turned away until
    // then.
    EXPECT_TRUE(await(outbox->beginDrainingIfIdle()));
    EXPECT_FALSE(await(outbox->beginDrainingIfIdle()));
    await(outbox->endDraining());
    EXPECT_TRUE(await(outbox->beginDrainingIfIdle()));
    outbox.reset();
    // A new instance over the same folder starts idle, so the flag lives only in memory.
    EXPECT_TRUE(await(open()->beginDrainingIfIdle()));
}

TEST_F(SyncOutboxTest, UnwritableFileHandsNothingOutAndKeepsTheChangeInMemory)
{
    // A regular file where the folder should be: the folder cannot exist, so no write succeeds.
    const QString blocker = touch(QStringLiteral("blocker"));
    ScopedWarningCapture warnings;
    // A path under a regular file, so creating the folder fails on every persist.
    SyncOutbox outbox(blocker + QStringLiteral("/Quillshot"));

    // Enqueue still reports success: the record stays in memory although the write failed.
    EXPECT_TRUE(enqueue(outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    EXPECT_TRUE(enqueue(outbox, QStringLiteral("b"), QStringLiteral("/p/b.png"), 1));
    await(outbox.markFailed(QStringLiteral("a"), false, kNow.addSecs(-60), std::nullopt));
    EXPECT_FALSE(enqueue(outbox, QStringLiteral("a3"), QStringLiteral("/p/a.png")));

    // nextReady hands nothing out when it cannot persist the uploading state.
    EXPECT_FALSE(await(outbox.nextReady(kNow)));
    EXPECT_FALSE(await(outbox.nextReady(kNow)));
    // The failed record chosen first went back as pending, no longer dated.
    EXPECT_FALSE(await(outbox.soonestRetryDate()));
    // The change made by the enqueue stays in memory, so b's path still counts as tracked.
    EXPECT_TRUE(await(outbox.isSyncedOrTracked(QStringLiteral("/p/b.png"))));
    const QStringList failures = warnings.linesStartingWith(QStringLiteral("[SyncOutbox] persist failed: "));
    // Five writes were attempted: the two enqueues, the markFailed and the two nextReady calls;
    // the refused enqueue wrote nothing.
    EXPECT_EQ(failures.size(), 5) << warnings.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SyncOutboxTest, ConcurrentEnqueuesOfOnePathAddOneRecord)
{
    auto outbox = open();
    // All 20 enqueues are started before any is awaited, so they contend for one path; only one of
    // the different ids may claim it.
    std::vector<QCoro::Task<bool>> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(outbox->enqueue(QStringLiteral("id%1").arg(i), QStringLiteral("/p/same.png"),
                                        QStringLiteral("same.png"), QStringLiteral("png"), 1, 1, i,
                                        QStringLiteral("capture"), QString()));
    }
    int added = 0;
    for (auto& task : tasks) {
        added += QCoro::waitFor(std::move(task)) ? 1 : 0;
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(fileRecords().size(), 1);
}

TEST_F(SyncOutboxTest, DefaultFolderIsTheAppDataFolder)
{
    // The default folder is Quillshot under XDG_DATA_HOME, so the test environment decides where
    // this file lands.
    const QString expected =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot/sync-outbox.json");
    // Removes any file from an earlier run so the read below sees only this test's write.
    QFile::remove(expected);
    SyncOutbox outbox;
    EXPECT_EQ(outbox.filePath(), expected);
    ASSERT_TRUE(enqueue(outbox, QStringLiteral("a"), QStringLiteral("/p/a.png")));
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject snapshot = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(snapshot.value(QLatin1String("records")).toArray().size(), 1);
    EXPECT_TRUE(snapshot.value(QLatin1String("syncedPaths")).isArray());
}

// A process killed with SIGKILL at any moment leaves the previous or the next queue, complete,
// never a cut-off file; and the next start reads it whole.
TEST(SyncOutboxCrashTest, KillDuringWritesNeverLeavesATruncatedFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString queuePath = dir.filePath(QStringLiteral("sync-outbox.json"));
    // A random seed drives the kill delays and is attached to every failure message, so a failing
    // run can be replayed with it.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);

    // All rounds share one folder, so each writer starts from the file the previous kill left
    // behind.
    for (int round = 0; round < 25; ++round) {
        QProcess writer;
        // QUILLSHOT_BINARY_DIR is a string macro from the build that locates the helper program.
        writer.setProgram(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/outbox_writer"));
        writer.setArguments({dir.path()});
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(10000)) << writer.errorString().toStdString();
        // The kill delay starts only after the writer prints ready.
        ASSERT_TRUE(writer.waitForReadyRead(30000)) << "round " << round;
        ASSERT_EQ(writer.readAllStandardOutput().trimmed(), QByteArray("ready"));

        // Waits a random 0 to 40 ms so the kills land at varied points among the writes.
        QThread::usleep(random.bounded(40000u));
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished(10000));
        // CrashExit confirms the kill ended the process rather than a normal exit before it.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << "round " << round;

        QFile file(queuePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "round " << round;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // The file must parse completely; a cut-off write would fail here.
        ASSERT_EQ(error.error, QJsonParseError::NoError)
            << "round " << round << ": " << error.errorString().toStdString();
        const QJsonArray records = document.object().value(QLatin1String("records")).toArray();
        ASSERT_TRUE(document.object().value(QLatin1String("syncedPaths")).isArray());
        // Each round must find at least 300 records, and syncedPaths must still be an array.
        ASSERT_GE(records.size(), 300);
        for (const QJsonValue& record : records) {
            // Every record must also parse as an OutboxRecord, not merely as JSON.
            ASSERT_TRUE(OutboxRecord::fromJson(record)) << "round " << round;
        }
    }
    // Nothing was ever found damaged, so nothing was set aside.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
}

} // namespace
