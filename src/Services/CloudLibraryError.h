#pragma once

#include "Utilities/AppError.h"

// Why a page or an image of the cloud library could not be had. The library asks the user to
// sign in for signedOut and says the library is out of reach for the others.
class CloudLibraryError final : public AppError {
public:
    enum class Code { server, signedOut, transport };

    // The API answered with a status outside 200-299 other than 401.
    static CloudLibraryError server(int status) { return CloudLibraryError(Code::server, status); }
    // Nobody signed in, no session to authorize with, or the API answered 401.
    static CloudLibraryError signedOut() { return CloudLibraryError(Code::signedOut); }
    // No address could be formed, or the answer was not an HTTP response.
    static CloudLibraryError transport() { return CloudLibraryError(Code::transport); }

    Code code() const { return m_code; }
    // The HTTP status of a server error; 0 otherwise.
    int status() const { return m_status; }
    QString description() const override;

    bool operator==(const CloudLibraryError& other) const
    {
        return m_code == other.m_code && m_status == other.m_status;
    }

private:
    explicit CloudLibraryError(Code code, int status = 0)
        : m_code(code)
        , m_status(status)
    {
    }

    Code m_code;
    int m_status;
};
