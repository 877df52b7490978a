// The platform layer: the Windows C runtime on Windows, POSIX everywhere else.
#include "platform.hpp"

#ifdef _WIN32
#include "platform_windows.inc"
#else

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace zembal::platform {
namespace {

// Standard output through a pipe of the default 64 KiB makes the program stop and wait for its
// reader many times over; a pipe of 1 MiB (what Linux allows every user) lets both run longer
// at a time. The pipe is only ever grown, never shrunk below what its maker chose, and a kernel
// that says no (the user's quota of pipe pages is spent) leaves it as it is. The input pipe is
// left alone: its size is its writer's choice, and each resize is charged to the user's quota,
// past which every new pipe of that user gets a minimal buffer.
void growIfPipe(int handle) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    constexpr int WANTED_PIPE_SIZE = 1 << 20;
    struct stat status {};
    if (::fstat(handle, &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int size = ::fcntl(handle, F_GETPIPE_SZ);
        if (size > 0 && size < WANTED_PIPE_SIZE) {
            (void)::fcntl(handle, F_SETPIPE_SZ, WANTED_PIPE_SIZE);
        }
    }
#else
    (void)handle;
#endif
}

}  // namespace

bool pathExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

InputFile::~InputFile() {
    if (owned_ && handle_ >= 0) {
        ::close(handle_);
    }
}

InputFile& InputFile::standardInput() {
    static InputFile input(STDIN_FILENO, false);
    return input;
}

void InputFile::open(const std::string& path) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return;
    }
    // A directory opens here but fails on the first read; refuse it now, so that it is
    // answered as a file that cannot be opened.
    struct stat status {};
    if (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(handle);
        return;
    }
    handle_ = handle;
    owned_ = true;
}

std::optional<InputFile::RegularFile> InputFile::regularFile() const {
    struct stat status {};
    if (handle_ < 0 || ::fstat(handle_, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const off_t offset = ::lseek(handle_, 0, SEEK_CUR);
    if (offset < 0) {
        return std::nullopt;
    }
    return RegularFile{static_cast<uint64_t>(offset), static_cast<uint64_t>(status.st_size)};
}

std::ptrdiff_t InputFile::readAt(char* buffer, std::size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

void InputFile::seekTo(uint64_t offset) {
    (void)::lseek(handle_, static_cast<off_t>(offset), SEEK_SET);
}

namespace {

// The processors that a cgroup v2 cpu.max quota grants, rounded up, or 0 where none is set:
// the process's own group's, else the root's.
unsigned processorsByQuota() {
    std::string group;
    {
        std::ifstream cgroups("/proc/self/cgroup");
        for (std::string line; std::getline(cgroups, line);) {
            if (line.compare(0, 3, "0::") == 0) {
                group = line.substr(3);
            }
        }
    }
    for (const std::string& directory : {"/sys/fs/cgroup" + group, std::string("/sys/fs/cgroup")}) {
        std::ifstream limit(directory + "/cpu.max");
        std::string quota;
        uint64_t period = 0;
        if (!(limit >> quota >> period)) {
            continue;
        }
        if (quota == "max" || period == 0 ||
            quota.find_first_not_of("0123456789") != std::string::npos) {
            return 0;
        }
        const uint64_t granted = (std::stoull(quota) + period - 1) / period;
        return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(granted, 1u << 20)));
    }
    return 0;
}

}  // namespace

unsigned availableProcessors() {
    unsigned count = std::thread::hardware_concurrency();
#ifdef CPU_COUNT
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        count = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    const unsigned byQuota = processorsByQuota();
    if (byQuota > 0 && byQuota < count) {
        count = byQuota;
    }
    return count > 0 ? count : 1;
}

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread's handle fits in its room");

bool Thread::start(void (*run)(void*), void* context, std::size_t stackSize) {
    pthread_attr_t attributes;
    if (started_ || ::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    run_ = run;
    context_ = context;
    const std::size_t least = PTHREAD_STACK_MIN;
    const auto entry = [](void* self) -> void* {
        const Thread& thread = *static_cast<const Thread*>(self);
        thread.run_(thread.context_);
        return nullptr;
    };
    pthread_t thread{};
    const bool started =
        ::pthread_attr_setstacksize(&attributes, std::max(stackSize, least)) == 0 &&
        ::pthread_create(&thread, &attributes, entry, this) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started) {
        std::memcpy(&handle_, &thread, sizeof thread);
        started_ = true;
    }
    return started;
}

void Thread::join() {
    if (started_) {
        pthread_t thread{};
        std::memcpy(&thread, &handle_, sizeof thread);
        ::pthread_join(thread, nullptr);
        started_ = false;
    }
}

namespace {

// Waits with select() for what poll() cannot wait on: some systems answer POLLNVAL for a
// terminal. False when select() cannot wait on it either.
bool selectReady(int handle, short events) {
    if (handle >= FD_SETSIZE) {
        return false;
    }
    for (;;) {
        fd_set handles;
        FD_ZERO(&handles);
        FD_SET(handle, &handles);
        const int ready = (events & POLLOUT) != 0
                              ? ::select(handle + 1, nullptr, &handles, nullptr, nullptr)
                              : ::select(handle + 1, &handles, nullptr, nullptr, nullptr);
        if (ready >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Waits until a non-blocking `handle` is ready for `events`; false when it cannot be waited on.
// A handle that is ready, at its end or in error is answered by the next read or write.
bool awaitReady(int handle, short events) {
    pollfd ready{handle, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (ready.revents & POLLNVAL) == 0 || selectReady(handle, events);
}

}  // namespace

std::ptrdiff_t InputFile::read(char* buffer, std::size_t size) {
    if (handle_ < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(handle_, buffer, size);
        if (got >= 0) {
            return got;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!awaitReady(handle_, POLLIN)) {
                return -1;
            }
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

void prepareStandardOutput() {
    growIfPipe(STDOUT_FILENO);
}

bool writeStandardOutput(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitReady(STDOUT_FILENO, POLLOUT)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace zembal::platform

#endif  // _WIN32
