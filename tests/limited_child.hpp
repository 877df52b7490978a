// The unit tests that need the memory to run out: a child process whose address space may grow
// by only so much more. In a child, since a limit once lowered cannot be raised again.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace zembal::test {

// The exit status of a child that could not be held to its limit.
constexpr int NO_LIMIT = 125;

// The bytes of address space this process has taken, from the first number of
// /proc/self/statm, read without allocating; 0 where it cannot be read.
inline uint64_t addressSpaceTaken() {
    char text[64] = {};
    const int handle = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return 0;
    }
    const ssize_t got = ::read(handle, text, sizeof text - 1);
    ::close(handle);
    return got > 0
               ? std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))
               : 0;
}

// Lets this process's address space grow by only `room` bytes more; false where it cannot.
inline bool lowerAddressSpaceLimit(uint64_t room) {
    const uint64_t taken = addressSpaceTaken();
    const auto limit = static_cast<rlim_t>(taken + room);
    const rlimit lowered{limit, limit};
    return taken > 0 && ::setrlimit(RLIMIT_AS, &lowered) == 0;
}

// Runs `attempt` in a child whose address space may grow by only `room` bytes more than it has
// when the child starts, and returns the status it exits with (128 and a signal's number where
// one ended it), or NO_LIMIT where the limit cannot be set or is not held to: an emulator
// (qemu-user) takes the limit but does not hold its guest to it; -1 where no child starts.
inline int inChildWithAddressSpace(uint64_t room, const std::function<int()>& attempt) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (!lowerAddressSpaceLimit(room)) {
            ::_exit(NO_LIMIT);
        }
        // More than malloc keeps free from before (a block that large is mapped anew), kept in
        // a volatile, since a compiler may drop an allocation that is freed unused.
        void* volatile probe = std::malloc(static_cast<std::size_t>(room + (128u << 20)));
        if (probe != nullptr) {
            std::free(probe);
            ::_exit(NO_LIMIT);
        }
        ::_exit(attempt());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zembal::test
