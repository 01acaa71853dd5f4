#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The persistent queue of captures waiting to be uploaded.
class SyncOutbox : public QObject {
    Q_OBJECT
public:
    // folder: where the queue file lives; none means the app's data folder.
    explicit SyncOutbox(const std::optional<QString>& folder = std::nullopt, QObject* parent = nullptr);
};
