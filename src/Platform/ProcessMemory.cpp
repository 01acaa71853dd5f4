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

} // namespace

void ProcessMemory::limitRetention()
{
    // Setting either threshold also stops glibc from raising both on its own.
    mallopt(M_MMAP_THRESHOLD, kLimitedMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kLimitedTrimThreshold);
}

void ProcessMemory::resumeRetention()
{
    mallopt(M_MMAP_THRESHOLD, kResumedMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kResumedTrimThreshold);
}

void ProcessMemory::releaseFreedMemory()
{
    malloc_trim(0);
}
