#pragma once

#include <QString>

// How a new image file is named in a folder, and numbered while the name is taken: a screenshot
// "NAME.png", then "NAME (2).png", "NAME (3).png"…; an annotated copy "NAME-annotated.png", then
// "NAME-annotated-2.png"…. Whoever writes under it claims the name only at the rename that puts the
// file in place, never replacing what got there first, so the name is looked for again then.
class ImageFileName {
public:
    enum class Numbering { parenthesized, hyphenated };

    ImageFileName(QString base, QString extension, Numbering numbering = Numbering::parenthesized);

    // The path of the name with number n in the folder; 1 is the plain name. A name that just fits
    // the file system gives up characters at the end of its base to make room for the number.
    QString pathIn(const QString& folder, qint64 number) const;
    // The first of them that nothing takes: a file, a folder or a link, even a dangling one, which
    // writing there would follow elsewhere.
    QString firstFreeIn(const QString& folder) const;
    // Puts a file written elsewhere in the folder (a hidden temporary file beside the name) under
    // the first free name, never replacing anything: a name taken meanwhile moves it on to the next.
    // Returns the path it took; empty when the rename failed, with the system's reason in `error`.
    QString claim(const QString& writtenPath, const QString& folder, QString* error = nullptr) const;
    // The plain name, "NAME.png".
    QString fileName() const;

    static bool isTaken(const QString& path);

private:
    QString m_base;
    QString m_extension;
    Numbering m_numbering;
};
