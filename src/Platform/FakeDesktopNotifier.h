/*
 * Test double that appends each notice to shown in call order; defaulted equality lets tests
 * compare whole notices.
 */
#pragma once

#include "Platform/DesktopNotifier.h"

#include <QList>

// Keeps the notices instead of showing them.
class FakeDesktopNotifier final : public DesktopNotifier {
public:
    struct Notice {
        QString identifier;
        QString title;
        QString body;
        bool operator==(const Notice&) const = default;
    };

    void show(const QString& identifier, const QString& title, const QString& body) override
    {
        shown.append({identifier, title, body});
    }

    QList<Notice> shown;
};
