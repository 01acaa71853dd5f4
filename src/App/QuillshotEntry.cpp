#include "App/QuillshotEntry.h"

#include "App/QuillshotApp.h"
#include "Platform/QtAppChrome.h"
#include "Platform/TerminationSignals.h"
#include "Services/RecordingSelfTest.h"
#include "Utilities/Constants.h"
#include "Utilities/LaunchMode.h"

#include <QApplication>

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
    // A tray app lives on after its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    TerminationSignals::install([] { QCoreApplication::quit(); });

    QtAppChrome chrome;
    QuillshotApp app({.chrome = chrome, .trace = {}});
    app.showScene();
    return QApplication::exec();
}
