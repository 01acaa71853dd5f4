// What the allocator keeps of freed memory, read from the process's resident anonymous memory. The
// blocks are made on a thread of their own, as a recording's screen, encoder and sound threads make
// theirs: each such thread allocates from an arena of its own.
#include "Platform/ProcessMemory.h"
#include "support/ProcessStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Under AddressSanitizer the allocator is the sanitizer's, not the C library's.
bool glibcAllocates()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// A block of that size with every page written, one volatile write a page: the compiler drops a
// plain memset of a block that is only freed, and with it every page the test means to count.
char* writtenBlock(size_t bytes)
{
    char* block = static_cast<char*>(std::malloc(bytes));
    volatile char* pages = block;
    for (size_t at = 0; at < bytes; at += 4096) {
        pages[at] = 1;
    }
    return block;
}

TEST(ProcessMemoryTest, ALargeBlockFreedOnAWorkerThreadIsNotKept)
{
    if (!glibcAllocates()) {
        GTEST_SKIP() << "the sanitizer's allocator does not keep what glibc's keeps";
    }
    ProcessMemory::limitRetention();
    const qint64 before = ProcessStatus::bytes("RssAnon");
    std::thread worker([] {
        // The first free is the one after which the allocator would keep the next block of that
        // size in the thread's arena: a frame buffer made again for each recording.
        for (int i = 0; i < 3; ++i) {
            std::free(writtenBlock(24 * kMiB));
        }
    });
    worker.join();
    EXPECT_LT(ProcessStatus::bytes("RssAnon") - before, 6 * kMiB);
}

TEST(ProcessMemoryTest, ALargeBlockFreedIsKeptForReuseOnceRetentionResumes)
{
    if (!glibcAllocates()) {
        GTEST_SKIP() << "the sanitizer's allocator does not keep what glibc's keeps";
    }
    // As after a recording: the limit set at its start, then lifted at its end.
    ProcessMemory::limitRetention();
    ProcessMemory::resumeRetention();
    const qint64 before = ProcessStatus::bytes("RssAnon");
    // A 4K screen's picture, freed as a capture's thread ends; the next capture's thread takes it up.
    constexpr size_t picture = 3840 * 2160 * 4;
    std::thread([] { std::free(writtenBlock(picture)); }).join();
    EXPECT_GT(ProcessStatus::bytes("RssAnon") - before, 24 * kMiB) << "the freed picture is kept";
    qint64 faults = -1;
    std::thread([&faults] {
        const qint64 faultsBefore = ProcessStatus::minorFaults();
        char* again = writtenBlock(picture);
        faults = ProcessStatus::minorFaults() - faultsBefore;
        std::free(again);
    }).join();
    // Mapped afresh, its 8,100 pages fault in again (in batches: about two thousand faults here);
    // kept, none of them do.
    EXPECT_LT(faults, 256);
}

TEST(ProcessMemoryTest, FreePagesBetweenLiveBlocksGoBack)
{
    if (!glibcAllocates()) {
        GTEST_SKIP() << "the sanitizer's allocator does not keep what glibc's keeps";
    }
    ProcessMemory::limitRetention();
    // Blocks below the size that is mapped on its own: they share the thread's arena, and every
    // tenth one stays alive, so the freed ones between them cannot be trimmed off its end.
    std::vector<char*> alive;
    std::thread worker([&alive] {
        std::vector<char*> blocks;
        for (int i = 0; i < 250; ++i) {
            blocks.push_back(writtenBlock(100 * 1024));
        }
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i % 10 == 9) {
                alive.push_back(blocks[i]);
            } else {
                std::free(blocks[i]);
            }
        }
    });
    worker.join();
    const qint64 kept = ProcessStatus::bytes("RssAnon");
    ProcessMemory::releaseFreedMemory();
    const qint64 released = kept - ProcessStatus::bytes("RssAnon");
    for (char* block : alive) {
        std::free(block);
    }
    // 225 blocks of 100 KiB were freed: 22 MiB.
    EXPECT_GT(released, 15 * kMiB);
}

} // namespace
