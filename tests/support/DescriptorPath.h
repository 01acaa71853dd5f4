#pragma once

// Whether an open file lies under a folder, by the path the system gives it: for the stand-ins of a
// disk that stops answering, which hold back only the flushes of files under one folder. No Qt: the
// app's own stand-in is loaded into it before anything else.
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

inline bool descriptorIsUnder(int fd, const char* folder)
{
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
