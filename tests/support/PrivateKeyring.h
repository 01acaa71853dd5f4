#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A gnome-keyring of one test's own on a private session bus, started by the keyring fixture's
// script: a test may lock it, or start it without any collection, without disturbing the shared
// one. It watches every method call to the Secret Service from its start on.
class PrivateKeyring {
public:
    enum class Collection { unlocked, locked, none };

    explicit PrivateKeyring(Collection collection);
    ~PrivateKeyring();

    bool isRunning() const { return !m_address.isEmpty(); }
    // The session bus address, for DBUS_SESSION_BUS_ADDRESS.
    const QString& address() const { return m_address; }

    // Locks the login collection, as a desktop does after a while or at a new login.
    void lock();
    // Unlocks it with its password, as the user does at the desktop's prompt; true when it worked.
    bool unlock();
    // Stops the daemon (SIGSTOP), as a hung one: calls to it wait for the bus's timeout. resume()
    // lets it go on (SIGCONT) with what waited for it.
    bool stop();
    bool resume();
    // The Secret Service methods called so far ("OpenSession", "SearchItems", "Unlock", "Prompt",
    // "CreateCollection", ...), in order.
    QStringList calledMethods();
    // The items, locked or not, whose attribute "service" has the value.
    int itemCount(const QString& service) const;
    // Empty while the daemon this started still holds the Secret Service's name; otherwise what
    // became of it (its process and its log). A test that needs that daemon, stopped or not, to
    // judge anything checks this first.
    QString whyTheDaemonLeft() const;

private:
    QString dbusSend(const QStringList& arguments,
                     const QString& destination = QStringLiteral("org.freedesktop.secrets")) const;
    QString secretServiceOwner() const;
    bool signalDaemon(int signal) const;

    QTemporaryDir m_state;
    QString m_address;
    // The daemon's unique name on the bus.
    QString m_daemonName;
    QProcess m_monitor;
    QByteArray m_monitored;
};
