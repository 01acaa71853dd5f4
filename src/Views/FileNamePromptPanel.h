#pragma once

#include "Models/ImageFormat.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// Asks for a screenshot's name and format before it is saved: a small floating panel titled
// "Name Screenshot" with a name field, a format menu and a help line. Return accepts what is
// shown, Escape the defaults; there is no cancel, so every request gets exactly one answer. A
// typed name that can't be a file name in the save folder is refused in place, with the reason
// where the help line was, until the user corrects it. Main thread only. Unlike the other
// capture panels it takes the keyboard focus.
class FileNamePromptPanel : public QObject {
    Q_OBJECT
public:
    struct Answer {
        QString name;
        ImageFormat format = ImageFormat::png;
        bool operator==(const Answer&) const = default;
    };

    // One capture's wait for its name, made by the capture before it asks. The answer is put here
    // the moment it is given, while the capture takes it only on a later turn of the event loop: a
    // display that goes away in between, when that turn never comes, still finds it.
    class Request {
    public:
        // The answer given, or, while the prompt still waits on this request, the one it proposes
        // (logged); none when it was never asked. For a capture saved once no event will run again.
        std::optional<Answer> answerAtDisplayLoss() const;

    private:
        friend class FileNamePromptPanel;
        std::optional<Answer> m_given;
    };

    static FileNamePromptPanel& shared();

    // Opens the panel (closing one still open, whose caller then gets its own defaults) and
    // completes with the user's answer, which `request` also keeps. Without a screen the defaults
    // are the answer at once.
    QCoro::Task<Answer> prompt(QString defaultName, ImageFormat defaultFormat,
                               std::shared_ptr<Request> request = std::make_shared<Request>());
    // A quit that nobody can answer: the open prompt takes the name it proposed and the format its
    // menu shows, as Return on the untouched name would, and the line goes to the log. False when
    // no request was waiting.
    bool acceptProposedName();

    QWidget* panel() const { return m_panel; }
    QLineEdit* textField() const { return m_textField; }
    QComboBox* formatPopup() const { return m_formatPopup; }
    // The help line, or the reason the typed name was refused.
    QLabel* helpLabel() const { return m_helpLabel; }

    static constexpr int panelWidth = 400;
    static constexpr int panelHeight = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FileNamePromptPanel() = default;

    void showPanel();
    // The format the menu shows; the one the prompt opened with while it has no menu.
    ImageFormat chosenFormat() const;
    void textFieldAction();
    void showHelp(const QString& problem = {});
    void finishWith(const QString& name, ImageFormat format);
    void dismiss();

    QPointer<QWidget> m_panel;
    QPointer<QLineEdit> m_textField;
    QPointer<QComboBox> m_formatPopup;
    QPointer<QLabel> m_helpLabel;
    std::optional<QPromise<Answer>> m_continuation;
    // The request the open prompt answers.
    std::shared_ptr<Request> m_request;
    QString m_defaultName;
    ImageFormat m_defaultFormat = ImageFormat::png;
    bool m_monitorInstalled = false;
    std::optional<QPoint> m_dragOffset;
};
