#pragma once

// Tells a test the moment a file appears in a folder, for a test that must act while the file is
// still being written (a poll every few milliseconds may come too late).
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

class FileCreationWatch {
public:
    // Watches from now on: what is created before this is not seen.
    explicit FileCreationWatch(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~FileCreationWatch() { ::close(m_fd); }
    FileCreationWatch(const FileCreationWatch&) = delete;
    FileCreationWatch& operator=(const FileCreationWatch&) = delete;

    // The name of the first file created that `wanted` accepts, or an empty name after the timeout.
    QString waitFor(const std::function<bool(const QString& name)>& wanted, int timeoutMilliseconds)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMilliseconds) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, int(timeoutMilliseconds - clock.elapsed())) <= 0) {
                continue;
            }
            alignas(inotify_event) char buffer[65536];
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            for (char* at = buffer; length > 0 && at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) {
                    const QString name = QFile::decodeName(event->name);
                    if (wanted(name)) {
                        return name;
                    }
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return {};
    }

private:
    int m_fd;
};
