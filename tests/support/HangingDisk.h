#pragma once

#include <QString>

// A disk that stops answering, in this test process: while one of these lives, flushing a file
// under its folder to the disk blocks until it goes (or lets go), as on a network share or a USB
// stick gone away in the middle of a write. Other files are flushed as usual. A program that uses
// it has the C library's fsync and fdatasync go through here.
class HangingDisk {
public:
    explicit HangingDisk(const QString& folder);
    ~HangingDisk();
    HangingDisk(const HangingDisk&) = delete;
    HangingDisk& operator=(const HangingDisk&) = delete;

    // How many flushes wait now.
    int waiting() const;
    // The disk answers again: every flush waiting goes on.
    void answerAgain();
};
