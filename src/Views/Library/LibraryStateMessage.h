#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// A message that fills the library's content area, centred 32 pixels in from its edges: a symbol
// (or a large spinner), a title, an optional detail and an optional button.
class LibraryStateMessage : public QWidget {
    Q_OBJECT
public:
    struct Content {
        // A freedesktop symbol name; empty for none.
        QString symbol;
        bool showsSpinner = false;
        QString title;
        QString detail;
        QString buttonTitle;
    };

    explicit LibraryStateMessage(Content content, QWidget* parent = nullptr);

    const Content& content() const { return m_content; }
    // None without a button title.
    QPushButton* button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

private:
    Content m_content;
    QPushButton* m_button = nullptr;
};
