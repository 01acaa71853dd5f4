// What reaches the disk, in order, when a screenshot, a backup copy or a state file is written:
// the file's data must be flushed before it takes its final name, and the folder after, or a
// power loss can leave an empty file under that name. The system calls are watched as strace
// would show them: this binary interposes the renames (Qt and the app's own code call them through
// the dynamic linker, which finds the executable's definitions first) and passes each on to libc, and
// watches the flushes through DiskFlushes, which does the same for them.
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/FileSettingsStore.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Services/CloudMappingStore.h"
#include "Services/FileService.h"
#include "Services/SyncOutbox.h"
#include "support/DiskFlushes.h"
#include "support/ScopedAnalytics.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

struct FileCall {
    enum class Kind { sync, rename } kind;
    // sync: the path of the flushed file or folder; rename: the old and the new path.
    QString path;
    QString target;
};

QMutex& callsLock()
{
    static QMutex mutex;
    return mutex;
}

bool& recording()
{
    static bool on = false;
    return on;
}

QList<FileCall>& calls()
{
    static QList<FileCall> list;
    return list;
}

QString pathOfDescriptor(int fd)
{
    char link[4096];
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link - 1);
    return length > 0 ? QFile::decodeName(QByteArray(link, int(length))) : QString();
}

QString absolute(int folderFd, const char* path)
{
    const QString name = QFile::decodeName(path);
    if (folderFd == AT_FDCWD || name.startsWith(QLatin1Char('/'))) {
        return QFileInfo(name).absoluteFilePath();
    }
    return pathOfDescriptor(folderFd) + QLatin1Char('/') + name;
}

void note(FileCall call)
{
    QMutexLocker locker(&callsLock());
    if (recording()) {
        calls().append(std::move(call));
    }
}

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    const int result = next(from, to);
    if (result == 0) {
        note({FileCall::Kind::rename, absolute(AT_FDCWD, from), absolute(AT_FDCWD, to)});
    }
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = next(fromFolder, from, toFolder, to);
    if (result == 0) {
        note({FileCall::Kind::rename, absolute(fromFolder, from), absolute(toFolder, to)});
    }
    return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result = next(fromFolder, from, toFolder, to, flags);
    if (result == 0) {
        note({FileCall::Kind::rename, absolute(fromFolder, from), absolute(toFolder, to)});
    }
    return result;
}

} // extern "C"

namespace {

template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Records the file calls of the actions run inside it.
class CallRecorder {
public:
    CallRecorder()
    {
        DiskFlushes::setWatcher([](int fd) { note({FileCall::Kind::sync, pathOfDescriptor(fd), {}}); });
        QMutexLocker locker(&callsLock());
        calls().clear();
        recording() = true;
    }
    ~CallRecorder() { stop(); }

    // Folders are flushed on the shared pool, after the renames: their flushes are waited for.
    QList<FileCall> stop()
    {
        QThreadPool::globalInstance()->waitForDone();
        DiskFlushes::setWatcher({});
        QMutexLocker locker(&callsLock());
        recording() = false;
        return calls();
    }
};

// The file reached `finalPath` by a rename from a temporary name, whose data was flushed before
// that rename, and the folder was flushed after it.
void expectFlushedBeforeRename(const QList<FileCall>& seen, const QString& finalPath)
{
    const QString target = QFileInfo(finalPath).absoluteFilePath();
    qsizetype renamed = -1;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        if (seen[i].kind == FileCall::Kind::rename && seen[i].target == target) {
            renamed = i;
        }
    }
    QStringList trace;
    for (const FileCall& call : seen) {
        trace.append(call.kind == FileCall::Kind::sync
                         ? QStringLiteral("sync ") + call.path
                         : QStringLiteral("rename ") + call.path + QStringLiteral(" -> ") + call.target);
    }
    const std::string shown = trace.join(QLatin1Char('\n')).toStdString();
    ASSERT_GE(renamed, 0) << "no rename onto " << target.toStdString() << "\n" << shown;
    const QString temporary = seen[renamed].path;
    EXPECT_NE(temporary, target);
    const bool dataFirst = std::any_of(seen.begin(), seen.begin() + renamed, [&](const FileCall& call) {
        return call.kind == FileCall::Kind::sync && call.path == temporary;
    });
    EXPECT_TRUE(dataFirst) << "the data of " << temporary.toStdString()
                           << " was not flushed before the rename\n"
                           << shown;
    const QString folder = QFileInfo(target).absolutePath();
    const bool folderAfter = std::any_of(seen.begin() + renamed + 1, seen.end(), [&](const FileCall& call) {
        return call.kind == FileCall::Kind::sync && call.path == folder;
    });
    EXPECT_TRUE(folderAfter) << "the folder was not flushed after the rename\n" << shown;
}

class DurableWriteTest : public testing::Test {
protected:
    QString pathIn(const QString& name) const { return m_dir.filePath(name); }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics recorded;

private:
    QTemporaryDir m_dir;
};

TEST_F(DurableWriteTest, ScreenshotsAndTheirBackupsAreFlushedBeforeTheyTakeTheirNames)
{
    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(pathIn(QStringLiteral("Pictures")));
    settings.setBackupEnabled(true);
    settings.setBackupPath(pathIn(QStringLiteral("Backup")));
    FileService service(PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>());
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);

    for (const ImageFormat format : {ImageFormat::png, ImageFormat::jpeg}) {
        SCOPED_TRACE(rawValue(format).toStdString());
        settings.setImageFormat(format);
        CallRecorder recorder;
        const QString saved = service.save(image, settings).toLocalFile();
        const QList<FileCall> seen = recorder.stop();
        expectFlushedBeforeRename(seen, saved);
        expectFlushedBeforeRename(seen, pathIn(QStringLiteral("Backup/")) + QFileInfo(saved).fileName());
    }
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(DurableWriteTest, EveryStateFileWriteIsFlushedBeforeItsRename)
{
    const QString folder = pathIn(QStringLiteral("data"));
    {
        SyncOutbox outbox(folder);
        CallRecorder recorder;
        ASSERT_TRUE(
            await(outbox.enqueue(QStringLiteral("a"), QStringLiteral("/p/a.png"), QStringLiteral("a.png"),
                                 QStringLiteral("png"), 1, 1, 0, QStringLiteral("capture"), QString())));
        expectFlushedBeforeRename(recorder.stop(), outbox.filePath());
    }
    {
        CloudMappingStore map(folder);
        CallRecorder recorder;
        map.setCloudId(QStringLiteral("cloud-1"), QUrl::fromLocalFile(QStringLiteral("/p/a.png")));
        expectFlushedBeforeRename(recorder.stop(), map.fileURL().toLocalFile());
    }
    {
        FileSettingsStore settings(pathIn(QStringLiteral("config/Quillshot.json")));
        CallRecorder recorder;
        settings.setValue(QStringLiteral("playSound"), false);
        settings.remove(QStringLiteral("playSound"));
        const QList<FileCall> seen = recorder.stop();
        expectFlushedBeforeRename(seen, settings.filePath());
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const FileCall& call) { return call.kind == FileCall::Kind::rename; }),
                  2)
            << "each change is one write";
    }
}

} // namespace
