/*
 * Applies one answer's deprecation headers. It parses the notices, hands them to the hook, then
 * either returns or throws. An answer other than 426 fails only when a client notice's minimum
 * version ranks above the configured client version. A 426 always fails, after an error log entry.
 */
#include "VeldaneAccount/Internal/DeprecationCheck.h"

#include "VeldaneAccount/Internal/Semver.h"
#include "VeldaneAccount/Internal/VeldaneDeprecationParser.h"
#include "VeldaneAccount/VeldaneError.h"
#include "VeldaneAccount/VeldaneRedaction.h"

void DeprecationCheck::handleDeprecationHeaders(const HTTPAnswer& answer, const QString& endpoint,
                                                const VeldaneConfig& config,
                                                const NoticeHook& onDeprecationNotice) {
    using VeldaneRedaction::Classification;
    const QList<VeldaneDeprecationNotice> notices = VeldaneDeprecationParser::notices(answer);
    // The hook runs before any throw below, so it also receives the notices that end the call.
    if (!notices.isEmpty() && onDeprecationNotice) {
        onDeprecationNotice(notices);
    }

    if (answer.status != 426) {
        for (const auto& notice : notices) {
            if (notice.kind() == VeldaneDeprecationNotice::Kind::client &&
                Semver::compare(config.clientVersion(), notice.minVersion()) < 0) {
                if (config.logger()) {
                    config.logger()(VeldaneLogLevel::warning, QStringLiteral("requires_upgrade"),
                                    VeldaneRedaction::serverFailure(endpoint, answer.status, std::nullopt,
                                                                    Classification::requiresUpgrade));
                }
                throw VeldaneError::requiresUpgrade(notice.minVersion());
            }
        }
        return;
    }

    std::optional<QUrl> replacement;
    // Only the first endpoint notice with a replacement counts; without one the error carries no
    // address.
    for (const auto& notice : notices) {
        if (notice.kind() == VeldaneDeprecationNotice::Kind::endpoint && notice.replacement()) {
            replacement = notice.replacement();
            break;
        }
    }
    if (config.logger()) {
        config.logger()(
            VeldaneLogLevel::error, QStringLiteral("client_killed"),
            VeldaneRedaction::serverFailure(endpoint, 426, std::nullopt, Classification::clientKilled));
    }
    throw VeldaneError::clientKilled(replacement);
}
