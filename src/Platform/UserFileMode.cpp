#include "Platform/UserFileMode.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

std::mutex g_lock;
std::optional<mode_t> g_userMask;

mode_t readProcessMask()
{
    // The narrowest mask for the instant it is set: a file another thread creates meanwhile is at
    // worst its owner's alone, never open to others.
    const mode_t mask = ::umask(0777);
    ::umask(mask);
    return mask & 0777;
}

// 0 once the path is a folder, else the system's error.
int makeOne(const QByteArray& path, mode_t mode)
{
    if (::mkdir(path.constData(), mode) == 0) {
        // mkdir takes the process's mask off, which may be narrower than the user's just now.
        ::chmod(path.constData(), mode);
        return 0;
    }
    if (errno != EEXIST) {
        return errno;
    }
    struct stat info = {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

int makeWithParents(const QByteArray& path, mode_t mode)
{
    const int error = makeOne(path, mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (error != ENOENT || slash <= 0) {
        return error;
    }
    if (const int parent = makeWithParents(path.left(slash), mode)) {
        return parent;
    }
    return makeOne(path, mode);
}

} // namespace

void UserFileMode::readUserMask()
{
    const std::lock_guard lock(g_lock);
    g_userMask = readProcessMask();
}

mode_t UserFileMode::userMask()
{
    const std::lock_guard lock(g_lock);
    if (!g_userMask) {
        g_userMask = readProcessMask();
    }
    return *g_userMask;
}

mode_t UserFileMode::fileMode()
{
    return 0666 & ~userMask();
}

mode_t UserFileMode::folderMode()
{
    return 0777 & ~userMask();
}

void UserFileMode::apply(int descriptor)
{
    ::fchmod(descriptor, fileMode());
}

void UserFileMode::apply(QFileDevice& file)
{
    apply(file.handle());
}

void UserFileMode::applyIfNew(QSaveFile& file)
{
    // The file it replaces stays where it is until the commit.
    if (!QFileInfo::exists(file.fileName())) {
        apply(file);
    }
}

bool UserFileMode::makeFolders(const QString& path, std::error_code* error)
{
    const int failure =
        path.isEmpty() ? ENOENT : makeWithParents(QFile::encodeName(QDir::cleanPath(path)), folderMode());
    if (error) {
        *error = std::error_code(failure, std::generic_category());
    }
    return failure == 0;
}
