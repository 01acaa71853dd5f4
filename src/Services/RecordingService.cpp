#include "Services/RecordingService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

const QString kMovieExtension = QStringLiteral("mp4");
// The writer may switch a movie to a QuickTime container, so a name is only free when neither
// container's file exists under it.
const QStringList kContainerExtensions = {QStringLiteral("mp4"), QStringLiteral("mov")};

QString diskFullPhrase() {
    return QString::fromUtf8(
        "the disk is full \u2014 free up space, or choose a different recording folder in Settings");
}

// Shown inside "Couldn't start screen capture (…)." until this build can record the screen.
QString notAvailableDetail() {
    return QStringLiteral("screen recording is not available in this version of Quillshot");
}

bool isEncoderStatus(const WriterError& error) {
    // Every FFmpeg failure code is negative; zero and positive values are not failures.
    return error.domain == WriterError::encoderDomain && error.code < 0;
}

QString shortForm(const WriterError& error) {
    return error.domain + QLatin1Char('#') + QString::number(error.code) + QStringLiteral(": ") +
           error.localizedDescription;
}

bool nameIsTaken(const QDir& folder, const QString& stem) {
    for (const QString& ext : kContainerExtensions) {
        if (QFileInfo::exists(folder.filePath(stem + QLatin1Char('.') + ext)) ||
            QFileInfo::exists(folder.filePath(stem + QStringLiteral(".tmp.") + ext))) {
            return true;
        }
    }
    return false;
}

} // namespace

RecordingService::RecordingService(AppSettings& appSettings, PermissionService& permissions, QObject* parent)
    : QObject(parent)
    , settings(appSettings)
    , permissionService(permissions) {}

QCoro::Task<> RecordingService::startRegion(QRectF, quint32) {
    throw RecordingError(RecordingError::Code::streamStartFailed, notAvailableDetail());
    co_return;
}

QCoro::Task<> RecordingService::startFullscreen(quint32) {
    throw RecordingError(RecordingError::Code::streamStartFailed, notAvailableDetail());
    co_return;
}

QCoro::Task<> RecordingService::stop() {
    if (m_state == State::idle) {
        throw RecordingError(RecordingError::Code::notRecording);
    }
    co_return;
}

void RecordingService::setState(State state) {
    if (m_state != state) {
        m_state = state;
        Q_EMIT stateChanged();
    }
}

QString RecordingService::defaultFilename(const QDateTime& now) {
    return QStringLiteral("Quillshot Recording ") + now.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")) +
           QLatin1Char('.') + kMovieExtension;
}

RecordingService::OutputURLs RecordingService::uniqueOutputURLs(const QUrl& folderURL, const QDateTime& now) {
    const QDir folder(folderURL.toLocalFile());
    const QString name = defaultFilename(now);
    const QString base = name.left(name.size() - kMovieExtension.size() - 1);

    // A temporary file left by an earlier recording may be the only copy of that movie, and the
    // writer may finish under either container's extension: every one of those names must be
    // free, or the new recording would overwrite or later replace an earlier one.
    QString stem = base;
    for (int n = 2; nameIsTaken(folder, stem); ++n) {
        stem = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    }
    return {QUrl::fromLocalFile(folder.filePath(stem + QLatin1Char('.') + kMovieExtension)),
            QUrl::fromLocalFile(folder.filePath(stem + QStringLiteral(".tmp.") + kMovieExtension))};
}

bool RecordingService::moveWithoutReplacing(const QUrl& from, const QUrl& to) {
    // QFile::rename refuses an existing target (renameat2 with RENAME_NOREPLACE on Linux), so a
    // movie that appeared under the final name in the meantime is never replaced.
    return QFile::rename(from.toLocalFile(), to.toLocalFile());
}

qint64 RecordingService::freeBytes(const QUrl& at) const {
    const QString path = at.toLocalFile();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return -1;
    }
    QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady()) {
        return -1;
    }
    return storage.bytesAvailable();
}

QString RecordingService::describeWriterError(const std::optional<WriterError>& error) {
    if (!error) {
        return QStringLiteral("none");
    }
    QStringList parts{shortForm(*error)};
    if (error->failureReason) {
        parts << QStringLiteral("reason=") + *error->failureReason;
    }
    if (error->underlying) {
        parts << QStringLiteral("underlying=") + shortForm(*error->underlying);
    }
    return parts.join(QStringLiteral(" | "));
}

std::optional<QString> RecordingService::userFacingFailureDetail(const std::optional<WriterError>& error) {
    if (!error) {
        return std::nullopt;
    }
    if (error->domain == WriterError::writerDomain && error->code == WriterError::writerDiskFullCode) {
        return diskFullPhrase();
    }
    const WriterError* cause = error->underlying.get();
    if (cause && cause->domain == WriterError::posixDomain && cause->code == WriterError::posixNoSpaceCode) {
        return diskFullPhrase();
    }
    if (error->domain == WriterError::writerDomain && cause && isEncoderStatus(*cause)) {
        return QString::fromUtf8(
                   "this computer's video encoder stopped responding (error %1). We automatically "
                   "tried several recording formats, but none could encode on this computer right "
                   "now \u2014 close any other recording or screen-sharing apps and try again, or "
                   "restart your computer if it keeps happening")
            .arg(cause->code);
    }
    return error->localizedDescription;
}

bool RecordingService::isEncoderMalfunction(const std::optional<WriterError>& error) {
    return error && error->underlying && isEncoderStatus(*error->underlying);
}

QVariantMap RecordingService::errorAnalyticsFields(const std::optional<WriterError>& error) {
    QVariantMap fields{{QStringLiteral("error_present"), error.has_value()}};
    if (!error) {
        return fields;
    }
    fields.insert(QStringLiteral("error_domain"), error->domain);
    fields.insert(QStringLiteral("error_code"), error->code);
    if (error->underlying) {
        fields.insert(QStringLiteral("underlying_domain"), error->underlying->domain);
        fields.insert(QStringLiteral("underlying_code"), error->underlying->code);
    }
    if (error->failureReason) {
        fields.insert(QStringLiteral("failure_reason"), *error->failureReason);
    }
    return fields;
}
