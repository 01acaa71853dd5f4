#pragma once

#include <QString>

#include <exception>
#include <string>

// The base of every component's error. Operations that can fail throw their component's error;
// the code that started the action turns description() into an alert, a status line or a log
// line. Catch AppError where any component's failure is shown the same way.
class AppError : public std::exception {
public:
    // The user-facing text.
    virtual QString description() const = 0;

    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};
