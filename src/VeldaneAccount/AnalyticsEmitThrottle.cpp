/*
 * Decides each event under one mutex. Exempt names return before locking. Otherwise the token
 * bucket is refilled by elapsed time, and the event's key (its name plus chosen property values)
 * is checked against that key's last allowed time. Only an event that passes both checks spends a
 * token and records its time.
 */
#include "VeldaneAccount/AnalyticsEmitThrottle.h"

#include <QDebug>
#include <QLocale>

#include <algorithm>

namespace {

// Above this many keys every allowed event sweeps out the keys whose window has passed.
constexpr qsizetype kPruneThreshold = 256;

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

AnalyticsEmitThrottle::AnalyticsEmitThrottle(AnalyticsEmitThrottleOptions options, Clock clock)
    : m_options(std::move(options))
    , m_clock(std::move(clock))
    , m_budgetTokens(m_options.budgetMax)
    , m_budgetLastRefill(m_clock())
{
}

AnalyticsEmitThrottle::Clock AnalyticsEmitThrottle::systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

bool AnalyticsEmitThrottle::allowEmit(const QString& name, const QVariantMap& properties)
{
    if (name.startsWith(QLatin1Char('$')) || m_options.neverDropEvents.contains(name)) {
        return true;
    }
    // The key is built outside the lock, since it reads only the constant options and the caller's
    // properties.
    const QString key = coalesceKey(name, properties);

    QMutexLocker locker(&m_lock);
    const QDateTime now = m_clock();
    const double elapsed = secondsBetween(m_budgetLastRefill, now);
    // budgetRefill is seconds per token: at 2 seconds per token, 5 elapsed seconds add 2.5 tokens,
    // capped at budgetMax. A clock that goes backwards, or a refill of zero, adds nothing and
    // leaves the refill time unchanged.
    if (elapsed > 0 && m_options.budgetRefill > 0) {
        m_budgetTokens = std::min(m_options.budgetMax, m_budgetTokens + elapsed / m_options.budgetRefill);
        m_budgetLastRefill = now;
    }

    // The window runs from the last allowed event: a refused repeat does not extend it.
    const auto last = m_lastEmitByKey.constFind(key);
    if (last != m_lastEmitByKey.constEnd() && secondsBetween(*last, now) < m_options.coalesceWindow) {
        return false;
    }
    // A coalesced repeat is refused before this check, so it never costs a token.
    if (m_budgetTokens < 1) {
        return false;
    }

    m_budgetTokens -= 1;
    m_lastEmitByKey.insert(key, now);

    // The sweep runs only after an insert leaves more than the threshold, and it removes only
    // expired keys, so the map can stay above the threshold while many keys are recent.
    if (m_lastEmitByKey.size() > kPruneThreshold) {
        for (auto it = m_lastEmitByKey.begin(); it != m_lastEmitByKey.end();) {
            if (secondsBetween(*it, now) >= m_options.coalesceWindow) {
                it = m_lastEmitByKey.erase(it);
            } else {
                ++it;
            }
        }
    }
    return true;
}

qsizetype AnalyticsEmitThrottle::trackedKeyCount() const
{
    QMutexLocker locker(&m_lock);
    return m_lastEmitByKey.size();
}

QString AnalyticsEmitThrottle::coalesceKey(const QString& name, const QVariantMap& properties) const
{
    QString key = name;
    for (const QString& discriminator : m_options.coalesceDiscriminators) {
        const auto value = properties.constFind(discriminator);
        if (value != properties.constEnd()) {
            // Only the discriminators present are appended, in option order. For example, "share"
            // with "kind" set to "pdf" gives "share|kind=pdf".
            key += QLatin1Char('|') + discriminator + QLatin1Char('=') + stringify(*value);
        }
    }
    return key;
}

QString AnalyticsEmitThrottle::stringify(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        // Shortest round-trip form, with ".0" on whole numbers so 2.0 and 2 stay different keys.
        QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        const bool plainDigits = std::all_of(text.cbegin(), text.cend(),
                                             [](QChar c) { return c.isDigit() || c == QLatin1Char('-'); });
        if (plainDigits) {
            text += QStringLiteral(".0");
        }
        return text;
    }
    default:
        break;
    }
    // Other types use QVariant's string conversion when one exists; otherwise they use their debug
    // output.
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    QString text;
    QDebug(&text).nospace().noquote() << value;
    return text;
}
