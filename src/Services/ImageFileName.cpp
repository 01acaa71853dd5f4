/*
 * Builds candidate paths for a new image file, finds the first that no file, folder or link
 * occupies, and moves a written file there with a non-replacing rename. firstFreeIn probes numbers
 * 1, 2, 3 and on through pathIn, and claim repeats that search after each lost race.
 */
#include "Services/ImageFileName.h"

#include "Platform/DurableFile.h"
#include "Services/FileService.h"

#include <QFileInfo>

ImageFileName::ImageFileName(QString base, QString extension, Numbering numbering)
    : m_base(std::move(base))
    , m_extension(std::move(extension))
    , m_numbering(numbering)
{
}

QString ImageFileName::pathIn(const QString& folder, qint64 number) const
{
    const QString extension = QLatin1Char('.') + m_extension;
    QString name;
    // Zero and negative numbers give the plain name, as 1 does.
    if (number <= 1) {
        name = m_base + extension;
    } else {
        const QString suffix =
            (m_numbering == Numbering::parenthesized ? QStringLiteral(" (%1)") : QStringLiteral("-%1"))
                .arg(number) +
            extension;
        QString base = m_base;
        // Only the base is shortened, never the number or extension, until the UTF-8 name fits; a
        // surrogate pair is chopped whole so no half character remains.
        while (!base.isEmpty() && (base + suffix).toUtf8().size() > FileService::maximumFileNameBytes) {
            base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
        }
        name = base + suffix;
    }
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString ImageFileName::firstFreeIn(const QString& folder) const
{
    // Unbounded: it ends only at the first name isTaken reports free.
    for (qint64 number = 1;; ++number) {
        const QString candidate = pathIn(folder, number);
        if (!isTaken(candidate)) {
            return candidate;
        }
    }
}

QString ImageFileName::claim(const QString& writtenPath, const QString& folder, QString* error) const
{
    // Each taken name is looked past the next time; the bound only stops a folder that claims every
    // name taken from going on for ever.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString path = firstFreeIn(folder);
        switch (DurableFile::renameWithoutReplacing(writtenPath, path, error)) {
        case DurableFile::Rename::done:
            return path;
        // The name went between search and rename; the next firstFreeIn sees it taken and moves
        // on.
        case DurableFile::Rename::nameTaken:
            break;
        case DurableFile::Rename::failed:
            return {};
        }
    }
    if (error) {
        *error = QStringLiteral("Every name was taken");
    }
    return {};
}

QString ImageFileName::fileName() const
{
    return m_base + QLatin1Char('.') + m_extension;
}

bool ImageFileName::isTaken(const QString& path)
{
    const QFileInfo info(path);
    // exists follows links, so a dangling link needs the separate isSymLink check.
    return info.exists() || info.isSymLink();
}
