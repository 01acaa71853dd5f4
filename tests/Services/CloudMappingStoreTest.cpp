/*
 * Tests a store that keeps a JSON file mapping local file paths to cloud ids inside a given
 * folder. Each test gets a temporary folder, in-memory defaults and a recording analytics client,
 * and helpers write, read and parse the raw map file so damaged content can be planted and exact
 * bytes checked. Opening a new store on the same folder reads the file again, which stands in for
 * a restart. The cases cover path standardizing, persistence, change signals, setting damaged
 * files aside on the first save, pruning entries of deleted files at open, save failures and the
 * default file location.
 */
#include "Services/CloudMappingStore.h"
#include "support/ScopedAnalytics.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "support/ScopedWarningCapture.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class CloudMappingStoreTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    QString mapPath() const { return m_dir.filePath(QStringLiteral("cloud-mapping.json")); }
    QString pathIn(const QString& name) const { return m_dir.filePath(name); }
    QUrl urlIn(const QString& name) const { return QUrl::fromLocalFile(pathIn(name)); }

    // Each call builds a fresh store that loads and prunes the folder's file; a store must be
    // reset before reopening so two never share the file.
    std::unique_ptr<CloudMappingStore> open() { return std::make_unique<CloudMappingStore>(folder()); }

    // Creates an empty file so the prune at open finds it existing.
    QString touch(const QString& name)
    {
        const QString path = pathIn(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // Writes raw bytes, so content that is not valid JSON can be planted.
    void writeMapFile(const QByteArray& bytes)
    {
        QFile file(mapPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray mapBytes() const
    {
        QFile file(mapPath());
        // A missing file reads as empty, just like an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QVariantMap mapFile() const { return QJsonDocument::fromJson(mapBytes()).object().toVariantMap(); }

    QStringList asideFiles() const
    {
        // Files the store set aside keep the map file's name with a .corrupt- suffix; only that
        // pattern is counted.
        return QDir(folder()).entryList({QStringLiteral("cloud-mapping.json.corrupt-*")}, QDir::Files);
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics recorded;
    std::shared_ptr<RecordingAnalyticsClient> analytics = recorded.client;

private:
    QTemporaryDir m_dir;
};

// Four spellings of one path all find the same id, and the mapping holds only the standardized
// one; the file itself never needs to exist for a lookup.
TEST_F(CloudMappingStoreTest, LookupUsesTheStandardizedPath)
{
    auto store = open();
    store->setCloudId(QStringLiteral("cloud-a"), urlIn(QStringLiteral("a.png")));

    const QString base = folder();
    for (const QString& spelling :
         {base + QStringLiteral("/./a.png"), base + QStringLiteral("//a.png"),
          base + QStringLiteral("/sub/../a.png"), base + QStringLiteral("/a.png")}) {
        EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(spelling)), QStringLiteral("cloud-a"))
            << spelling.toStdString();
    }
    EXPECT_EQ(store->cloudId(urlIn(QStringLiteral("b.png"))), std::nullopt);
    EXPECT_EQ(store->mapping().keys(), QStringList{pathIn(QStringLiteral("a.png"))});
}

TEST_F(CloudMappingStoreTest, LaterIdReplacesTheEarlierOneOnDisk)
{
    const QString a = touch(QStringLiteral("a.png"));
    auto store = open();
    // The map file is only created by the first setCloudId, not by opening.
    EXPECT_FALSE(QFile::exists(mapPath()));
    store->setCloudId(QStringLiteral("first"), QUrl::fromLocalFile(a));
    store->setCloudId(QStringLiteral("second"), QUrl::fromLocalFile(a));

    // One compact object of path to id, slashes escaped as the file has always had them.
    const QByteArray bytes = mapBytes();
    QString escaped = a;
    escaped.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    // Exact bytes: one compact object, with every slash in the path written as \/ to match the
    // stored form.
    EXPECT_EQ(bytes, QStringLiteral("{\"%1\":\"second\"}").arg(escaped).toUtf8());
    EXPECT_EQ(mapFile(), (QVariantMap{{a, QStringLiteral("second")}}));

    // The old store is destroyed before reopening, so the id comes from disk, not memory.
    store.reset();
    store = open();
    EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(a)), QStringLiteral("second"));
}

TEST_F(CloudMappingStoreTest, ObserversHearOnlyRealChanges)
{
    auto store = open();
    QSignalSpy changed(store.get(), &CloudMappingStore::mappingChanged);
    store->setCloudId(QStringLiteral("x"), urlIn(QStringLiteral("a.png")));
    // ./a.png standardizes to the same key with the same id, which is no change and emits nothing.
    store->setCloudId(QStringLiteral("x"), urlIn(QStringLiteral("./a.png")));
    EXPECT_EQ(changed.count(), 1);
    store->setCloudId(QStringLiteral("y"), urlIn(QStringLiteral("a.png")));
    EXPECT_EQ(changed.count(), 2);
}

struct DamagedCase {
    const char* label;
    QByteArray content;
    // Entries that could still be read; paths are relative to the folder.
    QStringList keptNames;
};

class CloudMappingStoreDamagedTest : public CloudMappingStoreTest,
                                     public testing::WithParamInterface<DamagedCase> {};

TEST_P(CloudMappingStoreDamagedTest, IsKeptAsideBeforeTheFirstSave)
{
    // Both files exist so no entry is dropped by the prune, leaving only damage handling to decide
    // what is kept.
    touch(QStringLiteral("a.png"));
    touch(QStringLiteral("b.png"));
    QByteArray content = GetParam().content;
    // DIR in the content is replaced with the real folder, so surviving entries point at files
    // that exist.
    content.replace("DIR", folder().toUtf8());
    writeMapFile(content);

    ScopedWarningCapture warnings;
    auto store = open();
    // Starting up reports nothing and leaves the file alone.
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mapBytes(), content);
    QStringList kept;
    for (const QString& name : GetParam().keptNames) {
        kept.append(pathIn(name));
    }
    EXPECT_EQ(store->mapping().keys(), kept);

    // The first save moves the damaged file aside, keeping its original bytes, warns exactly once,
    // and then writes the new entry.
    store->setCloudId(QStringLiteral("new"), urlIn(QStringLiteral("b.png")));
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    QFile original(pathIn(aside.first()));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), content);
    EXPECT_EQ(
        warnings
            .linesStartingWith(QStringLiteral("[CloudMappingStore] Unreadable cloud-mapping.json set aside"))
            .size(),
        1);
    EXPECT_EQ(mapFile().value(pathIn(QStringLiteral("b.png"))), QStringLiteral("new"));
}

// NumberValue keeps a.png because its value is a string and drops b.png's 42; the other cases keep
// nothing. Each instance is named after its label.
INSTANTIATE_TEST_SUITE_P(Files, CloudMappingStoreDamagedTest,
                         testing::Values(DamagedCase{"Array", R"(["DIR/a.png","id"])", {}},
                                         DamagedCase{"NotJson", R"({"DIR/a.png":"id")", {}},
                                         DamagedCase{"Empty", "", {}},
                                         DamagedCase{"NumberValue",
                                                     R"({"DIR/a.png":"id-a","DIR/b.png":42})",
                                                     {QStringLiteral("a.png")}},
                                         DamagedCase{"NullValue", R"({"DIR/a.png":null})", {}}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(CloudMappingStoreTest, PruneDropsEntriesOfDeletedFilesAndRewritesOnce)
{
    const QString a = touch(QStringLiteral("a.png"));
    const QString gone = pathIn(QStringLiteral("gone.png"));
    // A directory exists like a file, so its entry survives the prune; only gone.png, never
    // created, is dropped.
    QDir(folder()).mkdir(QStringLiteral("folder"));
    const QString dir = pathIn(QStringLiteral("folder"));
    writeMapFile(
        QJsonDocument(
            QJsonObject{{a, QStringLiteral("1")}, {gone, QStringLiteral("2")}, {dir, QStringLiteral("3")}})
            .toJson(QJsonDocument::Indented));

    auto store = open();
    const QVariantMap expected{{a, QStringLiteral("1")}, {dir, QStringLiteral("3")}};
    // Right after opening, the file already holds the pruned map and no copy was set aside, since
    // the file was valid.
    EXPECT_EQ(mapFile(), expected);
    EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(gone)), std::nullopt);
    EXPECT_TRUE(asideFiles().isEmpty());
}

// A save folder on a drive that is not mounted yet: its files are not gone, their folder is away.
TEST_F(CloudMappingStoreTest, EntriesWhoseFolderIsMissingSurviveThePrune)
{
    const QString unmounted = pathIn(QStringLiteral("media/usb/Quillshot/a.png"));
    const QString alsoAway = pathIn(QStringLiteral("media/usb/Quillshot/b.png"));
    const QByteArray indented =
        QJsonDocument(QJsonObject{{unmounted, QStringLiteral("1")}, {alsoAway, QStringLiteral("2")}})
            .toJson(QJsonDocument::Indented);
    writeMapFile(indented);
    {
        // The folder itself is missing, so both entries are kept and the indented file is not
        // rewritten.
        auto store = open();
        EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(unmounted)), QStringLiteral("1"));
        EXPECT_EQ(mapBytes(), indented) << "nothing was pruned, so nothing is rewritten";
    }

    // Mounted again with one file deleted meanwhile: only that one goes.
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral("media/usb/Quillshot"))));
    touch(QStringLiteral("media/usb/Quillshot/a.png"));
    // Now the folder exists and only a.png is in it, so b.png counts as deleted and is pruned.
    auto store = open();
    EXPECT_EQ(mapFile(), (QVariantMap{{unmounted, QStringLiteral("1")}}));
}

TEST_F(CloudMappingStoreTest, NothingToPruneLeavesTheFileUntouched)
{
    const QString a = touch(QStringLiteral("a.png"));
    // Indented: a rewrite would come out compact.
    const QByteArray indented =
        QJsonDocument(QJsonObject{{a, QStringLiteral("1")}}).toJson(QJsonDocument::Indented);
    writeMapFile(indented);
    auto store = open();
    // Indented bytes that come back unchanged show that nothing was rewritten.
    EXPECT_EQ(mapBytes(), indented);
    EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(a)), QStringLiteral("1"));
}

TEST_F(CloudMappingStoreTest, NamesDifferingOnlyInNormalizationAreTwoFiles)
{
    const QString composed = touch(QStringLiteral("caf\u00e9.png"));
    const QString decomposed = touch(QStringLiteral("cafe\u0301.png"));
    // The two names differ only in Unicode normalization; the store must not normalize them into
    // one key.
    ASSERT_NE(composed, decomposed);
    auto store = open();
    store->setCloudId(QStringLiteral("nfc"), QUrl::fromLocalFile(composed));
    EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(decomposed)), std::nullopt);
    store->setCloudId(QStringLiteral("nfd"), QUrl::fromLocalFile(decomposed));

    // Both survive a restart and its prune, each under its own bytes.
    store.reset();
    store = open();
    EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(composed)), QStringLiteral("nfc"));
    EXPECT_EQ(store->cloudId(QUrl::fromLocalFile(decomposed)), QStringLiteral("nfd"));
}

TEST_F(CloudMappingStoreTest, FailedSaveWarnsTracksAndKeepsTheEntryInMemory)
{
    const QString blocker = touch(QStringLiteral("blocker"));
    ScopedWarningCapture warnings;
    // The folder's parent is a plain file, so the folder cannot be created and the save fails.
    CloudMappingStore store(blocker + QStringLiteral("/Quillshot"));
    store.setCloudId(QStringLiteral("id"), urlIn(QStringLiteral("a.png")));

    // The failed save still leaves the entry readable from memory.
    EXPECT_EQ(store.cloudId(urlIn(QStringLiteral("a.png"))), QStringLiteral("id"));
    const QStringList failures =
        warnings.linesStartingWith(QStringLiteral("[CloudMappingStore] Save failed: "));
    ASSERT_EQ(failures.size(), 1) << warnings.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(analytics->eventNames(), QStringList{QStringLiteral("quillshot_error_cloud_mapping_save")});
    const QString description =
        failures.first().mid(QStringLiteral("[CloudMappingStore] Save failed: ").size());
    EXPECT_FALSE(description.isEmpty());
    // The analytics event's error property must equal the warning text that follows the prefix.
    EXPECT_EQ(analytics->events().first().properties.value(QStringLiteral("error")), description);
}

TEST_F(CloudMappingStoreTest, DefaultFileIsInTheAppDataFolder)
{
    // With no folder given, the store uses XDG_DATA_HOME/Quillshot/cloud-mapping.json; any old
    // file there is removed first so the later read sees only this save.
    const QString expected =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot/cloud-mapping.json");
    QFile::remove(expected);
    CloudMappingStore store;
    EXPECT_EQ(store.fileURL(), QUrl::fromLocalFile(expected));
    const QString a = touch(QStringLiteral("a.png"));
    store.setCloudId(QStringLiteral("id"), QUrl::fromLocalFile(a));
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().toVariantMap(),
              (QVariantMap{{a, QStringLiteral("id")}}));
}

} // namespace
