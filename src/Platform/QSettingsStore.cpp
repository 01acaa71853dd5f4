/*
 * Stores settings as a flat JSON object through a custom QSettings format, writing the file after
 * every change. Before QSettings opens the file, one that exists but does not parse as a JSON
 * object is renamed aside, so the store starts empty instead of overwriting it.
 */
#include "Platform/QSettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray bytes = device.readAll();
    // An empty or whitespace-only file reads as no settings, not as damage.
    if (bytes.trimmed().isEmpty()) {
        return true;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Only top-level keys are read; nested objects and arrays become QVariant maps and lists
        // under their key.
        map.insert(it.key(), it.value().toVariant());
    }
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    // Registered once per process; every later call returns the same format.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

bool isReadable(const QString& path)
{
    QFile file(path);
    // A missing file, or one that cannot be opened, is not moved aside: there is nothing to lose.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return true;
    }
    QSettings::SettingsMap ignored;
    return readJson(file, ignored);
}

QString setAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    // A clash with an earlier set-aside in the same second adds -2, -3 and so on after the stamp.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    // Empty when the rename fails; the constructor then warns with an empty path.
    return QFile::rename(path, target) ? target : QString();
}

} // namespace

QSettingsStore::QSettingsStore(const QString& filePath)
{
    QString path = filePath;
    if (path.isEmpty()) {
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/Quillshot/Quillshot.json");
    }
    if (!isReadable(path)) {
        m_setAsidePath = setAside(path);
        qWarning("Unreadable settings file moved aside to %s; starting with default settings",
                 qPrintable(m_setAsidePath));
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = std::make_unique<QSettings>(path, jsonFormat());
}

QSettingsStore::~QSettingsStore() = default;

QVariant QSettingsStore::value(const QString& key) const
{
    return m_settings->value(key);
}

void QSettingsStore::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    // Syncing after each change writes the file at once rather than later.
    m_settings->sync();
}

void QSettingsStore::remove(const QString& key)
{
    m_settings->remove(key);
    m_settings->sync();
}

QStringList QSettingsStore::keys() const
{
    return m_settings->allKeys();
}

QString QSettingsStore::filePath() const
{
    return m_settings->fileName();
}
