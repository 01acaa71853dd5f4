/*
 * Defines fsync and fdatasync in the executable so that calls to them land here. Each runs the
 * watcher, then the gate, then passes the call on to the next definition, the C library's, which
 * dlsym(RTLD_NEXT) finds.
 */
#include "support/DiskFlushes.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex s_mutex;
std::function<void(int)> s_watcher;
std::function<void(int)> s_gate;

void beforeFlush(int fd)
{
    // The callbacks are copied under the lock and called without it, so a gate that holds a flush
    // back does not block setWatcher or setGate.
    std::function<void(int)> watcher;
    std::function<void(int)> gate;
    {
        const std::lock_guard lock(s_mutex);
        watcher = s_watcher;
        gate = s_gate;
    }
    if (watcher) {
        watcher(fd);
    }
    if (gate) {
        gate(fd);
    }
}

using Flush = int (*)(int);

} // namespace

void DiskFlushes::setWatcher(std::function<void(int fd)> watcher)
{
    const std::lock_guard lock(s_mutex);
    s_watcher = std::move(watcher);
}

void DiskFlushes::setGate(std::function<void(int fd)> gate)
{
    const std::lock_guard lock(s_mutex);
    s_gate = std::move(gate);
}

extern "C" int fdatasync(int fd)
{
    beforeFlush(fd);
    // Looked up once, on the first call; initialising a static local is thread-safe.
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

extern "C" int fsync(int fd)
{
    beforeFlush(fd);
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
