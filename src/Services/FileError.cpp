/*
 * Builds and words image-write failures: the with-copies keep code, folder and reason and add
 * where the capture went, and description() joins them into one sentence.
 */
#include "Services/FileError.h"

#include <QFileInfo>

FileError::FileError(Code code, QString folder, QString reason)
    : m_code(code)
    , m_folder(std::move(folder))
    , m_reason(std::move(reason))
{
}

FileError FileError::withCaptureOnClipboard() const
{
    FileError error = *this;
    error.m_captureOnClipboard = true;
    return error;
}

FileError FileError::withCaptureSavedIn(const QString& path) const
{
    // Starting from the clipboard copy means a capture saved elsewhere is also marked as on the
    // clipboard.
    FileError error = withCaptureOnClipboard();
    error.m_savedInstead = path;
    return error;
}

QString FileError::description() const
{
    QString text;
    switch (m_code) {
    case Code::couldNotCreateDestination:
        text = QStringLiteral("Could not create image file");
        break;
    case Code::writeFailed:
        text = QStringLiteral("Failed to write image to disk");
        break;
    }
    // For example, writeFailed with folder "/pics" and reason "Disk full" gives: Failed to write
    // image to disk in “/pics”: Disk full.
    if (!m_folder.isEmpty()) {
        text += QStringLiteral(" in \u201c%1\u201d").arg(m_folder);
    }
    if (!m_reason.isEmpty()) {
        text += QStringLiteral(": ") + m_reason;
    }
    text += QLatin1Char('.');
    // The saved-instead sentence wins over the clipboard-only one because it already mentions the
    // clipboard.
    if (!m_savedInstead.isEmpty()) {
        const QFileInfo saved(m_savedInstead);
        text += QStringLiteral(
                    " The capture was saved as \u201c%1\u201d in \u201c%2\u201d instead, and is on the "
                    "clipboard.")
                    .arg(saved.fileName(), saved.path());
    } else if (m_captureOnClipboard) {
        text += QStringLiteral(" The capture is on the clipboard.");
    }
    return text;
}
