#include "Utilities/ServerText.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Breaks a server may put in a text that read as a space once it is one line.
bool breaksLine(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085';
    }
}

bool isHidden(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

QString ServerText::oneLine(const QString& text, qsizetype maxCharacters)
{
    QString plain;
    plain.reserve(std::min<qsizetype>(text.size(), maxCharacters * 4 + 16));
    for (const uint point : text.toUcs4()) {
        const char32_t c = point;
        if (breaksLine(c)) {
            plain += QLatin1Char(' ');
        } else if (!isHidden(c)) {
            plain += QString::fromUcs4(&c, 1);
        }
        // Nothing past what can be shown is worth keeping; the whole text is still cleaned up to
        // here, so the cut below lands on a whole character.
        if (plain.size() > maxCharacters * 8 + 64) {
            break;
        }
    }
    plain = plain.simplified();

    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, plain);
    qsizetype count = 0;
    qsizetype keep = 0;
    for (qsizetype end = characters.toNextBoundary(); end != -1; end = characters.toNextBoundary()) {
        ++count;
        // The last character is the ellipsis when the text is cut.
        if (count == maxCharacters - 1) {
            keep = end;
        }
        if (count > maxCharacters) {
            return plain.left(keep).trimmed() + QStringLiteral("…");
        }
    }
    return plain;
}

QString ServerText::withoutHiddenCharacters(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const uint point : text.toUcs4()) {
        const char32_t c = point;
        if (!isHidden(c)) {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

bool ServerText::looksLikeCode(const QString& text)
{
    if (text.isEmpty() || text.size() > codeLength) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool alphanumeric =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (!alphanumeric && (i == 0 || (c != u'-' && c != u'_'))) {
            return false;
        }
    }
    return true;
}
