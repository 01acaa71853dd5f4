#pragma once

// A user whose file mode mask is 022, in a process where a library has narrowed the mask to 077
// for the moment (the sound server's client library does, around a recording's start and the
// shutter sound): what the app creates meanwhile must still come out 0644, its folders 0755.
#include "Platform/UserFileMode.h"

#include <QFile>
#include <QString>

#include <string>
#include <sys/stat.h>

class NarrowedUmask {
public:
    NarrowedUmask()
        : m_original(::umask(022))
    {
        UserFileMode::readUserMask();
        ::umask(077);
    }
    ~NarrowedUmask()
    {
        ::umask(m_original);
        UserFileMode::readUserMask();
    }
    NarrowedUmask(const NarrowedUmask&) = delete;
    NarrowedUmask& operator=(const NarrowedUmask&) = delete;

    // The permission bits of what is at the path (not following a link) in octal, "0644"; "none"
    // when nothing is there.
    static std::string modeOf(const QString& path)
    {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            return "none";
        }
        return QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')).toStdString();
    }

private:
    mode_t m_original;
};
