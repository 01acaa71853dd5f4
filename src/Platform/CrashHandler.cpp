#include "Platform/CrashHandler.h"

#include "Platform/UserFileMode.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE, SIGTRAP};
constexpr int kSignalCount = static_cast<int>(sizeof(kSignals) / sizeof(kSignals[0]));
constexpr int kMaxFrames = 128;

char g_path[4096];
bool g_hasPath = false;
// The mode of a log file the handler has to create, read at install: the user's, as the log's own.
mode_t g_fileMode = 0644;
char g_descriptions[kSignalCount][128];
void* g_frames[kMaxFrames];
// backtrace_symbols_fd writes frame by frame; the frames go through this memory file so the
// whole crash line still leaves in a single write.
int g_symbolFd = -1;
char g_symbols[48 * 1024];
char g_line[64 * 1024];
// Room for the handler when the fault was a stack overflow on the main thread.
alignas(16) char g_alternateStack[64 * 1024];
std::atomic<bool> g_writing{false};
// The thread walking its stack for the crash line, while it does; 0 otherwise.
std::atomic<pid_t> g_walkingThread{0};
sigjmp_buf g_walkFault;

// A fixed-size text builder: truncates instead of allocating.
struct LineBuffer {
    char* data;
    size_t capacity;
    size_t length = 0;

    void append(const char* text, size_t count) {
        const size_t room = capacity - length;
        const size_t n = count < room ? count : room;
        std::memcpy(data + length, text, n);
        length += n;
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void appendNumber(long long value, int minimumDigits = 1) {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        unsigned long long magnitude =
            negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0 && n < 20);
        while (n < minimumDigits && n < 20) {
            digits[n++] = '0';
        }
        if (negative) {
            append("-", 1);
        }
        while (n > 0) {
            append(&digits[--n], 1);
        }
    }
};

// UTC calendar date from a day count since 1970-01-01 (proleptic Gregorian); gmtime is not
// async-signal-safe.
void civilFromDays(long long days, long long* year, int* month, int* day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

void appendTimestamp(LineBuffer& line) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, &year, &month, &day);
    line.appendNumber(year, 4);
    line.append("-");
    line.appendNumber(month, 2);
    line.append("-");
    line.appendNumber(day, 2);
    line.append("T");
    line.appendNumber(rest / 3600, 2);
    line.append(":");
    line.appendNumber(rest / 60 % 60, 2);
    line.append(":");
    line.appendNumber(rest % 60, 2);
    line.append("Z");
}

void appendHex(LineBuffer& line, uintptr_t value) {
    char digits[2 + sizeof(uintptr_t) * 2];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    line.append("0x");
    while (n > 0) {
        line.append(&digits[--n], 1);
    }
}

// The frames collected in g_frames, each after "\n  ".
void appendFrames(LineBuffer& line, int count)
{
    if (count <= 0) {
        return;
    }
    if (g_symbolFd >= 0 && ::ftruncate(g_symbolFd, 0) == 0 && ::lseek(g_symbolFd, 0, SEEK_SET) == 0) {
        ::backtrace_symbols_fd(g_frames, count, g_symbolFd);
        if (::lseek(g_symbolFd, 0, SEEK_SET) == 0) {
            size_t total = 0;
            while (total < sizeof(g_symbols)) {
                const ssize_t got = ::read(g_symbolFd, g_symbols + total, sizeof(g_symbols) - total);
                if (got <= 0) {
                    break;
                }
                total += static_cast<size_t>(got);
            }
            // One frame per line; the last one ends with a newline of its own.
            size_t start = 0;
            bool first = true;
            for (size_t i = 0; i < total; ++i) {
                if (g_symbols[i] != '\n') {
                    continue;
                }
                if (!first) {
                    line.append("\n  ");
                }
                line.append(g_symbols + start, i - start);
                first = false;
                start = i + 1;
            }
            if (start < total) {
                if (!first) {
                    line.append("\n  ");
                }
                line.append(g_symbols + start, total - start);
            }
            return;
        }
    }
    // No memory file: bare addresses still locate the fault with a symbol table.
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            line.append("\n  ");
        }
        appendHex(line, reinterpret_cast<uintptr_t>(g_frames[i]));
    }
}

// Walks the current thread's stack into g_frames and returns how many frames it holds. The walk
// reads whatever the faulting address and the stack hold: after a jump to an address without code
// (a call through a destroyed object) it reads there too and faults again. With the fault signals
// blocked in this handler, the kernel would then end the process at once and the crash would leave
// no line. So they are let through for the walk alone, and a fault in it ends the walk with the
// frames read so far.
int collectFrames()
{
    std::memset(g_frames, 0, sizeof(g_frames));
    // What reading memory that is not there raises.
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    // The mask saved here is back after a fault in the walk, as it is after the walk.
    if (sigsetjmp(g_walkFault, 1) == 0) {
        sigset_t before;
        g_walkingThread.store(::gettid());
        ::pthread_sigmask(SIG_UNBLOCK, &faults, &before);
        ::backtrace(g_frames, kMaxFrames);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    g_walkingThread.store(0);
    int count = 0;
    while (count < kMaxFrames && g_frames[count]) {
        ++count;
    }
    return count;
}

void writeLine(const LineBuffer& line) {
    if (!g_hasPath) {
        return;
    }
    int fd = ::open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, g_fileMode);
    if (fd >= 0) {
        // The process's mask may be narrower than the user's just now.
        ::fchmod(fd, g_fileMode);
    } else if (errno == EEXIST) {
        fd = ::open(g_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data, line.length);
    ::fsync(fd);
    ::close(fd);
}

const char* descriptionOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) {
            return g_descriptions[i];
        }
    }
    return "Unknown signal";
}

// Only one thread writes a crash line; another thread failing meanwhile waits for the first to
// end the process.
void enterOrWait() {
    bool expected = false;
    if (!g_writing.compare_exchange_strong(expected, true)) {
        for (;;) {
            ::pause();
        }
    }
}

// Async-signal-safe: only sigaction.
void restoreDefaultAction(int signal) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
}

void onFatalSignal(int signal) {
    if (g_walkingThread.load() == ::gettid()) {
        // The frame walk of this thread's own crash line faulted: the line goes on without the rest.
        siglongjmp(g_walkFault, 1);
    }
    const int savedErrno = errno;
    enterOrWait();
    LineBuffer line{g_line, sizeof(g_line)};
    appendTimestamp(line);
    line.append(" [ERROR] [crash] fatal signal ");
    line.appendNumber(signal);
    line.append(" (");
    line.append(descriptionOf(signal));
    line.append(")\n  ");
    appendFrames(line, collectFrames());
    line.append("\n");
    writeLine(line);

    // Default action from here on: the raised signal is delivered when this handler returns,
    // and a hardware fault recurs at the same instruction.
    restoreDefaultAction(signal);
    ::raise(signal);
    errno = savedErrno;
}

void onTerminate() {
    std::exception_ptr current = std::current_exception();
    if (!current) {
        // std::terminate without an exception: abort() raises SIGABRT, which leaves its own line.
        std::abort();
    }
    enterOrWait();

    const char* name = "<unknown>";
    char* demangled = nullptr;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        name = (status == 0 && demangled) ? demangled : type->name();
    }
    const char* reason = nullptr;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& exception) {
        reason = exception.what();
    } catch (...) {
    }
    if (!reason || !*reason) {
        reason = "<no reason>";
    }

    LineBuffer line{g_line, sizeof(g_line)};
    appendTimestamp(line);
    line.append(" [ERROR] [crash] uncaught exception name=");
    line.append(name);
    line.append(" reason=");
    line.append(reason);
    line.append("\n  ");
    appendFrames(line, collectFrames());
    line.append("\n");
    writeLine(line);

    // The exception's line is the record of this death; the abort that follows adds none.
    restoreDefaultAction(SIGABRT);
    std::abort();
}

void installAlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
}

} // namespace

const int* CrashHandler::handledSignals(int* count) {
    *count = kSignalCount;
    return kSignals;
}

void CrashHandler::install(const QByteArray& logFilePath) {
    g_hasPath = !logFilePath.isEmpty() && static_cast<size_t>(logFilePath.size()) < sizeof(g_path);
    if (g_hasPath) {
        std::memcpy(g_path, logFilePath.constData(), static_cast<size_t>(logFilePath.size()));
        g_path[logFilePath.size()] = '\0';
    }
    g_fileMode = UserFileMode::fileMode();
    for (int i = 0; i < kSignalCount; ++i) {
        const char* description = ::strsignal(kSignals[i]);
        std::strncpy(g_descriptions[i], description ? description : "Unknown signal",
                     sizeof(g_descriptions[i]) - 1);
    }
    if (g_symbolFd < 0) {
        g_symbolFd = ::memfd_create("quillshot-crash-frames", MFD_CLOEXEC);
    }
    // The first backtrace loads the unwinder, which allocates: do it now, not in a handler.
    ::backtrace(g_frames, kMaxFrames);
    installAlternateStack();

    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_ONSTACK;
    for (int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(onTerminate);
}
