/*
 * Drives DeprecationCheck::handleDeprecationHeaders with hand-built answers and checks three
 * things: what it throws, what the notice hook receives, and which log events it records. The
 * fixture's config routes every log event into one shared list, and its 1.4.0 falls between the
 * tests' min-version values 1.4 and 1.4.1. check() builds an answer, optionally with a
 * Veldane-Deprecation header, and calls the handler with a hook that records each notice list. The
 * hook also records how many events were logged before it ran. check() returns any thrown
 * VeldaneError as a value.
 */
#include "VeldaneAccount/Internal/DeprecationCheck.h"
#include "VeldaneAccount/VeldaneError.h"

#include <gtest/gtest.h>

namespace {

struct Event {
    VeldaneLogLevel level;
    QString name;
    QMap<QString, QString> fields;
};

class DeprecationCheckTest : public testing::Test {
protected:
    // The logger lambda captures the shared_ptr by value, so every config built by each check()
    // call appends to the same list that events() reads.
    VeldaneConfig config() const {
        return VeldaneConfig(
            QUrl(QStringLiteral("https://issuer.example")), QUrl(QStringLiteral("https://id.example")),
            QStringLiteral("quillshot"), QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"),
            QStringLiteral("0.9.2"), QUrl(QStringLiteral("quillshot://auth/callback")),
            AuthScheme::systemBrowser, std::nullopt, {}, nullptr,
            [events = m_events](VeldaneLogLevel level, const QString& name,
                                const QMap<QString, QString>& fields) {
                events->append({level, name, fields});
            },
            QStringLiteral("install"));
    }

    // Runs the check on an answer; the error it throws, if any.
    std::optional<VeldaneError> check(int status, const char* header = nullptr) {
        HTTPAnswer answer;
        answer.status = status;
        if (header) {
            answer.headers = {{"Veldane-Deprecation", header}};
        }
        try {
            DeprecationCheck::handleDeprecationHeaders(
                answer, QStringLiteral("/api/app-sessions/refresh"), config(),
                [this](const QList<VeldaneDeprecationNotice>& notices) {
                    hookCalls.append(notices);
                    // Storing the event count at the moment the hook runs lets a test prove the
                    // hook heard the notices before any failure was logged.
                    hookCallsBeforeEvents.append(m_events->size());
                });
        } catch (const VeldaneError& error) {
            return error;
        }
        return std::nullopt;
    }

    const QList<Event>& events() const { return *m_events; }

    QList<QList<VeldaneDeprecationNotice>> hookCalls;
    QList<qsizetype> hookCallsBeforeEvents;

private:
    // Shared ownership keeps the list alive inside every logger copy held by the configs, and all
    // of those copies point at this one list.
    std::shared_ptr<QList<Event>> m_events = std::make_shared<QList<Event>>();
};

TEST_F(DeprecationCheckTest, ClientAtTheMinimumPasses) {
    EXPECT_EQ(check(200, "client; min-version=1.4"), std::nullopt);
    EXPECT_EQ(hookCalls.size(), 1);
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(DeprecationCheckTest, ClientBelowTheMinimumFailsEvenASuccessAfterTheHookHeardIt) {
    // The error names 1.4.1, the first client minimum in the header, even though a later notice
    // asks for 2. All three notices still reach the hook.
    EXPECT_EQ(check(200, "endpoint, client; min-version=1.4.1, client; min-version=2"),
              VeldaneError::requiresUpgrade(QStringLiteral("1.4.1")));
    ASSERT_EQ(hookCalls.size(), 1);
    EXPECT_EQ(hookCalls.first().size(), 3);
    // A count of zero here means the hook was called before the requires_upgrade event was logged.
    EXPECT_EQ(hookCallsBeforeEvents.first(), 0);
    ASSERT_EQ(events().size(), 1);
    EXPECT_EQ(events().first().level, VeldaneLogLevel::warning);
    EXPECT_EQ(events().first().name, QStringLiteral("requires_upgrade"));
    EXPECT_EQ(
        events().first().fields,
        (QMap<QString, QString>{{QStringLiteral("endpoint"), QStringLiteral("/api/app-sessions/refresh")},
                                {QStringLiteral("status"), QStringLiteral("200")},
                                {QStringLiteral("class"), QStringLiteral("requiresUpgrade")}}));
}

TEST_F(DeprecationCheckTest, Status426KillsTheClientWithTheFirstReplacement) {
    // A 426 throws clientKilled even with no header at all. Without the header, the hook is never
    // called.
    EXPECT_EQ(check(426), VeldaneError::clientKilled());
    EXPECT_TRUE(hookCalls.isEmpty());
    // Of several replacement notices, the first one (R1) becomes the URL in the error. A notice
    // with only a reason is passed over.
    EXPECT_EQ(check(426, "endpoint; reason=x, endpoint; replacement=R1, endpoint; replacement=R2"),
              VeldaneError::clientKilled(QUrl(QStringLiteral("R1"))));
    // A client notice carries no replacement, so the error from a 426 carries no URL.
    EXPECT_EQ(check(426, "client; min-version=99"), VeldaneError::clientKilled());
    for (const auto& event : events()) {
        EXPECT_EQ(event.name, QStringLiteral("client_killed"));
        EXPECT_EQ(event.level, VeldaneLogLevel::error);
        EXPECT_EQ(event.fields.value(QStringLiteral("status")), QStringLiteral("426"));
        EXPECT_EQ(event.fields.value(QStringLiteral("class")), QStringLiteral("clientKilled"));
    }
    // Each of the three 426 calls logs exactly one client_killed event.
    EXPECT_EQ(events().size(), 3);
}

TEST_F(DeprecationCheckTest, AnswersWithoutNoticesPassQuietly) {
    // A 500 without the header never calls the hook. On a 200, an endpoint notice with only a
    // replacement reaches the hook but throws nothing and logs nothing.
    EXPECT_EQ(check(500), std::nullopt);
    EXPECT_EQ(check(200, "endpoint; replacement=https://id.example/v2"), std::nullopt);
    EXPECT_EQ(hookCalls.size(), 1);
    EXPECT_TRUE(events().isEmpty());
}

} // namespace
