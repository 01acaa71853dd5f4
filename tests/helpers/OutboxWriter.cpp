// Rewrites the upload queue in the folder given as its one argument, over and over, until it is
// killed. The crash-safety test starts it and kills it with SIGKILL at random moments; it
// prints "ready" once the queue is large enough that a kill often lands inside a write.
#include "Services/SyncOutbox.h"

#include <QCoreApplication>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: outbox_writer FOLDER\n");
        return 2;
    }
    SyncOutbox outbox(QString::fromLocal8Bit(argv[1]));
    const QDateTime now = QDateTime::currentDateTimeUtc();

    auto enqueueOne = [&](qint64 n) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString name = QStringLiteral("Screenshot %1 \u00e9t\u00e9.png").arg(n);
        return QCoro::waitFor(outbox.enqueue(id, QStringLiteral("/home/someone/Pictures/Quillshot/") + name,
                                             name, QStringLiteral("png"), 1920, 1080, n,
                                             QStringLiteral("capture"), QStringLiteral("device")));
    };
    for (qint64 n = 0; n < 300; ++n) {
        enqueueOne(n);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (qint64 n = 300;; ++n) {
        enqueueOne(n);
        if (const auto next = QCoro::waitFor(outbox.nextReady(now))) {
            if (n % 2 == 0) {
                QCoro::waitFor(
                    outbox.markFailed(next->captureId, n % 3 == 0, now, QStringLiteral("HTTP 503")));
            } else {
                QCoro::waitFor(outbox.markDone(next->captureId));
            }
        }
    }
}
