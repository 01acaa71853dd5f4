#include "Platform/DurableFile.h"

#include "Platform/UserFileMode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return qt_error_string(error);
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return QStringLiteral("it is a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("it is a named pipe");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("it is a socket");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("it is a device");
    }
    return QStringLiteral("it is not a regular file");
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Never replaces: a name that appeared since it was found free stays as it is.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: check, then rename.
    struct stat existing = {};
    if (::lstat(to.constData(), &existing) == 0) {
        return EEXIST;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

bool exists(const QString& path)
{
    struct stat info = {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

// What the file systems take, in bytes of the name's encoding.
constexpr qsizetype kLongestFileName = 255;
// A temporary name's random part is a 32-bit number in base 36.
constexpr qsizetype kLongestRandomPart = 7;

// Hidden, and named for the final name so that a start knows what it was to be.
QString temporaryName(const QString& finalName, const QString& randomPart)
{
    return QStringLiteral(".%1.%2.part").arg(finalName, randomPart);
}

// The longest start of the text whose encoding takes at most `bytes`, cut between two characters
// as the user sees them, so that a letter never loses its accents or an emoji half of itself.
QString startThatFits(const QString& text, qsizetype bytes)
{
    const auto fits = [&](qsizetype end) { return QFile::encodeName(text.left(end)).size() <= bytes; };
    qsizetype end = 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = characters.toNextBoundary(); next > 0 && fits(next);
         next = characters.toNextBoundary()) {
        end = next;
    }
    // A first letter with more marks than fit: some of them rather than nothing to name the file by.
    if (end == 0) {
        for (qsizetype next = 1; next <= text.size() && fits(next); ++next) {
            if (!text.at(next - 1).isHighSurrogate()) {
                end = next;
            }
        }
    }
    return text.left(end);
}

// The final name as a temporary name holds it: whole when that fits whatever the random part,
// else its base cut so that it keeps its extension, by which a start knows the image it holds.
// The same final name always gives the same, so what a start puts back does not depend on chance.
QString finalNameThatFits(const QString& finalName)
{
    const qsizetype room =
        kLongestFileName -
        QFile::encodeName(temporaryName(QString(), QString(kLongestRandomPart, QLatin1Char('z')))).size();
    if (QFile::encodeName(finalName).size() <= room) {
        return finalName;
    }
    const qsizetype dot = finalName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = finalName.mid(dot);
        const QString base = startThatFits(finalName.left(dot), room - QFile::encodeName(extension).size());
        if (!base.isEmpty()) {
            return base + extension;
        }
    }
    // No extension, or one that leaves no room for the base: no image's name either way.
    return startThatFits(finalName, room);
}

// A screenshot or backup being written: the (start of the) image's name and a random number.
const QRegularExpression& imageTemporaryName()
{
    static const QRegularExpression image(QStringLiteral("^\\.(.+)\\.[0-9a-z]{1,7}\\.part$"));
    return image;
}

} // namespace

DurableFile::Contents DurableFile::read(const QString& path)
{
    Contents contents;
    const QByteArray native = nativePath(path);
    struct stat info = {};
    if (::stat(native.constData(), &info) != 0) {
        // A folder on the way that is gone, or is a file now: no file either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return contents;
        }
        contents.status = Contents::Status::unreadable;
        contents.reason = systemReason(errno);
        return contents;
    }
    if (!S_ISREG(info.st_mode)) {
        contents.status = Contents::Status::notRegular;
        contents.reason = kindOf(info.st_mode);
        return contents;
    }
    // Without blocking: something put at the path after the check above must not hang the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        contents.status = errno == ENOENT ? Contents::Status::missing : Contents::Status::unreadable;
        contents.reason = systemReason(errno);
        return contents;
    }
    if (::fstat(fd, &info) != 0) {
        contents.status = Contents::Status::unreadable;
        contents.reason = systemReason(errno);
        ::close(fd);
        return contents;
    }
    if (!S_ISREG(info.st_mode)) {
        contents.status = Contents::Status::notRegular;
        contents.reason = kindOf(info.st_mode);
        ::close(fd);
        return contents;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            contents.status = Contents::Status::unreadable;
            contents.reason = systemReason(errno);
            ::close(fd);
            return contents;
        }
        bytes.append(chunk, count);
    }
    ::close(fd);
    contents.status = Contents::Status::read;
    contents.bytes = std::move(bytes);
    return contents;
}

std::optional<QString> DurableFile::replace(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary =
        QDir(folder).filePath(QLatin1Char('.') + target.fileName() + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp"));
    const QByteArray nativeTemporary = nativePath(temporary);
    const int fd = ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return systemReason(errno);
    }
    struct stat existing = {};
    if (::stat(nativePath(path).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
    } else {
        UserFileMode::apply(fd);
    }
    int error = 0;
    if (!writeAll(fd, bytes) || ::fdatasync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(nativeTemporary.constData(), nativePath(path).constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(nativeTemporary.constData());
        return systemReason(error);
    }
    syncFolderInBackground(folder);
    return std::nullopt;
}

bool DurableFile::openTemporaryBeside(const QString& finalPath, QFile& file)
{
    // The final name goes into it, so that a start can put a whole image left under it back where
    // it belongs; a long typed name that fits the file system must not fail because its temporary
    // name would not, so only as much of it as fits goes in then.
    const QFileInfo target(finalPath);
    const QString finalName = finalNameThatFits(target.fileName());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name =
            temporaryName(finalName, QString::number(QRandomGenerator::global()->generate(), 36));
        file.setFileName(QDir(target.path()).filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            UserFileMode::apply(file);
            return true;
        }
        if (!file.exists()) {
            return false; // not a name clash: the folder refuses new files
        }
    }
    return false;
}

bool DurableFile::syncAndClose(QFile& file)
{
    const bool synced = file.flush() && ::fdatasync(file.handle()) == 0;
    file.close();
    return synced && file.error() == QFileDevice::NoError;
}

bool DurableFile::writeInSteps(QFile& file, const QByteArray& bytes, qsizetype step,
                               const std::function<bool()>& stepDone)
{
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const qsizetype length = std::min(step, bytes.size() - at);
        if (file.write(bytes.constData() + at, length) != length || !file.flush() ||
            ::fdatasync(file.handle()) != 0 || !stepDone()) {
            return false;
        }
    }
    return true;
}

QString DurableFile::writeFailureReason(QFile& file)
{
    const QString earlier = file.error() == QFileDevice::NoError ? QString() : file.errorString();
    if (!file.isOpen()) {
        return earlier;
    }
    file.unsetError();
    // What the file still holds back, or else one more byte at its end.
    if (file.flush() && file.write("", 1) == 1 && file.flush()) {
        return earlier;
    }
    return file.errorString();
}

bool DurableFile::syncFolder(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

DurableFile::Rename DurableFile::renameWithoutReplacing(const QString& from, const QString& to,
                                                        QString* error)
{
    const int failure = renameNoReplace(nativePath(from), nativePath(to));
    if (failure == 0) {
        return Rename::done;
    }
    if (error) {
        *error = systemReason(failure);
    }
    return failure == EEXIST ? Rename::nameTaken : Rename::failed;
}

std::optional<QString> DurableFile::renameReplacing(const QString& from, const QString& to)
{
    const QByteArray nativeFrom = nativePath(from);
    const QByteArray nativeTo = nativePath(to);
    struct stat existing = {};
    if (::stat(nativeTo.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::chmod(nativeFrom.constData(), existing.st_mode & 07777);
    }
    if (::rename(nativeFrom.constData(), nativeTo.constData()) != 0) {
        return systemReason(errno);
    }
    syncFolderInBackground(QFileInfo(to).absolutePath());
    return std::nullopt;
}

void DurableFile::syncFolderInBackground(const QString& folder)
{
    QThreadPool::globalInstance()->start([folder] { syncFolder(folder); });
}

std::optional<QString> DurableFile::setAside(const QString& path, QString* error)
{
    const QString stem = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; exists(aside); ++n) {
        aside = stem + QLatin1Char('-') + QString::number(n);
    }
    // A plain rename whatever the entry is: a copy would have to open it, and a pipe would block.
    for (int attempt = 0; attempt < 8; ++attempt) {
        switch (renameWithoutReplacing(path, aside, error)) {
        case Rename::done:
            return aside;
        case Rename::failed:
            return std::nullopt;
        case Rename::nameTaken:
            aside =
                stem + QLatin1Char('-') + QString::number(QRandomGenerator::global()->bounded(1000, 1000000));
            break;
        }
    }
    return std::nullopt;
}

bool DurableFile::isGone(const QString& path)
{
    struct stat info = {};
    if (::lstat(nativePath(path).constData(), &info) == 0 || errno != ENOENT) {
        return false;
    }
    return ::stat(nativePath(QFileInfo(path).path()).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DurableFile::isTemporaryName(const QString& fileName)
{
    const QRegularExpression& image = imageTemporaryName();
    // A state file being replaced. Nothing else: a copy the user made beside a state file
    // ("Quillshot.json.backup", "sync-outbox.json.201225") is theirs, whatever its age.
    static const QRegularExpression state(QStringLiteral(
        "^\\..+\\.json\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));

    if (const QRegularExpressionMatch match = image.match(fileName); match.hasMatch()) {
        const QString name = match.captured(1);
        static const QRegularExpression extension(QStringLiteral("\\.(png|jpeg|jpg)$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        // 64 characters and no extension: a long typed name as an earlier version cut it.
        return name.size() == 64 || extension.match(name).hasMatch();
    }
    return state.match(fileName).hasMatch();
}

QString DurableFile::finalNameOf(const QString& temporaryFileName)
{
    if (!isTemporaryName(temporaryFileName)) {
        return {};
    }
    return imageTemporaryName().match(temporaryFileName).captured(1);
}

int DurableFile::removeTemporaryFiles(const QString& folder, const QDateTime& before)
{
    return removeOldFiles(folder, before, &isTemporaryName);
}

int DurableFile::removeOldFiles(const QString& folder, const QDateTime& before,
                                const std::function<bool(const QString& fileName)>& isOurs)
{
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (isOurs(entry.fileName()) && entry.lastModified() < before &&
            QFile::remove(entry.absoluteFilePath())) {
            ++removed;
        }
    }
    return removed;
}
