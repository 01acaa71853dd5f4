// Loaded into the real app with LD_PRELOAD by the tests of a disk that stops answering: flushing a
// file under $QUILLSHOT_TEST_HANGING_FOLDER never returns, as on a network share or a USB stick
// that went away in the middle of a write; every other file is flushed as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool hangs(int fd)
{
    const char* folder = std::getenv("QUILLSHOT_TEST_HANGING_FOLDER");
    if (!folder || !*folder) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    return std::strncmp(path, folder, std::strlen(folder)) == 0;
}

[[noreturn]] void hang()
{
    // A caught signal ends pause(), not the hang.
    for (;;) {
        ::pause();
    }
}

using Flush = int (*)(int);

} // namespace

extern "C" int fdatasync(int fd)
{
    if (hangs(fd)) {
        hang();
    }
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

extern "C" int fsync(int fd)
{
    if (hangs(fd)) {
        hang();
    }
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
