#include "Services/CrashCapture.h"
#include "support/NarrowedUmask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Death-test children are new processes with their own temporary HOME, so the state folder is
// a fixed place under the build tree, one per test.
QString stateDirFor(const std::string& name) {
    return QStringLiteral(QUILLSHOT_BINARY_DIR "/crash-tests/") + QString::fromStdString(name);
}

QString logPathIn(const QString& stateDir) {
    return stateDir + QStringLiteral("/Quillshot/quillshot.log");
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A death-test child never gets back to the test main that made its temporary home, so it
// removes that home itself (recognised by its layout, and only under the temporary folder).
void removeOwnTemporaryHome() {
    const QDir root = QFileInfo(QDir::homePath()).dir();
    if (root.absolutePath().startsWith(QDir::tempPath() + QLatin1Char('/')) &&
        QFileInfo(root.filePath(QStringLiteral("home"))).isDir() &&
        QFileInfo(root.filePath(QStringLiteral("runtime"))).isDir()) {
        QDir(root).removeRecursively();
    }
}

// Runs in the child: points the state folder at stateDir, installs crash capture, then fails.
template <typename Fault> void crashIn(const QString& stateDir, Fault fault) {
    removeOwnTemporaryHome();
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir));
    CrashCapture::install();
    fault();
}

int* nullTarget() {
    // Known only at run time, so the compiler keeps a real store through it.
    return reinterpret_cast<int*>(
        static_cast<uintptr_t>(qEnvironmentVariableIntValue("QUILLSHOT_NO_SUCH_VARIABLE")));
}

[[gnu::noinline]] int recurseForever(int depth) {
    // The variable is never set: the recursion only ends by overflowing the stack.
    if (qEnvironmentVariableIsSet("QUILLSHOT_NO_SUCH_VARIABLE")) {
        return depth;
    }
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return recurseForever(depth + 1) + pad[0];
}

void writeToClosedPipe() {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    ::close(fds[0]);
    const char byte = 'x';
    [[maybe_unused]] const ssize_t written = ::write(fds[1], &byte, 1);
}

// Real faults on purpose: the undefined-behaviour checks of the sanitizer build would stop them
// before the processor does.
__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
    *static_cast<volatile int*>(nullTarget()) = 1;
}

__attribute__((no_sanitize("undefined"))) void divideByZero() {
    // Both operands unknown to the compiler, so a real division runs.
    volatile int numerator = 7;
    volatile int zero = qEnvironmentVariableIntValue("QUILLSHOT_NO_SUCH_VARIABLE");
    volatile int result = numerator / zero;
    (void)result;
}

// A call to an address with no code, as a call through a destroyed object's function table makes:
// the frame walk of the crash line reads there too.
void callIntoUnmappedMemory()
{
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        std::abort();
    }
    reinterpret_cast<void (*)()>(page)();
}

struct SignalCase {
    const char* name;
    int signal;
    const char* description;
    void (*fault)();
};

const SignalCase signalCases[] = {
    {"abort", SIGABRT, "Aborted", [] { std::abort(); }},
    {"illegalInstruction", SIGILL, "Illegal instruction", [] { ::raise(SIGILL); }},
    {"nullWrite", SIGSEGV, "Segmentation fault", writeThroughNull},
    {"stackOverflow", SIGSEGV, "Segmentation fault", [] { recurseForever(0); }},
    {"callIntoUnmappedMemory", SIGSEGV, "Segmentation fault", callIntoUnmappedMemory},
    {"callIntoUnmappedMemoryOnAnotherThread", SIGSEGV, "Segmentation fault",
     [] { std::thread(callIntoUnmappedMemory).join(); }},
    {"divisionByZero", SIGFPE, "Floating point exception", divideByZero},
    {"busError", SIGBUS, "Bus error", [] { ::raise(SIGBUS); }},
    {"closedPipe", SIGPIPE, "Broken pipe", writeToClosedPipe},
    {"trap", SIGTRAP, "Trace/breakpoint trap", [] { ::raise(SIGTRAP); }},
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class CrashCaptureDeathTest : public testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(CrashCaptureDeathTest, FatalSignalLeavesItsLineAndKeepsItsDefaultAction) {
    const SignalCase& c = GetParam();
    const QString stateDir = stateDirFor(std::string("signal-") + c.name);
    QDir(stateDir).removeRecursively();

    EXPECT_EXIT(crashIn(stateDir, c.fault), testing::KilledBySignal(c.signal), "");

    const QString log = readAll(logPathIn(stateDir));
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[ERROR\\] \\[crash\\] "
                       "fatal signal %1 \\(%2\\)\\n(  [^\\n]*\\n)+$")
            .arg(c.signal)
            .arg(QRegularExpression::escape(QString::fromLatin1(c.description))));
    EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
    // One line per crash: no second record from the re-raised signal.
    EXPECT_EQ(log.count(QStringLiteral("[crash]")), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashCaptureDeathTest, testing::ValuesIn(signalCases),
                         [](const testing::TestParamInfo<SignalCase>& param) {
                             return std::string(param.param.name);
                         });

class CrashCaptureExceptionDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void throwFromNoexcept(void (*thrower)()) noexcept {
    thrower();
    std::abort();
}

TEST_F(CrashCaptureExceptionDeathTest, UncaughtExceptionLeavesItsNameAndReason) {
    const QString stateDir = stateDirFor("exception-with-reason");
    QDir(stateDir).removeRecursively();

    EXPECT_EXIT(
        crashIn(stateDir, [] { throwFromNoexcept([] { throw std::runtime_error("disk on fire"); }); }),
        testing::KilledBySignal(SIGABRT), "");

    const QString log = readAll(logPathIn(stateDir));
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[ERROR\\] \\[crash\\] "
                       "uncaught exception name=std::runtime_error reason=disk on fire\\n"
                       "(  [^\\n]*\\n)+$"));
    EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
    // The abort that follows adds no second line.
    EXPECT_EQ(log.count(QStringLiteral("[crash]")), 1);
}

TEST_F(CrashCaptureExceptionDeathTest, ExceptionWithoutReasonSaysSo) {
    const QString stateDir = stateDirFor("exception-without-reason");
    QDir(stateDir).removeRecursively();

    EXPECT_EXIT(crashIn(stateDir, [] { throwFromNoexcept([] { throw 42; }); }),
                testing::KilledBySignal(SIGABRT), "");

    EXPECT_TRUE(readAll(logPathIn(stateDir))
                    .contains(QStringLiteral("[crash] uncaught exception name=int reason=<no reason>\n  ")));
}

// With the user's permissions, as the log's own, even when a library had narrowed the process's
// mask as it crashed.
TEST_F(CrashCaptureExceptionDeathTest, MissingLogFileIsCreatedWithTheUsersPermissions)
{
    const QString stateDir = stateDirFor("creates-file");
    QDir(stateDir).removeRecursively();

    {
        const NarrowedUmask narrowed;
        EXPECT_EXIT(crashIn(stateDir, [] { ::raise(SIGSEGV); }), testing::KilledBySignal(SIGSEGV), "");
    }

    EXPECT_EQ(NarrowedUmask::modeOf(logPathIn(stateDir)), "0644");
    EXPECT_EQ(NarrowedUmask::modeOf(QFileInfo(logPathIn(stateDir)).path()), "0755");
}

TEST(CrashCaptureTest, SecondInstallKeepsTheFirstPath) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    CrashCapture::install();
    const QString first = CrashCapture::logFilePath();
    ASSERT_TRUE(CrashCapture::isInstalled());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.endsWith(QStringLiteral("/Quillshot/quillshot.log")));

    qputenv("XDG_STATE_HOME", "/nonexistent/elsewhere");
    CrashCapture::install();
    EXPECT_EQ(CrashCapture::logFilePath(), first);
    qputenv("XDG_STATE_HOME", saved);
}

} // namespace
