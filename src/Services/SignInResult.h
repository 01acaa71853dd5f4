#pragma once

#include <QString>

// How a sign-in started from the settings window ended.
struct SignInResult {
    enum class Kind { signedIn, cancelled, failed };

    static SignInResult signedIn() { return {Kind::signedIn, {}}; }
    static SignInResult cancelled() { return {Kind::cancelled, {}}; }
    // With the text to show.
    static SignInResult failed(QString message) { return {Kind::failed, std::move(message)}; }

    Kind kind;
    QString message;

    bool operator==(const SignInResult& other) const = default;
};
