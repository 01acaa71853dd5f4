/*
 * Converts the published account to and from snake_case JSON, and hashes it. fromJSON requires the
 * id and the primary email. When a providers key is present, it must hold an array of known
 * provider strings, and the first bad element throws a VeldaneJSON Error. toJSON writes providers
 * only when the list is set, so an absent list and an empty one stay distinct.
 */
#include "VeldaneAccount/VeldaneAccount.h"

#include "VeldaneAccount/VeldaneJSON.h"

#include <QHash>

namespace {
const QString kAccountId = QStringLiteral("veldane_account_id");
const QString kEmailPrimary = QStringLiteral("email_primary");
const QString kProviders = QStringLiteral("providers");
} // namespace

VeldaneAccount::VeldaneAccount(VeldaneAccountID veldaneAccountId, QString emailPrimary,
                               std::optional<QList<VeldaneProvider>> providers)
    : m_veldaneAccountId(std::move(veldaneAccountId))
    , m_emailPrimary(std::move(emailPrimary))
    , m_providers(std::move(providers)) {}

VeldaneAccount VeldaneAccount::fromJSON(const QJsonValue& value, const QString& key) {
    using VeldaneJSON::Error;
    const QJsonObject object = VeldaneJSON::object(value, key);
    auto id = VeldaneAccountID::fromJSON(VeldaneJSON::requiredValue(object, kAccountId), kAccountId);
    QString email = VeldaneJSON::requiredString(object, kEmailPrimary);
    std::optional<QList<VeldaneProvider>> providers;
    if (const auto list = VeldaneJSON::optionalValue(object, kProviders)) {
        // Any non-array value under providers is a type mismatch.
        if (!list->isArray()) {
            throw Error(Error::Kind::typeMismatch, kProviders,
                        QStringLiteral("Expected an array of providers."));
        }
        // The list is made before the loop, so an empty array gives an empty list rather than
        // none.
        providers.emplace();
        for (const QJsonValue& item : list->toArray()) {
            if (!item.isString()) {
                throw Error(Error::Kind::typeMismatch, kProviders,
                            QStringLiteral("Expected a provider string."));
            }
            const auto provider = veldaneProviderFromRawValue(item.toString());
            // An unknown provider name is reported as dataCorrupted with the text in the message;
            // for example, "fax" fails the whole account.
            if (!provider) {
                throw Error(Error::Kind::dataCorrupted, kProviders,
                            QStringLiteral("Cannot initialize VeldaneProvider from invalid String value ") +
                                item.toString());
            }
            providers->append(*provider);
        }
    }
    return VeldaneAccount(std::move(id), std::move(email), std::move(providers));
}

QJsonValue VeldaneAccount::toJSON() const {
    QJsonObject object{{kAccountId, m_veldaneAccountId.toJSON()}, {kEmailPrimary, m_emailPrimary}};
    if (m_providers) {
        QJsonArray list;
        // Providers are written in stored order, which equality depends on.
        for (const auto provider : *m_providers) {
            list.append(rawValue(provider));
        }
        object.insert(kProviders, list);
    }
    return object;
}

// Mixes in the fields equality compares, in the same order, so equal accounts hash equal.
size_t qHash(const VeldaneAccount& account, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, account.veldaneAccountId());
    seed = combine(seed, account.emailPrimary());
    // The presence flag is mixed in first, so no list and an empty list feed different input to
    // the hash.
    seed = combine(seed, account.providers().has_value());
    if (account.providers()) {
        for (const auto provider : *account.providers()) {
            // Each provider goes in by its enum value, one at a time, so the order of providers
            // changes the hash.
            seed = combine(seed, static_cast<int>(provider));
        }
    }
    return seed;
}
