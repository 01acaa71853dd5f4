#pragma once

#include "VeldaneAccount/Internal/HTTPAnswer.h"
#include "VeldaneAccount/VeldaneConfig.h"
#include "VeldaneAccount/VeldaneDeprecationNotice.h"

#include <QList>

#include <functional>

// The identity service's deprecation rules, applied to every answer before its status is mapped:
// the notices go to the hook first, then a client notice above this version fails the call with
// requiresUpgrade (whatever the status, a success included), and a 426 fails it with
// clientKilled carrying the first endpoint notice's replacement address.
namespace DeprecationCheck {
using NoticeHook = std::function<void(const QList<VeldaneDeprecationNotice>&)>;

// Throws VeldaneError (requiresUpgrade or clientKilled); `endpoint` is the request path, for the
// log fields only.
void handleDeprecationHeaders(const HTTPAnswer& answer, const QString& endpoint, const VeldaneConfig& config,
                              const NoticeHook& onDeprecationNotice);
} // namespace DeprecationCheck
