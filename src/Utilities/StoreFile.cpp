#include "Utilities/StoreFile.h"

#include "Services/DiagnosticLog.h"
#include "Utilities/StoreFileError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

StoreFile::StoreFile(QString path, QString owner)
    : m_path(std::move(path))
    , m_owner(std::move(owner))
{
}

std::optional<QByteArray> StoreFile::read()
{
    QFile file(m_path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_undecodable = true;
        return std::nullopt;
    }
    return file.readAll();
}

void StoreFile::write(const QByteArray& bytes)
{
    if (m_undecodable) {
        setAside();
    }
    const QString fileName = QFileInfo(m_path).fileName();
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StoreFileError(StoreFileError::Code::writeFailed, fileName, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw StoreFileError(StoreFileError::Code::writeFailed, fileName, reason);
    }
}

void StoreFile::setAside()
{
    const QFileInfo info(m_path);
    // A file that is gone by now leaves nothing to keep.
    if (!info.exists() && !info.isSymLink()) {
        m_undecodable = false;
        return;
    }
    const QString stem = m_path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        aside = stem + QLatin1Char('-') + QString::number(n);
    }
    QFile file(m_path);
    if (!file.rename(aside)) {
        throw StoreFileError(StoreFileError::Code::setAsideFailed, info.fileName(), file.errorString());
    }
    m_undecodable = false;
    DiagnosticLog::warn(QStringLiteral("[%1] Unreadable %2 set aside as %3")
                            .arg(m_owner, info.fileName(), QFileInfo(aside).fileName()));
}

QByteArray StoreFile::encode(const QJsonDocument& document)
{
    // A '/' can only occur inside a JSON string, where "\/" is the same character.
    return document.toJson(QJsonDocument::Compact).replace('/', "\\/");
}

QString StoreFile::applicationDataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return QDir(base).filePath(QStringLiteral("Quillshot"));
}

QString StoreFile::pathIn(const QString& folder, const QString& fileName)
{
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

std::optional<QJsonObject> StoreFile::readObject()
{
    const std::optional<QByteArray> bytes = read();
    if (!bytes) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        markUndecodable();
        return std::nullopt;
    }
    return document.object();
}
