// The platform layer: the Windows C runtime on Windows, POSIX everywhere else.
#include "platform.hpp"

#ifdef _WIN32
#include "platform_windows.inc"
#else

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zembal::platform {
namespace {

// A pipe of the default 64 KiB makes the writer stop and wait for its reader many times over;
// a larger one (Linux allows 1 MiB to every user) lets both run longer at a time. Anything that
// is not a pipe, or a kernel that says no, stays as it is.
void enlargeIfPipe(int handle) {
#ifdef F_SETPIPE_SZ
    struct stat status {};
    if (::fstat(handle, &status) == 0 && S_ISFIFO(status.st_mode)) {
        (void)::fcntl(handle, F_SETPIPE_SZ, 1 << 20);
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
    static InputFile input = [] {
        enlargeIfPipe(STDIN_FILENO);
        return InputFile(STDIN_FILENO, false);
    }();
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
    enlargeIfPipe(handle);
    handle_ = handle;
    owned_ = true;
}

namespace {

// Waits until a non-blocking `handle` is ready for `events`; false when it cannot be waited on.
bool awaitReady(int handle, short events) {
    pollfd ready{handle, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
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

bool writeStandardOutput(const char* data, std::size_t size) {
    static const bool prepared = (enlargeIfPipe(STDOUT_FILENO), true);
    (void)prepared;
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
