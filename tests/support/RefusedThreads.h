#pragma once

// A process at its limit of threads, in this test process: while one of these lives, creating a
// thread fails (pthread_create answers EAGAIN, std::thread throws) once `allowed` more threads have
// been created. A program that uses it has every thread start go through here first, Qt's and the
// C++ library's alike.
class RefusedThreads {
public:
    explicit RefusedThreads(int allowed);
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

    // How many starts were refused so far.
    int refused() const;
};
