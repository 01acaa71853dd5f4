/*
 * Collects warnings and errors, coalesces them by fingerprint and uploads them in batches. observe
 * normalizes a message, hashes it into a fingerprint, checks that fingerprint's circuit breaker
 * and folds the occurrence into m_buffer. The buffer is drained into m_pendingBatches when the
 * coalescing window has passed, when it holds maxBatchSize entries, or on each flushNow. start()
 * runs a loop that calls flushNow every flushInterval; flushNow queues runSendingTask on the
 * network object's thread, or the application's, and that task sends the pending batches one at a
 * time with backoff retries. m_lock guards the shared state; text work and hashing happen outside
 * it.
 */
#include "VeldaneAccount/ErrorFirehoseClient.h"

#include "Platform/Crypto.h"
#include "VeldaneAccount/ErrorBatch.h"
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "VeldaneAccount/Internal/AnonymousRequest.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

namespace {

// Unicode semantics for \d, \s and \b: digits of any script count as digits, as they do for the
// services that read the templates.
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// One normalization step: a pattern and the text put in place of each of its matches.
struct Replacement {
    QRegularExpression pattern;
    QString replacement;
};

// The seven replacements of message normalization, in the order they run: each works on the
// output of the one before, so a UUID is gone before hex runs are looked for and a date-time
// before numbers.
const std::array<Replacement, 7>& normalizationRules()
{
    // Built once, on first use; a function-local static is initialized safely even when two
    // threads report at once.
    static const std::array<Replacement, 7> rules{{
        {QRegularExpression(QStringLiteral(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"), kUnicode),
         QStringLiteral("<email>")},
        {QRegularExpression(
             QStringLiteral(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)"),
             kUnicode),
         QStringLiteral("<ts>")},
        {QRegularExpression(
             QStringLiteral(R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"),
             kUnicode),
         QStringLiteral("<uuid>")},
        {QRegularExpression(QStringLiteral(R"(va_[0-9a-zA-Z-]+)"), kUnicode), QStringLiteral("<va_id>")},
        {QRegularExpression(QStringLiteral(R"((?:[A-Za-z]:[\\\/]|\\\\|\/)[^\s,;\"'<>]+)"), kUnicode),
         QStringLiteral("<path>")},
        {QRegularExpression(QStringLiteral(R"(\b[0-9a-fA-F]{8,}\b)"), kUnicode), QStringLiteral("<hex>")},
        {QRegularExpression(QStringLiteral(R"(\b\d{4,}\b)"), kUnicode), QStringLiteral("<n>")},
    }};
    return rules;
}

// "(*ANY)": every Unicode line break ends what "." matches, as in the frames' origin.
const QRegularExpression& frameArrowTail()
{
    // Drops everything from an arrow to the end of the frame: "foo() -> 0x10" becomes "foo()".
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)\s*->.+)"), kUnicode);
    return pattern;
}

const QRegularExpression& frameParameters()
{
    // Greedy, from the first "(" to the last ")": "f(a)(b)" becomes "f".
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)\(.*\))"), kUnicode);
    return pattern;
}

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Counts graphemes, not QChars: "e" followed by a combining accent counts as one; an empty
    // text counts zero.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) {
            // A text with fewer graphemes than asked comes back whole; the cut never splits a
            // grapheme.
            return text;
        }
        end = next;
    }
    return text.left(end);
}

QString trimSpacesAndTabs(const QString& text)
{
    // Only spaces and tabs are trimmed; line breaks and other white space stay, unlike
    // QString::trimmed.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start))) {
        ++start;
    }
    while (end > start && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

QString sha256Hex(const QString& text, qsizetype length)
{
    // The digest's hex is 64 characters; only the first length of them are kept, 16 for a
    // fingerprint and 12 for a frame digest.
    return QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex().left(length));
}

std::optional<int> roundedUptime(std::optional<int> seconds)
{
    if (!seconds) {
        return std::nullopt;
    }
    // Rounds down to a multiple of 30: 89 becomes 60, and a value already rounded stays as it is.
    return *seconds / 30 * 30;
}

bool olderThan(const QDateTime& start, const QDateTime& now, qint64 seconds)
{
    // True only once more than the given seconds have passed; exactly the window length is not
    // older yet.
    return start.msecsTo(now) > seconds * 1000;
}

QString newIdentifier()
{
    // A random UUID in its plain 36-character form.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString runningKernelVersion()
{
    // "6.1.0-27-amd64" is "6.1.0"; the application passes its own reading to configure.
    return QSysInfo::kernelVersion().section(QLatin1Char('-'), 0, 0);
}

} // namespace

// ---- Creation and configuration ----

ErrorFirehoseClient::Environment ErrorFirehoseClient::Environment::system()
{
    // The clock, the sleep and the randomness all go through these three hooks, so another
    // Environment can replace them.
    return {
        .now = [] { return QDateTime::currentDateTimeUtc(); },
        .sleep = [](std::chrono::milliseconds duration) { return QCoro::sleepFor(duration); },
        .uniform =
            [](double low, double high) {
                // A value in [low, high), as generateDouble gives [0, 1).
                return low + (high - low) * QRandomGenerator::global()->generateDouble();
            },
    };
}

ErrorFirehoseClient::ErrorFirehoseClient(Environment environment)
    : m_environment(std::move(environment))
    , m_osVersion(runningKernelVersion())
    , m_windowStart(m_environment.now())
{
}

ErrorFirehoseClient::~ErrorFirehoseClient() = default;

ErrorFirehoseClient& ErrorFirehoseClient::shared()
{
    // Kept for the life of the process: the diagnostic log may report while statics are torn down.
    static auto* instance = new std::shared_ptr<ErrorFirehoseClient>(create(Environment::system()));
    return **instance;
}

std::shared_ptr<ErrorFirehoseClient> ErrorFirehoseClient::create(Environment environment)
{
    // Always owned by a shared_ptr, since start() and sendPendingBatches() rely on
    // shared_from_this and weak_from_this.
    return std::shared_ptr<ErrorFirehoseClient>(new ErrorFirehoseClient(std::move(environment)));
}

void ErrorFirehoseClient::configure(const Configuration& configuration)
{
    // The clock is read before the lock is taken; the daily token is recomputed at once from the
    // new install id.
    const QDateTime now = m_environment.now();
    const QMutexLocker locker(&m_lock);
    m_appSlug = configuration.appSlug;
    // Platform and OS version keep their values when the configuration leaves them out; every
    // other field is replaced.
    if (configuration.platform) {
        m_platform = *configuration.platform;
    }
    m_appVersion = configuration.appVersion;
    if (configuration.osVersion) {
        m_osVersion = *configuration.osVersion;
    }
    m_installId = configuration.installID;
    m_identityURL = configuration.identityURL;
    m_network = configuration.network;
    m_dailyToken = computeDailyToken(m_installId, now);
}

void ErrorFirehoseClient::start()
{
    {
        const QMutexLocker locker(&m_lock);
        // A later call returns here, so calling start() again adds no second loop.
        if (m_isStarted) {
            return;
        }
        m_isStarted = true;
    }
    // The loop holds a shared_ptr, which keeps the client alive for as long as the loop runs.
    runFlushLoop(shared_from_this());
}

void ErrorFirehoseClient::updateContext(bool signedIn, bool online, std::optional<int> sessionUptimeSeconds)
{
    const QMutexLocker locker(&m_lock);
    m_signedIn = signedIn;
    m_online = online;
    // Rounded to 30 s steps on the way in: 89 s is stored as 60.
    m_sessionUptimeSeconds = roundedUptime(sessionUptimeSeconds);
}

// ---- Intake ----

void ErrorFirehoseClient::observeFromFacade(VeldaneLogLevel level, const QString& event,
                                            const QMap<QString, QString>& fields,
                                            const std::optional<QString>& specId)
{
    QString severity;
    switch (level) {
    // Debug and info are dropped here and never reach observe.
    case VeldaneLogLevel::debug:
    case VeldaneLogLevel::info:
        return;
    case VeldaneLogLevel::warning:
        severity = QStringLiteral("warn");
        break;
    case VeldaneLogLevel::error:
        severity = QStringLiteral("error");
        break;
    }
    // A QMap iterates in ascending key order.
    QStringList pairs;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        pairs.append(it.key() + QLatin1Char('=') + it.value());
    }
    // For example, event "refresh_failed" with fields b=2 and a=1 gives "refresh_failed: a=1 b=2";
    // without fields the event name alone.
    const QString message =
        pairs.isEmpty() ? event : event + QStringLiteral(": ") + pairs.join(QLatin1Char(' '));
    // The "class" field wins, then "category", then "auth".
    const QString category = fields.value(QStringLiteral("class"),
                                          fields.value(QStringLiteral("category"), QStringLiteral("auth")));
    // No exception is passed, so a short message is never padded with a type name.
    observe(severity, category, message, nullptr, specId);
}

void ErrorFirehoseClient::observe(const QString& severity, const QString& category, const QString& message,
                                  const std::exception* error, const std::optional<QString>& specId,
                                  const std::optional<QStringList>& topFrames,
                                  const std::optional<QList<BreadcrumbEntry>>& breadcrumbs)
{
    // With consent off nothing is recorded, not even in the circuit breakers.
    if (!ErrorTelemetryConsent::isEnabled()) {
        return;
    }
    const QDateTime now = m_environment.now();

    // The text work happens before the lock is taken.
    const std::optional<QString> exceptionType = error ? std::optional(typeName(*error)) : std::nullopt;
    const QString normalized = normalizeMessage(message, exceptionType);
    const std::optional<QString> frameDigest =
        topFrames ? std::optional(computeFrameDigest(*topFrames)) : std::nullopt;
    // Slug and platform are copied under the lock, which is let go again while the hash is
    // computed.
    QString appSlug;
    QString platform;
    {
        const QMutexLocker locker(&m_lock);
        appSlug = m_appSlug;
        platform = m_platform;
    }
    // An event without frames hashes an empty digest field, so one message with frames and without
    // them gets two fingerprints.
    const QString fingerprint = computeFingerprint(appSlug, platform, severity, category, normalized,
                                                   frameDigest.value_or(QString()));
    // The template is cut by graphemes, so it never ends inside a character.
    const QString messageTemplate = graphemePrefix(normalized, templateLength);

    const QMutexLocker locker(&m_lock);
    // A fingerprint seen for the first time gets a breaker whose window opens now.
    CircuitBreakerState breaker =
        m_circuitBreakers.value(fingerprint, CircuitBreakerState{0, now, std::nullopt});
    // Occurrences during a silence are dropped uncounted until it ends.
    if (breaker.silencedUntil && *breaker.silencedUntil > now) {
        return;
    }
    // A breaker window that has passed starts again at zero with this occurrence.
    if (olderThan(breaker.windowStart, now, circuitBreakerWindowSeconds)) {
        breaker.countInWindow = 0;
        breaker.windowStart = now;
    }
    breaker.countInWindow += 1;
    if (breaker.countInWindow > circuitBreakerThreshold) {
        // The occurrence that trips the breaker is counted nowhere; what was coalesced so far
        // still goes out.
        breaker.silencedUntil = now.addSecs(circuitBreakerSilenceSeconds);
        m_circuitBreakers.insert(fingerprint, breaker);
        // Only when this fingerprint still has an entry is the whole buffer drained, other
        // fingerprints' entries with it.
        if (m_buffer.contains(fingerprint)) {
            enqueueBatch(drainBuffer());
        }
        return;
    }
    m_circuitBreakers.insert(fingerprint, breaker);

    // When the window has passed, all that was coalesced so far goes out first, and this
    // occurrence opens the next window.
    if (olderThan(m_windowStart, now, coalescingWindowSeconds)) {
        enqueueBatch(drainBuffer());
        m_windowStart = now;
    }

    const auto existing = m_buffer.find(fingerprint);
    if (existing == m_buffer.end()) {
        CoalescedEntry entry;
        entry.fingerprint = fingerprint;
        entry.severity = severity;
        entry.category = category;
        entry.specId = specId;
        entry.messageTemplate = messageTemplate;
        entry.exceptionType = exceptionType;
        if (topFrames) {
            // At most maxTopFrames frames are kept, the first ones.
            entry.topFrames = topFrames->mid(0, maxTopFrames);
        }
        entry.frameDigest = frameDigest;
        entry.firstSeen = now;
        entry.count = 1;
        entry.lastSeen = now;
        entry.signedIn = m_signedIn;
        entry.online = m_online;
        // Context is the latest updateContext gave, not what the caller saw.
        entry.sessionUptimeSeconds = roundedUptime(m_sessionUptimeSeconds);
        if (breadcrumbs) {
            entry.breadcrumbs = breadcrumbs->mid(0, maxBreadcrumbs);
        }
        m_buffer.insert(fingerprint, std::move(entry));
    } else {
        existing->count += 1;
        existing->lastSeen = now;
        existing->signedIn = m_signedIn;
        existing->online = m_online;
        existing->sessionUptimeSeconds = roundedUptime(m_sessionUptimeSeconds);
        // Breadcrumbs are replaced only when this occurrence brings some; otherwise the earlier
        // ones stay.
        if (breadcrumbs) {
            existing->breadcrumbs = breadcrumbs->mid(0, maxBreadcrumbs);
        }
    }

    // A full buffer goes out at once and restarts the window, so a drain from here never carries
    // more than maxBatchSize entries.
    if (m_buffer.size() >= maxBatchSize) {
        enqueueBatch(drainBuffer());
        m_windowStart = now;
    }
}

QList<CoalescedEntry> ErrorFirehoseClient::drainBuffer()
{
    QList<CoalescedEntry> drained = m_buffer.values();
    m_buffer.clear();
    return drained;
}

void ErrorFirehoseClient::enqueueBatch(const QList<CoalescedEntry>& entries)
{
    if (entries.isEmpty()) {
        return;
    }
    // With the queue full, the oldest waiting batch is dropped to make room.
    if (m_pendingBatches.size() >= maxPendingBatches) {
        m_pendingBatches.removeFirst();
    }
    // Entries are cut into pieces of maxBatchSize, each added while the queue has room: were it
    // 100, 250 entries would make pieces of 100, 100 and 50.
    for (qsizetype start = 0; start < entries.size(); start += maxBatchSize) {
        if (m_pendingBatches.size() < maxPendingBatches) {
            m_pendingBatches.append(entries.mid(start, maxBatchSize));
        }
    }
}

void ErrorFirehoseClient::flushNow()
{
    const QDateTime now = m_environment.now();
    QList<CoalescedEntry> drained;
    {
        const QMutexLocker locker(&m_lock);
        drained = drainBuffer();
        // Every flush restarts the window, even with nothing buffered.
        m_windowStart = now;
    }
    // The lock is let go between draining and queuing; an occurrence observed in between lands in
    // the fresh buffer.
    if (!drained.isEmpty()) {
        const QMutexLocker locker(&m_lock);
        enqueueBatch(drained);
    }
    // Asked for on every tick, even with nothing new, so a batch put back after spent retries is
    // tried again.
    sendPendingBatches();
}

QCoro::Task<> ErrorFirehoseClient::runFlushLoop(std::shared_ptr<ErrorFirehoseClient> self)
{
    for (;;) {
        // The sleep comes first, so the first flush happens one interval after start().
        auto sleeping = self->m_environment.sleep(flushInterval);
        co_await sleeping;
        self->flushNow();
    }
}

// ---- Text ----

QString ErrorFirehoseClient::normalizeMessage(const QString& message,
                                              const std::optional<QString>& exceptionType)
{
    QString text = message;
    for (const Replacement& rule : normalizationRules()) {
        text.replace(rule.pattern, rule.replacement);
    }
    // toLower is the locale-independent mapping; simplified splits at every kind of white space
    // and line break and joins the pieces with single spaces.
    const QString result = text.toLower().simplified();
    // Eight graphemes or more stand alone; "timeout", seven, with exception type SocketError
    // becomes "timeout SocketError", the type keeping its case.
    if (graphemeCount(result) >= 8) {
        return result;
    }
    if (exceptionType && !exceptionType->isEmpty()) {
        return trimSpacesAndTabs(result + QLatin1Char(' ') + *exceptionType);
    }
    // With no type to add, an empty result falls back to the whole message lowercased, left
    // unnormalized.
    return result.isEmpty() ? message.toLower() : result;
}

QString ErrorFirehoseClient::typeName(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    // On success the demangled name is allocated with malloc, hence std::free; on failure the
    // mangled name is used and the pointer is null.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // For example, std::system_error ends up as "system_error".
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    // C++ separates scopes with "::".
    return name.section(QStringLiteral("::"), -1);
}

QString ErrorFirehoseClient::computeFrameDigest(const QStringList& frames)
{
    QStringList pieces;
    // Only the first maxTopFrames frames count, the same ones the entry keeps.
    for (const QString& frame : frames.mid(0, maxTopFrames)) {
        QString piece = frame;
        // The arrow tail goes first, then parameter lists: "Foo::bar(int) -> x" becomes
        // "foo::bar".
        piece.remove(frameArrowTail());
        piece.remove(frameParameters());
        pieces.append(trimSpacesAndTabs(piece).toLower());
    }
    // The pieces are joined with "|", and the digest keeps 12 hex characters, 48 bits.
    return sha256Hex(pieces.join(QLatin1Char('|')), 12);
}

QString ErrorFirehoseClient::computeFingerprint(const QString& appSlug, const QString& platform,
                                                const QString& severity, const QString& category,
                                                const QString& normalizedMessage, const QString& frameDigest)
{
    // The six fields are joined with "|", hashed and cut to 16 hex characters, 64 bits; a change
    // in any one of them gives a new fingerprint.
    return sha256Hex(QStringList{appSlug, platform, severity, category, normalizedMessage, frameDigest}.join(
                         QLatin1Char('|')),
                     16);
}

QString ErrorFirehoseClient::computeDailyToken(const QString& installId, const QDateTime& now)
{
    // Only this hash goes out, never the install id; it changes at each UTC midnight.
    return sha256Hex(installId + QLatin1Char('|') + utcDateString(now) + QLatin1Char('|') +
                         QLatin1String(dailyTokenSalt),
                     16);
}

QString ErrorFirehoseClient::utcDateString(const QDateTime& now)
{
    // The UTC calendar date, so the day turns at UTC midnight whatever the local zone.
    return now.toUTC().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// ---- Sending ----

void ErrorFirehoseClient::sendPendingBatches()
{
    QObject* home = nullptr;
    {
        const QMutexLocker locker(&m_lock);
        // The configured network object picks the thread that sends; without one, the application
        // object does.
        home = m_network.data();
    }
    if (!home) {
        home = QCoreApplication::instance();
    }
    if (!home) {
        // Without an application object there is no event loop to run the task, so nothing is
        // sent.
        return;
    }
    // Queued, so the task starts later on home's thread; the weak pointer lets the client go away
    // before then.
    QMetaObject::invokeMethod(
        home, [client = weak_from_this()] { runSendingTask(client); }, Qt::QueuedConnection);
}

QCoro::Task<> ErrorFirehoseClient::runSendingTask(std::weak_ptr<ErrorFirehoseClient> client)
{
    const std::shared_ptr<ErrorFirehoseClient> self = client.lock();
    if (!self) {
        co_return;
    }
    // Batches go one after another; a batch that finishes, dropped or refused ones included, lets
    // the next one go.
    for (;;) {
        std::optional<TakenBatch> taken = self->dequeuePendingBatchWithSnapshot();
        if (!taken) {
            co_return;
        }
        auto sending = self->sendBatch(taken->first, taken->second, 0);
        const bool finished = co_await sending;
        if (!finished) {
            // Its retries are spent: it goes first at the next tick, and the rest waits for it.
            self->reenqueueBatchAtFront(taken->first);
            co_return;
        }
    }
}

std::optional<ErrorFirehoseClient::TakenBatch> ErrorFirehoseClient::dequeuePendingBatchWithSnapshot()
{
    // The user may have turned reports off, or the region probe may have found the EU, since
    // these entries were observed.
    if (!ErrorTelemetryConsent::isEnabled()) {
        // Withdrawn consent clears both the queue and the buffer.
        discardEverything();
        return std::nullopt;
    }
    const QDateTime now = m_environment.now();
    const QMutexLocker locker(&m_lock);
    if (m_pendingBatches.isEmpty()) {
        return std::nullopt;
    }
    QList<CoalescedEntry> batch = m_pendingBatches.takeFirst();
    // Each batch goes out with the context as it is when it is taken, not as it was when its
    // entries were observed.
    return TakenBatch{std::move(batch), snapshot(now)};
}

ErrorFirehoseClient::ContextSnapshot ErrorFirehoseClient::snapshot(const QDateTime& now)
{
    // Refreshed here, so a batch taken after UTC midnight carries the new day's token.
    m_dailyToken = computeDailyToken(m_installId, now);
    return {m_appSlug, m_platform, m_appVersion, m_osVersion, m_dailyToken, m_identityURL, m_network};
}

void ErrorFirehoseClient::reenqueueBatchAtFront(const QList<CoalescedEntry>& entries)
{
    const QMutexLocker locker(&m_lock);
    // If the queue has filled up meanwhile, the failed batch is dropped rather than pushing the
    // others out.
    if (m_pendingBatches.size() < maxPendingBatches) {
        m_pendingBatches.prepend(entries);
    }
}

void ErrorFirehoseClient::discardEverything()
{
    const QMutexLocker locker(&m_lock);
    m_pendingBatches.clear();
    m_buffer.clear();
}

QCoro::Task<bool> ErrorFirehoseClient::sendBatch(QList<CoalescedEntry> entries, ContextSnapshot context,
                                                 int retryCount)
{
    QStringList eventIds;
    // One new id per entry and one for the batch; the retries below reuse them, so a resend
    // carries the same ids as the first try.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        eventIds.append(newIdentifier());
    }
    auto sending = sendBatchWithIds(std::move(entries), std::move(context), retryCount, newIdentifier(),
                                    std::move(eventIds));
    co_return co_await sending;
}

QCoro::Task<bool> ErrorFirehoseClient::sendBatchWithIds(QList<CoalescedEntry> entries,
                                                        ContextSnapshot context, int retryCount,
                                                        QString batchId, QStringList eventIds)
{
    // A retry waits minutes; consent withdrawn meanwhile stops it too.
    if (!ErrorTelemetryConsent::isEnabled()) {
        discardEverything();
        // Reported as finished so the caller moves on; its next dequeue finds consent off and
        // stops.
        co_return true;
    }
    ErrorBatch batch{
        .batchId = batchId,
        .dailyToken = context.dailyToken,
        .appSlug = context.appSlug,
        .platform = context.platform,
        .appVersion = context.appVersion,
        .osVersion = context.osVersion,
        .events = {},
    };
    // Ids and entries pair by index; sendBatch makes exactly one id per entry.
    for (qsizetype i = 0; i < entries.size() && i < eventIds.size(); ++i) {
        batch.events.append({eventIds.at(i), entries.at(i)});
    }
    const QByteArray body = batch.encoded();
    // Too large to be taken: dropped whole rather than split.
    if (body.size() > maxBatchBytes) {
        // Reported as finished, so the queue moves past it.
        co_return true;
    }
    auto attempt = post(context, body);
    const Attempt outcome = co_await attempt;
    if (outcome == Attempt::finished) {
        co_return true;
    }
    auto retry = retryWithBackoffKeepingIds(std::move(entries), std::move(context), retryCount,
                                            std::move(batchId), std::move(eventIds));
    co_return co_await retry;
}

QCoro::Task<bool> ErrorFirehoseClient::retryWithBackoffKeepingIds(QList<CoalescedEntry> entries,
                                                                  ContextSnapshot context, int retryCount,
                                                                  QString batchId, QStringList eventIds)
{
    // retryCount is the number of retries already made; once it reaches the number of backoff
    // steps, the batch goes back to the caller unfinished.
    if (retryCount >= static_cast<int>(backoffSeconds.size())) {
        co_return false;
    }
    const double jitter = m_environment.uniform(-backoffJitter, backoffJitter);
    // Were a step 60 s and the jitter 10, the wait would fall between 50 and 70 s; the floor of 1
    // s keeps a negative sum from giving no wait at all.
    const double delay = std::max(1.0, backoffSeconds.at(static_cast<std::size_t>(retryCount)) + jitter);
    auto waiting = m_environment.sleep(std::chrono::milliseconds(std::llround(delay * 1000)));
    co_await waiting;
    auto again = sendBatchWithIds(std::move(entries), std::move(context), retryCount + 1, std::move(batchId),
                                  std::move(eventIds));
    co_return co_await again;
}

QCoro::Task<ErrorFirehoseClient::Attempt> ErrorFirehoseClient::post(ContextSnapshot context, QByteArray body)
{
    // With no network object in the snapshot, the client's own manager is used, made on first use.
    QNetworkAccessManager* network = context.network ? context.network.data() : ownNetwork();
    // A missing or relative identity URL fails without a request, so the batch goes through its
    // retries and then back to the queue.
    if (!context.identityURL.isValid() || context.identityURL.isRelative()) {
        co_return Attempt::failed;
    }
    QNetworkRequest request =
        AnonymousRequest::make(context.identityURL, QStringLiteral("api/error-events"), requestTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // QScopedPointerDeleteLater releases the reply with deleteLater when the coroutine ends, on
    // every return path.
    const QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(network->post(request, body));
    if (!reply->isFinished()) {
        // Named, not temporaries inside the co_await: GCC 12 can destroy those too early.
        auto awaitable = qCoro(reply.get());
        auto finished = awaitable.waitForFinished();
        co_await finished;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP status decides first: 200 and 202, and also 400 and 413, finish the batch; any other
    // status is tried again.
    if (status.isValid()) {
        switch (status.toInt()) {
        case 200:
        case 202:
            co_return Attempt::finished;
        // Refused for what it is: sending it again would not change the answer.
        case 400:
        case 413:
            co_return Attempt::finished;
        default:
            co_return Attempt::failed;
        }
    }
    // Qt's transfer timeout ends a request as a network error too.
    if (reply->error() != QNetworkReply::NoError) {
        co_return Attempt::failed;
    }
    // An answer that is not HTTP at all.
    co_return Attempt::finished;
}

QNetworkAccessManager* ErrorFirehoseClient::ownNetwork()
{
    if (!m_ownNetwork) {
        // Made lazily and kept with the client; used only while no network object is configured.
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
    }
    return m_ownNetwork.get();
}

// ---- Views ----

ErrorFirehoseClient::Configuration ErrorFirehoseClient::configuration() const
{
    const QMutexLocker locker(&m_lock);
    // The values as stored now, with platform and OS version as defaulted or last set.
    return {m_appSlug, m_platform, m_appVersion, m_osVersion, m_installId, m_identityURL, m_network.data()};
}

bool ErrorFirehoseClient::isStarted() const
{
    const QMutexLocker locker(&m_lock);
    return m_isStarted;
}

QString ErrorFirehoseClient::dailyToken() const
{
    const QMutexLocker locker(&m_lock);
    // The token as configure or the last batch snapshot computed it; it is not recomputed here, so
    // it may still be the previous day's.
    return m_dailyToken;
}

QDateTime ErrorFirehoseClient::windowStart() const
{
    const QMutexLocker locker(&m_lock);
    return m_windowStart;
}

QList<CoalescedEntry> ErrorFirehoseClient::bufferedEntries() const
{
    const QMutexLocker locker(&m_lock);
    // A copy taken under the lock; later changes to the buffer do not reach it.
    return m_buffer.values();
}

QList<QList<CoalescedEntry>> ErrorFirehoseClient::pendingBatches() const
{
    const QMutexLocker locker(&m_lock);
    return m_pendingBatches;
}

std::optional<ErrorFirehoseClient::CircuitBreakerState>
ErrorFirehoseClient::circuitBreaker(const QString& fingerprint) const
{
    const QMutexLocker locker(&m_lock);
    const auto it = m_circuitBreakers.constFind(fingerprint);
    if (it == m_circuitBreakers.constEnd()) {
        return std::nullopt;
    }
    return *it;
}
