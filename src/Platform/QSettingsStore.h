#pragma once

#include "Platform/SettingsStore.h"

#include <QSettings>

#include <memory>

// The user defaults on Linux: QSettings in ~/.config/Quillshot/ stored as JSON, so a number
// stays a number and a Boolean a Boolean across restarts (an INI file would turn both into
// strings). A file that cannot be read as JSON is moved aside, never overwritten.
class QSettingsStore final : public SettingsStore {
public:
    // filePath: where the settings live; empty means ~/.config/Quillshot/Quillshot.json.
    explicit QSettingsStore(const QString& filePath = {});
    ~QSettingsStore() override;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

    QString filePath() const;
    // Where an unreadable settings file was moved at start; empty when none was.
    QString setAsidePath() const { return m_setAsidePath; }

private:
    std::unique_ptr<QSettings> m_settings;
    QString m_setAsidePath;
};
