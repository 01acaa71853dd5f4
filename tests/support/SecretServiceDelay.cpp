/*
 * Drives the harness's delaying proxy script from a temporary folder. The proxy is given the bus
 * socket path to listen on, the upstream address, the delay file with an '@' in front of its path,
 * the comma-joined members and the held-calls file. After that the test and the proxy talk only
 * through those files: setDelay rewrites the delay, and heldCalls reads the calls the proxy has
 * listed.
 */
#include "support/SecretServiceDelay.h"

#include <QFile>
#include <QSaveFile>
#include <QTest>

SecretServiceDelay::SecretServiceDelay(const QString& upstreamAddress, std::chrono::milliseconds delay,
                                       const QStringList& members)
{
    // Written before the proxy is started, so the delay file already holds a value when the proxy
    // is launched.
    setDelay(delay);
    const QStringList arguments{m_folder.filePath(QStringLiteral("bus")), upstreamAddress,
                                QLatin1Char('@') + m_folder.filePath(QStringLiteral("delay")),
                                members.join(QLatin1Char(',')), m_folder.filePath(QStringLiteral("held"))};
    m_proxy.start(QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness/secret-service-delay"), arguments);
    if (!m_proxy.waitForStarted(10000)) {
        return;
    }
    QByteArray said;
    // Output is accumulated because "ready" may arrive split across reads; m_ready stays false if
    // it does not appear within 20 seconds.
    m_ready = QTest::qWaitFor(
        [&] {
            said += m_proxy.readAllStandardOutput();
            return said.contains("ready");
        },
        20000);
}

SecretServiceDelay::~SecretServiceDelay()
{
    m_proxy.kill();
    m_proxy.waitForFinished(5000);
}

void SecretServiceDelay::setDelay(std::chrono::milliseconds delay)
{
    // Whole or not at all: the proxy reads it at any moment.
    QSaveFile file(m_folder.filePath(QStringLiteral("delay")));
    if (file.open(QIODevice::WriteOnly)) {
        // The delay is written in seconds, so 1500 ms becomes "1.5".
        file.write(QByteArray::number(delay.count() / 1000.0));
        file.commit();
    }
}

QStringList SecretServiceDelay::heldCalls() const
{
    QFile file(m_folder.filePath(QStringLiteral("held")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A line the proxy is still writing is left for the next look.
    const QByteArray text = file.readAll();
    // Keeps the text up to and including the last newline. For "a\nb\nc", that gives "a\nb\n",
    // which splits into a, b and an empty last entry that removeLast drops. With no newline yet,
    // the result is an empty list.
    QStringList members = QString::fromUtf8(text.left(text.lastIndexOf('\n') + 1)).split(QLatin1Char('\n'));
    members.removeLast();
    return members;
}

QString SecretServiceDelay::address() const
{
    return QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus"));
}
