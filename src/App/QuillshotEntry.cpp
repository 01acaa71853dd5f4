#include "App/QuillshotEntry.h"

#include "App/AppDelegate.h"
#include "App/QuillshotApp.h"
#include "App/SingleInstance.h"
#include "Platform/LocalInstanceChannel.h"
#include "Platform/QtAppChrome.h"
#include "Platform/TerminationSignals.h"
#include "Services/Analytics.h"
#include "Services/RecordingSelfTest.h"
#include "Utilities/Constants.h"
#include "Utilities/LaunchMode.h"

#include <QApplication>
#include <QTimer>

int QuillshotEntry::main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // Decided before any app state exists: the self test creates no service, tray item or
    // telemetry client.
    if (LaunchMode::isRecordingSelfTest(arguments)) {
        RecordingSelfTest::runStandaloneAndExit(argc, argv);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillshot"));
    QApplication::setOrganizationName(QStringLiteral("Quillshot"));
    QApplication::setApplicationVersion(Constants::version());
    QApplication::setDesktopFileName(QStringLiteral("quillshot"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillshot")));
    // A tray app lives on after its last window closes; a review launch quits on its own terms.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before any start-up: a second process must not install crash capture, start telemetry,
    // grab keys or write the keychain. It hands its reopen, review switch or URL to the running
    // instance and ends.
    LocalInstanceChannel channel;
    if (!qEnvironmentVariableIsSet("XCTestConfigurationFilePath") && !channel.claim()) {
        return SingleInstance::forward(channel, arguments);
    }
    SingleInstance::setRunningChannel(&channel);
    // Once quitting has begun, a new start must find the channel free rather than talk to us.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &channel, &InstanceChannel::release);

    TerminationSignals::install([] { QCoreApplication::quit(); });

    QtAppChrome chrome;
    QuillshotApp app({.chrome = chrome, .trace = {}});
    app.showScene();

    AppDelegate& delegate = app.appDelegate();
    QObject::connect(&channel, &InstanceChannel::messagesReceived, &delegate,
                     &AppDelegate::handleInstanceMessages);
    // The launch callback comes from the event loop, after start-up has finished; URLs this
    // process was started with follow it, as a desktop opening a link would deliver them.
    QTimer::singleShot(0, &delegate, [&delegate, urls = SingleInstance::urlArguments(arguments)] {
        delegate.applicationDidFinishLaunching();
        if (!urls.isEmpty()) {
            delegate.application(urls);
        }
    });
    const int status = QApplication::exec();
    // The usage events of this run, "$app_closed" among them, go out before the services end.
    Analytics::flushAtQuit();
    return status;
}
