/*
 * Keeps identifiers that are not secrets as one file per service and account pair inside a private
 * folder, so read, write and remove each need only the pair to find their file. Each of the three
 * calls turns away Kind::secret before touching the disk, then holds m_lock for its whole file
 * step. Write makes the folder first and replaces the file whole through QSaveFile, so a reader
 * sees either the old bytes or the new ones.
 */
#include "Platform/FileSecretStore.h"

#include "Platform/UserFileMode.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr auto ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

FileSecretStore::FileSecretStore(QString directory)
    : m_directory(std::move(directory)) {
    if (m_directory.isEmpty()) {
        m_directory = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/Quillshot/identifiers");
    }
}

// The name is always 64 lowercase hex digits, whatever the pair holds, so a slash or ".." in
// service or account never reaches the path.
QString FileSecretStore::filePathFor(const QString& service, const QString& account) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(service.toUtf8());
    // A separator that cannot occur in either part keeps ("a", "bc") and ("ab", "c") apart.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(account.toUtf8());
    return m_directory + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex());
}

bool FileSecretStore::ensureDirectory() const {
    // The folders above it are the app's like any other; only this one is private.
    UserFileMode::makeFolders(QFileInfo(m_directory).path());
    if (!QDir().mkpath(m_directory)) {
        return false;
    }
    // Also tightens a folder that was created with looser rights.
    return QFile::setPermissions(m_directory, ownerOnlyFolder);
}

SecretStore::ReadResult FileSecretStore::read(const QString& service, const QString& account, Kind kind) {
    // A secret is answered with unavailable, not notFound, so a caller can tell that this store
    // can't hold it apart from it holding nothing.
    if (kind == Kind::secret) {
        return {Status::unavailable, {}};
    }
    QMutexLocker locker(&m_lock);
    QFile file(filePathFor(service, account));
    // A missing file is notFound; one that exists but won't open is failed.
    if (!file.exists()) {
        return {Status::notFound, {}};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {Status::failed, {}};
    }
    return {Status::ok, file.readAll()};
}

SecretStore::Status FileSecretStore::write(const QString& service, const QString& account,
                                           const QByteArray& value, Kind kind) {
    if (kind == Kind::secret) {
        return Status::unavailable;
    }
    QMutexLocker locker(&m_lock);
    if (!ensureDirectory()) {
        return Status::failed;
    }
    const QString path = filePathFor(service, account);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::failed;
    }
    // Set on the temporary file before any bytes go in, then again on the final path after commit;
    // if that last step fails, write reports failed although the new bytes are in place.
    file.setPermissions(ownerOnlyFile);
    if (file.write(value) != value.size() || !file.commit()) {
        return Status::failed;
    }
    return QFile::setPermissions(path, ownerOnlyFile) ? Status::ok : Status::failed;
}

SecretStore::Status FileSecretStore::remove(const QString& service, const QString& account, Kind kind) {
    if (kind == Kind::secret) {
        return Status::unavailable;
    }
    QMutexLocker locker(&m_lock);
    QFile file(filePathFor(service, account));
    // Removing an item that is not there counts as ok, so a second remove of the same pair also
    // succeeds.
    if (!file.exists() || file.remove()) {
        return Status::ok;
    }
    return Status::failed;
}
