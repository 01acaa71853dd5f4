#pragma once

#include "support/PatternWidget.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <gtest/gtest.h>

// A pattern window of another process (tests/harness/PatternWindow.cpp), killed on destruction.
class PatternWindowProcess {
public:
    PatternWindowProcess() = default;
    ~PatternWindowProcess();
    PatternWindowProcess(const PatternWindowProcess&) = delete;
    PatternWindowProcess& operator=(const PatternWindowProcess&) = delete;

    // Starts it and waits until it is on screen.
    bool start(const QSize& size, const QPoint& position, int seed = 77,
               const QString& title = QStringLiteral("pattern"));
    qint64 pid() const { return m_process.processId(); }
    // Its client area in global coordinates.
    QRect clientRect() const { return m_clientRect; }

private:
    QProcess m_process;
    QRect m_clientRect;
};

// Whether a capture shows exactly the pattern: image's rectangle at offset equals the pattern
// of a window of that size and seed. Names the first differing pixel otherwise.
testing::AssertionResult showsPattern(const QImage& image, const QPoint& offset, const QSize& size, int seed);
