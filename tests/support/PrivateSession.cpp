/*
 * Runs a private Xvfb server with openbox on it and drives X tools against that display (xprop,
 * xdotool, ImageMagick's import and display) by setting DISPLAY in each child's environment.
 * start() must succeed before anything else. Until Xvfb reports its display number, m_display is
 * empty, and every environment built afterwards carries that number. Each tool call is a
 * short-lived QProcess with its own timeout, and failures come back as false, an empty string, an
 * empty rectangle or a null image.
 */
#include "support/PrivateSession.h"

#include "support/AppProcess.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>

PrivateSession::PrivateSession(QSize size)
    : m_size(size)
{
}

PrivateSession::~PrivateSession()
{
    // openbox is killed before Xvfb, in list order, and each gets up to 5 s to end; a process that
    // already ended is skipped.
    for (QProcess* process : {&m_openbox, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool PrivateSession::start()
{
    // Without -noreset the server starts over whenever its last client leaves: one of the checks
    // below, ending while openbox's connection is still being set up, took openbox down with it
    // (seen on a busy machine).
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(m_size.width()).arg(m_size.height()),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // With -displayfd 1, Xvfb writes the display number it chose to standard output, so waiting
    // for readable output also waits for the server to come up.
    if (!m_xvfb.waitForStarted(5000) || !m_xvfb.waitForReadyRead(10000)) {
        return false;
    }
    // For example, output "99\n" trims to "99" and gives ":99".
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readAllStandardOutput().trimmed());
    // Built after m_display is set, so openbox connects to this server and not to the inherited
    // DISPLAY.
    QProcessEnvironment openboxEnvironment = environment();
    m_openbox.setProcessEnvironment(openboxEnvironment);
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_openbox.waitForStarted(5000)) {
        return false;
    }
    // A started openbox process is not yet managing the screen, so xprop on the root window is
    // polled until its output holds "window id". Each try is bounded to 2 s and the whole wait to
    // 15 s, with events still processed between tries.
    return QTest::qWaitFor(
        [this] {
            QProcess xprop;
            xprop.setProcessEnvironment(environment());
            xprop.start(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return xprop.waitForFinished(2000) && xprop.readAllStandardOutput().contains("window id");
        },
        15000);
}

void PrivateSession::signalServer(int signal) const
{
    // processId() is 0 once the process has ended, and POSIX kill with pid 0 would signal the
    // whole process group, so the signal is sent only while Xvfb runs.
    if (m_xvfb.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_xvfb.processId()), signal);
    }
}

QProcessEnvironment PrivateSession::environment() const
{
    // The system environment with only DISPLAY replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

QProcessEnvironment PrivateSession::appEnvironment() const
{
    // Starts from AppProcess's environment rather than the system one, and forces the xcb platform
    // plugin so the app uses X11 on this display.
    QProcessEnvironment environment = AppProcess::environment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

bool PrivateSession::xdotool(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("xdotool"), arguments);
    // Success needs all three: the process ends within 10 s, does not crash, and exits with code
    // 0.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString PrivateSession::xdotoolOutput(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("xdotool"), arguments);
    // A timeout and a nonzero exit both give an empty string, which callers cannot tell apart from
    // empty output.
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QRect PrivateSession::visibleWindow(const QString& namePattern) const
{
    // The search prints one matching window id per line, and only the first is used.
    const QString ids = xdotoolOutput(
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern});
    if (ids.isEmpty()) {
        return {};
    }
    // --shell prints KEY=value lines: "X=100", "Y=50", "WIDTH=640", "HEIGHT=480" give QRect(100,
    // 50, 640, 480).
    const QString shell = xdotoolOutput({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                         ids.split(QLatin1Char('\n')).first()});
    const auto value = [&](const char* key) {
        // MultilineOption lets ^ and $ match at each line. A missing key captures an empty string,
        // which toInt turns into 0, so a failed geometry call yields QRect(0, 0, 0, 0), which is
        // empty.
        const QRegularExpression line(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                      QRegularExpression::MultilineOption);
        return line.match(shell).captured(1).toInt();
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

QImage PrivateSession::grab(const QRect& rect) const
{
    // A rect at (10, 20) sized 300×200 becomes the crop "300x200+10+20". png:- sends the PNG to
    // standard output, where it is decoded; a timeout or undecodable output gives a null image.
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(
        QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()),
         QStringLiteral("png:-")});
    if (!import.waitForFinished(30000)) {
        return {};
    }
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

bool PrivateSession::setDesktopPicture(const QString& imagePath) const
{
    // The trailing "!" makes the resize ignore the aspect ratio and stretch the picture to exactly
    // the session size. Only a normal exit is required.
    QProcess display;
    display.setProcessEnvironment(environment());
    display.start(QStringLiteral("display"),
                  {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-resize"),
                   QStringLiteral("%1x%2!").arg(m_size.width()).arg(m_size.height()), imagePath});
    // It sets the picture and then ends with status 1 all the same.
    return display.waitForFinished(60000) && display.exitStatus() == QProcess::NormalExit;
}
