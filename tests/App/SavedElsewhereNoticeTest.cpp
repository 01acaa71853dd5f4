// Captures and markup a quit saved away from their folder are noted for the next start, which says
// once where they are, naming the folders, and forgets the note.
#include "App/SavedElsewhereNotice.h"
#include "Platform/FakeDesktopNotifier.h"
#include "Services/SavedElsewhere.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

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
// from the record, so a start after that says nothing.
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
    EXPECT_FALSE(QFile::exists(SavedElsewhere::path()));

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

// A record that can't be read tells nothing and is set aside, never written over.
TEST(SavedElsewhereNoticeTest, ADamagedRecordIsSetAside)
{
    QDir().mkpath(QFileInfo(SavedElsewhere::path()).path());
    QFile file(SavedElsewhere::path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"files\": [{\"path\": 7}, \"x\"");
    file.close();
    EXPECT_TRUE(SavedElsewhere::take().isEmpty());
    EXPECT_FALSE(QFile::exists(SavedElsewhere::path()));
    const QStringList aside = QDir(QFileInfo(SavedElsewhere::path()).path())
                                  .entryList({QStringLiteral("saved-elsewhere.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
}

} // namespace
