/*
 * Declares the value type for one deprecation notice, made only through the endpoint and client
 * factories because the constructor is private. The kind says which accessors carry data; the
 * other kind's fields stay absent, or empty in the case of minVersion.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// One notice of the identity service's deprecation header: the endpoint that was called is
// retiring, or this client version is.
class VeldaneDeprecationNotice {
public:
    enum class Kind { endpoint, client };

    static VeldaneDeprecationNotice endpoint(std::optional<QUrl> replacement = std::nullopt,
                                             std::optional<QDateTime> expires = std::nullopt,
                                             std::optional<QString> reason = std::nullopt);
    static VeldaneDeprecationNotice client(QString minVersion,
                                           std::optional<QString> currentVersion = std::nullopt,
                                           std::optional<QString> reason = std::nullopt);

    Kind kind() const { return m_kind; }
    // endpoint
    const std::optional<QUrl>& replacement() const { return m_replacement; }
    const std::optional<QDateTime>& expires() const { return m_expires; }
    // client
    const QString& minVersion() const { return m_minVersion; }
    const std::optional<QString>& currentVersion() const { return m_currentVersion; }
    // both
    const std::optional<QString>& reason() const { return m_reason; }

    // Compares the kind and every field, so two notices of one kind differ whenever any optional
    // differs, present against absent included.
    bool operator==(const VeldaneDeprecationNotice& other) const = default;

private:
    // Private, so that no notice exists without a factory filling the fields of its kind.
    explicit VeldaneDeprecationNotice(Kind kind)
        : m_kind(kind) {}

    Kind m_kind;
    std::optional<QUrl> m_replacement;
    std::optional<QDateTime> m_expires;
    QString m_minVersion;
    std::optional<QString> m_currentVersion;
    std::optional<QString> m_reason;
};
