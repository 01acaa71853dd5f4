/*
 * Wraps one state file and tracks whether its original must be kept. read treats a missing,
 * unreadable or non-regular file as having no content and records when the original must be kept;
 * markUndecodable and markRepaired raise that mark. write checks the mark and renames the old file
 * aside before replacing the content. The mark is cleared once the file is set aside or found
 * gone, so each original is kept once.
 */
#include "Utilities/StoreFile.h"

#include "Platform/DurableFile.h"
#include "Platform/UserFileMode.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/StoreFileError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

StoreFile::StoreFile(QString path, QString owner)
    : m_path(std::move(path))
    , m_owner(std::move(owner))
{
}

std::optional<QByteArray> StoreFile::read()
{
    DurableFile::Contents contents = DurableFile::read(m_path);
    switch (contents.status) {
    case DurableFile::Contents::Status::read:
        return std::move(contents.bytes);
    case DurableFile::Contents::Status::missing:
        return std::nullopt;
    // A failure to set aside is only logged here and the mark stays, so the next write tries again
    // and throws if it still fails.
    case DurableFile::Contents::Status::notRegular:
        // Never opened, and out of the way at once: it would stand in the way of every write.
        m_keepOriginal = Original::undecodable;
        try {
            setAside(contents.reason);
        } catch (const StoreFileError& error) {
            DiagnosticLog::warn(QStringLiteral("[%1] %2").arg(m_owner, error.description()));
        }
        return std::nullopt;
    // The file is left in place for now; the mark makes the next write set it aside first.
    case DurableFile::Contents::Status::unreadable:
        m_keepOriginal = Original::undecodable;
        return std::nullopt;
    }
    return std::nullopt;
}

void StoreFile::markRepaired()
{
    // An undecodable mark outranks repaired, so a file that was both is logged as unreadable.
    if (m_keepOriginal == Original::none) {
        m_keepOriginal = Original::repaired;
    }
}

void StoreFile::write(const QByteArray& bytes)
{
    // If setting aside throws, the replace below never runs, so the original is never overwritten.
    if (m_keepOriginal != Original::none) {
        setAside();
    }
    if (const std::optional<QString> failure = DurableFile::replace(m_path, bytes)) {
        throw StoreFileError(StoreFileError::Code::writeFailed, QFileInfo(m_path).fileName(), *failure);
    }
}

void StoreFile::setAside(const QString& why)
{
    const QString fileName = QFileInfo(m_path).fileName();
    const Original original = m_keepOriginal;
    QString failure;
    const std::optional<QString> aside = DurableFile::setAside(m_path, &failure);
    // The link is checked too, because exists() follows a symlink and a dangling one would
    // otherwise look gone.
    if (!aside) {
        // A file that is gone by now leaves nothing to keep.
        if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink()) {
            m_keepOriginal = Original::none;
            return;
        }
        throw StoreFileError(StoreFileError::Code::setAsideFailed, fileName, failure);
    }
    m_keepOriginal = Original::none;
    const QString asideName = QFileInfo(*aside).fileName();
    if (original == Original::repaired) {
        DiagnosticLog::warn(
            QStringLiteral("[%1] Original of the repaired %2 kept as %3").arg(m_owner, fileName, asideName));
    } else {
        const QString because = why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why);
        DiagnosticLog::warn(QStringLiteral("[%1] Unreadable %2 set aside as %3%4")
                                .arg(m_owner, fileName, asideName, because));
    }
}

QByteArray StoreFile::encode(const QJsonDocument& document)
{
    // A '/' can only occur inside a JSON string, where "\/" is the same character.
    return document.toJson(QJsonDocument::Compact).replace('/', "\\/");
}

QString StoreFile::applicationDataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Falls back to the XDG default path when Qt reports no writable location.
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return QDir(base).filePath(QStringLiteral("Quillshot"));
}

QString StoreFile::pathIn(const QString& folder, const QString& fileName)
{
    UserFileMode::makeFolders(folder);
    return QDir(folder).filePath(fileName);
}

std::optional<QJsonObject> StoreFile::readObject()
{
    const std::optional<QByteArray> bytes = read();
    if (!bytes) {
        return std::nullopt;
    }
    // A parse error and valid JSON that is not an object, such as an array, both count as
    // undecodable, so the next write keeps the original.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        markUndecodable();
        return std::nullopt;
    }
    return document.object();
}
