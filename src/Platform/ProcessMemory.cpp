#include "Platform/ProcessMemory.h"

#include <malloc.h>

namespace {

// glibc's own starting values, kept: blocks from 128 KiB up are mapped on their own and unmapped
// when freed, and an arena whose free top grows past 128 KiB gives it back. A recording makes only
// a few dozen such blocks (encoder set-up, the poster frame), never one per frame.
constexpr int kMmapThreshold = 128 * 1024;
constexpr int kTrimThreshold = 128 * 1024;

} // namespace

void ProcessMemory::limitRetention()
{
    // Setting either threshold also stops glibc from raising both on its own.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void ProcessMemory::releaseFreedMemory()
{
    malloc_trim(0);
}
