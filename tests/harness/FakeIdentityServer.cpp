// The tests' fake identity service as a program of its own, for trying the browser sign-in by
// hand. It prints the addresses to point Quillshot at, then the method and path of every
// request it answers, until it is interrupted.
#include "fixtures/FakeIdentityService.h"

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
    FakeIdentityService service;
    const QByteArray base = service.baseUrl().toEncoded();
    std::printf("QUILLSHOT_OIDC_ISSUER=%s\nQUILLSHOT_IDENTITY_URL=%s\n", base.constData(), base.constData());
    std::printf("authorization page: %s/oauth/authorize\n", base.constData());
    std::fflush(stdout);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    qsizetype printed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto requests = service.requests();
        for (; printed < requests.size(); ++printed) {
            // The path only: queries and bodies carry codes, states and tokens.
            std::printf("%s %s\n", qUtf8Printable(requests[printed].method),
                        qUtf8Printable(requests[printed].path));
        }
        std::fflush(stdout);
        if (stopRequested) {
            QCoreApplication::quit();
        }
    });
    poll.start(100);
    return QCoreApplication::exec();
}
