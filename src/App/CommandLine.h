#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks before anything starts: the help and the version are answered and
// a switch nobody knows is refused, without starting the app or contacting a running one.
namespace CommandLine {

// An answer that ends the process at once.
struct Exit {
    int code = 0;
    QString standardOutput;
    QString standardError;
    bool operator==(const Exit&) const = default;
};

// None when the process goes on to start; the arguments include the program.
std::optional<Exit> earlyExit(const QStringList& arguments);

// What --version prints: "Quillshot 1.4.0 (54)".
QString versionLine();
QString helpText();

} // namespace CommandLine
