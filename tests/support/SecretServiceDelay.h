#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

// The harness's delaying proxy in front of a session bus (harness/secret-service-delay): a client
// that connects through address() has every call to the Secret Service held back by the delay, as
// a slow or stuck keyring daemon does; with members given, only calls of those methods. The delay
// can change while clients talk through it; a call already held keeps its time.
class SecretServiceDelay {
public:
    SecretServiceDelay(const QString& upstreamAddress, std::chrono::milliseconds delay,
                       const QStringList& members = {});
    ~SecretServiceDelay();
    SecretServiceDelay(const SecretServiceDelay&) = delete;
    SecretServiceDelay& operator=(const SecretServiceDelay&) = delete;

    bool isRunning() const { return m_ready; }
    // The bus address to give a client, for DBUS_SESSION_BUS_ADDRESS.
    QString address() const;
    // For the calls from now on.
    void setDelay(std::chrono::milliseconds delay);
    // The members of the calls held back so far (while the delay was above nothing), in the order
    // they reached the proxy: a call is listed as soon as it is held, not when it goes on.
    QStringList heldCalls() const;

private:
    QTemporaryDir m_folder;
    QProcess m_proxy;
    bool m_ready = false;
};
