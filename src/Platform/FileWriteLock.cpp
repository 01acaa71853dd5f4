#include "Platform/FileWriteLock.h"

#include "Platform/UserFileMode.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct flock wholeFile(short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    // To the end of the file, however long it grows.
    range.l_len = 0;
    // Must be 0 for an open-file-description lock.
    range.l_pid = 0;
    return range;
}

} // namespace

FileWriteLock::FileWriteLock(int descriptor, QString lockError)
    : m_descriptor(descriptor)
    , m_lockError(std::move(lockError))
{
}

FileWriteLock::~FileWriteLock()
{
    ::close(m_descriptor);
}

std::unique_ptr<FileWriteLock> FileWriteLock::create(const QString& path, bool* nameTaken, QString* error)
{
    // Read-only: the writer writes through a descriptor of its own, and a shared lock is all it
    // takes to be seen, since a probe asks whether an exclusive one could be taken.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (nameTaken) {
        *nameTaken = descriptor < 0 && errno == EEXIST;
    }
    if (descriptor < 0) {
        if (error) {
            *error = qt_error_string(errno);
        }
        return nullptr;
    }
    UserFileMode::apply(descriptor);
    struct flock range = wholeFile(F_RDLCK);
    QString lockError;
    if (::fcntl(descriptor, F_OFD_SETLK, &range) != 0) {
        lockError = qt_error_string(errno);
    }
    return std::unique_ptr<FileWriteLock>(new FileWriteLock(descriptor, std::move(lockError)));
}

FileWriteLock::Probe FileWriteLock::probe(const QString& path, QString* error)
{
    // Without blocking and without following a link: whatever is found at the path is only asked.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        if (error) {
            *error = qt_error_string(errno);
        }
        return Probe::unknown;
    }
    struct flock range = wholeFile(F_WRLCK);
    const int asked = ::fcntl(descriptor, F_OFD_GETLK, &range);
    const int reason = errno;
    ::close(descriptor);
    if (asked != 0) {
        if (error) {
            *error = qt_error_string(reason);
        }
        return Probe::unknown;
    }
    return range.l_type == F_UNLCK ? Probe::free : Probe::held;
}
