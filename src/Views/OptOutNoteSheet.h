#pragma once

#include <QDialog>

class QPushButton;

// The note shown once, the first time the user turns automatic error reports off: what the
// reports are, with "Turn off anyway" and "Keep sending". Window-modal on the settings window.
// "Turn off anyway" accepts it; "Keep sending" rejects it; closing it any other way answers
// nothing (the owner sees finished() with neither button pressed).
class OptOutNoteSheet : public QDialog {
    Q_OBJECT
public:
    enum class Answer { none, keep, turnOff };

    explicit OptOutNoteSheet(QWidget* parent = nullptr);

    Answer answer() const { return m_answer; }
    QPushButton* turnOffButton() const { return m_turnOff; }
    QPushButton* keepButton() const { return m_keep; }

private:
    Answer m_answer = Answer::none;
    QPushButton* m_turnOff = nullptr;
    QPushButton* m_keep = nullptr;
};
