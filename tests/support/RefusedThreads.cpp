/*
 * Defines pthread_create with C linkage so it replaces the library's for the whole process. While
 * a limit is set, each call spends one allowance and is refused with EAGAIN once none remain;
 * every other call goes to the next definition found through dlsym(RTLD_NEXT). The counters are
 * process-wide, so a second instance resets them.
 */
#include "support/RefusedThreads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> s_limited{false};
std::atomic<int> s_allowed{0};
std::atomic<int> s_refused{0};

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

} // namespace

RefusedThreads::RefusedThreads(int allowed)
{
    s_allowed = allowed;
    s_refused = 0;
    s_limited = true;
}

RefusedThreads::~RefusedThreads()
{
    s_limited = false;
}

int RefusedThreads::refused() const
{
    return s_refused.load();
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    // With allowed = 2, fetch_sub returns 2 and then 1, so two creations pass; the third sees 0
    // and is refused.
    if (s_limited.load() && s_allowed.fetch_sub(1) <= 0) {
        ++s_refused;
        return EAGAIN;
    }
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attributes, start, argument);
}
