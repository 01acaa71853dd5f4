/*
 * Implements the process-wide diagnostic log. The static level calls go through post, which runs
 * log on the main thread: at once before the application exists or during a quit, and queued
 * otherwise. log drops debug lines outside the verbose window kept in user defaults and redacts
 * the text. It then copies the text to the system log, to the error-report sink for warnings and
 * errors, to the ring and to the size-rotated log file. The setters swap the folder and the sinks
 * for tests.
 */
#include "Services/DiagnosticLog.h"

#include "Platform/SyslogSystemLog.h"
#include "Platform/UserFileMode.h"
#include "Utilities/LogRedaction.h"
#include "Utilities/QuitPhase.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/ErrorFirehoseClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

namespace {

const QString verboseUntilKey = QStringLiteral("quillshot.diagnostics.verboseUntil");

// Accepts the stored window end as a date or as ISO-8601 text; an invalid date, unparsable text or
// any other type gives nullopt, which means verbose is off.
std::optional<QDateTime> dateValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    // The JSON-backed user defaults hand a stored date back as its ISO-8601 text.
    if (value.typeId() == QMetaType::QString) {
        const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    return std::nullopt;
}

// warn and error share the error priority, so the system log does not tell them apart.
SystemLog::Priority systemPriority(DiagnosticLog::Level level) {
    switch (level) {
    case DiagnosticLog::Level::debug:
        return SystemLog::Priority::debug;
    case DiagnosticLog::Level::info:
        return SystemLog::Priority::info;
    case DiagnosticLog::Level::warn:
    case DiagnosticLog::Level::error:
        return SystemLog::Priority::error;
    }
    return SystemLog::Priority::info;
}

} // namespace

QJsonObject DiagnosticLog::Entry::toJson() const {
    return {
        {QStringLiteral("ts"), ts.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("level"), level},
        {QStringLiteral("msg"), msg},
    };
}

// An entry comes back only when all three keys hold strings and ts parses; any other shape gives
// nullopt, never a partial entry.
std::optional<DiagnosticLog::Entry> DiagnosticLog::Entry::fromJson(const QJsonObject& object) {
    const auto ts = object.value(QStringLiteral("ts"));
    const auto level = object.value(QStringLiteral("level"));
    const auto msg = object.value(QStringLiteral("msg"));
    if (!ts.isString() || !level.isString() || !msg.isString()) {
        return std::nullopt;
    }
    const QDateTime date = QDateTime::fromString(ts.toString(), Qt::ISODateWithMs);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return Entry{date, level.toString(), msg.toString()};
}

// Defaults are the XDG folder, a syslog writer and a sink that forwards to the shared error-report
// client; the ring's storage is reserved once because it grows to ringCapacity and stays there.
DiagnosticLog::DiagnosticLog()
    : m_logDirectory(defaultLogDirectory())
    , m_systemLog(std::make_unique<SyslogSystemLog>())
    , m_errorReportSink([](VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields,
                           const std::optional<QString>& specId) {
        ErrorFirehoseClient::shared().observeFromFacade(level, event, fields, specId);
    }) {
    m_buffer.reserve(ringCapacity);
    if (!m_logDirectory.isEmpty()) {
        UserFileMode::makeFolders(m_logDirectory);
    }
}

DiagnosticLog::~DiagnosticLog() = default;

DiagnosticLog& DiagnosticLog::shared() {
    // Kept for the life of the process: lines may still be posted while statics are torn down.
    static DiagnosticLog* instance = new DiagnosticLog;
    return *instance;
}

// With XDG_STATE_HOME unset and home /home/u this gives /home/u/.local/state/Quillshot; with no
// home folder it returns empty, which turns off file logging.
QString DiagnosticLog::defaultLogDirectory() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        const QString home = QDir::homePath();
        if (home.isEmpty()) {
            return {};
        }
        state = home + QStringLiteral("/.local/state");
    }
    // cleanPath removes doubled slashes, e.g. an XDG_STATE_HOME of "/s/" gives "/s/Quillshot".
    return QDir::cleanPath(state + QStringLiteral("/Quillshot"));
}

QString DiagnosticLog::logFilePath() const {
    return m_logDirectory.isEmpty() ? QString() : m_logDirectory + QLatin1Char('/') + logFileName();
}

// An empty folder stops file writes, since logFilePath then returns empty; a non-empty folder is
// created.
QString DiagnosticLog::setLogDirectory(const QString& directory) {
    QString previous = std::exchange(m_logDirectory, directory);
    if (!m_logDirectory.isEmpty()) {
        UserFileMode::makeFolders(m_logDirectory);
    }
    return previous;
}

// Hands back the old writer so a test can restore it; a null writer makes log skip the system-log
// copy.
std::unique_ptr<SystemLog> DiagnosticLog::setSystemLog(std::unique_ptr<SystemLog> systemLog) {
    std::swap(m_systemLog, systemLog);
    return systemLog;
}

DiagnosticLog::ErrorReportSink DiagnosticLog::setErrorReportSink(ErrorReportSink sink) {
    std::swap(m_errorReportSink, sink);
    return sink;
}

QString DiagnosticLog::tag(Level level) {
    switch (level) {
    case Level::debug:
        return QStringLiteral("DEBUG");
    case Level::info:
        return QStringLiteral("INFO");
    case Level::warn:
        return QStringLiteral("WARN");
    case Level::error:
        return QStringLiteral("ERROR");
    }
    return {};
}

// Lines queued from one thread reach log in the order they were posted; lines from a thread other
// than the main one are queued even during a quit.
void DiagnosticLog::post(Level level, const QString& message) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        // Before the application object exists there is only the main thread.
        shared().log(level, message);
        return;
    }
    if (QuitPhase::nobodyCanAnswer() && QThread::currentThread() == application->thread()) {
        // A quit runs few turns of the event loop, if any: a queued line might never be written.
        shared().log(level, message);
        return;
    }
    QMetaObject::invokeMethod(
        application, [level, message] { shared().log(level, message); }, Qt::QueuedConnection);
}

void DiagnosticLog::debug(const QString& message) {
    post(Level::debug, message);
}

void DiagnosticLog::info(const QString& message) {
    post(Level::info, message);
}

void DiagnosticLog::warn(const QString& message) {
    post(Level::warn, message);
}

void DiagnosticLog::error(const QString& message) {
    post(Level::error, message);
}

// Redaction comes first so the system log, the sink, the ring and the file all hold only redacted
// text; the time is taken once so the ring and the file agree.
void DiagnosticLog::log(Level level, const QString& message) {
    if (level == Level::debug && !isVerboseActive()) {
        return;
    }
    const QString text = LogRedaction::redact(message);

    if (m_systemLog) {
        m_systemLog->write(systemPriority(level), QStringLiteral("diagnostics"), text);
    }

    if ((level == Level::warn || level == Level::error) && m_errorReportSink) {
        m_errorReportSink(level == Level::warn ? VeldaneLogLevel::warning : VeldaneLogLevel::error, text,
                          {{QStringLiteral("category"), QStringLiteral("diagnostics")}}, std::nullopt);
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Trims the ring to ringCapacity - 1 before appending: with 200 entries the oldest one goes,
    // and the append brings the count back to 200.
    if (m_buffer.size() >= ringCapacity) {
        m_buffer.remove(0, m_buffer.size() - (ringCapacity - 1));
    }
    m_buffer.append({now, tag(level), text});

    appendToFile(level, text, now);
}

QList<DiagnosticLog::Entry> DiagnosticLog::snapshot() const {
    return m_buffer;
}

// Each line reads "<UTC time> [TAG] text" in UTF-8. Rotation keeps a single older file, because
// any earlier .1 is removed before the rename.
void DiagnosticLog::appendToFile(Level level, const QString& text, const QDateTime& date) {
    const QString path = logFilePath();
    if (path.isEmpty()) {
        return;
    }
    const QByteArray line = (date.toUTC().toString(Qt::ISODateWithMs) + QStringLiteral(" [") + tag(level) +
                             QStringLiteral("] ") + text + QLatin1Char('\n'))
                                .toUtf8();

    // The size is checked before this line is added, so the file may end slightly above
    // rotationSize.
    const QFileInfo info(path);
    if (info.exists() && static_cast<quint64>(info.size()) > static_cast<quint64>(rotationSize)) {
        const QString rotated = path + QStringLiteral(".1");
        QFile::remove(rotated);
        QFile::rename(path, rotated);
    }

    // Opened and closed per line: crash capture appends to the same file with plain system calls.
    QFile file(path);
    // ExistingOnly makes the append fail when the file is missing, which sends the first line to
    // the branch below.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        file.write(line);
        file.close();
        return;
    }
    // Creates the file: QSaveFile writes a temporary file and renames it over the path on commit,
    // with the user file mode applied before the line is written.
    QSaveFile whole(path);
    if (whole.open(QIODevice::WriteOnly)) {
        UserFileMode::applyIfNew(whole);
        whole.write(line);
        whole.commit();
    }
}

// Read from user defaults on every call, so setVerbose takes effect on the next debug line; an
// absent or unreadable value counts as off.
bool DiagnosticLog::isVerboseActive() {
    const auto until = dateValue(UserDefaults::standard().value(verboseUntilKey));
    return until && *until > QDateTime::currentDateTimeUtc();
}

// Turning it on again restarts the window from now instead of extending the old end; turning it
// off removes the key.
void DiagnosticLog::setVerbose(bool on) {
    if (on) {
        UserDefaults::standard().setValue(verboseUntilKey,
                                          QDateTime::currentDateTimeUtc().addSecs(verboseWindowSeconds));
    } else {
        UserDefaults::standard().remove(verboseUntilKey);
    }
}
