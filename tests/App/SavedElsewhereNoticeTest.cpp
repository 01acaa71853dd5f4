// Captures and markup a quit saved away from their folder are noted for the next start, which says
// once where they are, naming the folders. The hidden files a hung write left of them stay noted
// until a start has dealt with them.
#include "App/SavedElsewhereNotice.h"
#include "Platform/FakeDesktopNotifier.h"
#include "Services/SavedElsewhere.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString home(const QString& path)
{
    return QDir::homePath() + QLatin1Char('/') + path;
}

TEST(SavedElsewhereNoticeTest, TheNoticeNamesWhatWentWhere)
{
    const struct {
        const char* name;
        QList<SavedElsewhere::Entry> entries;
        QString body;
    } rows[] = {
        {"one capture",
         {{home(QStringLiteral("Pictures/Quillshot/Screenshot A.png")), home(QStringLiteral("shots")), {}}},
         QStringLiteral(
             "When Quillshot last quit, \u201cScreenshot A.png\u201d could not go into \u201c~/shots\u201d. "
             "It is in \u201c~/Pictures/Quillshot\u201d.")},
        {"two in one folder",
         {{home(QStringLiteral("Pictures/Quillshot/A.png")), home(QStringLiteral("shots")), {}},
          {home(QStringLiteral("Pictures/Quillshot/A-annotated.png")), home(QStringLiteral("shots")), {}}},
         QStringLiteral("When Quillshot last quit, 2 captures could not go into their folder. They are in "
                        "\u201c~/Pictures/Quillshot\u201d.")},
        {"three in two folders, one outside the home folder",
         {{home(QStringLiteral("Pictures/Quillshot/A.png")), QStringLiteral("/media/stick"), {}},
          {home(QStringLiteral(".local/share/Quillshot/B.png")), QStringLiteral("/media/stick"), {}},
          {home(QStringLiteral("Pictures/Quillshot/C.png")), QStringLiteral("/media/stick"), {}}},
         QStringLiteral("When Quillshot last quit, 3 captures could not go into their folder. They are in "
                        "\u201c~/Pictures/Quillshot\u201d and \u201c~/.local/share/Quillshot\u201d.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto notice = SavedElsewhereNotice::noticeFor(row.entries);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title, QStringLiteral("Saved in another folder"));
        EXPECT_EQ(notice->body, row.body);
    }
    EXPECT_FALSE(SavedElsewhereNotice::noticeFor({}));
}

// Written at the quit, taken by the next start: shown once, as the event loop first turns, and gone
// from the record, so a start after that says nothing. The hidden file stays noted.
TEST(SavedElsewhereNoticeTest, TheNextStartSaysItOnce)
{
    SavedElsewhere::take();
    const SavedElsewhere::Entry entry{home(QStringLiteral("Pictures/Quillshot/A.png")),
                                      home(QStringLiteral("shots")),
                                      {home(QStringLiteral("shots/.A.png.k3x9.part"))}};
    SavedElsewhere::add(entry, std::chrono::seconds(5));
    SavedElsewhere::add({home(QStringLiteral("Pictures/Quillshot/B.png")), home(QStringLiteral("shots")), {}},
                        std::chrono::seconds(5));

    const QList<SavedElsewhere::Entry> taken = SavedElsewhere::take();
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken.first().path, entry.path);
    EXPECT_EQ(taken.first().intendedFolder, entry.intendedFolder);
    EXPECT_EQ(taken.first().abandonedParts, entry.abandonedParts);
    EXPECT_EQ(SavedElsewhere::abandonedParts(), entry.abandonedParts);

    auto notifier = std::make_unique<FakeDesktopNotifier>();
    FakeDesktopNotifier* shown = notifier.get();
    const SavedElsewhereNotice notice(taken, std::move(notifier));
    EXPECT_TRUE(shown->shown.isEmpty()) << "shown before the event loop turned";
    QTest::qWait(50);
    ASSERT_EQ(shown->shown.size(), 1);
    EXPECT_EQ(shown->shown.first().identifier, QStringLiteral("quillshot.saved_elsewhere"));

    EXPECT_TRUE(SavedElsewhere::take().isEmpty());
    auto quiet = std::make_unique<FakeDesktopNotifier>();
    FakeDesktopNotifier* none = quiet.get();
    const SavedElsewhereNotice nothing(SavedElsewhere::take(), std::move(quiet));
    QTest::qWait(50);
    EXPECT_TRUE(none->shown.isEmpty());
}

// The hidden files outlive the notice: a start too early to remove them leaves them noted, a quit
// of that run adds its own, and each goes from the note only once forgotten; the note goes with the
// last of them.
TEST(SavedElsewhereNoticeTest, AbandonedPartsStayNotedUntilForgotten)
{
    QFile::remove(SavedElsewhere::path());
    const QString a = home(QStringLiteral("shots/.A.png.a1.part"));
    const QString b = home(QStringLiteral("shots/.B.png.b2.part"));
    const QString c = home(QStringLiteral("shots/.C.png.c3.part"));
    SavedElsewhere::add(
        {home(QStringLiteral("Pictures/Quillshot/A.png")), home(QStringLiteral("shots")), {a, b}},
        std::chrono::seconds(5));
    ASSERT_EQ(SavedElsewhere::take().size(), 1);

    SavedElsewhere::add(
        {home(QStringLiteral("Pictures/Quillshot/C.png")), home(QStringLiteral("shots")), {c}},
        std::chrono::seconds(5));
    EXPECT_EQ(SavedElsewhere::abandonedParts(), (QStringList{a, b, c}));
    SavedElsewhere::forget({a, c});
    EXPECT_EQ(SavedElsewhere::abandonedParts(), QStringList{b});

    // The next start tells of C alone, though its file is forgotten already.
    const QList<SavedElsewhere::Entry> taken = SavedElsewhere::take();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().path, home(QStringLiteral("Pictures/Quillshot/C.png")));
    EXPECT_TRUE(taken.first().abandonedParts.isEmpty());
    EXPECT_TRUE(SavedElsewhere::take().isEmpty());
    EXPECT_EQ(SavedElsewhere::abandonedParts(), QStringList{b});

    SavedElsewhere::forget({b});
    EXPECT_TRUE(SavedElsewhere::abandonedParts().isEmpty());
    EXPECT_FALSE(QFile::exists(SavedElsewhere::path()));
}

// A note as the version before wrote it, whose start took the hidden files with the entries: told
// once, and its hidden file noted until forgotten.
TEST(SavedElsewhereNoticeTest, ANoteOfTheEarlierVersionIsToldAndItsPartKept)
{
    const QString part = home(QStringLiteral("shots/.A.png.k3x9.part"));
    QDir().mkpath(QFileInfo(SavedElsewhere::path()).path());
    QFile file(SavedElsewhere::path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral(
            "{\n    \"files\": [\n        {\n            \"abandonedParts\": [\n                \"%1\"\n"
            "            ],\n            \"intendedFolder\": \"%2\",\n            \"path\": \"%3\"\n"
            "        }\n    ]\n}\n")
            .arg(part, home(QStringLiteral("shots")), home(QStringLiteral("Pictures/Quillshot/A.png")))
            .toUtf8());
    file.close();

    const QList<SavedElsewhere::Entry> taken = SavedElsewhere::take();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().path, home(QStringLiteral("Pictures/Quillshot/A.png")));
    EXPECT_EQ(taken.first().intendedFolder, home(QStringLiteral("shots")));
    EXPECT_EQ(taken.first().abandonedParts, QStringList{part});
    EXPECT_TRUE(SavedElsewhere::take().isEmpty());
    EXPECT_EQ(SavedElsewhere::abandonedParts(), QStringList{part});
    SavedElsewhere::forget({part});
    EXPECT_FALSE(QFile::exists(SavedElsewhere::path()));
}

// A record that can't be read tells nothing and is set aside, never written over: at the start
// that takes it, and when the clean-up forgets what it removed.
TEST(SavedElsewhereNoticeTest, ADamagedRecordIsSetAside)
{
    const QByteArray damaged = "{\"files\": [{\"path\": 7}, \"x\"";
    const struct {
        const char* name;
        std::function<void()> touch;
    } rows[] = {
        {"taken", [] { EXPECT_TRUE(SavedElsewhere::take().isEmpty()); }},
        {"forgotten from", [] { SavedElsewhere::forget({home(QStringLiteral("shots/.A.png.a1.part"))}); }},
    };
    const QDir folder(QFileInfo(SavedElsewhere::path()).path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& aside : folder.entryList({QStringLiteral("saved-elsewhere.json.corrupt-*")})) {
            QFile::remove(folder.filePath(aside));
        }
        QDir().mkpath(folder.path());
        QFile file(SavedElsewhere::path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        row.touch();
        EXPECT_FALSE(QFile::exists(SavedElsewhere::path()));
        const QStringList aside =
            folder.entryList({QStringLiteral("saved-elsewhere.json.corrupt-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(folder.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged);
    }
}

} // namespace
