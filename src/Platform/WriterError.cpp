/*
 * Builds and inspects WriterError values. make fills the three plain fields, and each with- method
 * returns an altered copy, so an error never changes once made. The two predicates sort an error
 * by its domain and code, looking at most one level down into underlying.
 */
#include "Platform/WriterError.h"

#include <cerrno>

const QString WriterError::writerDomain = QStringLiteral("MovieWriter");
const QString WriterError::posixDomain = QStringLiteral("POSIX");
const QString WriterError::encoderDomain = QStringLiteral("EncoderStatus");
const QString WriterError::encoderSetupDomain = QStringLiteral("EncoderSetup");
const QString WriterError::missingHardwareDevicePrefix = QStringLiteral("no VAAPI device for ");

WriterError WriterError::make(QString domain, int code, QString description) {
    WriterError error;
    error.domain = std::move(domain);
    error.code = code;
    error.localizedDescription = std::move(description);
    return error;
}

WriterError WriterError::withUnderlying(WriterError cause) const {
    WriterError copy = *this;
    copy.underlying = std::make_shared<const WriterError>(std::move(cause));
    return copy;
}

WriterError WriterError::withFailureReason(QString reason) const {
    WriterError copy = *this;
    copy.failureReason = std::move(reason);
    return copy;
}

// True only when this error has an underlying set-up error and its own description begins with the
// prefix; the prefix alone, without such a cause, is not enough.
bool WriterError::isMissingHardwareDevice() const
{
    return underlying && underlying->domain == encoderSetupDomain &&
           localizedDescription.startsWith(missingHardwareDevicePrefix);
}

bool WriterError::isFileSystemFailure() const
{
    static constexpr int fileErrors[] = {ENOSPC, EDQUOT, EIO,   EFBIG,  ENOENT, ENOTDIR,
                                         EROFS,  EACCES, EPERM, ESTALE, ENXIO,  ENODEV};
    const auto isFileError = [](const WriterError& error) {
        if (error.domain != posixDomain) {
            return false;
        }
        for (const int code : fileErrors) {
            if (error.code == code) {
                return true;
            }
        }
        return false;
    };
    // The writer's own disk-full code counts directly. For any other error, only POSIX codes from
    // the list count, whether here or one level down.
    if (domain == writerDomain && code == writerDiskFullCode) {
        return true;
    }
    return isFileError(*this) || (underlying && isFileError(*underlying));
}
