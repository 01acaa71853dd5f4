#include "VeldaneAccount/VeldaneInstallMetrics.h"

#include <QHash>
#include <QMutex>
#include <QUuid>

// Until the library's secret storage exists the values live for this process only.
namespace {

QMutex g_lock;
QHash<QString, QString> g_installIDs;
QHash<QString, bool> g_firstOpenFired;

} // namespace

VeldaneInstallMetrics::VeldaneInstallMetrics(QString appSlug) : m_appSlug(std::move(appSlug)) {}

QString VeldaneInstallMetrics::installID()
{
    QMutexLocker locker(&g_lock);
    auto it = g_installIDs.find(m_appSlug);
    if (it == g_installIDs.end()) {
        it = g_installIDs.insert(m_appSlug, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    }
    return *it;
}

bool VeldaneInstallMetrics::shouldFireFirstOpen()
{
    QMutexLocker locker(&g_lock);
    return !g_firstOpenFired.value(m_appSlug, false);
}

bool VeldaneInstallMetrics::markFirstOpenFired()
{
    QMutexLocker locker(&g_lock);
    g_firstOpenFired.insert(m_appSlug, true);
    return true;
}
