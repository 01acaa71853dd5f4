/*
 * Writes an archive into a temporary folder and inspects it with three unzip runs: -t for
 * integrity, -Z1 for member names one per line, and -p to pipe one member's bytes out. runUnzip
 * carries the first two and merges their output streams.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Opens an archive with the system's unzip, as whoever receives it would.
namespace ZipProbe {

struct Result {
    // `unzip -t` found every member intact.
    bool intact = false;
    // The output of unzip -t together with its error stream, or a note when the archive could not
    // be written to disk.
    QString testOutput;
    // The member names, in the archive's order.
    QStringList names;
    // The asked-for member's bytes.
    QByteArray content;
};

inline QByteArray runUnzip(const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), arguments);
    if (!unzip.waitForFinished(30000)) {
        unzip.kill();
        unzip.waitForFinished();
    }
    // A crash, or the kill after a timeout, reports -1, so it never passes as success.
    if (exitCode) {
        *exitCode = unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    }
    return unzip.readAllStandardOutput() + unzip.readAllStandardError();
}

inline Result check(const QByteArray& archive, const QString& member)
{
    Result result;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("archive.zip"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size()) {
        result.testOutput = QStringLiteral("could not write the archive");
        return result;
    }
    file.close();
    int exitCode = -1;
    result.testOutput = QString::fromUtf8(runUnzip({QStringLiteral("-t"), path}, &exitCode));
    result.intact = exitCode == 0;
    result.names = QString::fromUtf8(runUnzip({QStringLiteral("-Z1"), path}))
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QProcess extract;
    extract.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, member});
    // If extraction times out, content stays empty.
    if (extract.waitForFinished(30000)) {
        result.content = extract.readAllStandardOutput();
    }
    return result;
}

} // namespace ZipProbe
