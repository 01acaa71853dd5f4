#include "support/HangingDisk.h"

#include "support/DiskFlushes.h"

#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <cstdio>
#include <limits.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex s_mutex;
std::condition_variable s_answered;
std::string s_folder;
int s_waiting = 0;

bool under(int fd, const std::string& folder)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    return std::string(path).rfind(folder, 0) == 0;
}

void waitWhileHanging(int fd)
{
    std::unique_lock lock(s_mutex);
    if (s_folder.empty() || !under(fd, s_folder)) {
        return;
    }
    ++s_waiting;
    s_answered.wait(lock, [] { return s_folder.empty(); });
    --s_waiting;
}

} // namespace

HangingDisk::HangingDisk(const QString& folder)
{
    // As the system names open files.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    {
        const std::lock_guard lock(s_mutex);
        s_folder = QFile::encodeName(canonical.isEmpty() ? folder : canonical).toStdString();
        if (s_folder.back() != '/') {
            s_folder += '/';
        }
    }
    DiskFlushes::setGate(&waitWhileHanging);
}

HangingDisk::~HangingDisk()
{
    answerAgain();
}

int HangingDisk::waiting() const
{
    const std::lock_guard lock(s_mutex);
    return s_waiting;
}

void HangingDisk::answerAgain()
{
    {
        const std::lock_guard lock(s_mutex);
        s_folder.clear();
    }
    s_answered.notify_all();
}
