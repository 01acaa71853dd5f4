#pragma once

#include "Platform/DesktopNotifier.h"

#include <QHash>
#include <QObject>

#include <memory>

// Notices through the freedesktop notification service (org.freedesktop.Notifications) on the
// session bus. The desktop allows notices when that service is on the bus: it is never started
// for us. Each identifier's notice replaces the one shown before under it, by the id the service
// gave that one. Calls are asynchronous; main thread.
class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    explicit FreedesktopNotifier(QObject* parent = nullptr);

    void show(const QString& identifier, const QString& title, const QString& body) override;

private:
    void notify(const QString& identifier, const QString& title, const QString& body);

    // The service's id of the last notice shown under each identifier.
    QHash<QString, uint> m_shownIds;
};
