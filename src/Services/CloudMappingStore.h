#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// Which cloud item each local file became.
class CloudMappingStore : public QObject {
    Q_OBJECT
public:
    explicit CloudMappingStore(QObject* parent = nullptr);

    std::optional<QString> cloudId(const QUrl& fileURL) const;
};
