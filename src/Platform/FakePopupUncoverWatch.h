#pragma once

#include "Platform/PopupUncoverWatch.h"

#include <QList>

// Remembers what it was asked; a test says when the uncovered windows are painted.
class FakePopupUncoverWatch final : public PopupUncoverWatch {
    Q_OBJECT
public:
    using PopupUncoverWatch::PopupUncoverWatch;

    void watch(quintptr popupWindow) override { watched.append(popupWindow); }
    bool afterUncovered(std::chrono::milliseconds limit, std::function<void(Outcome)> then) override
    {
        if (!tells) {
            return false;
        }
        limits.append(limit);
        waiting.append(std::move(then));
        return true;
    }

    // Runs what waits for the repaint, in order.
    void repainted(Outcome outcome = Outcome::repainted)
    {
        const QList<std::function<void(Outcome)>> due = std::exchange(waiting, {});
        for (const auto& then : due) {
            then(outcome);
        }
    }

    // False: it answers as a display that can't tell.
    bool tells = true;
    QList<quintptr> watched;
    QList<std::chrono::milliseconds> limits;
    QList<std::function<void(Outcome)>> waiting;
};
