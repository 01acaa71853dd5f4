/*
 * Factories for the two kinds of deprecation notice. Each starts a notice of its kind through the
 * private constructor, then moves its arguments into that kind's fields and the shared reason. The
 * other kind's fields stay empty.
 */
#include "VeldaneAccount/VeldaneDeprecationNotice.h"

VeldaneDeprecationNotice VeldaneDeprecationNotice::endpoint(std::optional<QUrl> replacement,
                                                            std::optional<QDateTime> expires,
                                                            std::optional<QString> reason) {
    VeldaneDeprecationNotice notice(Kind::endpoint);
    notice.m_replacement = std::move(replacement);
    notice.m_expires = std::move(expires);
    notice.m_reason = std::move(reason);
    return notice;
}

VeldaneDeprecationNotice VeldaneDeprecationNotice::client(QString minVersion,
                                                          std::optional<QString> currentVersion,
                                                          std::optional<QString> reason) {
    VeldaneDeprecationNotice notice(Kind::client);
    // The minimum version is required here; endpoint notices keep it an empty string.
    notice.m_minVersion = std::move(minVersion);
    notice.m_currentVersion = std::move(currentVersion);
    notice.m_reason = std::move(reason);
    return notice;
}
