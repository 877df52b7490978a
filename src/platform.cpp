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
#include <new>
#include <optional>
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

// The text of the small file at `path` (a file of /proc or of a cgroup, which tells no size
// ahead), up to 1 MiB; empty where it cannot be read. By the system's calls: the C++ streams
// would bring their locales into every start of the program, which a tiny input pays for.
std::string smallFileText(const std::string& path) {
    constexpr std::size_t MOST = std::size_t{1} << 20;
    std::string text;
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return text;
    }
    char block[4096];
    while (text.size() < MOST) {
        const ssize_t count = ::read(handle, block, sizeof block);
        if (count <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(count));
    }
    ::close(handle);
    return text;
}

// The lines of `text`, without their newlines, each handed to `take` in turn.
template <typename Take>
void forEachLine(const std::string& text, const Take& take) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        take(text.substr(at, end - at));
        at = end + 1;
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words of the first line of the file at `path`, split at white space; none where it cannot
// be read.
std::vector<std::string> firstLineWords(const std::string& path) {
    const std::string text = smallFileText(path);
    const std::string line = text.substr(0, text.find('\n'));
    std::vector<std::string> words;
    for (std::size_t at = 0;;) {
        while (at < line.size() && isSpace(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            return words;
        }
        std::size_t end = at;
        while (end < line.size() && !isSpace(line[end])) {
            ++end;
        }
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

// Keeps in `least` the least of it and `value`, where each may be nothing: a limit not set.
void keepLeast(std::optional<uint64_t>& least, std::optional<uint64_t> value) {
    if (value && (!least || *value < *least)) {
        least = value;
    }
}

// The processors that `quota` microseconds of every `period` grant, rounded up: 150000 of
// 100000 is 2. Nothing for no quota, or one that cannot be read.
std::optional<uint64_t> granted(std::optional<uint64_t> quota, std::optional<uint64_t> period) {
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    const uint64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return std::clamp<uint64_t>(processors, 1, uint64_t{1} << 20);
}

// A cgroup v2 group's quota, in its cpu.max: "max 100000" for none, "200000 100000" for two.
std::optional<uint64_t> grantedByVersion2(const std::string& group) {
    const std::vector<std::string> words = firstLineWords(group + "/cpu.max");
    return words.size() == 2 ? granted(numberIn(words[0]), numberIn(words[1])) : std::nullopt;
}

// A cgroup v1 group's quota, in cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
std::optional<uint64_t> grantedByVersion1(const std::string& group) {
    const std::vector<std::string> quota = firstLineWords(group + "/cpu.cfs_quota_us");
    const std::vector<std::string> period = firstLineWords(group + "/cpu.cfs_period_us");
    return quota.size() == 1 && period.size() == 1
               ? granted(numberIn(quota[0]), numberIn(period[0]))
               : std::nullopt;
}

// The least limit that `limitOf` reads for the group at `path` under `mount` and for every group
// above it, a limit on a group binding all the groups in it; nothing where none is set.
std::optional<uint64_t> leastFrom(const std::string& mount, std::string path,
                                  std::optional<uint64_t> (*limitOf)(const std::string& group)) {
    std::optional<uint64_t> least;
    for (;;) {
        keepLeast(least, limitOf(mount + path));
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {  // no group above it
            return least;
        }
        path.erase(slash);
    }
}

// A cgroup controller's limit on the process, where one is set: the least over the groups that
// each line of `<processRoot>/cgroup` names. Such a line is "0::/path" in cgroup v2, mounted at
// `cgroupRoot`, whose groups `version2` reads; "4:cpu,cpuacct:/path" in cgroup v1, its
// controllers' hierarchy mounted at `cgroupRoot`/cpu,cpuacct, whose groups `version1` reads where
// the controllers hold `controller`.
std::optional<uint64_t> limitOfGroups(const std::string& processRoot, const std::string& cgroupRoot,
                                      const std::string& controller,
                                      std::optional<uint64_t> (*version2)(const std::string&),
                                      std::optional<uint64_t> (*version1)(const std::string&)) {
    std::optional<uint64_t> least;
    forEachLine(smallFileText(processRoot + "/cgroup"), [&](const std::string& line) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            return;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path == "/") {
            path.clear();  // the mount's own group
        }
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            keepLeast(least, leastFrom(cgroupRoot, path, version2));
        } else if (("," + controllers + ",").find("," + controller + ",") != std::string::npos) {
            keepLeast(least, leastFrom(cgroupRoot + "/" + controllers, path, version1));
        }
    });
    return least;
}

// The memory limits are read in what the process has left under its own limits, where even a
// small allocation may tip a run that fits over: so with the system's calls into buffers on the
// stack, allocating nothing.

// A path made in place, of at most PATH_MAX bytes.
class PlacedPath {
public:
    // Appends the `size` bytes at `text`; false where they would not fit.
    bool append(const char* text, std::size_t size) {
        if (size >= sizeof text_ - size_) {
            return false;
        }
        std::memcpy(text_ + size_, text, size);
        size_ += size;
        text_[size_] = '\0';
        return true;
    }
    bool append(const char* text) { return append(text, std::strlen(text)); }

    const char* c_str() const { return text_; }
    std::size_t size() const { return size_; }
    void cutTo(std::size_t size) {
        size_ = size;
        text_[size_] = '\0';
    }

private:
    char text_[PATH_MAX] = {};
    std::size_t size_ = 0;
};

// Reads up to `size` bytes of the file at `path` into `buffer`; the count, 0 where it cannot be
// read.
std::size_t readSmallFile(const char* path, char* buffer, std::size_t size) {
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return 0;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::read(handle, buffer + got, size - got);
        if (count <= 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    ::close(handle);
    return got;
}

// A cgroup v1 memory limit at least this large is none: the kernel writes its largest page count
// there, some 2^63 bytes.
constexpr uint64_t NO_MEMORY_LIMIT = uint64_t{1} << 62;

// The memory limit in the file at `path`, a number of bytes and a newline ("max" in v2, or the
// largest page count in v1, for none); nothing for none and for anything else.
std::optional<uint64_t> memoryLimitInFile(const char* path) {
    char text[32];
    const std::size_t got = readSmallFile(path, text, sizeof text);
    std::size_t at = 0;
    uint64_t limit = 0;
    for (; at < got && at < 19 && text[at] >= '0' && text[at] <= '9'; ++at) {
        limit = limit * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    if (at == 0 || at >= got || text[at] != '\n' || limit >= NO_MEMORY_LIMIT) {
        return std::nullopt;
    }
    return limit;
}

// The least memory limit, in the file `name`, of the group at `path` (`size` bytes) under
// `mount` and of every group above it; nothing where none is set.
std::optional<uint64_t> leastMemoryLimitFrom(const PlacedPath& mount, const char* path,
                                             std::size_t size, const char* name) {
    PlacedPath group = mount;
    if (!group.append(path, size)) {
        return std::nullopt;
    }
    std::optional<uint64_t> least;
    for (;;) {
        const std::size_t end = group.size();
        if (group.append("/") && group.append(name)) {
            keepLeast(least, memoryLimitInFile(group.c_str()));
        }
        group.cutTo(end);
        // Up to the group above it, where the path has one.
        std::size_t slash = group.size();
        while (slash > mount.size() && group.c_str()[slash - 1] != '/') {
            --slash;
        }
        if (slash <= mount.size()) {
            return least;
        }
        group.cutTo(slash - 1);
    }
}

// True when the comma-separated `controllers` (`size` bytes) name `controller`.
bool namesController(const char* controllers, std::size_t size, const char* controller) {
    const std::size_t length = std::strlen(controller);
    for (std::size_t at = 0; at <= size;) {
        std::size_t end = at;
        while (end < size && controllers[end] != ',') {
            ++end;
        }
        if (end - at == length && std::memcmp(controllers + at, controller, length) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The processors that the affinity mask in `<processRoot>/status` allows ("Cpus_allowed_list:
// 0-3,8"), or what the standard library counts where that cannot be read.
unsigned processorsByAffinity(const std::string& processRoot) {
    const std::string key = "Cpus_allowed_list:";
    const std::string text = smallFileText(processRoot + "/status");
    const std::size_t found = text.compare(0, key.size(), key) == 0 ? 0 : text.find("\n" + key);
    if (found != std::string::npos) {
        const std::size_t from = found == 0 ? key.size() : found + 1 + key.size();
        const std::string ranges = text.substr(from, text.find('\n', from) - from);
        // Ranges apart at commas, each after white space; the list ends where only white space
        // is left.
        unsigned count = 0;
        for (std::size_t at = 0;;) {
            while (at < ranges.size() && isSpace(ranges[at])) {
                ++at;
            }
            if (at >= ranges.size()) {
                break;
            }
            const std::size_t comma = ranges.find(',', at);
            const std::string range =
                ranges.substr(at, comma == std::string::npos ? comma : comma - at);
            const std::size_t dash = range.find('-');
            const std::optional<uint64_t> first = numberIn(range.substr(0, dash));
            const std::optional<uint64_t> last =
                dash == std::string::npos ? first : numberIn(range.substr(dash + 1));
            if (!first || !last || *last < *first || *last - *first >= (1u << 20)) {
                count = 0;
                break;
            }
            count += static_cast<unsigned>(*last - *first + 1);
            if (comma == std::string::npos) {
                break;
            }
            at = comma + 1;
        }
        if (count > 0) {
            return count;
        }
    }
    return std::thread::hardware_concurrency();
}

// The bytes that the numbers at the start of the file at `path` count in pages: the first where
// `which` is 0, the second where it is 1 (/proc/self/statm: the address space, the resident set).
// Reads the file whole with one call and allocates nothing.
std::optional<uint64_t> pagesIn(const char* path, int which) {
    char text[128];
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return std::nullopt;
    }
    const ssize_t got = ::read(handle, text, sizeof text);
    ::close(handle);
    ssize_t at = 0;
    for (int skipped = 0; skipped < which; ++skipped) {
        while (at < got && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        while (at < got && text[at] == ' ') {
            ++at;
        }
    }
    const ssize_t from = at;
    uint64_t pages = 0;
    for (; at < got && text[at] >= '0' && text[at] <= '9'; ++at) {
        pages = pages * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (at == from || pageSize <= 0) {
        return std::nullopt;
    }
    return pages * static_cast<uint64_t>(pageSize);
}

}  // namespace

unsigned processorsIn(const std::string& processRoot, const std::string& cgroupRoot) {
    std::optional<uint64_t> count;
    if (const unsigned byAffinity = processorsByAffinity(processRoot)) {
        count = byAffinity;
    }
    keepLeast(count,
              limitOfGroups(processRoot, cgroupRoot, "cpu", grantedByVersion2, grantedByVersion1));
    return static_cast<unsigned>(std::max<uint64_t>(count.value_or(1), 1));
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

std::optional<uint64_t> memoryLimitIn(const std::string& processRoot,
                                      const std::string& cgroupRoot) {
    PlacedPath groupsFile;
    PlacedPath mount;
    char groups[8192];
    if (!groupsFile.append(processRoot.c_str()) || !groupsFile.append("/cgroup") ||
        !mount.append(cgroupRoot.c_str())) {
        return std::nullopt;
    }
    const std::size_t got = readSmallFile(groupsFile.c_str(), groups, sizeof groups);
    std::optional<uint64_t> least;
    // Each line: "0::/path" in cgroup v2, "5:memory:/path" in v1 (see limitOfGroups).
    for (std::size_t line = 0; line < got;) {
        std::size_t end = line;
        while (end < got && groups[end] != '\n') {
            ++end;
        }
        const char* const text = groups + line;
        const std::size_t size = end - line;
        const char* const first = static_cast<const char*>(std::memchr(text, ':', size));
        const char* const second =
            first ? static_cast<const char*>(std::memchr(
                        first + 1, ':', size - static_cast<std::size_t>(first + 1 - text)))
                  : nullptr;
        if (second != nullptr) {
            const char* path = second + 1;
            std::size_t pathSize = size - static_cast<std::size_t>(path - text);
            if (pathSize == 1 && *path == '/') {
                pathSize = 0;  // the mount's own group
            }
            const auto controllersSize = static_cast<std::size_t>(second - first - 1);
            if (first - text == 1 && text[0] == '0' && controllersSize == 0) {
                keepLeast(least, leastMemoryLimitFrom(mount, path, pathSize, "memory.max"));
            } else if (namesController(first + 1, controllersSize, "memory")) {
                PlacedPath hierarchy = mount;
                if (hierarchy.append("/") && hierarchy.append(first + 1, controllersSize)) {
                    keepLeast(least, leastMemoryLimitFrom(hierarchy, path, pathSize,
                                                          "memory.limit_in_bytes"));
                }
            }
        }
        line = end + 1;
    }
    return least;
}

std::optional<uint64_t> memoryLeft() {
    std::optional<uint64_t> left;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The first number of /proc/self/statm is the address space taken.
        if (const std::optional<uint64_t> taken = pagesIn("/proc/self/statm", 0)) {
            const auto allowed = static_cast<uint64_t>(limit.rlim_cur);
            left = allowed > *taken ? allowed - *taken : 0;
        }
    }
    if (const std::optional<uint64_t> byGroup = memoryLimitIn("/proc/self", "/sys/fs/cgroup")) {
        // The second number is the resident set, which a memory cgroup charges.
        const std::optional<uint64_t> resident = pagesIn("/proc/self/statm", 1);
        keepLeast(left, resident && *byGroup > *resident ? *byGroup - *resident : 0);
    }
    return left;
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
