#pragma once

#include <QToolButton>

// A button of the editor's actions bar: its action's symbol and title in semibold on a rounded
// plate of the chrome colours; the primary one (Done) on the accent colour.
class MarkupToolbarButton : public QToolButton {
    Q_OBJECT
public:
    enum class Role { standard, primary };

    explicit MarkupToolbarButton(QAction* action, Role role = Role::standard, QWidget* parent = nullptr);

    Role role() const { return m_role; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role m_role;
};
