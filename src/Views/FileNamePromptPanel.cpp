/*
 * Runs the one name prompt. prompt() parks a QPromise in m_continuation, builds the panel and
 * awaits the promise's future. Every way out goes through finishWith, which records the answer in
 * the Request, removes the panel and completes the promise: Return with an accepted name, Escape,
 * an outside close, a missing screen, a quit or a newer prompt. An application-wide event filter
 * catches Escape, and a filter on the panel drags it and notices it closing.
 */
#include "Views/FileNamePromptPanel.h"

#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Utilities/QuitPhase.h"
#include "Views/MainScreen.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // The ASCII breaks plus NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Spaces and tabs go from both ends; line breaks are not white space here.
QString trimmedWithoutLineBreaks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start].isSpace() && !isLineBreak(text[start])) {
        ++start;
    }
    while (end > start && text[end - 1].isSpace() && !isLineBreak(text[end - 1])) {
        --end;
    }
    // Two spaces, "shot", a space, a newline and a space lose the leading spaces and the final
    // one, then stop at the newline, leaving "shot", space, newline for the file-name check to
    // judge.
    return text.mid(start, end - start);
}

QFont sizedFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    // Sized in pixels to match the panel's fixed pixel geometry.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

FileNamePromptPanel& FileNamePromptPanel::shared()
{
    // Made once on the heap and never deleted.
    static auto* prompt = new FileNamePromptPanel;
    return *prompt;
}

QCoro::Task<FileNamePromptPanel::Answer>
FileNamePromptPanel::prompt(QString defaultName, ImageFormat defaultFormat, std::shared_ptr<Request> request)
{
    if (QuitPhase::nobodyCanAnswer()) {
        // Any prompt still open is finished with its own proposal first; this call then answers
        // with its own defaults without showing a panel.
        acceptProposedName();
        // A prompt opened now would wait for nobody, and its capture would go with the process.
        DiagnosticLog::shared().log(DiagnosticLog::Level::info,
                                    QStringLiteral("name prompt: quitting; saving as \"%1.%2\", the name it "
                                                   "proposed, without asking")
                                        .arg(defaultName, fileExtension(defaultFormat)));
        request->m_given = Answer{defaultName, defaultFormat};
        co_return *request->m_given;
    }
    // An earlier caller still waiting would never get its save done: it takes its own defaults,
    // as Escape would have given it.
    if (m_continuation) {
        // finishWith also removes that caller's panel.
        finishWith(m_defaultName, m_defaultFormat);
    }
    // Clears any panel left over even when no caller was waiting.
    dismiss();
    m_defaultName = defaultName;
    m_defaultFormat = defaultFormat;
    QPromise<Answer> promise;
    QFuture<Answer> answer = promise.future();
    // Started before its future is awaited, and kept in m_continuation so finishWith can complete
    // it from whatever event ends the prompt.
    promise.start();
    m_continuation.emplace(std::move(promise));
    m_request = std::move(request);
    showPanel();
    co_return co_await answer;
}

void FileNamePromptPanel::showPanel()
{
    QScreen* screen = MainScreen::current();
    if (!screen) {
        // This completes the promise before prompt() awaits it, so the defaults come back at once.
        finishWith(m_defaultName, m_defaultFormat);
        return;
    }
    const QRect frame = screen->geometry();

    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setWindowTitle(QStringLiteral("Name Screenshot"));
    panel->setFixedSize(panelWidth, panelHeight);
    // Centred across, its lower edge 100 px above the screen's middle.
    panel->move(frame.x() + frame.width() / 2 - panelWidth / 2,
                frame.y() + frame.height() / 2 - 100 - panelHeight);

    auto* label = new QLabel(QStringLiteral("File name:"), panel);
    label->setFont(sizedFont(12, QFont::Medium));
    label->setGeometry(16, 12, 80, 18);

    auto* formats = new QComboBox(panel);
    formats->setFont(sizedFont(12));
    for (ImageFormat format : allImageFormats) {
        formats->addItem(displayName(format));
    }
    const auto position = std::find(allImageFormats.begin(), allImageFormats.end(), m_defaultFormat);
    // The default format's position in the menu, or the first entry when it is not listed.
    formats->setCurrentIndex(position == allImageFormats.end() ? 0 : int(position - allImageFormats.begin()));
    formats->setGeometry(304, 8, 80, 26);

    auto* field = new QLineEdit(m_defaultName, panel);
    field->setFont(sizedFont(13));
    // The field spans the width less 16 px margins, ending at x 384, where the format menu above
    // also ends.
    field->setGeometry(16, 40, 368, 24);
    connect(field, &QLineEdit::returnPressed, this, &FileNamePromptPanel::textFieldAction);

    auto* help = new QLabel(panel);
    help->setFont(sizedFont(10));
    help->setGeometry(16, 78, 368, 14);
    // Once the user changes the refused name, the help line is back.
    connect(field, &QLineEdit::textEdited, this, [this] { showHelp(); });

    m_panel = panel;
    m_textField = field;
    m_formatPopup = formats;
    m_helpLabel = help;
    showHelp();
    // The panel's own filter handles dragging and an outside close.
    panel->installEventFilter(this);

    panel->show();
    panel->raise();
    panel->activateWindow();
    field->selectAll();
    field->setFocus();

    // Escape answers with the defaults wherever the keyboard focus is.
    qApp->installEventFilter(this);
    // Recorded so dismiss removes the application filter exactly once.
    m_monitorInstalled = true;
}

void FileNamePromptPanel::showHelp(const QString& problem)
{
    if (!m_helpLabel) {
        return;
    }
    QPalette palette = m_helpLabel->palette();
    // The palette's placeholder colour for the hint, red for a refusal.
    palette.setColor(QPalette::WindowText, problem.isEmpty()
                                               ? m_helpLabel->palette().color(QPalette::PlaceholderText)
                                               : QColor(0xd9, 0x3f, 0x3f));
    m_helpLabel->setPalette(palette);
    m_helpLabel->setText(problem.isEmpty()
                             ? QStringLiteral("Press Return to save  \u00b7  Escape for default name")
                             : problem);
}

ImageFormat FileNamePromptPanel::chosenFormat() const
{
    const int index = m_formatPopup ? m_formatPopup->currentIndex() : -1;
    // Index 0 is read as PNG and 1 as JPEG; any other index, -1 with no menu included, gives the
    // default format.
    return index == 1 ? ImageFormat::jpeg : (index == 0 ? ImageFormat::png : m_defaultFormat);
}

void FileNamePromptPanel::textFieldAction()
{
    const QString name = m_textField ? trimmedWithoutLineBreaks(m_textField->text()) : QString();
    const ImageFormat format = chosenFormat();
    // An empty name skips the check and saves under the default name, but with the format the menu
    // shows, where Escape takes the default format too. A refused name keeps the panel open with
    // the reason shown.
    if (const auto problem = name.isEmpty() ? std::nullopt : FileService::fileNameProblem(name, format)) {
        showHelp(*problem);
        return;
    }
    finishWith(name.isEmpty() ? m_defaultName : name, format);
}

bool FileNamePromptPanel::acceptProposedName()
{
    // Nothing waiting means nothing to log or answer.
    if (!m_continuation) {
        return false;
    }
    const ImageFormat format = chosenFormat();
    // Logged at once: the process may end before a queued line would be written.
    DiagnosticLog::shared().log(DiagnosticLog::Level::info,
                                QStringLiteral("name prompt: quitting with the prompt open; saving as "
                                               "\"%1.%2\", the name it proposed")
                                    .arg(m_defaultName, fileExtension(format)));
    finishWith(m_defaultName, format);
    return true;
}

std::optional<FileNamePromptPanel::Answer> FileNamePromptPanel::Request::answerAtDisplayLoss() const
{
    // An answer already given wins, even after the prompt has moved on to another request.
    if (m_given) {
        return m_given;
    }
    const FileNamePromptPanel& prompt = shared();
    // The prompt's proposal belongs to this request only while the prompt is waiting on this same
    // request.
    if (!prompt.m_continuation || prompt.m_request.get() != this) {
        return std::nullopt;
    }
    const ImageFormat format = prompt.chosenFormat();
    DiagnosticLog::shared().log(
        DiagnosticLog::Level::info,
        QStringLiteral("name prompt: the display went away with the prompt open; saving "
                       "as \"%1.%2\", the name it proposed")
            .arg(prompt.m_defaultName, fileExtension(format)));
    // The prompt stays open and m_given untouched; this only reports what it would save.
    return Answer{prompt.m_defaultName, format};
}

void FileNamePromptPanel::finishWith(const QString& name, ImageFormat format)
{
    // The promise and request are taken out before dismiss, so the prompt is idle from here on and
    // a second finishWith completes nothing. The moved-from optional still holds a value, hence
    // the explicit reset.
    std::optional<QPromise<Answer>> pending = std::move(m_continuation);
    m_continuation.reset();
    const std::shared_ptr<Request> request = std::exchange(m_request, nullptr);
    dismiss();
    if (pending) {
        if (request) {
            // The request gets the answer before the future finishes, so it is there even if the
            // awaiting coroutine never resumes.
            request->m_given = Answer{name, format};
        }
        pending->addResult(Answer{name, format});
        pending->finish();
    }
}

void FileNamePromptPanel::dismiss()
{
    // With nothing shown, every step here is skipped or clears a pointer that is already null.
    if (m_monitorInstalled) {
        qApp->removeEventFilter(this);
        m_monitorInstalled = false;
    }
    if (m_panel) {
        m_panel->removeEventFilter(this);
        m_panel->hide();
        // deleteLater rather than delete, since dismiss can run from inside this object's filter
        // on the panel's own events.
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    m_textField = nullptr;
    m_formatPopup = nullptr;
    m_helpLabel = nullptr;
    m_dragOffset.reset();
}

bool FileNamePromptPanel::eventFilter(QObject* watched, QEvent* event)
{
    // With no open panel, every event passes untouched.
    if (!m_panel) {
        return false;
    }
    // Escape is taken from any object in the application while the panel is open, and consumed so
    // it reaches nothing else.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        finishWith(m_defaultName, m_defaultFormat);
        return true;
    }
    // Every other event is looked at only on the panel itself.
    if (watched != m_panel) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The pointer's distance from the panel's top-left corner, kept while the left button
            // is held.
            m_dragOffset = mouse->globalPosition().toPoint() - m_panel->pos();
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragOffset) {
            m_panel->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - *m_dragOffset);
        }
        break;
    case QEvent::MouseButtonRelease:
        // A release of any button ends the drag.
        m_dragOffset.reset();
        break;
    case QEvent::Close:
        // Closed from outside (a window manager's close key): the save still needs its answer.
        finishWith(m_defaultName, m_defaultFormat);
        break;
    default:
        break;
    }
    // Nothing here is filtered out, so the panel and its controls still receive each event, a
    // close included.
    return false;
}
