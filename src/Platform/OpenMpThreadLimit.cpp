#include "Platform/OpenMpThreadLimit.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

void OpenMpThreadLimit::ensure(char** argv)
{
    if (std::getenv("OMP_THREAD_LIMIT")) {
        return;
    }
    // The kernel names a process after the file it executes: running "/proc/self/exe" would make
    // this one "exe" in ps, top and pgrep. The binary's real path keeps its name; argv[0] stays
    // what the user typed.
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return;
    }
    path[length] = '\0';
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv(path, argv);
    // The binary was replaced or removed since it started (an upgrade): run on without the limit.
    ::unsetenv("OMP_THREAD_LIMIT");
}
