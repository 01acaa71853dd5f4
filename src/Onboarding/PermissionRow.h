#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

class QLabel;
class QVariantAnimation;

// One permission on the permissions step: its name, a Required or Optional badge, a sentence on
// what it is for, and either "Granted" or the action that asks for it. A row not yet granted is
// one button that runs its action; a granted row ignores presses.
class PermissionRow : public QAbstractButton {
    Q_OBJECT
public:
    PermissionRow(const QString& title, const QString& detail, bool required, bool granted,
                  const QString& actionTitle, const QColor& accent, std::function<void()> onEnable,
                  QWidget* parent = nullptr);

    bool isGranted() const { return m_granted; }
    void setGranted(bool granted);

    QLabel* titleLabel() const { return m_title; }
    QLabel* badgeLabel() const { return m_badge; }
    QLabel* detailLabel() const { return m_detail; }
    // "Granted", or the action's title.
    QLabel* trailingLabel() const { return m_trailing; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showGranted();
    void animateHover(bool hovering);

    QString m_titleText;
    QString m_actionTitle;
    QColor m_accent;
    bool m_required;
    bool m_granted;
    std::function<void()> m_onEnable;
    qreal m_hover = 0;
    QVariantAnimation* m_hoverAnimation = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_trailing = nullptr;
};
