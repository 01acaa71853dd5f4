#pragma once

#include "VeldaneAccount/Internal/HTTPAnswer.h"
#include "VeldaneAccount/VeldaneDeprecationNotice.h"

#include <QList>
#include <QString>

// Reads the identity service's "Veldane-Deprecation" header: notices separated by ",", each a
// kind ("endpoint" or "client") followed by ";"-separated key=value parameters. Whatever cannot
// be read is dropped, part by part and notice by notice; parsing never fails. Quotes have no
// special meaning: a "," inside quotes still separates notices.
namespace VeldaneDeprecationParser {
QList<VeldaneDeprecationNotice> parse(const QString& headerValue);
// The notices of an answer's header; none when it has no such header.
QList<VeldaneDeprecationNotice> notices(const HTTPAnswer& answer);
} // namespace VeldaneDeprecationParser
