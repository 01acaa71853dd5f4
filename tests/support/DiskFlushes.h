#pragma once

#include <functional>

// Every flush of a file's data to the disk (fsync, fdatasync) in this test process goes through
// here first, passed on to the C library after: a program that uses it has the executable's
// definitions found before the library's, by Qt and the app's code alike.
namespace DiskFlushes {

// Called with each flushed descriptor before the flush; none to stop.
void setWatcher(std::function<void(int fd)> watcher);
// Called with each descriptor before the flush, and may hold the flush back (a disk that stops
// answering); none to stop.
void setGate(std::function<void(int fd)> gate);

} // namespace DiskFlushes
