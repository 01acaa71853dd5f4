#pragma once

// What the C library's allocator keeps of freed memory. A tray process runs all day, so what it
// keeps after a recording is what the user pays for until it quits; what it keeps after a capture
// is what makes the next capture quick.
namespace ProcessMemory {

// These may run while other threads allocate (ProcessMemory.cpp says why).

// For the length of a recording: keeps glibc's allocator from holding on to large freed blocks.
// By default it raises its mmap threshold to the largest block freed so far (an 8 MiB picture:
// 8 MiB) and its trim threshold to twice that; after that, frame and encoder buffers come from
// per-thread arenas, and each arena keeps up to the trim threshold of freed memory resident for
// good. Fixed thresholds hand a large block back as it is freed and shrink an arena once its free
// top passes 128 KiB. A capture made meanwhile faults its buffers in afresh.
void limitRetention();

// The end of a recording: the allocator keeps large freed blocks for reuse again, as glibc does
// by default after its first large free. A capture's picture, converted picture and encoder
// buffers then come back from the last capture's pages instead of fresh mappings whose every
// page faults in (over a thousand faults a capture).
void resumeRetention();

// Hands the free pages every arena still holds between live blocks back to the system. A few
// milliseconds at most; for the end of a large piece of work, not for every frame.
void releaseFreedMemory();

} // namespace ProcessMemory
