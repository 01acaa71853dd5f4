#pragma once

// What the C library's allocator keeps of freed memory. A tray process runs all day, so what it
// keeps after a recording or a capture is what the user pays for until it quits.
namespace ProcessMemory {

// Keeps glibc's allocator from holding on to large freed blocks. By default it raises its mmap
// threshold to the largest block freed so far (an 8 MiB picture: 8 MiB) and its trim threshold to
// twice that; after that, frame and encoder buffers come from per-thread arenas, and each arena
// keeps up to the trim threshold of freed memory resident for good. Fixed thresholds hand a
// large block back as it is freed and shrink an arena once its free top passes 128 KiB. Call
// once at the start of main, before other threads run.
void limitRetention();

// Hands the free pages every arena still holds between live blocks back to the system. A few
// milliseconds at most; for the end of a large piece of work, not for every frame.
void releaseFreedMemory();

} // namespace ProcessMemory
