// Loaded into the real app with LD_PRELOAD by the tests of a disk that stops answering: flushing a
// file under $QUILLSHOT_TEST_HANGING_FOLDER never returns, as on a network share or a USB stick
// that went away in the middle of a write; every other file is flushed as usual.
#include "support/DescriptorPath.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool hangs(int fd)
{
    const char* folder = std::getenv("QUILLSHOT_TEST_HANGING_FOLDER");
    return folder && *folder && descriptorIsUnder(fd, folder);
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
