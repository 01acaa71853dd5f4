#include "Platform/ProcessMemory.h"

#include <malloc.h>

namespace {

// glibc's own starting values: blocks from 128 KiB up are mapped on their own and unmapped when
// freed, and an arena whose free top grows past 128 KiB gives it back. A recording makes only a
// few dozen such blocks (encoder set-up, the poster frame), never one per frame.
constexpr int kLimitedMmapThreshold = 128 * 1024;
constexpr int kLimitedTrimThreshold = 128 * 1024;

// Where glibc's own rule stops raising the thresholds on a 64-bit system: the mmap threshold at
// 32 MiB, the trim threshold at twice that. Once either is set the rule is off for good, so this
// is what it would reach, not what it had reached: a 4K picture (31.6 MiB) comes from an arena, and
// the larger picture of two 4K monitors is mapped on its own as it would be by default.
constexpr int kResumedMmapThreshold = 32 * 1024 * 1024;
constexpr int kResumedTrimThreshold = 2 * kResumedMmapThreshold;

void setThresholds(int mmapThreshold, int trimThreshold)
{
    // glibc marks mallopt() MT-Unsafe (init, const:mallopt), and a recording's start and end call
    // it while other threads allocate. For these two settings, glibc 2.36 (Debian 12's) takes the
    // main arena's lock, consolidates that arena's fast bins as an allocation in it may, and
    // stores the threshold and mp_.no_dyn_threshold = 1: aligned words, each stored whole. free()
    // itself stores the same two thresholds without any lock when its own rule raises them (a
    // freed mapped block larger than the threshold), so the allocator already has them change
    // under every other thread: each reader (sysmalloc choosing to map a block, systrim and
    // heap_trim choosing to give memory back) loads the word once per decision, and a decision
    // made on the old value is as sound as one on the new, since a block records in itself whether
    // it was mapped. The set-up on first use ("init") ran long before, at main's first allocation,
    // while it had the process to itself. Left is a free() on another thread that read
    // no_dyn_threshold before the first call and raises a threshold just after it: that recording
    // then keeps more freed memory, no more. Setting the thresholds once at start would close even
    // that, but would keep up to 64 MiB of a large capture's freed memory resident in a process
    // that never records, where glibc's own rule keeps about twice its largest freed block.
    mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    mallopt(M_TRIM_THRESHOLD, trimThreshold);
}

} // namespace

void ProcessMemory::limitRetention()
{
    setThresholds(kLimitedMmapThreshold, kLimitedTrimThreshold);
}

void ProcessMemory::resumeRetention()
{
    setThresholds(kResumedMmapThreshold, kResumedTrimThreshold);
}

void ProcessMemory::releaseFreedMemory()
{
    malloc_trim(0);
}
