#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders of this process at a private temporary folder and chooses the
// Qt platform (the shared test display for screen-level tests, offscreen otherwise).
class TestEnvironment {
public:
    bool prepare();

    // The display name of the shared test X server, or empty when this process is not a screen
    // test.
    static QString x11Display();

private:
    QTemporaryDir m_root;
};
