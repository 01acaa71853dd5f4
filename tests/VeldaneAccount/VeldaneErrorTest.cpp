/*
 * Checks that each VeldaneError factory builds an exact user-facing message, that equality
 * compares both the case and its values, and that the error can be caught as a std::exception.
 * Each message case is compared against both description() and what(), so the two must always
 * agree.
 */
#include "VeldaneAccount/VeldaneError.h"

#include <gtest/gtest.h>

namespace {

struct MessageCase {
    VeldaneError error;
    QString message;
};

TEST(VeldaneErrorTest, MessagesAreBuiltExactly) {
    // The optional detail is joined with an em dash inside the brackets, so an explicit empty
    // QString() still prints the dash, which shows that an empty detail is kept apart from an
    // absent one.
    const std::vector<MessageCase> cases = {
        {VeldaneError::serverError(503), QStringLiteral("Server error (503).")},
        {VeldaneError::serverError(503, QStringLiteral("maintenance")),
         QString::fromUtf8("Server error (503 \u2014 maintenance).")},
        {VeldaneError::serverError(-1, QString()), QString::fromUtf8("Server error (-1 \u2014 ).")},
        {VeldaneError::malformedResponse(), QStringLiteral("Couldn't read the server response.")},
        {VeldaneError::malformedResponse(QStringLiteral("keychain.veldane_session")),
         QStringLiteral("Couldn't read the server response (keychain.veldane_session).")},
        {VeldaneError::authorizationFailed(QStringLiteral("state mismatch")),
         QStringLiteral("Sign-in failed: state mismatch")},
        {VeldaneError::keychainFailure(-25300),
         QStringLiteral("Couldn't read your stored sign-in (-25300).")},
        {VeldaneError::clientKilled(QUrl(QStringLiteral("https://example.com/new"))),
         QStringLiteral("This version is no longer supported. Please update.")},
        {VeldaneError::requiresUpgrade(QStringLiteral("1.4.1")),
         QStringLiteral("Please update to version 1.4.1 or later.")},
        {VeldaneError::dpopUnavailable(QStringLiteral("sign_failed")),
         QStringLiteral("Device security key unavailable: sign_failed")},
        {VeldaneError::notSignedIn(), QStringLiteral("Sign in to continue.")},
        {VeldaneError::sessionExpired(), QStringLiteral("Your session expired. Please sign in again.")},
        {VeldaneError::networkUnavailable(), QStringLiteral("Can't reach the network. Try again.")},
        {VeldaneError::authorizationCancelled(), QStringLiteral("Sign-in was cancelled.")},
    };
    for (const auto& [error, message] : cases) {
        EXPECT_EQ(error.description(), message);
        // what() returns UTF-8 bytes, so decoding them back must reproduce the em dash exactly.
        EXPECT_EQ(QString::fromUtf8(error.what()), message);
    }
}

TEST(VeldaneErrorTest, EqualityComparesCaseAndValues) {
    EXPECT_EQ(VeldaneError::serverError(503), VeldaneError::serverError(503));
    // An absent detail and a given detail make the errors unequal, even with the same code.
    EXPECT_NE(VeldaneError::serverError(503), VeldaneError::serverError(503, QStringLiteral("x")));
    EXPECT_NE(VeldaneError::serverError(503), VeldaneError::serverError(502));
    // clientKilled without a URL differs from one with a URL.
    EXPECT_NE(VeldaneError::clientKilled(), VeldaneError::clientKilled(QUrl(QStringLiteral("https://a"))));
    EXPECT_NE(VeldaneError::notSignedIn(), VeldaneError::sessionExpired());
    // The same string payload under different cases is still unequal.
    EXPECT_NE(VeldaneError::authorizationFailed(QStringLiteral("a")),
              VeldaneError::dpopUnavailable(QStringLiteral("a")));
}

TEST(VeldaneErrorTest, ThrownThroughStdException) {
    try {
        // Thrown by value and caught as std::exception, what() must give the same text as
        // description().
        throw VeldaneError::keychainFailure(-25291);
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Couldn't read your stored sign-in (-25291).");
    }
}

} // namespace
