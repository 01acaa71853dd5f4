#pragma once

// The main loop of a fake service run as a program of its own: prints the method and path of
// every request the service has logged (the path only: queries and bodies carry codes, states and
// tokens), until SIGINT or SIGTERM.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace RequestPrinter {

inline volatile std::sig_atomic_t stopRequested = 0;

// requests: the service's log, each entry with a method and a path.
template <typename Log> int runUntilStopped(Log requests)
{
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    qsizetype printed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto logged = requests();
        for (; printed < logged.size(); ++printed) {
            std::printf("%s %s\n", qUtf8Printable(logged[printed].method),
                        qUtf8Printable(logged[printed].path));
        }
        std::fflush(stdout);
        if (stopRequested) {
            QCoreApplication::quit();
        }
    });
    poll.start(100);
    return QCoreApplication::exec();
}

} // namespace RequestPrinter
