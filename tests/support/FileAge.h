#pragma once

// Files that look as old as a test needs, for the clean-ups that leave recent files alone.
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace FileAge {

// Sets the file's modification time that many seconds back from now.
inline void backdate(const QString& path, int seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// Writes a new file with the bytes, that many seconds old.
inline void put(const QString& path, const QByteArray& bytes, int seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    backdate(path, seconds);
}

} // namespace FileAge
