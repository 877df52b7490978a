// The platform layer: the Windows C runtime on Windows, POSIX everywhere else.
#include "platform.hpp"

#ifdef _WIN32
#include "platform_windows.inc"
#else

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zembal::platform {
namespace {

// Standard output through a pipe of the default 64 KiB makes the program stop and wait for its
// reader many times over; a pipe of 1 MiB (what Linux allows every user) lets both run longer
// at a time. The pipe is only ever grown, never shrunk below what its maker chose, and a kernel
// that says no (the user's quota of pipe pages is spent) leaves it as it is. The input pipe is
// left alone: its size is its writer's choice, and each resize is charged to the user's quota,
// past which every new pipe of that user gets a minimal buffer. What is no pipe has no pipe size.
void growIfPipe(int handle) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    constexpr int WANTED_PIPE_SIZE = 1 << 20;
    const int size = ::fcntl(handle, F_GETPIPE_SZ);
    if (size > 0 && size < WANTED_PIPE_SIZE) {
        (void)::fcntl(handle, F_SETPIPE_SZ, WANTED_PIPE_SIZE);
    }
#else
    (void)handle;
#endif
}

}  // namespace

InputFile::~InputFile() {
    if (owned_ && handle_ >= 0) {
        ::close(handle_);
    }
}

InputFile& InputFile::standardInput() {
    static InputFile input(STDIN_FILENO, false);
    return input;
}

bool InputFile::open(const std::string& path) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return false;
    }
    // A directory opens here but fails on the first read; refuse it now, so that it is
    // answered as a file that cannot be opened.
    struct stat status {};
    if (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(handle);
        return false;
    }
    handle_ = handle;
    owned_ = true;
    return true;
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

// The number in `text` when it is one, decimal digits only, below 2^63; nothing otherwise.
std::optional<uint64_t> numberIn(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(text);
}

// The words of the first line of the file at `path`; none where it cannot be read.
std::vector<std::string> firstLineWords(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    std::istringstream words(line);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The processors that `quota` microseconds of every `period` grant, rounded up: 150000 of
// 100000 is 2. 0 for no quota, or one that cannot be read.
unsigned granted(std::optional<uint64_t> quota, std::optional<uint64_t> period) {
    if (!quota || !period || *period == 0) {
        return 0;
    }
    const uint64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::clamp<uint64_t>(processors, 1, uint64_t{1} << 20));
}

// A cgroup v2 group's quota, in its cpu.max: "max 100000" for none, "200000 100000" for two.
unsigned grantedByVersion2(const std::string& group) {
    const std::vector<std::string> words = firstLineWords(group + "/cpu.max");
    return words.size() == 2 ? granted(numberIn(words[0]), numberIn(words[1])) : 0;
}

// A cgroup v1 group's quota, in cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
unsigned grantedByVersion1(const std::string& group) {
    const std::vector<std::string> quota = firstLineWords(group + "/cpu.cfs_quota_us");
    const std::vector<std::string> period = firstLineWords(group + "/cpu.cfs_period_us");
    return quota.size() == 1 && period.size() == 1
               ? granted(numberIn(quota[0]), numberIn(period[0]))
               : 0;
}

// The least that the quotas of the group at `path` under `mount` and of every group above it
// grant, a limit on a group binding all the groups in it; 0 where none is set.
unsigned leastGrantedFrom(const std::string& mount, std::string path,
                          unsigned (*grantedBy)(const std::string& group)) {
    unsigned least = 0;
    for (;;) {
        const unsigned grant = grantedBy(mount + path);
        if (grant > 0 && (least == 0 || grant < least)) {
            least = grant;
        }
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {  // no group above it
            return least;
        }
        path.erase(slash);
    }
}

// The processors that the cgroup quotas of the process grant, or 0 where none is set. Each line
// of `<processRoot>/cgroup` names a group: "0::/path" in cgroup v2, mounted at `cgroupRoot`;
// "4:cpu,cpuacct:/path" in cgroup v1, mounted at `cgroupRoot`/cpu,cpuacct.
unsigned processorsByQuota(const std::string& processRoot, const std::string& cgroupRoot) {
    std::ifstream groups(processRoot + "/cgroup");
    unsigned least = 0;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path == "/") {
            path.clear();  // the mount's own group
        }
        unsigned grant = 0;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            grant = leastGrantedFrom(cgroupRoot, path, grantedByVersion2);
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            grant = leastGrantedFrom(cgroupRoot + "/" + controllers, path, grantedByVersion1);
        }
        if (grant > 0 && (least == 0 || grant < least)) {
            least = grant;
        }
    }
    return least;
}

// The processors that the affinity mask in `<processRoot>/status` allows ("Cpus_allowed_list:
// 0-3,8"), or what the standard library counts where that cannot be read.
unsigned processorsByAffinity(const std::string& processRoot) {
    std::ifstream status(processRoot + "/status");
    for (std::string line; std::getline(status, line);) {
        const std::string key = "Cpus_allowed_list:";
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::istringstream ranges(line.substr(key.size()));
        unsigned count = 0;
        for (std::string range; std::getline(ranges >> std::ws, range, ',');) {
            const std::size_t dash = range.find('-');
            const std::optional<uint64_t> from = numberIn(range.substr(0, dash));
            const std::optional<uint64_t> to =
                dash == std::string::npos ? from : numberIn(range.substr(dash + 1));
            if (!from || !to || *to < *from || *to - *from >= (1u << 20)) {
                count = 0;
                break;
            }
            count += static_cast<unsigned>(*to - *from + 1);
        }
        if (count > 0) {
            return count;
        }
        break;
    }
    return std::thread::hardware_concurrency();
}

}  // namespace

unsigned processorsIn(const std::string& processRoot, const std::string& cgroupRoot) {
    unsigned count = processorsByAffinity(processRoot);
    const unsigned byQuota = processorsByQuota(processRoot, cgroupRoot);
    if (byQuota > 0 && (count == 0 || byQuota < count)) {
        count = byQuota;
    }
    return std::max(count, 1u);
}

unsigned availableProcessors() {
    // Counting reads a few small files. Where even that memory cannot be had, the run is one
    // that a single thread must do, and it is not to fail for the count.
    try {
        return processorsIn("/proc/self", "/sys/fs/cgroup");
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

std::optional<uint64_t> addressSpaceLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    // The first number of /proc/self/statm is the pages of address space taken.
    char text[128];
    const int handle = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return std::nullopt;
    }
    const ssize_t got = ::read(handle, text, sizeof text);
    ::close(handle);
    uint64_t pages = 0;
    ssize_t at = 0;
    for (; at < got && text[at] >= '0' && text[at] <= '9'; ++at) {
        pages = pages * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (at == 0 || pageSize <= 0) {
        return std::nullopt;
    }
    const uint64_t taken = pages * static_cast<uint64_t>(pageSize);
    const auto allowed = static_cast<uint64_t>(limit.rlim_cur);
    return allowed > taken ? allowed - taken : 0;
}

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread's handle fits in its room");

namespace {

// What a new thread runs, handed to it whole: the Thread may be gone once it is let go.
struct ThreadStart {
    void (*run)(void*);
    void* context;
};

}  // namespace

bool Thread::start(void (*run)(void*), void* context, std::size_t stackSize) {
    pthread_attr_t attributes;
    if (started_ || ::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    auto* const what = new (std::nothrow) ThreadStart{run, context};
    const std::size_t least = PTHREAD_STACK_MIN;
    const auto entry = [](void* start) -> void* {
        const ThreadStart what = *static_cast<const ThreadStart*>(start);
        delete static_cast<const ThreadStart*>(start);
        what.run(what.context);
        return nullptr;
    };
    pthread_t thread{};
    const bool started =
        what != nullptr &&
        ::pthread_attr_setstacksize(&attributes, std::max(stackSize, least)) == 0 &&
        ::pthread_create(&thread, &attributes, entry, what) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started) {
        std::memcpy(&handle_, &thread, sizeof thread);
        started_ = true;
    } else {
        delete what;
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

void Thread::detach() {
    if (started_) {
        pthread_t thread{};
        std::memcpy(&thread, &handle_, sizeof thread);
        ::pthread_detach(thread);
        started_ = false;
    }
}

std::optional<uint64_t> standardOutputFileEnd() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return std::nullopt;
    }
    const off_t offset = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (offset < 0 || offset != status.st_size) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(offset);
}

std::size_t writeStandardOutputAt(const char* data, std::size_t size, uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written =
            ::pwrite(STDOUT_FILENO, data + done, size - done, static_cast<off_t>(offset + done));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (!(written < 0 && errno == EINTR)) {
            break;
        }
    }
    return done;
}

bool truncateStandardOutput(uint64_t size) {
    while (::ftruncate(STDOUT_FILENO, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void seekStandardOutput(uint64_t offset) {
    (void)::lseek(STDOUT_FILENO, static_cast<off_t>(offset), SEEK_SET);
}

namespace {

// Waits until a non-blocking `handle` is ready for `events`; false when it cannot be waited on
// (Linux answers POLLNVAL only for a handle that is not open). A handle that is ready, at its end
// or in error is answered by the next read or write.
bool awaitReady(int handle, short events) {
    pollfd ready{handle, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (ready.revents & POLLNVAL) == 0;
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

std::size_t writeStandardOutput(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(STDOUT_FILENO, data + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitReady(STDOUT_FILENO, POLLOUT)) {
                break;
            }
        } else {
            break;
        }
    }
    return done;
}

}  // namespace zembal::platform

#endif  // _WIN32
