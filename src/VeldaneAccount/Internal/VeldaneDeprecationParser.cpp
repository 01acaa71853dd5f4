/*
 * Splits the header value at every comma, trims each piece of spaces and tabs, and hands it to
 * parseNotice, which splits it at semicolons into a lower-cased kind and key=value parameters.
 * Keys are lower-cased, while values are only trimmed and keep their case. An endpoint notice
 * takes an optional replacement URL, expiry and reason. A client notice needs min-version, and any
 * other kind yields nothing.
 */
#include "VeldaneAccount/Internal/VeldaneDeprecationParser.h"

#include "VeldaneAccount/Internal/DateFormats.h"

#include <QHash>

namespace {

// Spaces and tabs only: line breaks are not white space here.
QString trimmed(const QString& text) {
    // Example: a space, a tab, v1 and a space gives begin 2 and end 4, so mid returns v1. An
    // all-blank text stops with begin equal to end and yields an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

std::optional<QDateTime> expiresFrom(const QString& value) {
    if (auto time = DateFormats::parseInternetDateTime(value, DateFormats::Fraction::forbidden)) {
        return time;
    }
    return DateFormats::parsePlainDate(value);
}

std::optional<VeldaneDeprecationNotice> parseNotice(const QString& piece) {
    // SkipEmptyParts drops empty segments, so endpoint;;reason=x still yields the kind and one
    // parameter. A piece made only of semicolons yields no parts and no notice.
    const QStringList parts = piece.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    const QString kind = trimmed(parts.first()).toLower();
    QHash<QString, QString> parameters;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString part = trimmed(parts.at(i));
        qsizetype start = 0;
        // Leading equals signs are stripped, so ==reason=x reads as reason=x. A part with no
        // equals sign, or one ending in it such as reason=, is skipped.
        while (start < part.size() && part.at(start) == QLatin1Char('=')) {
            ++start;
        }
        part = part.mid(start);
        // The first equals sign splits the part, so a=b=c maps a to b=c. A repeated key keeps its
        // last value, because insert replaces.
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0 || equals == part.size() - 1) {
            continue;
        }
        parameters.insert(trimmed(part.left(equals)).toLower(), trimmed(part.mid(equals + 1)));
    }
    auto parameter = [&](const QString& key) -> std::optional<QString> {
        const auto it = parameters.constFind(key);
        return it == parameters.constEnd() ? std::nullopt : std::optional(*it);
    };

    if (kind == QLatin1String("endpoint")) {
        std::optional<QUrl> replacement;
        if (const auto text = parameter(QStringLiteral("replacement"))) {
            // An invalid or empty URL only leaves the replacement unset; the notice itself is
            // kept.
            const QUrl url(*text, QUrl::StrictMode);
            if (url.isValid() && !url.isEmpty()) {
                replacement = url;
            }
        }
        std::optional<QDateTime> expires;
        if (const auto text = parameter(QStringLiteral("expires"))) {
            expires = expiresFrom(*text);
        }
        return VeldaneDeprecationNotice::endpoint(replacement, expires, parameter(QStringLiteral("reason")));
    }
    if (kind == QLatin1String("client")) {
        const auto minVersion = parameter(QStringLiteral("min-version"));
        // A client notice without min-version is dropped whole.
        if (!minVersion) {
            return std::nullopt;
        }
        return VeldaneDeprecationNotice::client(*minVersion, parameter(QStringLiteral("current")),
                                                parameter(QStringLiteral("reason")));
    }
    return std::nullopt;
}

} // namespace

QList<VeldaneDeprecationNotice> VeldaneDeprecationParser::parse(const QString& headerValue) {
    QList<VeldaneDeprecationNotice> notices;
    for (const QString& piece : headerValue.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (auto notice = parseNotice(trimmed(piece))) {
            notices.append(std::move(*notice));
        }
    }
    return notices;
}

QList<VeldaneDeprecationNotice> VeldaneDeprecationParser::notices(const HTTPAnswer& answer) {
    const auto value = answer.headerText("Veldane-Deprecation");
    return value ? parse(*value) : QList<VeldaneDeprecationNotice>();
}
