/*
 * Drives the shared file-name prompt: prompt() opens a panel with a proposed name and a PNG/JPEG
 * menu, and returns a task that QCoro::waitFor resolves to an Answer of name and format. Return or
 * Enter, Escape, closing the window, a second prompt or acceptProposedName end the request and
 * close the panel. A name that would leave the save folder or is too long for the chosen format
 * keeps the panel open, with the reason on the help line until edited. KeyCounter, an event
 * filter, shows whether Escape still reaches a widget.
 */
#include "Views/FileNamePromptPanel.h"

#include "Services/DiagnosticLog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Answer = FileNamePromptPanel::Answer;

// Counts the Escape presses that reach the watched objects.
class KeyCounter : public QObject {
public:
    // Counts without consuming: returning false lets each event continue to its target.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            ++escapes;
        }
        return false;
    }
    int escapes = 0;
};

// One shared panel serves every test, so each request must be answered before the next test opens
// another.
FileNamePromptPanel& prompt()
{
    return FileNamePromptPanel::shared();
}

TEST(FileNamePromptPanelTest, AnswersFollowTheKeys)
{
    const QString defaultName = QStringLiteral("Screenshot 2025-03-07 at 9.05.03 PM");
    const struct {
        const char* name;
        ImageFormat defaultFormat;
        std::function<void(QLineEdit*, QComboBox*)> act;
        Answer expected;
    } cases[] = {
        {"return with the default",
         ImageFormat::jpeg,
         [](QLineEdit* f, QComboBox*) { QTest::keyClick(f, Qt::Key_Return); },
         {defaultName, ImageFormat::jpeg}},
        {"jpeg chosen in the menu",
         ImageFormat::png,
         [](QLineEdit* f, QComboBox* m) {
             // Index 1 is JPEG, as the menu order checked below shows.
             m->setCurrentIndex(1);
             QTest::keyClick(f, Qt::Key_Return);
         },
         {defaultName, ImageFormat::jpeg}},
        {"typing replaces the selected default",
         ImageFormat::png,
         [](QLineEdit* f, QComboBox*) {
             // The proposed name opens fully selected, so typing replaces it instead of adding to
             // it.
             QTest::keyClicks(f, QStringLiteral("holiday"));
             QTest::keyClick(f, Qt::Key_Return);
         },
         {QStringLiteral("holiday"), ImageFormat::png}},
        {"escape gives the defaults",
         ImageFormat::png,
         [](QLineEdit* f, QComboBox* m) {
             f->setText(QStringLiteral("typed"));
             m->setCurrentIndex(1);
             // Escape drops both the typed text and the menu choice and answers with the proposal.
             QTest::keyClick(f, Qt::Key_Escape);
         },
         {defaultName, ImageFormat::png}},
        {"only spaces",
         ImageFormat::png,
         [](QLineEdit* f, QComboBox*) {
             // A name of spaces only falls back to the proposed name.
             f->setText(QStringLiteral("   "));
             QTest::keyClick(f, Qt::Key_Return);
         },
         {defaultName, ImageFormat::png}},
        {"spaces and tabs at the ends",
         ImageFormat::png,
         [](QLineEdit* f, QComboBox*) {
             // Spaces and tabs are trimmed only at the ends; the double space inside is kept, and
             // Enter answers like Return.
             f->setText(QStringLiteral(" \tmy  shot \t"));
             QTest::keyClick(f, Qt::Key_Enter);
         },
         {QStringLiteral("my  shot"), ImageFormat::png}},
        {"an extension the user typed",
         ImageFormat::jpeg,
         [](QLineEdit* f, QComboBox*) {
             // A typed extension stays part of the name; the format still comes from the menu, so
             // this answer is JPEG.
             f->setText(QStringLiteral("photo.png"));
             QTest::keyClick(f, Qt::Key_Return);
         },
         {QStringLiteral("photo.png"), ImageFormat::jpeg}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = prompt().prompt(defaultName, c.defaultFormat);
        ASSERT_TRUE(prompt().panel());
        c.act(prompt().textField(), prompt().formatPopup());
        // waitFor blocks until the request is answered; afterwards panel() is null.
        EXPECT_EQ(QCoro::waitFor(task), c.expected);
        EXPECT_EQ(prompt().panel(), nullptr);
    }
}

TEST(FileNamePromptPanelTest, NamesThatWouldLeaveTheSaveFolderAreRefusedUntilCorrected)
{
    // The help line as it reads while the name is acceptable; the checks below look for it to be
    // replaced and then restored.
    const QString help = QStringLiteral("Press Return to save  \u00b7  Escape for default name");
    // Names with parent steps, an absolute path, any slash, dot-only names even padded with
    // spaces, an embedded NUL, and 300 characters, far past the length limit.
    const QString hostile[] = {
        QStringLiteral("my/../../evil"),
        QStringLiteral("../evil"),
        QStringLiteral("/tmp/evil"),
        QStringLiteral("notes/today"),
        QStringLiteral("."),
        QStringLiteral(" .. "),
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
        QString(300, QLatin1Char('n')),
    };
    for (const QString& name : hostile) {
        SCOPED_TRACE(name.toStdString());
        auto task = prompt().prompt(QStringLiteral("Default"), ImageFormat::png);
        prompt().textField()->setText(name);
        QTest::keyClick(prompt().textField(), Qt::Key_Return);
        // Still open and unanswered, with the reason on one line where the help was.
        ASSERT_TRUE(prompt().panel());
        EXPECT_TRUE(prompt().panel()->isVisible());
        EXPECT_NE(prompt().helpLabel()->text(), help);
        EXPECT_FALSE(prompt().helpLabel()->text().contains(QLatin1Char('\n')));
        EXPECT_EQ(prompt().textField()->text(), name) << "what the user typed stays to be corrected";

        // Editing brings the help back; a plain name is then taken.
        prompt().textField()->selectAll();
        // Select all then typing replaces the whole refused name, and that edit alone restores the
        // help line.
        QTest::keyClicks(prompt().textField(), QStringLiteral("evil"));
        EXPECT_EQ(prompt().helpLabel()->text(), help);
        QTest::keyClick(prompt().textField(), Qt::Key_Return);
        EXPECT_EQ(QCoro::waitFor(task), (Answer{QStringLiteral("evil"), ImageFormat::png}));
    }
}

TEST(FileNamePromptPanelTest, TheLengthLimitCountsTheChosenFormatsExtension)
{
    // 251 bytes: with ".png" exactly the file system's 255, with ".jpeg" one too many.
    const QString name(251, QLatin1Char('n'));
    auto task = prompt().prompt(QStringLiteral("Default"), ImageFormat::jpeg);
    prompt().textField()->setText(name);
    QTest::keyClick(prompt().textField(), Qt::Key_Return);
    ASSERT_TRUE(prompt().panel());
    EXPECT_TRUE(prompt().helpLabel()->text().contains(QLatin1String("too long")))
        << prompt().helpLabel()->text().toStdString();
    // The reason names the extension of the format then chosen.
    EXPECT_TRUE(prompt().helpLabel()->text().contains(QLatin1String(".jpeg")));

    // Switching the menu to PNG (index 0) makes the same 251 characters fit, so the unchanged
    // Return is now accepted with PNG.
    prompt().formatPopup()->setCurrentIndex(0);
    QTest::keyClick(prompt().textField(), Qt::Key_Return);
    EXPECT_EQ(QCoro::waitFor(task), (Answer{name, ImageFormat::png}));
}

TEST(FileNamePromptPanelTest, PanelShowsTheDefaultsAboveTheScreenMiddle)
{
    auto task = prompt().prompt(QStringLiteral("Default"), ImageFormat::jpeg);
    QWidget* panel = prompt().panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Name Screenshot"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A 400 by 100 panel, centred across, with its top 200 pixels above the screen's middle: on
    // 1920 by 1080 it sits at (760, 340).
    EXPECT_EQ(panel->geometry(),
              QRect(screen.x() + screen.width() / 2 - 200, screen.y() + screen.height() / 2 - 200, 400, 100));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        << "the prompt takes the keyboard";
    EXPECT_EQ(prompt().textField()->text(), QStringLiteral("Default"));
    EXPECT_EQ(prompt().textField()->selectedText(), QStringLiteral("Default"));
    EXPECT_EQ(prompt().formatPopup()->count(), 2);
    EXPECT_EQ(prompt().formatPopup()->itemText(0), QStringLiteral("PNG"));
    EXPECT_EQ(prompt().formatPopup()->itemText(1), QStringLiteral("JPEG"));
    // The menu starts on the format passed to prompt(), JPEG here.
    EXPECT_EQ(prompt().formatPopup()->currentIndex(), 1);
    QStringList texts;
    for (auto* label : panel->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("File name:")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Press Return to save  \u00b7  Escape for default name")));

    // Escape is consumed wherever it is sent while the prompt is open, and only then.
    KeyCounter counter;
    prompt().formatPopup()->installEventFilter(&counter);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(prompt().formatPopup(), &escape);
    EXPECT_EQ(counter.escapes, 0);
    // The consumed Escape still answers the request with the proposal.
    EXPECT_EQ(QCoro::waitFor(task), (Answer{QStringLiteral("Default"), ImageFormat::jpeg}));

    QLineEdit other;
    other.installEventFilter(&counter);
    QKeyEvent later(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&other, &later);
    // With no prompt open, the same key reaches the other widget's filter.
    EXPECT_EQ(counter.escapes, 1);
}

// Each capture's request keeps its own answer from the moment it is given: what a display that goes
// away then would save each under.
TEST(FileNamePromptPanelTest, EachRequestKeepsItsAnswerFromTheMomentItIsGiven)
{
    // Each request is a shared object the caller holds, so its answer can be read after the panel
    // has moved on.
    const auto firstRequest = std::make_shared<FileNamePromptPanel::Request>();
    const auto secondRequest = std::make_shared<FileNamePromptPanel::Request>();
    EXPECT_EQ(firstRequest->answerAtDisplayLoss(), std::nullopt) << "never asked";
    auto first = prompt().prompt(QStringLiteral("First"), ImageFormat::jpeg, firstRequest);
    prompt().textField()->setText(QStringLiteral("typed into the first"));
    EXPECT_EQ(firstRequest->answerAtDisplayLoss(), (Answer{QStringLiteral("First"), ImageFormat::jpeg}))
        << "waiting: the proposed name, not what is being typed";
    // Opening the second prompt answers the first with its proposal, so the typed text never
    // reaches it.
    auto second = prompt().prompt(QStringLiteral("Second"), ImageFormat::png, secondRequest);
    EXPECT_EQ(firstRequest->answerAtDisplayLoss(), (Answer{QStringLiteral("First"), ImageFormat::jpeg}));
    EXPECT_EQ(secondRequest->answerAtDisplayLoss(), (Answer{QStringLiteral("Second"), ImageFormat::png}));
    prompt().textField()->setText(QStringLiteral("Typed"));
    QTest::keyClick(prompt().textField(), Qt::Key_Return);
    // The answer is recorded on the request as Return is pressed, before waitFor collects it.
    EXPECT_EQ(secondRequest->answerAtDisplayLoss(), (Answer{QStringLiteral("Typed"), ImageFormat::png}))
        << "given before the capture took it";
    EXPECT_EQ(QCoro::waitFor(second), (Answer{QStringLiteral("Typed"), ImageFormat::png}));
    // The first task stays answered with its proposal even though it is collected last.
    EXPECT_EQ(QCoro::waitFor(first), (Answer{QStringLiteral("First"), ImageFormat::jpeg}));
}

TEST(FileNamePromptPanelTest, ASecondPromptAnswersTheFirstWithItsDefaults)
{
    auto first = prompt().prompt(QStringLiteral("First"), ImageFormat::jpeg);
    prompt().textField()->setText(QStringLiteral("typed into the first"));
    auto second = prompt().prompt(QStringLiteral("Second"), ImageFormat::png);
    // Text typed into the first prompt is dropped; it gets the proposed name and format.
    EXPECT_EQ(QCoro::waitFor(first), (Answer{QStringLiteral("First"), ImageFormat::jpeg}));
    ASSERT_TRUE(prompt().panel());
    // The panel now shows the second proposal.
    EXPECT_EQ(prompt().textField()->text(), QStringLiteral("Second"));
    QTest::keyClick(prompt().textField(), Qt::Key_Return);
    EXPECT_EQ(QCoro::waitFor(second), (Answer{QStringLiteral("Second"), ImageFormat::png}));
}

TEST(FileNamePromptPanelTest, ClosingThePanelFromOutsideStillAnswers)
{
    auto task = prompt().prompt(QStringLiteral("Closed"), ImageFormat::png);
    prompt().panel()->close();
    // Closing the window any other way answers with the proposal, like Escape.
    EXPECT_EQ(QCoro::waitFor(task), (Answer{QStringLiteral("Closed"), ImageFormat::png}));
    EXPECT_EQ(prompt().panel(), nullptr);
}

// A quit nobody can answer (a signal, a logout) takes the name the panel proposed, whatever was
// typed over it, in the format the menu shows, as Return on the untouched name would; the log
// says so. Without a waiting request it does nothing.
TEST(FileNamePromptPanelTest, AQuitWithThePromptOpenTakesTheProposedNameAndLogsIt)
{
    // With no waiting request there is nothing to answer, so it reports false.
    EXPECT_FALSE(prompt().acceptProposedName());
    const struct {
        const char* name;
        int menuIndex;
        Answer expected;
        const char* logged;
    } cases[] = {
        {"menu untouched", -1, {QStringLiteral("Proposed"), ImageFormat::png}, "\"Proposed.png\""},
        {"JPEG chosen", 1, {QStringLiteral("Proposed"), ImageFormat::jpeg}, "\"Proposed.jpeg\""},
    };
    // An index of -1 leaves the menu as opened; the log must quote the proposed name with the
    // extension of the format shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = prompt().prompt(QStringLiteral("Proposed"), ImageFormat::png);
        ASSERT_TRUE(prompt().panel());
        prompt().textField()->setText(QStringLiteral("half typed"));
        if (c.menuIndex >= 0) {
            prompt().formatPopup()->setCurrentIndex(c.menuIndex);
        }
        // It answers and closes the panel at once, so a second call finds no request.
        EXPECT_TRUE(prompt().acceptProposedName());
        EXPECT_EQ(prompt().panel(), nullptr);
        EXPECT_FALSE(prompt().acceptProposedName()) << "one answer per request";
        EXPECT_EQ(QCoro::waitFor(task), c.expected);
        const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().msg.contains(QLatin1String(c.logged))) << log.last().msg.toStdString();
    }
}

} // namespace
