#pragma once

#include <QString>

// Texts a server sent that the interface shows, made plain: a server's words must never be able to
// reorder what is around them, hide part of themselves, fill a window or pass for something else.
namespace ServerText {

// Long enough for any honest reason a service gives; a sheet shows it in a few lines.
constexpr qsizetype shownMessageLength = 200;
constexpr qsizetype codeLength = 32;

// The text on one line: control and format characters (bidi overrides and isolates, zero-width
// marks, tag characters) dropped, line and paragraph breaks and tabs turned into spaces, runs of
// white space made one and the ends trimmed. Longer than maxCharacters user-perceived characters,
// it is cut to that many with "…" as the last.
QString oneLine(const QString& text, qsizetype maxCharacters = shownMessageLength);

// The text without its control and format characters, which a display never shows as themselves
// but which can reorder or hide what is around them.
QString withoutHiddenCharacters(const QString& text);

// Whether the text can be a short code to read out to support: 1 to codeLength ASCII letters,
// digits, "-" and "_", beginning with a letter or digit.
bool looksLikeCode(const QString& text);

} // namespace ServerText
