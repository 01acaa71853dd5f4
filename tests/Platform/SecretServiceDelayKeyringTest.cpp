// The slow-keyring harness holds back every call to the Secret Service, as a slow daemon does:
// the real client (secret-tool, libsecret) through it takes the delay for each of its reads,
// writes and deletes, also where it talks to the daemon's unique name; an unlock sent to that name
// waits too; a call to anyone else passes at once.
#include "support/PrivateKeyring.h"
#include "support/SecretServiceDelay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The hold for the calls that must wait: each of those checks is a lower bound.
constexpr qint64 kDelayMs = 1000;
// The hold while a call that must not wait runs: one that waited would take far longer than the
// bound it is held to, which leaves a loaded machine room to start the program and run it.
constexpr std::chrono::milliseconds kLongDelay = 20000ms;

struct Finished {
    bool ok = false;
    qint64 elapsedMs = 0;
    QByteArray output;
};

Finished run(const QString& address, const QString& program, const QStringList& arguments,
             const QByteArray& input = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    Finished result;
    result.ok = process.waitForFinished(60000) && process.exitCode() == 0;
    result.elapsedMs = clock.elapsed();
    result.output = process.readAllStandardOutput();
    return result;
}

TEST(SecretServiceDelayTest, EveryCallToTheSecretServiceIsHeldBackAndNothingElse)
{
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    SecretServiceDelay slow(keyring.address(), std::chrono::milliseconds(kDelayMs));
    ASSERT_TRUE(slow.isRunning());
    const QString tool = QStringLiteral("secret-tool");
    const QStringList attributes{QStringLiteral("quillshot-test"), QStringLiteral("delay")};

    // Each of these is a few round trips to the daemon, most of them to its unique name; every
    // one of them waits.
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray input;
    } calls[] = {
        {"write", QStringList{QStringLiteral("store"), QStringLiteral("--label=delay")} + attributes,
         "secret"},
        {"search", QStringList{QStringLiteral("search")} + attributes, {}},
        {"read", QStringList{QStringLiteral("lookup")} + attributes, {}},
        {"delete", QStringList{QStringLiteral("clear")} + attributes, {}},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        // Each finds the item there, put in straight, sooner than the least a write through the
        // proxy waits.
        const Finished put = run(keyring.address(), tool, calls[0].arguments, calls[0].input);
        ASSERT_TRUE(put.ok);
        EXPECT_LT(put.elapsedMs, 2 * kDelayMs);
        const Finished delayed = run(slow.address(), tool, call.arguments, call.input);
        EXPECT_TRUE(delayed.ok);
        EXPECT_GE(delayed.elapsedMs, 2 * kDelayMs);
    }

    // An unlock sent to the daemon's unique name, and a call to the bus itself.
    const Finished owner =
        run(keyring.address(), QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.GetNameOwner"),
             QStringLiteral("string:org.freedesktop.secrets")});
    const QString unique = QRegularExpression(QStringLiteral("\"(:[0-9.]+)\""))
                               .match(QString::fromUtf8(owner.output))
                               .captured(1);
    ASSERT_FALSE(unique.isEmpty()) << owner.output.toStdString();
    const Finished unlock = run(
        slow.address(), QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + unique,
         QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Unlock"),
         QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    EXPECT_TRUE(unlock.ok);
    EXPECT_GE(unlock.elapsedMs, kDelayMs);
    slow.setDelay(kLongDelay);
    const qsizetype heldBefore = slow.heldCalls().size();
    const Finished names =
        run(slow.address(), QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.ListNames")});
    EXPECT_TRUE(names.ok);
    EXPECT_LT(names.elapsedMs, kLongDelay.count() / 2);
    EXPECT_EQ(slow.heldCalls().size(), heldBefore);
}

} // namespace
