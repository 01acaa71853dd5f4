#include "Services/DiagnosticLog.h"
#include "Platform/RecordingSystemLog.h"
#include "support/ScopedQuit.h"
#include "support/TestDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace {

struct Forwarded {
    VeldaneLogLevel level;
    QString event;
    QMap<QString, QString> fields;
    std::optional<QString> specId;
    bool onMainThread;
};

class DiagnosticLogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDirectory = log.setLogDirectory(m_dir.path());
        auto systemLog = std::make_unique<RecordingSystemLog>();
        system = systemLog.get();
        m_previousSystemLog = log.setSystemLog(std::move(systemLog));
        m_previousSink = log.setErrorReportSink([this](VeldaneLogLevel level, const QString& event,
                                                       const QMap<QString, QString>& fields,
                                                       const std::optional<QString>& specId) {
            forwarded.append({level, event, fields, specId, QThread::currentThread() == qApp->thread()});
        });
    }

    void TearDown() override {
        log.setLogDirectory(m_previousDirectory);
        log.setSystemLog(std::move(m_previousSystemLog));
        log.setErrorReportSink(std::move(m_previousSink));
    }

    QString path() const { return m_dir.filePath(QStringLiteral("quillshot.log")); }

    QByteArray fileBytes(const QString& file) const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QString& file, qint64 size, char fill = 'x') const {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(size, fill));
    }

    ScopedMemoryDefaults defaults;
    DiagnosticLog& log = DiagnosticLog::shared();
    RecordingSystemLog* system = nullptr;
    QList<Forwarded> forwarded;

private:
    QTemporaryDir m_dir;
    QString m_previousDirectory;
    std::unique_ptr<SystemLog> m_previousSystemLog;
    DiagnosticLog::ErrorReportSink m_previousSink;
};

TEST_F(DiagnosticLogTest, LineHasTimeLevelAndRedactedText) {
    log.log(DiagnosticLog::Level::warn,
            QStringLiteral("[SyncService] upload failed token=abc for bob@example.com"));

    const QString line = QString::fromUtf8(fileBytes(path()));
    static const QRegularExpression format(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\[WARN\\] \\[SyncService\\] upload failed "
        "token=<redacted> for <redacted-email>\\n$"));
    EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();

    const auto entries = log.snapshot();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().level, QStringLiteral("WARN"));
    EXPECT_EQ(entries.last().msg,
              QStringLiteral("[SyncService] upload failed token=<redacted> for <redacted-email>"));
    // The line's time is the entry's time.
    EXPECT_TRUE(line.startsWith(entries.last().ts.toString(Qt::ISODateWithMs)));
}

struct LevelCase {
    DiagnosticLog::Level level;
    const char* tag;
    SystemLog::Priority priority;
    std::optional<VeldaneLogLevel> forwardedAs;
};

TEST_F(DiagnosticLogTest, EachLevelGoesToItsPlaces) {
    DiagnosticLog::setVerbose(true);
    const LevelCase cases[] = {
        {DiagnosticLog::Level::debug, "DEBUG", SystemLog::Priority::debug, std::nullopt},
        {DiagnosticLog::Level::info, "INFO", SystemLog::Priority::info, std::nullopt},
        {DiagnosticLog::Level::warn, "WARN", SystemLog::Priority::error, VeldaneLogLevel::warning},
        {DiagnosticLog::Level::error, "ERROR", SystemLog::Priority::error, VeldaneLogLevel::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        forwarded.clear();
        const qsizetype records = system->records().size();
        log.log(c.level, QStringLiteral("message from 10.1.2.3"));

        ASSERT_EQ(system->records().size(), records + 1);
        EXPECT_EQ(system->records().last().priority, c.priority);
        EXPECT_EQ(system->records().last().category, QStringLiteral("diagnostics"));
        EXPECT_EQ(system->records().last().text, QStringLiteral("message from <redacted-ip>"));
        EXPECT_EQ(log.snapshot().last().level, QString::fromLatin1(c.tag));
        EXPECT_TRUE(fileBytes(path()).endsWith(QByteArray(" [") + c.tag + "] message from <redacted-ip>\n"));
        if (c.forwardedAs) {
            ASSERT_EQ(forwarded.size(), 1);
            EXPECT_EQ(forwarded.first().level, *c.forwardedAs);
            EXPECT_EQ(forwarded.first().event, QStringLiteral("message from <redacted-ip>"));
            EXPECT_EQ(forwarded.first().fields,
                      (QMap<QString, QString>{{QStringLiteral("category"), QStringLiteral("diagnostics")}}));
            EXPECT_FALSE(forwarded.first().specId.has_value());
        } else {
            EXPECT_TRUE(forwarded.isEmpty());
        }
    }
}

TEST_F(DiagnosticLogTest, DebugWithoutVerboseLeavesNoTrace) {
    const auto before = log.snapshot();
    log.log(DiagnosticLog::Level::debug, QStringLiteral("hidden detail"));

    EXPECT_EQ(log.snapshot(), before);
    EXPECT_TRUE(system->records().isEmpty());
    EXPECT_TRUE(forwarded.isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(DiagnosticLogTest, RingKeepsTheLastTwoHundredOldestFirst) {
    for (int i = 0; i < 205; ++i) {
        log.log(DiagnosticLog::Level::info, QStringLiteral("message %1").arg(i));
    }
    const auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), 200);
    EXPECT_EQ(entries.first().msg, QStringLiteral("message 5"));
    EXPECT_EQ(entries.last().msg, QStringLiteral("message 204"));
}

TEST_F(DiagnosticLogTest, EmptyMessageIsAnEmptyText) {
    log.log(DiagnosticLog::Level::info, QString());
    EXPECT_TRUE(fileBytes(path()).endsWith("[INFO] \n"));
    EXPECT_EQ(log.snapshot().last().msg, QString());
}

TEST_F(DiagnosticLogTest, FileOfExactlyTheLimitIsAppendedTo) {
    writeFile(path(), DiagnosticLog::rotationSize);
    log.log(DiagnosticLog::Level::info, QStringLiteral("next"));

    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".1")));
    const QByteArray bytes = fileBytes(path());
    EXPECT_GT(bytes.size(), DiagnosticLog::rotationSize);
    EXPECT_TRUE(bytes.endsWith("[INFO] next\n"));
}

TEST_F(DiagnosticLogTest, FileOverTheLimitRotatesReplacingTheOldRotation) {
    writeFile(path() + QStringLiteral(".1"), 10, 'o');
    writeFile(path(), DiagnosticLog::rotationSize + 1, 'n');
    log.log(DiagnosticLog::Level::error, QStringLiteral("after rotation"));

    EXPECT_EQ(fileBytes(path() + QStringLiteral(".1")), QByteArray(DiagnosticLog::rotationSize + 1, 'n'));
    const QByteArray fresh = fileBytes(path());
    EXPECT_TRUE(fresh.endsWith("[ERROR] after rotation\n"));
    EXPECT_EQ(fresh.count('\n'), 1);
}

TEST_F(DiagnosticLogTest, DeletedFileIsRecreatedByTheNextLine) {
    log.log(DiagnosticLog::Level::info, QStringLiteral("first"));
    ASSERT_TRUE(QFile::remove(path()));
    log.log(DiagnosticLog::Level::info, QStringLiteral("second"));

    const QByteArray bytes = fileBytes(path());
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_TRUE(bytes.endsWith("[INFO] second\n"));
}

TEST_F(DiagnosticLogTest, LinesAppendAfterCrashLinesWrittenByOthers) {
    log.log(DiagnosticLog::Level::info, QStringLiteral("before"));
    {
        QFile other(path());
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Append));
        other.write("2026-03-01T09:05:07Z [ERROR] [crash] fatal signal 11 (Segmentation fault)\n  frame\n");
    }
    log.log(DiagnosticLog::Level::info, QStringLiteral("after"));

    const QList<QByteArray> lines = fileBytes(path()).split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith("[INFO] before"));
    EXPECT_TRUE(lines[1].contains("[ERROR] [crash]"));
    EXPECT_TRUE(lines[3].endsWith("[INFO] after"));
}

TEST_F(DiagnosticLogTest, StaticCallsFromAnyThreadAreRecordedOnTheMainThread) {
    std::thread worker([] { DiagnosticLog::warn(QStringLiteral("from a worker thread")); });
    worker.join();
    // Nothing happens until the main thread turns its event loop.
    EXPECT_TRUE(forwarded.isEmpty());

    const QString text = QStringLiteral("from a worker thread");
    auto arrived = [&] {
        return std::find_if(forwarded.cbegin(), forwarded.cend(),
                            [&](const Forwarded& f) { return f.event == text; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived() != forwarded.cend(); }, 5000));
    EXPECT_TRUE(arrived()->onMainThread);
    EXPECT_TRUE(fileBytes(path()).endsWith("[WARN] from a worker thread\n"));
}

// A quit runs few turns of the event loop, if any: the main thread's lines are written at once,
// or the reason a capture went elsewhere, or was lost, would go with the process.
TEST_F(DiagnosticLogTest, DuringAQuitTheMainThreadsLinesAreWrittenAtOnce)
{
    const ScopedQuit quit;
    DiagnosticLog::warn(QStringLiteral("written during the quit"));
    EXPECT_TRUE(fileBytes(path()).endsWith("[WARN] written during the quit\n"));
}

TEST_F(DiagnosticLogTest, VerboseLastsTwentyFourHoursFromTheLastSwitchOn) {
    const QString key = QStringLiteral("quillshot.diagnostics.verboseUntil");
    EXPECT_FALSE(DiagnosticLog::isVerboseActive());

    const QDateTime before = QDateTime::currentDateTimeUtc();
    DiagnosticLog::setVerbose(true);
    const QDateTime until = defaults.store().value(key).toDateTime();
    EXPECT_GE(until, before.addSecs(86400));
    EXPECT_LE(until, QDateTime::currentDateTimeUtc().addSecs(86400));
    EXPECT_TRUE(DiagnosticLog::isVerboseActive());

    DiagnosticLog::setVerbose(false);
    EXPECT_FALSE(defaults.store().contains(key));
    EXPECT_FALSE(DiagnosticLog::isVerboseActive());
}

TEST_F(DiagnosticLogTest, VerboseReadsOnlyAFutureDate) {
    const QString key = QStringLiteral("quillshot.diagnostics.verboseUntil");
    const struct {
        const char* name;
        QVariant value;
        bool active;
    } cases[] = {
        {"future date", QDateTime::currentDateTimeUtc().addSecs(60), true},
        {"expired date", QDateTime::currentDateTimeUtc().addSecs(-1), false},
        {"future date as stored text",
         QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODateWithMs), true},
        {"not a date", QStringLiteral("tomorrow"), false},
        {"a number", 1e12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.store().setValue(key, c.value);
        EXPECT_EQ(DiagnosticLog::isVerboseActive(), c.active);
    }
    // An expired date stays where it is.
    defaults.store().setValue(key, QDateTime::currentDateTimeUtc().addSecs(-1));
    DiagnosticLog::isVerboseActive();
    EXPECT_TRUE(defaults.store().contains(key));
}

TEST(DiagnosticLogEntryTest, CodesWithItsThreeKeys) {
    const DiagnosticLog::Entry entry{
        QDateTime::fromString(QStringLiteral("2026-03-01T09:05:07.042Z"), Qt::ISODateWithMs),
        QStringLiteral("INFO"), QStringLiteral("hello")};
    const QJsonObject json = entry.toJson();
    EXPECT_EQ(json.value(QStringLiteral("ts")).toString(), QStringLiteral("2026-03-01T09:05:07.042Z"));
    EXPECT_EQ(json.value(QStringLiteral("level")).toString(), QStringLiteral("INFO"));
    EXPECT_EQ(json.value(QStringLiteral("msg")).toString(), QStringLiteral("hello"));
    EXPECT_EQ(DiagnosticLog::Entry::fromJson(json), entry);
    EXPECT_FALSE(
        DiagnosticLog::Entry::fromJson({{QStringLiteral("level"), QStringLiteral("INFO")}}).has_value());
}

TEST(DiagnosticLogPathTest, LivesInTheStateFolder) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const QString home = QDir::homePath();

    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(DiagnosticLog::defaultLogDirectory(), QStringLiteral("/srv/state/Quillshot"));
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(DiagnosticLog::defaultLogDirectory(), home + QStringLiteral("/.local/state/Quillshot"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DiagnosticLog::defaultLogDirectory(), home + QStringLiteral("/.local/state/Quillshot"));

    qputenv("XDG_STATE_HOME", saved);
}

} // namespace
