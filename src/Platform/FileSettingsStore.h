#pragma once

#include "Platform/SettingsStore.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QVariantMap>

#include <optional>

// The user defaults on Linux: one JSON file in ~/.config/Quillshot/, so a number stays a number
// and a Boolean a Boolean across restarts (an INI file would turn both into strings).
//
// The file is read once at start. Every real change is written through at once (setting a value
// the store already holds writes nothing), onto what the file holds at that moment: when the file
// changed on disk since this store last read or wrote it, it is read again first, so a key that
// someone else changed meanwhile keeps their value. A file that can't be used (not JSON, not a
// regular file, unreadable, or far larger than any settings file) is moved aside, never
// overwritten, whether at start or before a later write; the settings in memory then go to a fresh
// file. When it can't even be moved aside, the settings live in memory for the rest of the run,
// and the log says so once. Usable from any thread.
//
// The store shows nothing itself: it keeps the first trouble of each kind for the app to tell the
// user about, and signals when one is new.
class FileSettingsStore final : public QObject, public SettingsStore {
    Q_OBJECT
public:
    // What kept the settings from being used or saved.
    struct Trouble {
        enum class Kind {
            // The file could not be used and was moved aside.
            setAside,
            // Settings could not be written: the file could not even be moved aside, or a write
            // failed.
            notSaved,
        };
        Kind kind = Kind::setAside;
        // Why, in words: "it is a folder", "Permission denied".
        QString reason;
        // setAside: where the file went.
        QString setAsidePath;
        // Found while the store was made: the app then runs on default settings.
        bool atStart = false;
        bool operator==(const Trouble&) const = default;
    };

    // filePath: where the settings live; empty means ~/.config/Quillshot/Quillshot.json.
    explicit FileSettingsStore(const QString& filePath = {});

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

    const QString& filePath() const { return m_path; }
    // Where the last unusable settings file was moved; empty when none was.
    QString setAsidePath() const;
    // The file could not be used nor moved aside: nothing is written for the rest of the run.
    bool isMemoryOnly() const;

    // The first trouble of each kind in this run, in the order they came; a later one of the same
    // kind is only logged.
    QList<Trouble> troubles() const;

    static QString defaultFilePath();

    // Real settings are a few kilobytes; a file past this is not read at all (reading and parsing
    // a huge one would hold up start-up for minutes) and counts as damaged.
    static constexpr qint64 maximumFileBytes = 4 * 1024 * 1024;

    // How often the file was read and replaced since the store was made.
    int fileReads() const;
    int fileWrites() const;

Q_SIGNALS:
    // A kind of trouble was met for the first time; emitted on the thread that changed a setting,
    // never while the store is made (read troubles() then).
    void troubleFound();

private:
    enum class Load { read, missing, unusable };
    Load load(QVariantMap& values, QString& reason) const;
    // Moves an unusable file aside, or else stops writing; returns the line to log.
    QString putAside(const QString& reason, const QString& consequence, bool atStart);
    // Keeps the trouble when it is the first of its kind.
    void note(Trouble trouble);
    // A change of one key (none removes it), written through.
    void change(const QString& key, const std::optional<QVariant>& value);

    // What identifies one version of the file on disk, without opening it.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stampOnDisk() const;

    const QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    // Changes the file has not taken yet (a write failed): applied again on top of the file.
    QMap<QString, std::optional<QVariant>> m_unwritten;
    QString m_setAsidePath;
    bool m_memoryOnly = false;
    bool m_writeFailureLogged = false;
    QList<Trouble> m_troubles;
    // The file as this store last read or wrote it; none when there was none.
    std::optional<Stamp> m_knownStamp;
    mutable int m_fileReads = 0;
    int m_fileWrites = 0;
};
