/*
 * Keeps an install identifier and a first-open marker in a VeldaneAccountDataStorage, under one
 * function-local static mutex that every instance in the process shares. installID reads and
 * checks the stored bytes, or else makes, stores and returns a new UUID. The first-open pair reads
 * or writes the marker key.
 */
#include "VeldaneAccount/VeldaneInstallMetrics.h"

#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/VeldaneError.h"

#include <QMutex>
#include <QStringDecoder>
#include <QUuid>

namespace {

QMutex& metricsLock() {
    static QMutex lock;
    return lock;
}

// Stored bytes count only when they decode as UTF-8 without error and are not empty; otherwise
// installID replaces them with a new identifier.
std::optional<QString> validText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

VeldaneInstallMetrics::VeldaneInstallMetrics(QString appSlug)
    : m_appSlug(appSlug)
    , m_storage(std::make_shared<KeychainStorage>(appSlug)) {}

VeldaneInstallMetrics::VeldaneInstallMetrics(std::shared_ptr<VeldaneAccountDataStorage> storage)
    : m_storage(std::move(storage)) {}

QString VeldaneInstallMetrics::installID() {
    QMutexLocker locker(&metricsLock());
    if (const auto stored = m_storage->getData(Keys::installID())) {
        if (auto text = validText(*stored)) {
            return *text;
        }
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    try {
        m_storage->setData(fresh.toUtf8(), Keys::installID());
    } catch (const VeldaneError&) {
        // The identifier still serves this call; the next call, finding nothing, makes another.
    }
    return fresh;
}

bool VeldaneInstallMetrics::shouldFireFirstOpen() {
    QMutexLocker locker(&metricsLock());
    return !m_storage->getData(Keys::firstOpenFired()).has_value();
}

bool VeldaneInstallMetrics::markFirstOpenFired() {
    QMutexLocker locker(&metricsLock());
    // A marker already present means success with no second write; only a failed first write gives
    // false.
    if (m_storage->getData(Keys::firstOpenFired())) {
        return true;
    }
    try {
        m_storage->setData(QByteArrayLiteral("1"), Keys::firstOpenFired());
    } catch (const VeldaneError&) {
        return false;
    }
    return true;
}
