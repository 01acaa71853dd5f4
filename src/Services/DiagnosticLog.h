#pragma once

#include "VeldaneAccount/VeldaneLogLevel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SystemLog;

// The process-wide diagnostic log. Every message is redacted, then written to the system log,
// kept in a ring of the last entries (the diagnostic report reads it) and appended as one line to
// ${XDG_STATE_HOME:-~/.local/state}/Quillshot/quillshot.log. Warnings and errors also go to the
// error-report client.
//
// The static calls work from any thread, never throw and never make the caller wait: the
// recording itself happens later on the main thread, so the ring needs no lock.
class DiagnosticLog {
public:
    enum class Level { debug, info, warn, error };

    struct Entry {
        QDateTime ts;
        QString level;
        QString msg;

        bool operator==(const Entry& other) const = default;
        // Keys "ts", "level", "msg"; the time as ISO-8601 with milliseconds.
        QJsonObject toJson() const;
        static std::optional<Entry> fromJson(const QJsonObject& object);
    };

    using ErrorReportSink =
        std::function<void(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields,
                           const std::optional<QString>& specId)>;

    static constexpr qsizetype ringCapacity = 200;
    // A file larger than this is moved to "quillshot.log.1" before the next line.
    static constexpr qint64 rotationSize = 524288;
    static constexpr qint64 verboseWindowSeconds = 86400;

    static DiagnosticLog& shared();

    // Records only while verbose diagnostics are on.
    static void debug(const QString& message);
    static void info(const QString& message);
    static void warn(const QString& message);
    static void error(const QString& message);

    // Main thread: records one message at once.
    void log(Level level, const QString& message);
    // Main thread: the ring, oldest first.
    QList<Entry> snapshot() const;

    static bool isVerboseActive();
    // On: verbose for the next 24 hours from now. Off: at once.
    static void setVerbose(bool on);

    static QString tag(Level level);
    // ${XDG_STATE_HOME:-~/.local/state}/Quillshot; crash capture writes to the same file.
    static QString defaultLogDirectory();
    static QString logFileName() { return QStringLiteral("quillshot.log"); }

    // Empty when there is no folder to write to.
    QString logFilePath() const;

    // For tests and tools: where lines go, and what receives the system-log and error-report
    // copies. Each returns the previous value.
    QString setLogDirectory(const QString& directory);
    std::unique_ptr<SystemLog> setSystemLog(std::unique_ptr<SystemLog> systemLog);
    ErrorReportSink setErrorReportSink(ErrorReportSink sink);

private:
    DiagnosticLog();
    ~DiagnosticLog();

    static void post(Level level, const QString& message);
    void appendToFile(Level level, const QString& text, const QDateTime& date);

    QList<Entry> m_buffer;
    QString m_logDirectory;
    std::unique_ptr<SystemLog> m_systemLog;
    ErrorReportSink m_errorReportSink;
};
