/*
 * Blocks fsync-style flushes of files under one folder while a HangingDisk lives: the constructor
 * records the folder and installs waitWhileHanging as the DiskFlushes gate, and each gated flush
 * whose descriptor lies under that folder sleeps until answerAgain clears it. One mutex guards the
 * folder and the count of sleeping flushes, which waiting reports.
 */
#include "support/HangingDisk.h"

#include "support/DescriptorPath.h"
#include "support/DiskFlushes.h"

#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <string>

namespace {

std::mutex s_mutex;
std::condition_variable s_answered;
// Empty while no disk hangs; otherwise the encoded folder path, always ending in '/'.
std::string s_folder;
int s_waiting = 0;

void waitWhileHanging(int fd)
{
    std::unique_lock lock(s_mutex);
    if (s_folder.empty() || !descriptorIsUnder(fd, s_folder.c_str())) {
        return;
    }
    ++s_waiting;
    // Sleeps until answerAgain empties the folder; the predicate also absorbs spurious wakeups.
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
    // Notifies after the lock is released, so the woken flushes do not at once block on it again.
    s_answered.notify_all();
}
