// The tests' fake identity service as a program of its own, for trying the browser sign-in by
// hand. It prints the addresses to point Quillshot at, then the method and path of every
// request it answers, until it is interrupted.
#include "fixtures/FakeIdentityService.h"
#include "harness/RequestPrinter.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    FakeIdentityService service;
    const QByteArray base = service.baseUrl().toEncoded();
    std::printf("QUILLSHOT_OIDC_ISSUER=%s\nQUILLSHOT_IDENTITY_URL=%s\n", base.constData(), base.constData());
    std::printf("authorization page: %s/oauth/authorize\n", base.constData());
    std::fflush(stdout);

    return RequestPrinter::runUntilStopped([&] { return service.requests(); });
}
