#include "support/SecretServiceDelay.h"

#include <QTest>

SecretServiceDelay::SecretServiceDelay(const QString& upstreamAddress, std::chrono::milliseconds delay,
                                       const QStringList& members)
{
    QStringList arguments{m_folder.filePath(QStringLiteral("bus")), upstreamAddress,
                          QString::number(delay.count() / 1000.0)};
    if (!members.isEmpty()) {
        arguments.append(members.join(QLatin1Char(',')));
    }
    m_proxy.start(QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness/secret-service-delay"), arguments);
    if (!m_proxy.waitForStarted(10000)) {
        return;
    }
    QByteArray said;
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

QString SecretServiceDelay::address() const
{
    return QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus"));
}
