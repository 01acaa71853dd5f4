// The tests' fake analytics collector as a program of its own, for watching what a local build
// of Quillshot sends. It prints the environment to start Quillshot with, then one line per event
// it takes (name and distinct id), until it is interrupted.
#include "fixtures/FakeAnalyticsCollector.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    FakeAnalyticsCollector collector;
    const QByteArray base = collector.baseUrl().toEncoded();
    // Any key does: the collector records what it is given.
    std::printf("QUILLSHOT_ANALYTICS_HOST=%s\nQUILLSHOT_ANALYTICS_KEY=phc_local\n", base.constData());
    std::fflush(stdout);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    qsizetype printed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto events = collector.acceptedEvents();
        for (; printed < events.size(); ++printed) {
            std::printf("%s %s\n", qUtf8Printable(events[printed].value(QStringLiteral("event")).toString()),
                        qUtf8Printable(events[printed].value(QStringLiteral("distinct_id")).toString()));
        }
        std::fflush(stdout);
        if (stopRequested) {
            QCoreApplication::quit();
        }
    });
    poll.start(100);
    return QCoreApplication::exec();
}
