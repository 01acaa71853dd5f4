/*
 * Tests AppSettings loaded from and written to a MemorySettingsStore. A table of stored values
 * checks how each key is read back, normalised or replaced by its default. Separate tests cover
 * the defaults for an empty store, folder handling, which assignments emit change signals, the
 * value types written, removal of optional keys and the ImageFormat conversions. The store logs
 * each write as "set <key>" in writes(), which lets tests tell a write apart from a change
 * notification. Settings are read when an AppSettings is constructed, so each check builds a fresh
 * instance over a prepared store.
 */
#include "Models/AppSettings.h"
#include "Platform/MemorySettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One load row: a label used as the test name, the raw map handed to the store and a check run
// against the loaded settings.
struct LoadCase {
    const char* label;
    QVariantMap stored;
    std::function<void(const AppSettings&)> check;
};

class AppSettingsLoadTest : public testing::TestWithParam<LoadCase> {};

// Each row loads fresh settings over a store seeded with its map, then runs that row's check.
TEST_P(AppSettingsLoadTest, AppliesLoadRule)
{
    MemorySettingsStore store(GetParam().stored);
    AppSettings settings(&store);
    GetParam().check(settings);
}

// Builds a one-key map. The QVariant type the caller chooses (LongLong, double, bool or string) is
// exactly what the load rules are tested against.
QVariantMap one(const char* key, QVariant value)
{
    return {{QString::fromLatin1(key), std::move(value)}};
}

// Rules shown by the rows: the frame rate accepts only 30 or 60, as an integer or a whole double,
// and anything else, including the string "60", becomes 30. The maximum duration is clamped to
// 30..3600, while an absent or boolean value gives 600. The format must be exactly "jpeg",
// otherwise png is used. JPEG quality takes any number, unclamped, but a string gives 0.9.
// copyToClipboard honours only booleans. The backup flag reads 1 and "YES" as true. backupPath and
// the mic id keep strings and drop numbers.
const LoadCase kLoadCases[] = {
    {"FrameRate60", one("recordingFrameRate", 60LL), [](auto& s) { EXPECT_EQ(s.recordingFrameRate(), 60); }},
    {"FrameRate60AsWholeDouble", one("recordingFrameRate", 60.0), [](auto& s) { EXPECT_EQ(s.recordingFrameRate(), 60); }},
    {"FrameRate30", one("recordingFrameRate", 30LL), [](auto& s) { EXPECT_EQ(s.recordingFrameRate(), 30); }},
    {"FrameRate24", one("recordingFrameRate", 24LL), [](auto& s) { EXPECT_EQ(s.recordingFrameRate(), 30); }},
    {"FrameRate120", one("recordingFrameRate", 120LL), [](auto& s) { EXPECT_EQ(s.recordingFrameRate(), 30); }},
    {"FrameRateString", one("recordingFrameRate", QStringLiteral("60")),
     [](auto& s) { EXPECT_EQ(s.recordingFrameRate(), 30); }},
    {"MaxDurationBelowRange", one("recordingMaxDurationSeconds", 10LL),
     [](auto& s) { EXPECT_EQ(s.recordingMaxDurationSeconds(), 30); }},
    {"MaxDurationAboveRange", one("recordingMaxDurationSeconds", 7200LL),
     [](auto& s) { EXPECT_EQ(s.recordingMaxDurationSeconds(), 3600); }},
    {"MaxDurationLowEdge", one("recordingMaxDurationSeconds", 30LL),
     [](auto& s) { EXPECT_EQ(s.recordingMaxDurationSeconds(), 30); }},
    {"MaxDurationHighEdge", one("recordingMaxDurationSeconds", 3600LL),
     [](auto& s) { EXPECT_EQ(s.recordingMaxDurationSeconds(), 3600); }},
    {"MaxDurationAbsent", {}, [](auto& s) { EXPECT_EQ(s.recordingMaxDurationSeconds(), 600); }},
    {"MaxDurationBoolean", one("recordingMaxDurationSeconds", true),
     [](auto& s) { EXPECT_EQ(s.recordingMaxDurationSeconds(), 600); }},
    {"FormatJpeg", one("imageFormat", QStringLiteral("jpeg")),
     [](auto& s) { EXPECT_EQ(s.imageFormat(), ImageFormat::jpeg); }},
    {"FormatJpg", one("imageFormat", QStringLiteral("jpg")), [](auto& s) { EXPECT_EQ(s.imageFormat(), ImageFormat::png); }},
    {"FormatUpperCase", one("imageFormat", QStringLiteral("JPEG")),
     [](auto& s) { EXPECT_EQ(s.imageFormat(), ImageFormat::png); }},
    {"FormatEmpty", one("imageFormat", QString()), [](auto& s) { EXPECT_EQ(s.imageFormat(), ImageFormat::png); }},
    {"JpegQualityInteger", one("jpegQuality", 1LL), [](auto& s) { EXPECT_DOUBLE_EQ(s.jpegQuality(), 1.0); }},
    {"JpegQualityOutOfRangeKept", one("jpegQuality", 7.5), [](auto& s) { EXPECT_DOUBLE_EQ(s.jpegQuality(), 7.5); }},
    {"JpegQualityString", one("jpegQuality", QStringLiteral("0.5")),
     [](auto& s) { EXPECT_DOUBLE_EQ(s.jpegQuality(), 0.9); }},
    {"ClipboardFalse", one("copyToClipboard", false), [](auto& s) { EXPECT_FALSE(s.copyToClipboard()); }},
    {"ClipboardNumberIsAbsent", one("copyToClipboard", 0LL), [](auto& s) { EXPECT_TRUE(s.copyToClipboard()); }},
    {"ClipboardStringIsAbsent", one("copyToClipboard", QStringLiteral("false")),
     [](auto& s) { EXPECT_TRUE(s.copyToClipboard()); }},
    {"PromptTrue", one("promptForFileName", true), [](auto& s) { EXPECT_TRUE(s.promptForFileName()); }},
    {"BackupFlagAsNumber", one("backupEnabled", 1LL), [](auto& s) { EXPECT_TRUE(s.backupEnabled()); }},
    {"BackupFlagAsText", one("backupEnabled", QStringLiteral("YES")), [](auto& s) { EXPECT_TRUE(s.backupEnabled()); }},
    {"BackupFlagOther", one("backupEnabled", QStringLiteral("maybe")), [](auto& s) { EXPECT_FALSE(s.backupEnabled()); }},
    {"BackupPathString", one("backupPath", QStringLiteral("/srv/backup")),
     [](auto& s) { EXPECT_EQ(s.backupPath(), std::optional<QString>(QStringLiteral("/srv/backup"))); }},
    {"BackupPathNumber", one("backupPath", 3LL), [](auto& s) { EXPECT_FALSE(s.backupPath().has_value()); }},
    {"MicDevice", one("recordingMicDeviceUniqueID", QStringLiteral("alsa_input.usb")),
     [](auto& s) { EXPECT_EQ(s.recordingMicDeviceUniqueID(), std::optional<QString>(QStringLiteral("alsa_input.usb"))); }},
    {"RecordingFlagsOff",
     {{QStringLiteral("recordingShowsCursor"), false},
      {QStringLiteral("recordingSystemAudio"), false},
      {QStringLiteral("recordingMic"), false},
      {QStringLiteral("playSound"), false},
      {QStringLiteral("showPreviewThumbnail"), false},
      {QStringLiteral("openEditorAfterCapture"), false}},
     [](auto& s) {
         EXPECT_FALSE(s.recordingShowsCursor());
         EXPECT_FALSE(s.recordingSystemAudio());
         EXPECT_FALSE(s.recordingMic());
         EXPECT_FALSE(s.playSound());
         EXPECT_FALSE(s.showPreviewThumbnail());
         EXPECT_FALSE(s.openEditorAfterCapture());
     }},
};

// Row labels become test names, so a failing rule shows up by name.
INSTANTIATE_TEST_SUITE_P(Rules, AppSettingsLoadTest, testing::ValuesIn(kLoadCases),
                         [](const auto& p) { return std::string(p.param.label); });

// An empty store yields every default, and both default folders under the home directory exist as
// directories afterwards. Even so, nothing is written to the store and no key appears.
TEST(AppSettingsTest, EmptyDefaultsGiveDefaultsCreateFoldersAndWriteNothing)
{
    MemorySettingsStore store;
    AppSettings settings(&store);

    EXPECT_EQ(settings.savePath(), QDir::homePath() + QStringLiteral("/Pictures/Quillshot"));
    EXPECT_EQ(settings.recordingSavePath(), QDir::homePath() + QStringLiteral("/Videos/Quillshot"));
    EXPECT_TRUE(QFileInfo(settings.savePath()).isDir());
    EXPECT_TRUE(QFileInfo(settings.recordingSavePath()).isDir());
    EXPECT_EQ(settings.imageFormat(), ImageFormat::png);
    EXPECT_DOUBLE_EQ(settings.jpegQuality(), 0.9);
    EXPECT_TRUE(settings.copyToClipboard());
    EXPECT_TRUE(settings.showPreviewThumbnail());
    EXPECT_TRUE(settings.playSound());
    EXPECT_FALSE(settings.promptForFileName());
    EXPECT_TRUE(settings.openEditorAfterCapture());
    EXPECT_FALSE(settings.backupEnabled());
    EXPECT_FALSE(settings.backupPath().has_value());
    EXPECT_EQ(settings.recordingFrameRate(), 30);
    EXPECT_TRUE(settings.recordingShowsCursor());
    EXPECT_TRUE(settings.recordingSystemAudio());
    EXPECT_TRUE(settings.recordingMic());
    EXPECT_EQ(settings.recordingMaxDurationSeconds(), 600);
    EXPECT_FALSE(settings.recordingMicDeviceUniqueID().has_value());
    // This flag is a plain member, read without a getter, and it starts false.
    EXPECT_FALSE(settings.suppressPresentationForOnboardingDemoCapture);
    EXPECT_TRUE(store.writes().isEmpty());
    EXPECT_TRUE(store.keys().isEmpty());
}

TEST(AppSettingsTest, StoredFolderIsUsedAsItIsAndNotCreated)
{
    // The path passes through a folder that does not exist and climbs back out with "..". That
    // lets the test see both that the string is kept as given and that no folder was created.
    const QString missing = QDir::homePath() + QStringLiteral("/nowhere/../shots");
    MemorySettingsStore store({{QStringLiteral("savePath"), missing}});
    AppSettings settings(&store);

    EXPECT_EQ(settings.savePath(), missing);
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/nowhere")));
    // savePathURL is the local-file URL of the stored string, taken unchanged.
    EXPECT_EQ(settings.savePathURL(), QUrl::fromLocalFile(missing));
}

TEST(AppSettingsTest, EveryAssignmentWritesButOnlyAChangeNotifies)
{
    MemorySettingsStore store;
    AppSettings settings(&store);
    QSignalSpy formatChanged(&settings, &AppSettings::imageFormatChanged);
    QSignalSpy qualityChanged(&settings, &AppSettings::jpegQualityChanged);

    // Setting the same format twice writes twice but signals only once. Setting the quality to its
    // current default of 0.9 writes without any signal.
    settings.setImageFormat(ImageFormat::jpeg);
    settings.setImageFormat(ImageFormat::jpeg);
    settings.setJpegQuality(0.9);

    EXPECT_EQ(formatChanged.count(), 1);
    EXPECT_EQ(qualityChanged.count(), 0);
    EXPECT_EQ(store.writes(), (QStringList{QStringLiteral("set imageFormat"), QStringLiteral("set imageFormat"),
                                           QStringLiteral("set jpegQuality")}));
    EXPECT_EQ(store.value(QStringLiteral("imageFormat")), QVariant(QStringLiteral("jpeg")));
    // The quality is stored as a double and the format as its raw lowercase string.
    EXPECT_EQ(store.value(QStringLiteral("jpegQuality")).typeId(), QMetaType::Double);
}

TEST(AppSettingsTest, WritesKeepTheirTypes)
{
    MemorySettingsStore store;
    AppSettings settings(&store);

    settings.setRecordingFrameRate(60);
    settings.setCopyToClipboard(false);
    settings.setSavePath(QStringLiteral("/tmp/shots"));

    // The frame rate is stored as LongLong, not int, next to a Bool and a QString.
    EXPECT_EQ(store.value(QStringLiteral("recordingFrameRate")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(store.value(QStringLiteral("copyToClipboard")).typeId(), QMetaType::Bool);
    EXPECT_EQ(store.value(QStringLiteral("savePath")).typeId(), QMetaType::QString);
}

TEST(AppSettingsTest, SettersStoreValuesUnchangedAndTheNextLoadNormalises)
{
    // One store is shared by two AppSettings instances, so the second loads whatever the first
    // wrote.
    MemorySettingsStore store;
    {
        AppSettings settings(&store);
        // Setters keep out-of-range values as given, both in memory and in the store.
        settings.setRecordingMaxDurationSeconds(0);
        settings.setRecordingFrameRate(24);
        EXPECT_EQ(settings.recordingMaxDurationSeconds(), 0);
        EXPECT_EQ(settings.recordingFrameRate(), 24);
    }
    EXPECT_EQ(store.value(QStringLiteral("recordingMaxDurationSeconds")).toLongLong(), 0);
    // A fresh load applies the load rules: 0 seconds clamps up to 30, and 24 fps falls back to 30.
    AppSettings reloaded(&store);
    EXPECT_EQ(reloaded.recordingMaxDurationSeconds(), 30);
    EXPECT_EQ(reloaded.recordingFrameRate(), 30);
}

TEST(AppSettingsTest, AssigningNoneRemovesOptionalKeys)
{
    MemorySettingsStore store({{QStringLiteral("backupPath"), QStringLiteral("/b")},
                               {QStringLiteral("recordingMicDeviceUniqueID"), QStringLiteral("mic")}});
    AppSettings settings(&store);
    QSignalSpy backupChanged(&settings, &AppSettings::backupPathChanged);

    // Assigning nullopt deletes the key rather than storing an empty value. The repeated nullopt
    // for backupPath is no change, so there is one signal in total.
    settings.setBackupPath(std::nullopt);
    settings.setRecordingMicDeviceUniqueID(std::nullopt);
    settings.setBackupPath(std::nullopt);

    EXPECT_EQ(backupChanged.count(), 1);
    EXPECT_FALSE(store.contains(QStringLiteral("backupPath")));
    EXPECT_FALSE(store.contains(QStringLiteral("recordingMicDeviceUniqueID")));
    // Reloading after the removal gives no value for either optional.
    AppSettings reloaded(&store);
    EXPECT_FALSE(reloaded.backupPath().has_value());
    EXPECT_FALSE(reloaded.recordingMicDeviceUniqueID().has_value());
}

// Raw values are lowercase and are what the store holds, while display names are uppercase.
// imageFormatFromRawValue accepts only the exact raw strings, so "jpg" and "PNG" give no value.
TEST(ImageFormatTest, RawValuesNamesAndExtensions)
{
    EXPECT_EQ(rawValue(ImageFormat::png), QStringLiteral("png"));
    EXPECT_EQ(rawValue(ImageFormat::jpeg), QStringLiteral("jpeg"));
    EXPECT_EQ(displayName(ImageFormat::png), QStringLiteral("PNG"));
    EXPECT_EQ(displayName(ImageFormat::jpeg), QStringLiteral("JPEG"));
    EXPECT_EQ(fileExtension(ImageFormat::jpeg), QStringLiteral("jpeg"));
    EXPECT_EQ(imageFormatFromRawValue(QStringLiteral("jpeg")), ImageFormat::jpeg);
    EXPECT_FALSE(imageFormatFromRawValue(QStringLiteral("jpg")).has_value());
    EXPECT_FALSE(imageFormatFromRawValue(QStringLiteral("PNG")).has_value());
}

} // namespace
