// The tests' fake product API on its own, with a fake identity service beside it, for trying
// cloud sync by hand and for the upload benchmark. It prints the addresses to point Quillshot at
// and a ready session, then the method and path of every request it answers, until it is
// interrupted.
//
//   fake_product_api [--store FOLDER] [--discard] [--session-lifetime SECONDS]
//
// --store writes what the API stores into FOLDER; --discard counts upload bodies and throws them
// away; --session-lifetime makes the sessions it issues (the ready one too) expire that soon, so a
// later start refreshes them.
#include "fixtures/FakeProductApi.h"
#include "harness/RequestPrinter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption store(QStringLiteral("store"), QStringLiteral("Writes what is stored here."),
                                   QStringLiteral("folder"));
    const QCommandLineOption discard(QStringLiteral("discard"), QStringLiteral("Throws upload bodies away."));
    const QCommandLineOption lifetime(QStringLiteral("session-lifetime"),
                                      QStringLiteral("Sessions expire after this many seconds."),
                                      QStringLiteral("seconds"));
    options.addOption(store);
    options.addOption(discard);
    options.addOption(lifetime);
    options.process(application);

    FakeIdentityService identity;
    FakeProductApi api(identity);
    api.setDiscarding(options.isSet(discard));
    if (options.isSet(store)) {
        api.setStoreFolder(options.value(store));
    }
    std::chrono::seconds sessionLifetime = std::chrono::hours(24 * 7);
    if (options.isSet(lifetime)) {
        sessionLifetime = std::chrono::seconds(options.value(lifetime).toLongLong());
        identity.setSessionLifetime(sessionLifetime);
    }
    const FakeIdentityService::Session session = identity.addSession(sessionLifetime);
    const QByteArray identityBase = identity.baseUrl().toEncoded();
    std::printf("QUILLSHOT_API_URL=%s\n", api.baseUrl().toEncoded().constData());
    std::printf("QUILLSHOT_IDENTITY_URL=%s\nQUILLSHOT_OIDC_ISSUER=%s\n", identityBase.constData(),
                identityBase.constData());
    std::printf("session %s %s\n", qUtf8Printable(session.vas), qUtf8Printable(session.accountId));
    std::fflush(stdout);

    return RequestPrinter::runUntilStopped([&] { return api.requests(); });
}
