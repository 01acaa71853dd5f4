#pragma once

#include "Services/CaptureError.h"

#include <QCoro/QCoroTask>

#include <variant>

// Runs a capture task to its end on a nested event loop and returns its value or its error.
template <typename T> std::variant<T, CaptureError> awaitCapture(QCoro::Task<T> task) {
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::variant<T, CaptureError>> {
        try {
            co_return co_await std::move(inner);
        } catch (const CaptureError& error) {
            co_return error;
        }
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}
