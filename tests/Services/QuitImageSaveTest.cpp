// An image written once nobody can answer: encoded once, whatever that takes, then put in the first
// folder that takes it; a folder whose disk stops answering is left after the silence bound and the
// next one tried; nothing is ever replaced; and the outcome is settled once, also when the display
// goes away while the save waits.
#include "Services/QuitImageSave.h"
#include "Platform/PngEncoder.h"
#include "Services/PendingSaves.h"
#include "Utilities/QuitPhase.h"
#include "support/HangingDisk.h"
#include "support/TestImages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

QImage noise(int width, int height)
{
    return TestImages::noise(QSize(width, height), 11);
}

// Encoding as slow as a machine busy with a logout: seconds of CPU, and not a byte for the disk.
class SlowPngEncoder final : public PngEncoder {
public:
    explicit SlowPngEncoder(std::chrono::milliseconds delay)
        : m_delay(delay)
    {
    }
    bool write(const QImage& image, QIODevice& device) override
    {
        std::this_thread::sleep_for(m_delay);
        return m_real->write(image, device);
    }

private:
    std::chrono::milliseconds m_delay;
    std::unique_ptr<PngEncoder> m_real = PngEncoder::createDefault();
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class QuitImageSaveTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"chosen", "default", "data"}) {
            QDir(root.path()).mkpath(QString::fromLatin1(name));
        }
    }
    void TearDown() override
    {
        QuitPhase::resetForTests();
        // What a test gave up on ends before the next one.
        ASSERT_TRUE(QTest::qWaitFor([] { return !PendingSaves::writesUnderWay(); }, 10000));
    }
    QString folder(const char* name) const { return root.filePath(QString::fromLatin1(name)); }
    QuitImageSave::Request request(const QImage& image = noise(64, 40)) const
    {
        return {.image = image,
                .format = ImageFormat::png,
                .jpegQuality = 0.9,
                .pngEncoder = PngEncoder::createDefault(),
                .folders = {folder("chosen"), folder("default"), folder("data")},
                .name = ImageFileName(QStringLiteral("Screenshot"), QStringLiteral("png"))};
    }
    void blockWithAFile(const char* name) const
    {
        QDir(folder(name)).removeRecursively();
        QFile file(folder(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir root;
    const QuitImageSave::Bounds quick{300ms, 3000ms, 20000ms};
};

TEST_F(QuitImageSaveTest, EachFolderThatCantTakeTheImageGivesWayToTheNext)
{
    const struct {
        const char* name;
        std::vector<const char*> blocked;
        const char* expectedFolder;
    } rows[] = {
        {"the chosen folder takes it", {}, "chosen"},
        {"the chosen folder is a file", {"chosen"}, "default"},
        {"the default folder is a file too", {"chosen", "default"}, "data"},
        {"no folder takes it", {"chosen", "default", "data"}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* name : {"chosen", "default", "data"}) {
            QFile::remove(folder(name));
            QDir(folder(name)).removeRecursively();
            QDir(root.path()).mkpath(QString::fromLatin1(name));
        }
        for (const char* name : row.blocked) {
            ASSERT_NO_FATAL_FAILURE(blockWithAFile(name));
        }
        const QImage image = noise(64, 40);
        int settled = 0;
        const QuitImageSave::Outcome outcome =
            QuitImageSave::run(request(image), quick, [&](const QuitImageSave::Outcome&) { ++settled; });
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(outcome.failures.size(), qsizetype(row.blocked.size()));
        for (const FileError& failure : outcome.failures) {
            EXPECT_TRUE(failure.description().contains(QStringLiteral("Not a directory")))
                << failure.description().toStdString();
        }
        EXPECT_TRUE(outcome.abandonedParts.isEmpty());
        if (!row.expectedFolder) {
            EXPECT_TRUE(outcome.path.isEmpty());
            continue;
        }
        EXPECT_EQ(outcome.path, QDir(folder(row.expectedFolder)).filePath(QStringLiteral("Screenshot.png")));
        EXPECT_EQ(outcome.elsewhere(), !row.blocked.empty());
        EXPECT_EQ(QImage(outcome.path).convertToFormat(QImage::Format_RGB32), image);
        EXPECT_EQ(entriesOf(folder(row.expectedFolder)), QStringList{QStringLiteral("Screenshot.png")})
            << "a hidden file was left";
    }
}

// The name is claimed when the file is put in place: one that appeared meanwhile, even while the image
// was being encoded, is never replaced.
TEST_F(QuitImageSaveTest, ANameTakenWhileTheImageIsWrittenMovesOnToTheNextNumber)
{
    QuitImageSave::Request slow = request();
    slow.pngEncoder = std::make_shared<SlowPngEncoder>(400ms);
    const QString first = QDir(folder("chosen")).filePath(QStringLiteral("Screenshot.png"));
    QTimer::singleShot(100ms, [&] {
        QFile other(first);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("another capture");
    });
    const QuitImageSave::Outcome outcome = QuitImageSave::run(slow, quick);
    EXPECT_EQ(outcome.path, QDir(folder("chosen")).filePath(QStringLiteral("Screenshot (2).png")));
    QFile other(first);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("another capture"));
}

// Seconds of encoding on a starved machine are no disk that stopped answering: the image goes to
// the chosen folder, and nothing says the disk did not answer.
TEST_F(QuitImageSaveTest, SlowEncodingIsNeverTakenForAHungDisk)
{
    QuitImageSave::Request slow = request();
    slow.pngEncoder = std::make_shared<SlowPngEncoder>(quick.silence * 4);
    const QuitImageSave::Outcome outcome = QuitImageSave::run(slow, quick);
    EXPECT_EQ(outcome.path, QDir(folder("chosen")).filePath(QStringLiteral("Screenshot.png")));
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failureText().toStdString();
}

// The chosen folder's disk takes the file's first piece and then nothing more: after the silence
// bound the image goes to the default folder, the failure says the disk is not answering, and the
// hidden file left in the hung folder is named so that the next start removes it rather than put it
// back. A disk that answers slowly, a piece at a time, is waited for.
TEST_F(QuitImageSaveTest, AFolderWhoseDiskStopsAnsweringGivesWayAfterTheSilenceBound)
{
    const HangingDisk hung(folder("chosen"));
    QElapsedTimer elapsed;
    elapsed.start();
    const QuitImageSave::Outcome outcome = QuitImageSave::run(request(noise(1200, 900)), quick);
    EXPECT_LT(elapsed.elapsed(), quick.silence.count() + 2000);
    EXPECT_EQ(outcome.path, QDir(folder("default")).filePath(QStringLiteral("Screenshot.png")));
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_TRUE(outcome.failureText().contains(QStringLiteral("the disk is not answering")))
        << outcome.failureText().toStdString();
    ASSERT_EQ(outcome.abandonedParts.size(), 1);
    EXPECT_TRUE(QFileInfo(outcome.abandonedParts.first()).fileName().endsWith(QStringLiteral(".part")));
    EXPECT_TRUE(PendingSaves::writesUnderWay()) << "the hung write is still on its thread";
}

TEST_F(QuitImageSaveTest, EveryDiskHungEndsWithinTheDiskBound)
{
    const HangingDisk hung(root.path());
    QElapsedTimer elapsed;
    elapsed.start();
    const QuitImageSave::Outcome outcome = QuitImageSave::run(request(), quick);
    EXPECT_TRUE(outcome.path.isEmpty());
    EXPECT_EQ(outcome.failures.size(), 3);
    EXPECT_LT(elapsed.elapsed(), quick.disk.count() + 1000);
}

// While the save waits, the quit's other work goes on (a recording's finish comes through this
// thread); once the display is gone, nothing runs but the save, and a rescue that comes while the
// save waits settles it, once.
TEST_F(QuitImageSaveTest, TheWaitRunsTheQuitsOtherWorkAndARescueSettlesItOnce)
{
    QuitImageSave::Request slow = request();
    slow.pngEncoder = std::make_shared<SlowPngEncoder>(300ms);
    bool otherWorkRan = false;
    QTimer::singleShot(0, [&] { otherWorkRan = true; });
    QuitImageSave::run(slow, quick);
    EXPECT_TRUE(otherWorkRan);

    QStringList settledWith;
    bool rescued = false;
    const auto laterWorkRan = std::make_shared<bool>(false);
    QTimer::singleShot(50ms, [&] {
        QuitPhase::loseDisplay();
        QTimer::singleShot(0, [laterWorkRan] { *laterWorkRan = true; });
        PendingSaves::settleAll(QDeadlineTimer(10s));
        rescued = true;
        EXPECT_EQ(settledWith.size(), 1) << "the rescue did not settle the save under way";
    });
    const QuitImageSave::Outcome outcome = QuitImageSave::run(
        slow, quick, [&](const QuitImageSave::Outcome& settled) { settledWith.append(settled.path); });
    EXPECT_TRUE(rescued);
    EXPECT_EQ(settledWith, QStringList{outcome.path}) << "settled more than once, or with another outcome";
    EXPECT_FALSE(*laterWorkRan) << "an event ran after the display was gone";
}

} // namespace
