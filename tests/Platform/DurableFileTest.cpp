#include "Platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Status = DurableFile::Contents::Status;

class DurableFileTest : public testing::Test {
protected:
    QString pathIn(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes = "x")
    {
        QFile file(pathIn(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The hidden name a file to take the final name is written under.
    QString temporaryNameFor(const QString& finalName) const
    {
        QFile file;
        if (!DurableFile::openTemporaryBeside(pathIn(finalName), file)) {
            ADD_FAILURE() << "no temporary file for " << finalName.toStdString() << ": "
                          << file.errorString().toStdString();
            return {};
        }
        file.remove();
        return QFileInfo(file.fileName()).fileName();
    }

    static void age(const QString& path, int seconds)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                                     QFileDevice::FileModificationTime));
    }

private:
    QTemporaryDir m_dir;
};

// Only a regular file is ever opened: a named pipe would block the open for good, a device
// could be read without end.
TEST_F(DurableFileTest, ReadsOnlyRegularFiles)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathIn(QStringLiteral("pipe"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral("folder"))));
    write(QStringLiteral("file"), "content");
    ASSERT_TRUE(QFile::link(pathIn(QStringLiteral("pipe")), pathIn(QStringLiteral("link-to-pipe"))));

    const struct {
        QString path;
        Status status;
        const char* reason;
    } cases[] = {
        {pathIn(QStringLiteral("file")), Status::read, ""},
        {pathIn(QStringLiteral("missing")), Status::missing, ""},
        {pathIn(QStringLiteral("file/inside")), Status::missing, ""},
        {pathIn(QStringLiteral("pipe")), Status::notRegular, "named pipe"},
        {pathIn(QStringLiteral("link-to-pipe")), Status::notRegular, "named pipe"},
        {pathIn(QStringLiteral("folder")), Status::notRegular, "folder"},
        {QStringLiteral("/dev/zero"), Status::notRegular, "device"},
        {QStringLiteral("/proc/self/mem"), Status::unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const DurableFile::Contents contents = DurableFile::read(c.path);
        EXPECT_EQ(contents.status, c.status);
        EXPECT_TRUE(contents.reason.contains(QLatin1String(c.reason))) << contents.reason.toStdString();
    }
    EXPECT_EQ(DurableFile::read(pathIn(QStringLiteral("file"))).bytes, QByteArray("content"));
}

TEST_F(DurableFileTest, ReplaceKeepsThePermissionsAndLeavesNoTemporaryFile)
{
    const QString path = write(QStringLiteral("state.json"), "old");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(DurableFile::replace(path, "new").has_value());
    EXPECT_EQ(DurableFile::read(path).bytes, QByteArray("new"));
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});

    // A folder that isn't there: the reason comes back and nothing is left.
    const std::optional<QString> failure =
        DurableFile::replace(pathIn(QStringLiteral("gone/state.json")), "x");
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
}

TEST_F(DurableFileTest, SettingAsideNeverReplacesAnEarlierCopy)
{
    const QString path = write(QStringLiteral("state.json"), "first");
    const std::optional<QString> first = DurableFile::setAside(path);
    ASSERT_TRUE(first.has_value());
    write(QStringLiteral("state.json"), "second");
    const std::optional<QString> second = DurableFile::setAside(path);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(DurableFile::read(*first).bytes, QByteArray("first"));
    EXPECT_EQ(DurableFile::read(*second).bytes, QByteArray("second"));
    EXPECT_TRUE(QFileInfo(*first).fileName().startsWith(QStringLiteral("state.json.corrupt-")));

    QString reason;
    EXPECT_FALSE(DurableFile::setAside(pathIn(QStringLiteral("missing")), &reason).has_value());
    EXPECT_FALSE(reason.isEmpty());
}

TEST(DurableFileNames, TemporaryNamesAreOnlyOurOwn)
{
    const struct {
        const char* name;
        bool temporary;
        // The name an image's temporary file was to take; none for any other.
        const char* finalName = "";
    } cases[] = {
        {".Screenshot 2025-03-07 at 9.05.03 PM.png.1h3kz9a.part", true,
         "Screenshot 2025-03-07 at 9.05.03 PM.png"},
        {".Screenshot 2025-03-07 at 9.05.03 PM (2).jpeg.0.part", true,
         "Screenshot 2025-03-07 at 9.05.03 PM (2).jpeg"},
        {".notes.PNG.abc.part", true, "notes.PNG"},
        {".a.b.png.abc.part", true, "a.b.png"},
        // A long typed name as an earlier version cut it, at 64 characters.
        {".aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.zz.part", true,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {".sync-outbox.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp", true},
        {".Quillshot.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp", true},
        // The user's own files, and ours that are not temporary.
        {"Quillshot.json.backup", false},
        {"Quillshot.json.201225", false},
        {"sync-outbox.json.Ab3dE9", false},
        {"cloud-mapping.json.x1Y2z3", false},
        {"x.part", false},
        {".x.part", false},
        {".holiday.mov.abc.part", false},
        {".Screenshot.png.TOOLONG1.part", false},
        {"Screenshot.png.abc.part", false},
        {".notes.json.tmp", false},
        {"sync-outbox.json", false},
        {"sync-outbox.json.corrupt-20250307-210503", false},
        {"sync-outbox.json.lock", false},
        {"other.json.Ab3dE9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurableFile::isTemporaryName(QString::fromUtf8(c.name)), c.temporary) << c.name;
        EXPECT_EQ(DurableFile::finalNameOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.finalName))
            << c.name;
    }
}

// A start can put a whole image back only under a name it knows: the hidden name keeps the final
// one whole whenever it fits the file system's 255 bytes.
TEST_F(DurableFileTest, TemporaryNamesKeepTheFinalNameWheneverItFits)
{
    // The longest whose hidden name fits whatever its random part (up to 7 characters).
    for (const qsizetype length : {40, 200, 241}) {
        SCOPED_TRACE(length);
        const QString finalName = QString(length - 4, QLatin1Char('n')) + QStringLiteral(".png");
        EXPECT_EQ(DurableFile::finalNameOf(temporaryNameFor(finalName)), finalName);
    }
}

// A name too long for that keeps its extension, so a start still knows the image and puts it back
// as one, and as much of its base as fits, cut between letters: a name is never left with half a
// character or a letter without its accents.
TEST_F(DurableFileTest, ALongFinalNameIsCutInItsBaseAndKeepsItsExtension)
{
    const auto times = [](const char* text, int count) { return QString::fromUtf8(text).repeated(count); };
    const QString zalgo = QString::fromUtf8("Z\u0334\u0322\u031b\u0353\u0344\u034a"
                                            "a\u0335\u0331\u034b\u0316\u0301\u0323"
                                            "l\u0337\u0347\u0300\u0324\u0346\u0351");
    const struct {
        const char* what;
        QString base;
        QString extension;
        // The most bytes one letter of the base takes: keeping the most that fits leaves less room.
        qsizetype letterBytes;
        // A single letter with more marks than fit is cut among them instead of going whole.
        bool wholeLetters = true;
    } cases[] = {
        {"ASCII, one byte over", QString(238, QLatin1Char('n')), QStringLiteral("png"), 1},
        {"ASCII", QString(250, QLatin1Char('n')), QStringLiteral("png"), 1},
        {"CJK, 80 characters", times("\u622a", 80), QStringLiteral("png"), 3},
        {"dots in the base", "v1.2 " + times("\u622a", 80), QStringLiteral("jpeg"), 3},
        {"emoji outside the BMP", times("\U0001F4F8", 62), QStringLiteral("png"), 4},
        {"emoji joined into one", times("\U0001F469\u200D\U0001F4BB", 22), QStringLiteral("jpg"), 11},
        {"letters with a combining accent", "x" + times("e\u0301", 81), QStringLiteral("png"), 3},
        {"stacked marks above and below", zalgo.repeated(7), QStringLiteral("PNG"),
         QFile::encodeName(zalgo.left(7)).size()},
        {"one letter with more marks than fit", "a" + times("\u0301", 150), QStringLiteral("png"), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString finalName = c.base + QLatin1Char('.') + c.extension;
        ASSERT_GT(QFile::encodeName(QStringLiteral(".%1.1234567.part").arg(finalName)).size(), 255)
            << "fits whole";
        const QString written = temporaryNameFor(finalName);
        ASSERT_FALSE(written.isEmpty());
        EXPECT_LE(QFile::encodeName(written).size(), 255);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\.%1\\.[0-9a-z]{1,7}\\.part$").arg(c.extension))
                        .match(written)
                        .hasMatch())
            << written.toStdString();

        const QString kept = DurableFile::finalNameOf(written);
        ASSERT_TRUE(kept.endsWith(QLatin1Char('.') + c.extension)) << kept.toStdString();
        const QString keptBase = kept.chopped(c.extension.size() + 1);
        ASSERT_FALSE(keptBase.isEmpty());
        EXPECT_TRUE(c.base.startsWith(keptBase));
        EXPECT_FALSE(c.base.at(keptBase.size()).isLowSurrogate());
        if (c.wholeLetters) {
            QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, c.base);
            letters.setPosition(keptBase.size());
            EXPECT_TRUE(letters.isAtBoundary()) << keptBase.size();
        }
        // One more letter would not have fit beside the longest random part.
        EXPECT_GT(QFile::encodeName(QStringLiteral(".%1.1234567.part").arg(kept)).size() + c.letterBytes,
                  255);
    }
}

TEST_F(DurableFileTest, RemovesOnlyOldTemporaryFiles)
{
    const QString old = write(QStringLiteral(".Screenshot.png.abc.part"));
    age(old, 120);
    const QString oldState =
        write(QStringLiteral(".sync-outbox.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp"));
    age(oldState, 120);
    const QString fresh = write(QStringLiteral(".Screenshot.png.def.part"));
    const QString users = write(QStringLiteral("x.part"));
    age(users, 120);
    // Named like ours but not a regular file of ours: left alone.
    ASSERT_TRUE(QFile::link(users, pathIn(QStringLiteral(".link.png.abc.part"))));
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral(".folder.png.abc.part"))));
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral("sub"))));
    const QString nested = write(QStringLiteral("sub/.Screenshot.png.abc.part"));
    age(nested, 120);

    EXPECT_EQ(DurableFile::removeTemporaryFiles(pathIn(QString()), QDateTime::currentDateTime().addSecs(-60)),
              2);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldState));
    for (const QString& kept : {fresh, users, nested, pathIn(QStringLiteral(".folder.png.abc.part"))}) {
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    }
    EXPECT_TRUE(QFileInfo(pathIn(QStringLiteral(".link.png.abc.part"))).isSymLink());
    EXPECT_EQ(
        DurableFile::removeTemporaryFiles(pathIn(QStringLiteral("missing")), QDateTime::currentDateTime()),
        0);
}

} // namespace
