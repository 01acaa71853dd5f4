// What a manual diagnostic report makes of a hostile diagnostics service: an endless or dripping
// answer ends with a clear error in bounded memory within the deadline, and the service's error
// text and short code reach the sheets only as one plain line of sensible length, and a code only
// when it looks like one.
#include "Services/DiagnosticUploader.h"

#include "Platform/SystemLog.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncTransferError.h"
#include "Services/SyncURLSession.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/ServerText.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "Views/DiagnosticErrorSheet.h"
#include "Views/DiagnosticSuccessSheet.h"
#include "support/FakeAccountSetup.h"
#include "support/PeakMemory.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Answer = FakeIdentityService::Answer;
using Stream = Answer::Stream;

const QString kDiagnostics = QStringLiteral("/diagnostics");
const QString kUnexpected = QStringLiteral("The diagnostics server returned an unexpected response.");

class DiagnosticAnswersTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_systemLog = DiagnosticLog::shared().setSystemLog(nullptr);
        session = setup.service.addSession();
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(StoredSession(session.vas, session.refreshToken, session.expiresAt,
                                   VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                                   QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                     KeychainStorage::Keys::session());
        VeldaneAccountBridge::Dependencies dependencies;
        dependencies.network = &setup.network;
        bridge = std::make_unique<VeldaneAccountBridge>(std::move(dependencies));
        ASSERT_TRUE(TaskWait::run(bridge->restore()));
        uploader.configure(bridge.get(), nullptr);
    }
    void TearDown() override
    {
        uploader.configure(nullptr, nullptr);
        SyncURLSession::shared().network().clearConnectionCache();
        bridge.reset();
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        DiagnosticLog::shared().setSystemLog(std::move(m_systemLog));
    }

    // What the settings window shows after a manual report: the success sheet's code, or the error
    // sheet's message.
    QString shownAfterReport()
    {
        try {
            const QString code = TaskWait::run(uploader.uploadManual());
            DiagnosticSuccessSheet sheet(code, {});
            return QStringLiteral("code ") + sheet.findChild<QLabel*>(QStringLiteral("code"))->text();
        } catch (const AppError& error) {
            DiagnosticErrorSheet sheet(error.description());
            EXPECT_LE(sheet.sizeHint().width(), 400) << "the sheet keeps its width";
            return sheet.messageLabel()->text();
        }
    }

    ScopedMemoryDefaults defaults;
    FakeAccountSetup setup;
    FakeIdentityService::Session session;
    std::unique_ptr<VeldaneAccountBridge> bridge;
    DiagnosticUploader& uploader = DiagnosticUploader::shared();

private:
    std::unique_ptr<SystemLog> m_systemLog;
};

} // namespace

TEST_F(DiagnosticAnswersTest, AnEndlessOrDrippingAnswerEndsInTimeWithAClearError)
{
    const std::chrono::milliseconds previous = SyncURLSession::shared().setDeadline(1500ms);
    const struct {
        const char* name;
        Answer answer;
        QString shown;
        qint64 atLeastMs;
    } cases[] = {
        {"an endless answer", Answer::text(200, {}).streamed(Stream{qint64(1) << 40, false}),
         QStringLiteral("The server's answer was too large."), 0},
        {"a 64 MiB error", Answer::text(500, {}).streamed(Stream{64 * 1024 * 1024, true}),
         QStringLiteral("The server's answer was too large."), 0},
        {"a byte every 100 ms", Answer::text(200, {}).streamed(Stream{qint64(1) << 40, false, 100ms, 1}),
         QStringLiteral("The request timed out."), 1400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup.service.enqueue(kDiagnostics, c.answer);
        PeakMemory::reset();
        const qint64 before = PeakMemory::bytes();
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(shownAfterReport(), c.shown);
        EXPECT_GE(clock.elapsed(), c.atLeastMs);
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_LT(PeakMemory::bytes() - before, 64 * 1024 * 1024);
        SyncURLSession::shared().network().clearConnectionCache();
    }
    SyncURLSession::shared().setDeadline(previous);
}

TEST_F(DiagnosticAnswersTest, ServerTextsAreShownAsOnePlainLine)
{
    const QString longError = QString(1000000, QLatin1Char('e'));
    const struct {
        const char* name;
        Answer answer;
        QString shown;
    } cases[] = {
        {"a plain code", Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("QS-7K2P")}}),
         QStringLiteral("code QS-7K2P")},
        {"a code of 32 characters",
         Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("A").repeated(32)}}),
         QStringLiteral("code ") + QStringLiteral("A").repeated(32)},
        {"a code of 33 characters",
         Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("A").repeated(33)}}), kUnexpected},
        {"a reversed, broken, long code",
         Answer::json(200, {{QStringLiteral("short_code"),
                             QStringLiteral("\u202eAB12\n") + QStringLiteral("x").repeated(300)}}),
         kUnexpected},
        {"a code with a space", Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("AB 12")}}),
         kUnexpected},
        {"a code that starts with a hyphen",
         Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("-AB12")}}), kUnexpected},
        {"a code with a zero-width space",
         Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("AB\u200b12")}}), kUnexpected},
        {"a million-character error", Answer::json(400, {{QStringLiteral("error"), longError}}),
         QString(199, QLatin1Char('e')) + QStringLiteral("…")},
        {"an error with overrides and breaks",
         Answer::json(400, {{QStringLiteral("error"),
                             QStringLiteral("Report\u202e rejected\r\n\u2066today\u2069,\ttry\u2028later")}}),
         QStringLiteral("Report rejected today, try later")},
        {"an error of nothing visible",
         Answer::json(400, {{QStringLiteral("error"), QStringLiteral("\u202e\u200b\n\u0007")}}),
         QStringLiteral("Something went wrong. Please try again.")},
        {"no error at all", Answer::json(413, {}), QStringLiteral("Diagnostics upload returned HTTP 413.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup.service.enqueue(kDiagnostics, c.answer);
        EXPECT_EQ(shownAfterReport(), c.shown);
    }
}

TEST(ServerTextTest, OneLineKeepsWholeCharactersAndTheText)
{
    const struct {
        QString text;
        qsizetype length;
        QString shown;
    } cases[] = {
        {QStringLiteral("  plain  text  "), 200, QStringLiteral("plain text")},
        {QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
        {QStringLiteral("abcdefg"), 6, QStringLiteral("abcde…")},
        // A flag is one character of two code points; the cut never splits it.
        {QStringLiteral("ab\U0001F1EB\U0001F1F7cd"), 4, QStringLiteral("ab\U0001F1EB\U0001F1F7…")},
        {QStringLiteral("tag\U000E0041\U000E0042 text"), 200, QStringLiteral("tag text")},
        {QStringLiteral("مرحبا world"), 200, QStringLiteral("مرحبا world")},
        {QStringLiteral("a\u0085b\u2029c"), 200, QStringLiteral("a b c")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerText::oneLine(c.text, c.length), c.shown) << c.text.toStdString();
    }
}
