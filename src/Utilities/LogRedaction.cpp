#include "Utilities/LogRedaction.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace {

struct Patterns {
    // A keyword, optionally with a prefix of its own (client_secret, id_token, x-api-key...), then
    // ":" or "=" and the value. JSON-shaped pairs ("access_token":"...") count as well. A value in
    // quotes goes whole. An authorization scheme word belongs to the value: the credential after
    // it goes too, however short it is; after an Authorization key any word is taken for a scheme.
    QRegularExpression keyedSecret{QStringLiteral(
        "(?i)\\b(?<key>(?:[a-z0-9]+[_-])*(?:(?<auth>authorization)|bearer|token|cookie|secret|password|"
        "passwd|refresh_token|access_token|set-cookie|vas|dpop|(?:api|access|private|secret|subscription)"
        "[_-]?key))\\b(?<quote>[\"']?)\\s*[:=]\\s*"
        "(?:\"(?:[^\"\\\\]|\\\\.)*\"|'[^']*'|"
        "(?:(?(<auth>)[a-z][a-z0-9._~+/-]*|(?:bearer|basic|digest|negotiate|token|dpop|mac|hoba|mutual|"
        "gnap|vapid|oauth|ntlm|privatetoken|concealed|scram-sha-1|scram-sha-256|aws4-hmac-sha256))"
        "[ \\t]+(?=\\S))?\\S+)")};
    // The user part of an address (scheme://user:password@host): it may carry a password.
    QRegularExpression userInfo{QStringLiteral("(?i)\\b([a-z][a-z0-9+.-]*://)[^\\s/?#@]+@")};
    QRegularExpression jwt{QStringLiteral("\\b[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\b")};
    QRegularExpression email{QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}")};
    QRegularExpression ipv4{QStringLiteral("\\b\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}(:\\d{1,5})?\\b")};
    QRegularExpression ipv6{QStringLiteral("\\b(?:[A-Fa-f0-9]{1,4}:){2,}[A-Fa-f0-9]{1,4}\\b")};
    // The shortened form ("2001:db8::1", "::1", "fe80::1c2b:3dff"), whose groups around "::" the
    // full form above would miss or take only in part. Not inside a word, so "Name::member" stays.
    QRegularExpression ipv6Shortened{
        QStringLiteral("(?<![\\w:])(?:[A-Fa-f0-9]{1,4}(?::[A-Fa-f0-9]{1,4}){0,6}::"
                       "(?:[A-Fa-f0-9]{1,4}(?::[A-Fa-f0-9]{1,4}){0,6})?"
                       "|::[A-Fa-f0-9]{1,4}(?::[A-Fa-f0-9]{1,4}){0,6})(?![\\w:])")};
    QRegularExpression opaqueBlob{QStringLiteral("\\b[A-Za-z0-9+/_-]{24,}={0,2}\\b")};
    // User folders of this system: home directories (including root's), per-user runtime folders,
    // and the shared temporary and data roots. A path ends at a quote, the typographic ones the
    // app's messages put around a folder included.
    QRegularExpression absPath{QStringLiteral(
        "(?<![\\w./~])/(?:Users|home|root|run/user|var|private|tmp|opt|srv)(?:/[^\\s:\"'\u201c\u201d]*)?")};
    // A home folder, whoever's it is: "/home/NAME", "/Users/NAME", "/root". Its name is the
    // user's; what lies under it is what the message is about.
    QRegularExpression homeFolder{
        QStringLiteral("(?<![\\w./~])(?:/home/[^/\\s:\"'\u201c\u201d]+|/Users/[^/\\s:\"'\u201c\u201d]+|/root)"
                       "(?=/|$|[\\s:\"'\u201c\u201d])")};
    // A path under the home folder once that reads "~": its folders, whose names may hold spaces
    // when a "/" follows, and its file, whose name may hold spaces when it ends in an extension
    // ("~/Videos/Quillshot/Quillshot Recording 2026-12-14 at 19.31.02.mp4"). The opaque-run rule
    // leaves it alone: it would take "Videos/Quillshot/Quillshot" for a token.
    QRegularExpression homePath{
        QStringLiteral("(?<![\\w./~])~(?:/[^/\\s:\"'\u201c\u201d]+(?: [^/\\s:\"'\u201c\u201d]+)*(?=/))*"
                       "(?:/[^/\\s:\"'\u201c\u201d]+(?: [^/\\s:\"'\u201c\u201d]+)*\\.[A-Za-z0-9]{1,8}"
                       "(?![^\\s:\"'\u201c\u201d,;)])|/[^/\\s:\"'\u201c\u201d]*)?")};

    Patterns()
    {
        for (auto* pattern : {&keyedSecret, &userInfo, &jwt, &email, &ipv4, &ipv6Shortened, &ipv6,
                              &opaqueBlob, &absPath, &homeFolder, &homePath}) {
            pattern->optimize();
        }
    }
};

const Patterns& patterns()
{
    // A function-local static: compiled once, thread-safe initialisation, never changed.
    static const Patterns compiled;
    return compiled;
}

// The key as written, then "=<redacted>"; a JSON-shaped pair stays JSON: "key":"<redacted>".
QString keyedReplacement(const QRegularExpressionMatch& match)
{
    const QString key = match.captured(QStringLiteral("key"));
    const QString quote = match.captured(QStringLiteral("quote"));
    if (!quote.isEmpty()) {
        return key + quote + QLatin1Char(':') + quote + QStringLiteral("<redacted>") + quote;
    }
    return key + QStringLiteral("=<redacted>");
}

QString replaceKeyed(const QString& text, const QRegularExpression& pattern)
{
    QList<QRegularExpressionMatch> matches;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        matches.append(it.next());
    }
    QString result = text;
    // Last to first, so earlier positions stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const qsizetype start = it->capturedStart();
        const qsizetype length = it->capturedLength();
        if (start < 0 || start + length > result.size()) {
            continue;
        }
        result.replace(start, length, keyedReplacement(*it));
    }
    return result;
}

QString replaceAll(const QString& text, const QRegularExpression& pattern, const QString& replacement)
{
    QString result = text;
    return result.replace(pattern, replacement);
}

bool isPathCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('/') ||
           c == QLatin1Char('~');
}

bool endsPath(QChar c)
{
    return c == QLatin1Char('/') || c.isSpace() || c == QLatin1Char(':') || c == QLatin1Char('"') ||
           c == QLatin1Char('\'') || c == QChar(0x201c) || c == QChar(0x201d);
}

// The user's home folder, wherever it is (under /tmp or /var, say), and any other home folder,
// reads "~": the user's name goes, the folders and the file under it stay.
QString shortenHomes(const QString& text, const QRegularExpression& homeFolder)
{
    QString result = text;
    const QString home = QDir::homePath();
    if (home.size() > 1) {
        for (qsizetype at = result.indexOf(home); at >= 0; at = result.indexOf(home, at + 1)) {
            const qsizetype end = at + home.size();
            if ((at == 0 || !isPathCharacter(result.at(at - 1))) &&
                (end == result.size() || endsPath(result.at(end)))) {
                result.replace(at, home.size(), QStringLiteral("~"));
            }
        }
    }
    return result.replace(homeFolder, QStringLiteral("~"));
}

// The fixed replacement for every match that lies outside the spans `kept` finds.
QString replaceAllOutside(const QString& text, const QRegularExpression& pattern, const QString& replacement,
                          const QRegularExpression& kept)
{
    QList<std::pair<qsizetype, qsizetype>> spans;
    for (auto it = kept.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        spans.append({match.capturedStart(), match.capturedEnd()});
    }
    if (spans.isEmpty()) {
        return replaceAll(text, pattern, replacement);
    }
    QList<QRegularExpressionMatch> matches;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool inside = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return match.capturedStart() < span.second && match.capturedEnd() > span.first;
        });
        if (!inside) {
            matches.append(match);
        }
    }
    QString result = text;
    // Last to first, so earlier positions stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        result.replace(it->capturedStart(), it->capturedLength(), replacement);
    }
    return result;
}

} // namespace

QString LogRedaction::redact(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    const Patterns& p = patterns();
    QString result = shortenHomes(text, p.homeFolder);
    result = replaceKeyed(result, p.keyedSecret);
    result = replaceAll(result, p.userInfo, QStringLiteral("\\1<redacted>@"));
    result = replaceAll(result, p.jwt, QStringLiteral("<redacted-token>"));
    result = replaceAll(result, p.email, QStringLiteral("<redacted-email>"));
    result = replaceAll(result, p.ipv4, QStringLiteral("<redacted-ip>"));
    result = replaceAll(result, p.ipv6Shortened, QStringLiteral("<redacted-ip>"));
    result = replaceAll(result, p.ipv6, QStringLiteral("<redacted-ip>"));
    result = replaceAllOutside(result, p.opaqueBlob, QStringLiteral("<redacted>"), p.homePath);
    result = replaceAll(result, p.absPath, QStringLiteral("<redacted-path>"));
    return result;
}
