#include "Services/QuitImageSave.h"

#include "Platform/DurableFile.h"
#include "Platform/PngEncoder.h"
#include "Platform/UserFileMode.h"
#include "Services/FileService.h"
#include "Services/PendingSaves.h"
#include "Utilities/FileSystemError.h"

#include <QBuffer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <optional>

namespace {

// A piece of the file the disk must take, flushed, before the next: a USB 2 stick takes one in a
// fraction of the silence bound, while a fast disk spends little on the extra flushes.
constexpr qsizetype kStep = 1 << 20;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString silenceText(std::chrono::milliseconds silence)
{
    return QStringLiteral("the disk is not answering (it took nothing for %1 ms)").arg(silence.count());
}

// One folder's try, shared with the thread that makes it, which may outlive the wait.
struct Attempt {
    Attempt(std::chrono::milliseconds silenceBound, QDeadlineTimer diskDeadline)
        : silence(silenceBound)
        , deadline(diskDeadline)
    {
    }
    const std::chrono::milliseconds silence;
    const QDeadlineTimer deadline;
    std::atomic<qint64> lastStep{nowMs()};
    QMutex mutex;
    QString part;
    QString path;
    std::optional<FileError> failure;
};

void writeInto(Attempt& attempt, const QByteArray& bytes, const QString& folder, const ImageFileName& name)
{
    // The wait gives up on a try at these bounds; a try that runs where no wait can leave it (no
    // thread could be made for it) gives itself up at them, between two pieces.
    bool overBounds = false;
    const auto stepDone = [&attempt, &overBounds] {
        const qint64 now = nowMs();
        overBounds =
            now - attempt.lastStep.exchange(now) >= attempt.silence.count() || attempt.deadline.hasExpired();
        return !overBounds;
    };
    const auto fail = [&attempt](FileError error) {
        const QMutexLocker lock(&attempt.mutex);
        attempt.failure = std::move(error);
    };
    std::error_code made;
    if (!UserFileMode::makeFolders(folder, &made)) {
        fail(FileError(FileError::Code::couldNotCreateDestination, folder,
                       FileSystemError(made).description()));
        return;
    }
    stepDone();
    QFile file;
    if (!DurableFile::openTemporaryBeside(name.firstFreeIn(folder), file)) {
        fail(FileError(FileError::Code::couldNotCreateDestination, folder, file.errorString()));
        return;
    }
    {
        const QMutexLocker lock(&attempt.mutex);
        attempt.part = file.fileName();
    }
    stepDone();
    if (!DurableFile::writeInSteps(file, bytes, kStep, stepDone)) {
        const QString reason =
            overBounds ? silenceText(attempt.silence) : DurableFile::writeFailureReason(file);
        file.close();
        file.remove();
        fail(FileError(FileError::Code::writeFailed, folder, reason));
        return;
    }
    file.close();
    QString why;
    const QString path = name.claim(file.fileName(), folder, &why);
    if (path.isEmpty()) {
        file.remove();
        fail(FileError(FileError::Code::writeFailed, folder, why));
        return;
    }
    // Here and not in the background: the quit may end before the shared pool gets to it.
    DurableFile::syncFolder(folder);
    const QMutexLocker lock(&attempt.mutex);
    attempt.part.clear();
    attempt.path = path;
}

} // namespace

QString QuitImageSave::Outcome::failureText() const
{
    QStringList texts;
    for (const FileError& failure : failures) {
        texts.append(failure.description());
    }
    return texts.join(QLatin1Char(' '));
}

namespace {

QuitImageSave::Outcome write(const QuitImageSave::Request& request, const QuitImageSave::Bounds& bounds)
{
    using Outcome = QuitImageSave::Outcome;
    Outcome outcome;
    const QString firstFolder = request.folders.value(0);

    struct Encoding {
        QByteArray bytes;
        bool failed = false;
    };
    const auto encoding = std::make_shared<Encoding>();
    const PendingSaves::Finished encoded =
        PendingSaves::startWrite([encoding, image = request.image, format = request.format,
                                  quality = request.jpegQuality, encoder = request.pngEncoder] {
            QBuffer buffer(&encoding->bytes);
            buffer.open(QIODevice::WriteOnly);
            try {
                encoding->failed = !FileService::encode(*encoder, image, format, quality, buffer);
            } catch (...) {
                // Out of memory, say.
                encoding->failed = true;
            }
        });
    if (!PendingSaves::waitUntil([&] { return encoded->load(); }, QDeadlineTimer(bounds.encoding))) {
        outcome.failures.append(FileError(FileError::Code::writeFailed, firstFolder,
                                          QStringLiteral("the image was still being encoded after %1 s")
                                              .arg(bounds.encoding.count() / 1000)));
        return outcome;
    }
    if (encoding->failed) {
        outcome.failures.append(FileError(FileError::Code::writeFailed, firstFolder,
                                          QStringLiteral("the image could not be encoded")));
        return outcome;
    }
    const auto bytes = std::make_shared<const QByteArray>(std::move(encoding->bytes));

    const QDeadlineTimer diskDeadline(bounds.disk);
    for (const QString& folder : request.folders) {
        if (diskDeadline.hasExpired()) {
            outcome.failures.append(FileError(FileError::Code::writeFailed, folder,
                                              QStringLiteral("there was no time left to try it")));
            continue;
        }
        const auto attempt = std::make_shared<Attempt>(bounds.silence, diskDeadline);
        const PendingSaves::Finished finished = PendingSaves::startWrite(
            [attempt, bytes, folder, name = request.name] { writeInto(*attempt, *bytes, folder, name); });
        const auto silent = [&] { return nowMs() - attempt->lastStep.load() >= bounds.silence.count(); };
        PendingSaves::waitUntil([&] { return finished->load() || silent(); }, diskDeadline);
        // What the try has done, as it has done it: a file put in place a moment after the wait gave
        // up on it still counts, so that the image is not written twice.
        const QMutexLocker lock(&attempt->mutex);
        if (!attempt->path.isEmpty()) {
            outcome.path = attempt->path;
            break;
        }
        if (attempt->failure || finished->load()) {
            // A try that ended without either threw (out of memory, say).
            outcome.failures.append(
                attempt->failure.value_or(FileError(FileError::Code::writeFailed, folder, {})));
            continue;
        }
        // Left to its thread, which the process ends with; what it wrote stays hidden.
        outcome.failures.append(FileError(
            FileError::Code::writeFailed, folder,
            silent() ? silenceText(bounds.silence)
                     : QStringLiteral("the disk was still writing when the time for the quit ran out")));
        if (!attempt->part.isEmpty()) {
            outcome.abandonedParts.append(attempt->part);
        }
    }
    return outcome;
}

} // namespace

QuitImageSave::Outcome QuitImageSave::run(const Request& request, const Bounds& bounds,
                                          const std::function<void(const Outcome&)>& settle)
{
    struct Shared {
        Outcome outcome;
    };
    const auto shared = std::make_shared<Shared>();
    const PendingSaves::Finished finished = PendingSaves::startWrite([shared, request, bounds] {
        try {
            shared->outcome = write(request, bounds);
        } catch (const std::exception& error) {
            // Out of memory for the encoded bytes, say: the outcome still says why.
            shared->outcome = {};
            shared->outcome.failures.append(
                FileError(FileError::Code::writeFailed, request.folders.value(0),
                          QStringLiteral("the save failed: %1").arg(QString::fromLocal8Bit(error.what()))));
        }
        if (shared->outcome.path.isEmpty() && shared->outcome.failures.isEmpty()) {
            // No folder to try: every outcome without a file says why.
            shared->outcome.failures.append(FileError(FileError::Code::writeFailed, {},
                                                      QStringLiteral("there was no folder to save it in")));
        }
    });
    PendingSaves::Job job(finished, [&] {
        if (settle) {
            settle(shared->outcome);
        }
    });
    // The writing thread keeps its own bounds; this one only stands behind them.
    const auto allowed = bounds.encoding + bounds.disk + bounds.silence;
    if (!PendingSaves::waitUntil([&] { return finished->load(); }, QDeadlineTimer(allowed))) {
        Outcome late;
        late.failures.append(
            FileError(FileError::Code::writeFailed, request.folders.value(0),
                      QStringLiteral("the save did not end within %1 s").arg(allowed.count() / 1000)));
        if (settle) {
            settle(late);
        }
        return late;
    }
    job.settle();
    return shared->outcome;
}
