#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <string>

// The account library's one error type. How the library fails, once for all its parts:
// - operations that can fail throw VeldaneError (through QCoro co_await as well); the
//   description() is the user-facing message, built exactly as below;
// - asynchronous operations are QCoro::Task<T> started and resumed on the main thread;
// - cancellation is cooperative (Internal/CancellationToken.h): a cancelled operation throws
//   TaskCancelled at its next check, never a VeldaneError.
// The library stands on its own, so this derives from std::exception rather than the
// application's AppError; the application turns it into its own errors and texts.
class VeldaneError final : public std::exception {
public:
    enum class Code {
        serverError,
        malformedResponse,
        authorizationFailed,
        keychainFailure,
        clientKilled,
        requiresUpgrade,
        dpopUnavailable,
        notSignedIn,
        sessionExpired,
        networkUnavailable,
        authorizationCancelled,
    };

    static VeldaneError serverError(int status, std::optional<QString> code = std::nullopt);
    static VeldaneError malformedResponse(std::optional<QString> field = std::nullopt);
    static VeldaneError authorizationFailed(const QString& reason);
    static VeldaneError keychainFailure(qint32 status);
    static VeldaneError clientKilled(std::optional<QUrl> replacement = std::nullopt);
    static VeldaneError requiresUpgrade(const QString& minVersion);
    static VeldaneError dpopUnavailable(const QString& reason);
    static VeldaneError notSignedIn() { return VeldaneError(Code::notSignedIn); }
    static VeldaneError sessionExpired() { return VeldaneError(Code::sessionExpired); }
    static VeldaneError networkUnavailable() { return VeldaneError(Code::networkUnavailable); }
    static VeldaneError authorizationCancelled() { return VeldaneError(Code::authorizationCancelled); }

    Code code() const { return m_code; }
    // serverError's HTTP status, keychainFailure's status code; 0 for the other cases.
    int status() const { return m_status; }
    // serverError's code, malformedResponse's field, the reason of authorizationFailed and
    // dpopUnavailable, requiresUpgrade's minimum version; absent for the other cases.
    const std::optional<QString>& detail() const { return m_detail; }
    // clientKilled's replacement address.
    const std::optional<QUrl>& replacement() const { return m_replacement; }

    QString description() const;
    const char* what() const noexcept override;

    bool operator==(const VeldaneError& other) const;

private:
    explicit VeldaneError(Code code)
        : m_code(code) {}

    Code m_code;
    int m_status = 0;
    std::optional<QString> m_detail;
    std::optional<QUrl> m_replacement;
    mutable std::string m_what;
};
