#pragma once

#include "Utilities/AppError.h"

#include <QString>

// Why writing an image file failed. The markup editor's saves raise the same errors.
class FileError final : public AppError {
public:
    enum class Code { couldNotCreateDestination, writeFailed };

    explicit FileError(Code code)
        : m_code(code)
    {
    }
    // Where it happened (the folder the file was to go into) and the system's reason, so the
    // user learns which folder to fix; either may be empty when not known.
    FileError(Code code, QString folder, QString reason);

    Code code() const { return m_code; }
    const QString& folder() const { return m_folder; }
    const QString& reason() const { return m_reason; }
    // The same failure, for a capture that was put on the clipboard instead.
    FileError withCaptureOnClipboard() const;
    bool captureOnClipboard() const { return m_captureOnClipboard; }
    // The same failure, for a capture that was saved at that path instead (and put on the clipboard).
    FileError withCaptureSavedIn(const QString& path) const;
    const QString& savedInstead() const { return m_savedInstead; }
    // A failure of the folder (missing, a file, read-only, full, gone), which another folder may
    // not have; not one of the image itself, which no folder would take.
    bool isFolderProblem() const { return !m_folder.isEmpty() && !m_reason.isEmpty(); }

    // "Could not create image file." or "Failed to write image to disk.", then the folder and the
    // reason when known, then where the capture went.
    QString description() const override;
    bool operator==(const FileError& other) const = default;

private:
    Code m_code;
    QString m_folder;
    QString m_reason;
    bool m_captureOnClipboard = false;
    QString m_savedInstead;
};
