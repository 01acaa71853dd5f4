// The consent and marketing records of a new account against the fake identity service: what is
// sent and in which order, the bodies byte for byte, the proofs, the log lines of every failure,
// and that nothing is sent without a usable session.
#include "Services/SignupConsentService.h"

#include "Services/DiagnosticLog.h"
#include "Services/VeldaneAccountBridge.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "support/FakeAccountSetup.h"
#include "support/TaskWait.h"

#include <QElapsedTimer>
#include <QLocale>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Options = SignupConsentService::Options;

// Both consent records are POSTed here, and each record's proof must name this path's full URL on
// the fake service as its htu claim.
const QString kConsents = QStringLiteral("/api/account/consents");
// The marketing contact endpoint; the failure and timeout tests key their queued and fixed answers
// by this path.
const QString kCapture = QStringLiteral("/api/v1/contacts/capture");
// Only lines that start with this prefix are kept, and the prefix is cut off, so tests compare the
// service's own wording without it.
const QString kPrefix = QStringLiteral("[SignupConsentService] ");

// The service's warning and error lines for the life of a test, as "warn …" and "error …".
class ConsentLogCapture {
public:
    // Installs a sink for the whole life of the object and keeps whatever sink was there before,
    // so the destructor can put it back.
    ConsentLogCapture()
    {
        m_previous = DiagnosticLog::shared().setErrorReportSink(
            [this](VeldaneLogLevel level, const QString& line, const QMap<QString, QString>&,
                   const std::optional<QString>&) {
                // Lines from any other source are dropped. Any level other than warning is
                // labelled "error", so a line at some third level would also read as an error.
                if (line.startsWith(kPrefix)) {
                    m_lines.append((level == VeldaneLogLevel::warning ? QStringLiteral("warn ")
                                                                      : QStringLiteral("error ")) +
                                   line.mid(kPrefix.size()));
                }
            });
    }
    // Restores the earlier sink. Copying is deleted because the installed lambda captures this,
    // and a copy would leave the sink writing into the original.
    ~ConsentLogCapture() { DiagnosticLog::shared().setErrorReportSink(m_previous); }
    ConsentLogCapture(const ConsentLogCapture&) = delete;
    ConsentLogCapture& operator=(const ConsentLogCapture&) = delete;

    // The list only grows for the life of the fixture, so tests that loop over cases take its size
    // first and compare only the part after it.
    QStringList lines()
    {
        // The log records on a later turn of the main thread.
        QCoreApplication::processEvents();
        return m_lines;
    }

private:
    QStringList m_lines;
    DiagnosticLog::ErrorReportSink m_previous;
};

// The exact JSON expected for one consent record, with kind "terms" or "privacy". Records are
// compared byte for byte, so field order and spacing must match what the service sends.
QByteArray consentBody(const QString& kind)
{
    return QStringLiteral(
               "{\"kind\":\"%1\",\"version\":\"v1-2026-06\",\"surface\":\"quillshot_linux_siwa_confirm\","
               "\"verbatim_text\":\"By creating an account you agree to the Terms of Service and "
               "Privacy Policy\"}")
        .arg(kind)
        .toUtf8();
}

class SignupConsentServiceTest : public testing::Test {
protected:
    // The bridge goes first, then the stored session is deleted, so the next test cannot restore a
    // session left behind by this one.
    void TearDown() override
    {
        bridge.reset();
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    }

    // Each field that is set replaces that part of the freshly issued session; unset fields fall
    // back to the issued values through value_or.
    struct Stored {
        std::optional<QString> vas;
        std::optional<QString> accountID;
        std::optional<QString> email;
    };

    // The bridge signed in with a session the fake service knows; parts of it replaced as given.
    void signIn(Stored replaced = {}, bool withSigner = true)
    {
        // Every call issues a new session, so each case in a loop checks its requests against its
        // own bearer and account id.
        issued = setup.service.addSession();
        // The session is written to the keychain first, because the new bridge's restore reads it
        // from there.
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(
                StoredSession(replaced.vas.value_or(issued.vas), issued.refreshToken, issued.expiresAt,
                              VeldaneAccount(VeldaneAccountID(replaced.accountID.value_or(issued.accountId)),
                                             replaced.email.value_or(issued.email)),
                              QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                KeychainStorage::Keys::session());
        // Replaces any earlier bridge, so each case restores the session that was just written.
        makeBridge(withSigner);
        ASSERT_TRUE(TaskWait::run(bridge->restore()));
        ASSERT_TRUE(bridge->currentSession());
    }

    // With no signer, requests carry only the bearer and no DPoP proof, as the test without a
    // proof checks.
    void makeBridge(bool withSigner = true)
    {
        VeldaneAccountBridge::Dependencies dependencies;
        dependencies.network = &setup.network;
        dependencies.manager.withoutSigner = !withSigner;
        bridge = std::make_unique<VeldaneAccountBridge>(std::move(dependencies));
    }

    // Runs the service's task to completion. Its result is ignored; every check goes through the
    // fake service's request log and the captured log lines.
    void submit(bool marketingChecked, bool touched, Options options = {})
    {
        TaskWait::run(SignupConsentService::submit(bridge.get(), marketingChecked, touched, options));
    }

    // Gives "METHOD path" for each request recorded since the last clearLog, in the order they
    // were received.
    QStringList paths() const
    {
        QStringList sent;
        for (const auto& request : setup.service.requests()) {
            sent.append(request.method + QLatin1Char(' ') + request.path);
        }
        return sent;
    }

    // Declared first, so the fake service and network outlive the log capture and the bridge.
    FakeAccountSetup setup;
    ConsentLogCapture log;
    std::unique_ptr<VeldaneAccountBridge> bridge;
    FakeIdentityService::Session issued;
};

TEST_F(SignupConsentServiceTest, SendsTheConsentsThenTheOptInOneAfterAnother)
{
    const QString consent = QStringLiteral("POST ") + kConsents;
    const QString capture = QStringLiteral("POST ") + kCapture;
    // sent is the expected request order; method is the expected consent_method; withAccountID
    // says whether the capture body ends with the account id; email is the expected, trimmed
    // address. A case with no capture sends only the two consents.
    const struct {
        const char* name;
        Stored stored;
        bool checked;
        bool touched;
        std::optional<QString> region;
        QStringList sent;
        QString method;
        bool withAccountID;
        QString email;
    } cases[] = {
        {"ticked",
         {},
         true,
         true,
         QStringLiteral("DE"),
         {consent, consent, capture},
         "explicit_checkbox",
         true,
         "person@example.com"},
        {"ticked by default in the US",
         {},
         true,
         false,
         QStringLiteral("US"),
         {consent, consent, capture},
         "default_checked",
         true,
         "person@example.com"},
        {"US, clicked twice",
         {},
         true,
         true,
         QStringLiteral("US"),
         {consent, consent, capture},
         "explicit_checkbox",
         true,
         "person@example.com"},
        {"left ticked where it starts clear",
         {},
         true,
         false,
         std::nullopt,
         {consent, consent, capture},
         "explicit_checkbox",
         true,
         "person@example.com"},
        {"e-mail trimmed",
         {.email = QStringLiteral(" \t ada@example.com \n")},
         true,
         true,
         std::nullopt,
         {consent, consent, capture},
         "explicit_checkbox",
         true,
         "ada@example.com"},
        {"identifier without va_",
         {.accountID = QStringLiteral("acct_42")},
         true,
         true,
         std::nullopt,
         {consent, consent, capture},
         "explicit_checkbox",
         false,
         "person@example.com"},
        {"not ticked", {}, false, true, QStringLiteral("US"), {consent, consent}, {}, false, {}},
        {"e-mail of spaces",
         {.email = QStringLiteral("   \n ")},
         true,
         true,
         std::nullopt,
         {consent, consent},
         {},
         false,
         {}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        setup.service.clearLog();
        signIn(entry.stored);
        submit(entry.checked, entry.touched, {.region = entry.region});
        ASSERT_EQ(paths(), entry.sent);
        // Compared whole rather than sliced, because no earlier case in this table logs anything
        // either.
        EXPECT_EQ(log.lines(), QStringList()) << "every request was accepted";

        // Both consent records go out, terms first and then privacy, whatever the marketing
        // choice.
        const auto records = setup.service.consentRecords();
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0].body, consentBody(QStringLiteral("terms")));
        EXPECT_EQ(records[1].body, consentBody(QStringLiteral("privacy")));
        for (const auto& record : records) {
            EXPECT_EQ(record.header("Content-Type"), QByteArray("application/json"));
            EXPECT_EQ(record.bearer(), issued.vas);
            EXPECT_TRUE(record.dpop.present);
            EXPECT_TRUE(record.dpop.valid) << record.dpop.problems.join(',').toStdString();
            EXPECT_EQ(record.dpop.claims.value(QStringLiteral("htm")), QStringLiteral("POST"));
            EXPECT_EQ(record.dpop.claims.value(QStringLiteral("htu")),
                      setup.service.url(kConsents).toString());
        }
        // Cases that send only the two consents have no capture to check.
        if (entry.sent.size() < 3) {
            continue;
        }
        // The capture carries neither Authorization nor DPoP, so the marketing endpoint never sees
        // the session's credentials.
        const FakeIdentityService::Request captured = setup.service.contactCaptures().first();
        EXPECT_EQ(captured.headerNames().filter(QStringLiteral("Authorization"), Qt::CaseInsensitive),
                  QStringList());
        EXPECT_EQ(captured.header("DPoP"), std::nullopt);
        EXPECT_EQ(captured.header("Content-Type"), QByteArray("application/json"));
        QByteArray expected =
            QStringLiteral("{\"email\":\"%1\",\"list_slug\":\"quillshot_marketing\","
                           "\"app_slug\":\"quillshot\",\"source_type\":\"signup\","
                           "\"consent_method\":\"%2\",\"consent_text\":\"Send me app updates & "
                           "offers from Veldane Studios\",\"consent_version\":\"v1-2026-06\"")
                .arg(entry.email, entry.method)
                .toUtf8();
        // The account id is appended last, before the closing brace added below. Only cases that
        // keep the issued account id expect it; the "acct_42" case leaves it out.
        if (entry.withAccountID) {
            expected += ",\"veldane_account_id\":\"" + issued.accountId.toUtf8() + '"';
        }
        EXPECT_EQ(captured.body, expected + '}');
    }
}

TEST_F(SignupConsentServiceTest, FailuresAreLoggedAndTheNextRequestStillGoesOut)
{
    // answer is queued for its path; marketingUnreachable sends the capture to an address where
    // the test expects the connection to be refused.
    const struct {
        const char* name;
        QString path;
        std::optional<FakeIdentityService::Answer> answer;
        bool marketingUnreachable;
        QStringList lines;
    } cases[] = {
        {"terms refused",
         kConsents,
         FakeIdentityService::Answer::json(500, {}),
         false,
         {"error consent terms failed: HTTP 500"}},
        {"capture refused",
         kCapture,
         FakeIdentityService::Answer::text(422, "no"),
         false,
         {"error marketing capture failed: HTTP 422"}},
        {"capture not delivered",
         {},
         std::nullopt,
         true,
         {"error marketing capture error: Connection refused"}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        setup.service.clearLog();
        // Drops answers still queued from an earlier case so they cannot hit this one.
        setup.service.clearAnswers();
        if (entry.answer) {
            setup.service.enqueue(entry.path, *entry.answer);
        }
        if (entry.marketingUnreachable) {
            qputenv("QUILLSHOT_MARKETING_URL", "http://127.0.0.1:9/");
        }
        signIn();
        // The log accumulates across cases, so only lines added after this count are compared.
        const qsizetype before = log.lines().size();
        submit(true, true);
        // Resets the marketing address to the fake service's base URL after every submit, so later
        // cases reach it again.
        qputenv("QUILLSHOT_MARKETING_URL", setup.service.baseUrl().toEncoded());
        EXPECT_EQ(log.lines().mid(before), entry.lines);
        // A refused or undelivered request does not stop the rest: both consent records still
        // arrive, and the capture arrives unless its host cannot be reached.
        EXPECT_EQ(setup.service.consentRecords().size(), 2);
        EXPECT_EQ(setup.service.contactCaptures().size(), entry.marketingUnreachable ? 0 : 1);
    }
}

// Three requests of 300 ms each, one after another: at least about 900 ms in all, with 800 leaving
// room for early timers. The upper bound shows that nobody waited for the ten-minute delay.
TEST_F(SignupConsentServiceTest, AServiceThatNeverAnswersEndsInOurTimeouts)
{
    signIn();
    // Held far longer than the test runs; cut short when the service stops.
    setup.service.setAnswer(kConsents, FakeIdentityService::Answer::json(200, {}).withDelay(10min));
    setup.service.setAnswer(kCapture, FakeIdentityService::Answer::json(200, {}).withDelay(10min));
    QElapsedTimer elapsed;
    elapsed.start();
    submit(true, true, {.timeout = 300ms});
    // Each request waited for its own timeout (Qt's timers may fire a little early).
    EXPECT_GE(elapsed.elapsed(), 800);
    EXPECT_LT(elapsed.elapsed(), 5000);
    // All three requests are sent even though each earlier one timed out.
    EXPECT_EQ(paths().size(), 3);
    EXPECT_EQ(log.lines(), QStringList({"error consent terms error: The request timed out.",
                                        "error consent privacy error: The request timed out.",
                                        "error marketing capture error: The request timed out."}));
}

// Each bad session produces exactly one warning and no requests at all.
TEST_F(SignupConsentServiceTest, NothingIsSentWithoutAUsableSession)
{
    const struct {
        const char* name;
        std::optional<Stored> stored;
    } cases[] = {
        {"signed out", std::nullopt},
        {"token without vas_", Stored{.vas = QStringLiteral("abc_123")}},
        {"line break in the token", Stored{.vas = QStringLiteral("vas_1\r\nX-Injected: 1")}},
        {"line break in the identifier", Stored{.accountID = QStringLiteral("va_1\nX-Injected: 1")}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        setup.service.clearLog();
        const qsizetype before = log.lines().size();
        // signIn still asserts that the bridge restores a session, so it is the service, not the
        // bridge, that turns these values away.
        if (entry.stored) {
            signIn(*entry.stored);
        } else {
            // With no stored session the bridge is made without restore, so it has no current
            // session.
            KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
            makeBridge();
        }
        submit(true, true);
        EXPECT_EQ(paths(), QStringList());
        EXPECT_EQ(log.lines().mid(before), QStringList({"warn missing VAS; skipping consent capture"}));
    }
    // And without a bridge at all.
    setup.service.clearLog();
    // A null bridge also sends nothing; no log line is checked for this case.
    TaskWait::run(SignupConsentService::submit(nullptr, true, true, {}));
    EXPECT_EQ(paths(), QStringList());
}

TEST_F(SignupConsentServiceTest, WithoutAProofTheRecordsCarryTheBearerOnly)
{
    // Marketing is left unticked, so only the two consent records go out.
    signIn({}, /*withSigner=*/false);
    submit(false, false);
    const auto records = setup.service.consentRecords();
    ASSERT_EQ(records.size(), 2);
    for (const auto& record : records) {
        EXPECT_EQ(record.bearer(), issued.vas);
        EXPECT_FALSE(record.dpop.present);
    }
    EXPECT_EQ(log.lines(), QStringList());
}

// Only a tick that is checked, untouched and in region "US" gives default_checked. Lower-case "us"
// and a missing region give explicit_checkbox.
TEST(SignupConsentMethodTest, DefaultCheckedOnlyForAnUntouchedTickInTheUnitedStates)
{
    const struct {
        bool checked;
        bool touched;
        std::optional<QString> region;
        const char* method;
    } cases[] = {
        {true, false, QStringLiteral("US"), "default_checked"},
        {true, true, QStringLiteral("US"), "explicit_checkbox"},
        {false, false, QStringLiteral("US"), "explicit_checkbox"},
        {true, false, QStringLiteral("GB"), "explicit_checkbox"},
        {true, false, QStringLiteral("us"), "explicit_checkbox"},
        {true, false, std::nullopt, "explicit_checkbox"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(SignupConsentService::consentMethod(entry.checked, entry.touched, entry.region),
                  QLatin1String(entry.method))
            << entry.checked << entry.touched << entry.region.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST(SignupConsentMethodTest, RegionComesFromTheLocaleAndTheCLocaleHasNone)
{
    // A copy of the current default locale, put back at the end so later tests see the locale they
    // expect.
    const QLocale saved;
    const struct {
        QLocale locale;
        std::optional<QString> region;
    } cases[] = {
        {QLocale(QStringLiteral("en_US")), QStringLiteral("US")},
        {QLocale(QStringLiteral("de_DE")), QStringLiteral("DE")},
        {QLocale::c(), std::nullopt},
    };
    for (const auto& entry : cases) {
        // currentRegion reads the default locale, so each case sets it first. The C locale gives
        // no region at all.
        QLocale::setDefault(entry.locale);
        EXPECT_EQ(SignupConsentService::currentRegion(), entry.region) << entry.locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}

} // namespace
