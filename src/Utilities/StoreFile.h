#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

// One JSON state file in the app's data folder (the upload queue, the file-to-cloud map). It is
// replaced in one step and reaches the disk before it takes its name, so a crash or a power loss
// leaves the old or the new content and never half a file; and content that could not be decoded,
// or had to be repaired, is renamed aside before anything is written over it, so the original is
// kept for a look rather than lost. Something at the path that is not a regular file (a pipe, a
// folder) is never opened: it is set aside at once. Not thread-safe: its owner serialises calls.
class StoreFile {
public:
    // owner: the tag of the warning lines, e.g. "SyncOutbox".
    StoreFile(QString path, QString owner);

    const QString& path() const { return m_path; }

    // The whole file; none when there is no file or it cannot be read. A file that exists but
    // cannot be read counts as undecodable.
    std::optional<QByteArray> read();

    // The file as a JSON object; none when there is no file, and none (marked undecodable) when
    // its content is not a JSON object.
    std::optional<QJsonObject> readObject();

    // The last read gave content that could not be decoded (all or part of it).
    void markUndecodable() { m_keepOriginal = Original::undecodable; }
    // The last read gave content that was decoded only after mending some of it.
    void markRepaired();

    // Sets a marked file aside first (with a warning), then replaces the file atomically.
    // Throws StoreFileError; a file that could not be set aside is never written over.
    void write(const QByteArray& bytes);

    // The app's own data folder, ${XDG_DATA_HOME:-~/.local/share}/Quillshot.
    static QString applicationDataFolder();
    // The file's path in the folder, making the folder when it is missing; a folder that cannot
    // be made shows up, logged, at the first write.
    static QString pathIn(const QString& folder, const QString& fileName);

    // Compact JSON with forward slashes escaped, the form these files have always had.
    static QByteArray encode(const QJsonDocument& document);

private:
    enum class Original { none, repaired, undecodable };

    // why: what was wrong, for the log line; empty when it was the content.
    void setAside(const QString& why = {});

    QString m_path;
    QString m_owner;
    Original m_keepOriginal = Original::none;
};
