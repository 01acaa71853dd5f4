#pragma once

#include "Platform/AutostartService.h"

#include <QList>

// Starting at login as a test sets it; records every request and fails them when told to.
class FakeAutostartService final : public AutostartService {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> setEnabled(bool value) override
    {
        requests.append(value);
        if (failure) {
            return failure;
        }
        enabled = value;
        return std::nullopt;
    }

    bool enabled = false;
    std::optional<QString> failure;
    QList<bool> requests;
};
