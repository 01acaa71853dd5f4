// The lock a recording holds on its movie, as the start-up salvage of this or another process sees
// it. (The other process's view is in the salvage's own test.)
#include "Platform/FileWriteLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Probe = FileWriteLock::Probe;

TEST(FileWriteLockTest, HeldFromCreationUntilDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("movie.tmp.mp4"));
    EXPECT_EQ(FileWriteLock::probe(path), Probe::unknown) << "no file: nothing to tell";

    auto lock = FileWriteLock::create(path);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->isLocked()) << lock->lockError().toStdString();
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(FileWriteLock::probe(path), Probe::held);
    // The writer's own descriptor writes as usual.
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly | QIODevice::Append));
    EXPECT_EQ(writer.write("header"), 6);
    writer.close();
    EXPECT_EQ(FileWriteLock::probe(path), Probe::held);

    lock.reset();
    EXPECT_EQ(FileWriteLock::probe(path), Probe::free);
    EXPECT_EQ(QFileInfo(path).size(), 6);
}

TEST(FileWriteLockTest, MakesOnlyANewFile)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("existing"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("somebody's");
    file.close();
    // A link is not followed, not even one that leads nowhere.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("link"))));
    const struct {
        const char* name;
        bool taken;
    } cases[] = {{"existing", true}, {"link", true}, {"no folder/movie", false}};
    for (const auto& c : cases) {
        bool taken = !c.taken;
        QString error;
        EXPECT_FALSE(FileWriteLock::create(dir.filePath(QLatin1String(c.name)), &taken, &error)) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "somebody's");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
}

} // namespace
