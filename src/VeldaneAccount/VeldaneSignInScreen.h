#pragma once

#include "VeldaneAccount/OAuthDriver.h"
#include "VeldaneAccount/VeldaneProviderButtonStyle.h"

#include <QIcon>
#include <QUrl>
#include <QWidget>

#include <functional>

class FilledButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class VeldaneProviderButtons;

// The account library's ready-made sign-in screen: the product's icon, name and promise, the
// provider buttons, what the current attempt is doing (busy, offline, failed) and the legal
// links. It starts nothing and keeps no sign-in state: presses go to the host through callbacks,
// and the host hands back each new phase. It draws no background of its own.
class VeldaneSignInScreen : public QWidget {
    Q_OBJECT
public:
    using ProviderHint = OAuthDriver::ProviderHint;

    class Phase {
    public:
        enum class Kind { ready, busy, offline, error };

        static Phase ready() { return Phase(Kind::ready); }
        static Phase busy() { return Phase(Kind::busy); }
        static Phase offline() { return Phase(Kind::offline); }
        static Phase error(QString message) { return Phase(Kind::error, std::move(message)); }

        Kind kind() const { return m_kind; }
        // The error's text; empty for the other phases.
        const QString& message() const { return m_message; }

        bool operator==(const Phase& other) const = default;

    private:
        explicit Phase(Kind kind, QString message = {})
            : m_kind(kind)
            , m_message(std::move(message))
        {
        }

        Kind m_kind;
        QString m_message;
    };

    // The content size of a window that shows only this screen.
    static constexpr QSize naturalWindowSize{520, 640};

    // A null icon leaves out the icon row. Without onCancel a busy screen offers no cancel link;
    // without onRetry "Retry" does nothing.
    VeldaneSignInScreen(const QIcon& appIcon, const QString& appName, const QString& valueProp,
                        VeldaneProviderButtonStyle style, Phase phase, const QUrl& privacyURL,
                        const QUrl& termsURL, std::function<void(ProviderHint)> onTap,
                        std::function<void()> onCancel, std::function<void()> onRetry,
                        QWidget* parent = nullptr);

    const Phase& phase() const { return m_phase; }
    // Shows what the phase shows; an equal phase changes nothing.
    void setPhase(const Phase& phase);

    // The parts a host or a test looks at; null while the phase does not show them.
    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* valuePropLabel() const { return m_valuePropLabel; }
    VeldaneProviderButtons* providerButtons() const { return m_buttons; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QWidget* busyRow() const { return m_busyRow; }
    QLabel* busyLabel() const { return m_busyLabel; }
    QWidget* offlineCard() const { return m_offlineCard; }
    FilledButton* retryButton() const { return m_retryButton; }
    QLabel* privacyLink() const { return m_privacyLink; }
    QLabel* termsLink() const { return m_termsLink; }
    QScrollArea* scrollArea() const { return m_scrollArea; }

private:
    void buildPhaseArea();
    QWidget* buildOfflineCard(QWidget* parent);
    QWidget* buildBusyRow(QWidget* parent);
    QLabel* footerLink(const QString& title, const QUrl& url);

    QColor foreground() const;
    QColor muted() const;
    QColor errorColor() const;
    QColor textOnAccent() const;

    QString m_appName;
    VeldaneProviderButtonStyle m_style;
    Phase m_phase;
    std::function<void(ProviderHint)> m_onTap;
    std::function<void()> m_onCancel;
    std::function<void()> m_onRetry;

    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_phaseArea = nullptr;
    QVBoxLayout* m_phaseLayout = nullptr;
    QWidget* m_phaseContent = nullptr;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_valuePropLabel = nullptr;
    VeldaneProviderButtons* m_buttons = nullptr;
    QLabel* m_errorLabel = nullptr;
    QWidget* m_busyRow = nullptr;
    QLabel* m_busyLabel = nullptr;
    QWidget* m_offlineCard = nullptr;
    FilledButton* m_retryButton = nullptr;
    QLabel* m_privacyLink = nullptr;
    QLabel* m_termsLink = nullptr;
};
