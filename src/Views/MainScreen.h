#pragma once

class QScreen;

// The screen panels appear on: the monitor under the pointer, else the primary one. Null when
// there is no screen at all.
class MainScreen {
public:
    static QScreen* current();
};
