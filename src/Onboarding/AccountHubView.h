#pragma once

#include <QPointer>
#include <QWidget>

class AccountSessionService;
class QLabel;

// The account header of the settings window's Account pane: the caption and, while someone with
// an e-mail address is signed in, that address. It follows the session service as it changes.
class AccountHubView : public QWidget {
    Q_OBJECT
public:
    explicit AccountHubView(AccountSessionService& session, QWidget* parent = nullptr);

    QLabel* captionLabel() const { return m_caption; }
    QLabel* emailLabel() const { return m_email; }

private:
    void showEmail();

    QPointer<AccountSessionService> m_session;
    QLabel* m_caption = nullptr;
    QLabel* m_email = nullptr;
};
