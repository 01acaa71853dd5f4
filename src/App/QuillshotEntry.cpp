#include "App/QuillshotEntry.h"

#include "App/AppDelegate.h"
#include "App/CommandLine.h"
#include "App/QuillshotApp.h"
#include "App/SingleInstance.h"
#include "App/UnattendedQuit.h"
#include "Platform/DisplayConnectionLoss.h"
#include "Platform/DisplayServer.h"
#include "Platform/LocalInstanceChannel.h"
#include "Platform/QtAppChrome.h"
#include "Platform/SessionBus.h"
#include "Platform/TerminationSignals.h"
#include "Platform/UserFileMode.h"
#include "Platform/X11DisplayServer.h"
#include "Services/Analytics.h"
#include "Services/PendingSaves.h"
#include "Services/RecordingSelfTest.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/Constants.h"
#include "Utilities/LaunchMode.h"
#include "Utilities/LeftoverFiles.h"
#include "Utilities/QuitPhase.h"
#include "Views/AlertTitleWidth.h"

#include <QApplication>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// How long a quit waits for a running recording's movie to be finished under its final name.
constexpr std::chrono::milliseconds kRecordingFinishAtQuit{3000};
// How long the quit runs events for captures still on their way to a file: a scrolling capture's
// stitch, a name answered at the quit. Each file write has a bound of its own besides.
constexpr std::chrono::milliseconds kPendingSavesAtQuit{2000};
// Work handed to the shared thread pool (a saved capture's hand-off to the upload queue above all)
// reads the services, which end right after: it gets this long, then the process ends without them.
constexpr std::chrono::milliseconds kPoolWorkAtQuit{2000};
// As long as the usage events' wait: a quit should not feel stuck on a slow keyring.
constexpr std::chrono::milliseconds kKeyringPatienceAtQuit{2000};
// A salvage copy stops within a megabyte; only a disk that hangs takes longer.
constexpr std::chrono::milliseconds kSalvageStopAtQuit{1000};

// Qt takes the platform from QT_QPA_PLATFORM; unset, it is X11 here.
bool needsX11Display()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith(QLatin1String("xcb"));
}

} // namespace

int QuillshotEntry::main(int argc, char** argv)
{
    // While main's thread is the only one: the user's file mode mask, before a library narrows it
    // for a moment.
    UserFileMode::readUserMask();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    if (const auto exit = CommandLine::earlyExit(arguments)) {
        std::fputs(qUtf8Printable(exit->standardOutput), stdout);
        std::fputs(qUtf8Printable(exit->standardError), stderr);
        return exit->code;
    }
    SessionBus::preventAutolaunch();
    if (needsX11Display() && !X11DisplayServer::canConnect()) {
        std::fputs("Quillshot needs an X11 display: DISPLAY is not set or cannot be opened.\n", stderr);
        return 1;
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
    // Alerts come from every part of the app; none may show its title cut short.
    AlertTitleWidth::fitEveryAlert(application);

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
    // A start-up salvage still copying a leftover stops as the quit begins; the leftover waits for
    // the next start.
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { LeftoverFiles::stopSalvage(std::chrono::milliseconds(0)); });

    // A signal has nobody to answer the editor's unsaved-changes question or the name prompt, and
    // a quit that one refused would leave the process to be killed later: the open work is kept
    // unasked.
    TerminationSignals::install([] { UnattendedQuit::quit(); });
    // A logout asks about unsaved markup as a quit does, when the session lets it; Cancel there
    // cancels the logout.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, [](QSessionManager& session) {
        bool interacting = false;
        const bool proceed = UnattendedQuit::commitData([&session, &interacting] {
            interacting = session.allowsInteraction();
            return interacting;
        });
        if (!proceed) {
            session.cancel();
        }
        if (interacting) {
            session.release();
        }
    });

    QtAppChrome chrome;
    // At login the panel may come up after us; its tray then takes the icon without any window
    // having popped up meanwhile.
    chrome.setQuietStart(arguments.contains(QStringLiteral("--background")));
    QuillshotApp app({.chrome = chrome, .trace = {}});
    // Qt would end the process with exit(1) when the X server goes away, under the threads still
    // writing, and with what is in memory unsaved.
    DisplayConnectionLoss::install([&app] {
        // A quit under way ends as it would have; a display that went by itself is an error.
        const int status = QuitPhase::nobodyCanAnswer() ? 0 : 1;
        UnattendedQuit::displayLost(
            [&app] { app.recordingService().finishWithoutEventLoop(kRecordingFinishAtQuit); });
        std::_Exit(status);
    });
    app.showScene();
    // Once the tray item is up, off the main thread: the first capture then finds its shared
    // memory ready instead of making it.
    DisplayServer& display = DisplayServer::standard();
    QTimer::singleShot(
        0, [&display] { QThreadPool::globalInstance()->start([&display] { display.prepareGrabs(); }); });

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
    // Nobody can answer from here: no window opens, alerts go to the log, and a capture waiting on
    // its name takes the one proposed.
    UnattendedQuit::endEventLoop();
    // What a scrolling capture under way has joined is kept, as Done would keep it.
    app.scrollCaptureService().endAtQuit();
    // A quit, a termination signal or a logout during a recording stops it as the stop button
    // does, without asking: nothing recorded is ever thrown away by a quit. A second signal
    // meanwhile changes nothing; the wait is bounded anyway. First, so that a screenshot's save on
    // a disk that stopped answering never holds the movie back.
    const bool recordingSettled = app.recordingService().finishBeforeQuit(kRecordingFinishAtQuit);
    // Every capture answered at the quit is written, each write bounded on its own thread.
    UnattendedQuit::finishPendingSaves(kPendingSavesAtQuit);
    const bool poolWorkEnded = QThreadPool::globalInstance()->waitForDone(int(kPoolWorkAtQuit.count()));
    // The usage events of this run, "$app_closed" among them, go out before the services end.
    Analytics::flushAtQuit();
    // The keyring work of this run ends before the stores it works in go with the process: a call
    // the daemon is slow to answer gets that long, then is cut short.
    app.veldaneAccountBridge().manager().finishKeyringWork(kKeyringPatienceAtQuit);
    const bool salvageEnded = LeftoverFiles::stopSalvage(kSalvageStopAtQuit);
    // Nothing is left to keep: an X server that goes now ends the process as the quit would.
    DisplayConnectionLoss::install([status] { std::_Exit(status); });
    if (!recordingSettled || !salvageEnded || !poolWorkEnded || PendingSaves::writesUnderWay()) {
        // The writer, the salvage, a screenshot's write or a hand-off is stuck (a hung disk, say):
        // waiting for it would hold the quit without limit, and ending the services under it would
        // pull them from under its feet. The process ends as a kill would end it, and the next
        // start salvages the movie and removes the unfinished files.
        std::_Exit(status);
    }
    return status;
}
