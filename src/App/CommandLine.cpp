/*
 * Screens the arguments before start-up. The first help or version switch, or the first
 * unrecognised argument starting with a dash, ends the process with text meant for standard output
 * or standard error. Arguments are scanned left to right, so whichever of these comes first
 * decides. Known switches and plain words pass through untouched.
 */
#include "App/CommandLine.h"

#include "Utilities/Constants.h"

namespace {

// Everything else on the command line that starts with "-" is a mistake. Words are left alone:
// the quillshot:// address a desktop hands over, and the self test's "region".
const QStringList& knownSwitches()
{
    static const QStringList switches{
        QStringLiteral("--background"),       QStringLiteral("--selftest-recording"),
        QStringLiteral("--show-onboarding"),  QStringLiteral("--show-sign-in"),
        QStringLiteral("--show-permissions"), QStringLiteral("--show-demo"),
        QStringLiteral("--show-settings"),
    };
    return switches;
}

} // namespace

QString CommandLine::versionLine()
{
    return QStringLiteral("Quillshot %1 (%2)").arg(Constants::version(), Constants::build());
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: quillshot [OPTION]... [URL]\n"
        "Screenshots and screen recordings from the system tray.\n"
        "\n"
        "  --background               start in the tray without opening a window (as at login)\n"
        "  --show-onboarding          open the welcome window from its beginning (the sign-in step)\n"
        "  --show-sign-in             open the welcome window at its sign-in step (as --show-onboarding)\n"
        "  --show-permissions         open the welcome window at its permissions step\n"
        "  --show-demo                open the welcome window at its demo capture\n"
        "  --show-settings            open the settings window\n"
        "  --selftest-recording [region]\n"
        "                             record test movies, print one line per case and exit\n"
        "                             (0 when all passed, 2 otherwise)\n"
        "  -h, --help                 print this help and exit\n"
        "      --version              print the version and exit\n"
        "\n"
        "When Quillshot already runs, a new start hands its request (or a quillshot:// URL) to\n"
        "the running one and exits.\n");
}

std::optional<CommandLine::Exit> CommandLine::earlyExit(const QStringList& arguments)
{
    // Starts at 1 to skip the program name. The first match returns, so "--bogus --help" exits
    // with 2 while "--help --bogus" prints the help.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // Help and version both exit with 0 and fill only standard output.
            return Exit{0, helpText(), {}};
        }
        if (argument == QLatin1String("--version")) {
            return Exit{0, versionLine() + QLatin1Char('\n'), {}};
        }
        // -h, --help and --version are answered before the list is consulted, so they need not be
        // in it. A lone "-" counts as unknown.
        if (argument.startsWith(QLatin1Char('-')) && !knownSwitches().contains(argument)) {
            // Exits with 2 and fills only standard error; the message points to --help instead of
            // printing it.
            return Exit{
                2,
                {},
                QStringLiteral("quillshot: unknown option '%1' (try 'quillshot --help')\n").arg(argument)};
        }
    }
    // No early exit: known switches, URLs and plain words such as "region" all reach start-up.
    return std::nullopt;
}
