#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// The save folder a user chose in the test home, "~/shots", made empty and gone again afterwards;
// becomeAFile() takes it away under the running app and puts a plain file in its place, so that
// nothing can be written there.
class ChosenSaveFolder {
public:
    ChosenSaveFolder() { reset(); }
    ~ChosenSaveFolder() { clear(); }
    ChosenSaveFolder(const ChosenSaveFolder&) = delete;
    ChosenSaveFolder& operator=(const ChosenSaveFolder&) = delete;

    static QString path() { return QDir::homePath() + QStringLiteral("/shots"); }

    // An empty folder again.
    bool reset()
    {
        clear();
        return QDir().mkpath(path());
    }
    bool becomeAFile() const
    {
        QFile file(path());
        return QDir().rmdir(path()) && file.open(QIODevice::WriteOnly);
    }

private:
    static void clear()
    {
        QFile::remove(path());
        QDir(path()).removeRecursively();
    }
};
