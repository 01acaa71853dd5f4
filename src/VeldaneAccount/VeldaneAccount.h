#pragma once

#include "VeldaneAccount/VeldaneAccountID.h"
#include "VeldaneAccount/VeldaneProvider.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The signed-in account as the library publishes it.
class VeldaneAccount {
public:
    VeldaneAccount(VeldaneAccountID veldaneAccountId, QString emailPrimary,
                   std::optional<QList<VeldaneProvider>> providers = std::nullopt);

    const VeldaneAccountID& veldaneAccountId() const { return m_veldaneAccountId; }
    const QString& emailPrimary() const { return m_emailPrimary; }
    const std::optional<QList<VeldaneProvider>>& providers() const { return m_providers; }

    // A provider text outside the known ones fails the whole account.
    static VeldaneAccount fromJSON(const QJsonValue& value, const QString& key = QString());
    QJsonValue toJSON() const;

    // Provider order counts.
    bool operator==(const VeldaneAccount& other) const = default;

private:
    VeldaneAccountID m_veldaneAccountId;
    QString m_emailPrimary;
    std::optional<QList<VeldaneProvider>> m_providers;
};

size_t qHash(const VeldaneAccount& account, size_t seed = 0);
