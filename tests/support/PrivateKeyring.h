#pragma once

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// A private session bus with an unlocked, empty gnome-keyring for one test alone.
class PrivateKeyring {
public:
    PrivateKeyring() = default;
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;
    ~PrivateKeyring() { QProcess::execute(harness() + QStringLiteral("/keyring-stop"), {m_state.path()}); }

    bool start()
    {
        return m_state.isValid() &&
               QProcess::execute(harness() + QStringLiteral("/keyring-start"), {m_state.path()}) == 0;
    }

    // The bus address to give the app as DBUS_SESSION_BUS_ADDRESS.
    QString address() const
    {
        QFile file(m_state.filePath(QStringLiteral("address")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
    }

private:
    static QString harness() { return QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness"); }

    QTemporaryDir m_state;
};
