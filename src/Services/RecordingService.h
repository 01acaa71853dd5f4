#pragma once

#include "Models/RecordingResult.h"
#include "Platform/WriterError.h"
#include "Services/RecordingError.h"

#include <QDateTime>
#include <QObject>
#include <QRectF>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppSettings;
class PermissionService;

// Records an area or a display into a movie file. Idle until asked.
class RecordingService : public QObject {
    Q_OBJECT
public:
    enum class State { idle, recording, paused, stopping };

    struct OutputURLs {
        QUrl finalURL;
        QUrl tempURL;
    };

    RecordingService(AppSettings& settings, PermissionService& permissionService, QObject* parent = nullptr);

    AppSettings& settings;
    PermissionService& permissionService;

    State state() const { return m_state; }

    // Starts recording an area (global top-left points) of a display, or a whole display. Fails
    // with a RecordingError when the recording cannot start.
    virtual QCoro::Task<> startRegion(QRectF rect, quint32 displayID);
    virtual QCoro::Task<> startFullscreen(quint32 displayID);
    // Ends the running recording; the movie arrives later through onCompleted or onFailed.
    // Fails with notRecording when nothing runs.
    virtual QCoro::Task<> stop();

    // Called on the main thread.
    std::function<void(const RecordingResult&)> onCompleted;
    std::function<void(const RecordingError&)> onFailed;
    std::function<void()> onMicDropped;

    // Movie names. Type-level and free of service state, so any thread may call them.
    static QString defaultFilename(const QDateTime& now);
    static OutputURLs uniqueOutputURLs(const QUrl& folder, const QDateTime& now);
    // Moves a finished movie to its final name; fails rather than replace a file already there.
    static bool moveWithoutReplacing(const QUrl& from, const QUrl& to);

    // Bytes available on the volume holding the given file or folder; -1 when unreadable.
    qint64 freeBytes(const QUrl& at) const;

    // Writer failures described for a log line, for the user, and for analytics.
    static QString describeWriterError(const std::optional<WriterError>& error);
    static std::optional<QString> userFacingFailureDetail(const std::optional<WriterError>& error);
    static bool isEncoderMalfunction(const std::optional<WriterError>& error);
    static QVariantMap errorAnalyticsFields(const std::optional<WriterError>& error);

Q_SIGNALS:
    void stateChanged();

protected:
    void setState(State state);

private:
    State m_state = State::idle;
};
