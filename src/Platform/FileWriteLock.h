#pragma once

#include <QString>

#include <memory>

// Tells another process that finds a file that a live process is still writing it: a lock on an
// open file description of our own (fcntl's OFD locks). The kernel drops it with the last
// descriptor, so a process that ends in any way, kill -9 included, leaves no lock behind, and it
// is seen from any other descriptor, in another process or in this one. It is advisory: it keeps
// out only those that ask. Network file systems serve it through their lock service; one mounted
// without it may refuse it, and then nobody can tell.
class FileWriteLock {
public:
    enum class Probe {
        free,
        held,
        // The file system can't say (it refuses locks), or the file can't be opened.
        unknown,
    };

    // Creates the file, which must not exist yet, with the user's permissions (UserFileMode), and
    // locks it; the file stays empty for its writer to fill. Null when the file can't be created: `nameTaken`
    // tells whether something already has its name, `error` says why. A file that was created but can't be
    // locked still comes back, not locked (isLocked(), lockError()).
    static std::unique_ptr<FileWriteLock> create(const QString& path, bool* nameTaken = nullptr,
                                                 QString* error = nullptr);
    // Closing the descriptor drops the lock.
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;

    bool isLocked() const { return m_lockError.isEmpty(); }
    // Why the lock could not be taken; empty while it is held.
    const QString& lockError() const { return m_lockError; }

    // Whether a descriptor other than the caller's holds a lock on the file.
    static Probe probe(const QString& path, QString* error = nullptr);

private:
    FileWriteLock(int descriptor, QString lockError);

    int m_descriptor;
    QString m_lockError;
};
