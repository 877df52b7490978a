// What the program needs of the operating system, behind one interface: opening and reading the
// input file or standard input, the processors and memory a run may take, threads, and readying
// and writing standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zembal::platform {

// A read-only input: a named file opened in text mode, shared with other readers and writers,
// or standard input. Reads hand back whatever the source has ready, so that a line typed on a
// terminal or written into a pipe is seen without waiting for more.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The process's standard input, not owned.
    static InputFile& standardInput();

    // Opens `path` for reading; false, with the input not good, where it does not exist, may
    // not be read, or cannot be read as a stream of text, such as a directory.
    bool open(const std::string& path);

    // True when the input is open and can be read.
    bool good() const { return handle_ >= 0; }

    // Reads up to `size` bytes into `buffer`, waiting only when nothing is ready. Returns the
    // number of bytes read, 0 at the end of the input, or -1 after a read error.
    std::ptrdiff_t read(char* buffer, std::size_t size);

    // Where a regular file is read from next, and its size now.
    struct RegularFile {
        uint64_t offset;
        uint64_t size;
    };
    // The same for this input when it is a regular file that positioned reads may read, whose
    // offsets count the bytes read; nothing for a pipe, a terminal, a device, a socket, and for
    // every input on Windows, whose text mode reads CR LF as one byte. The one place that decides
    // which inputs may be read on several threads.
    std::optional<RegularFile> regularFile() const;

    // Reads up to `size` bytes at `offset` into `buffer`, leaving the input's own offset alone.
    // Returns the number of bytes read, 0 at the end of the file, or -1 after a read error.
    std::ptrdiff_t readAt(char* buffer, std::size_t size, uint64_t offset);

    // Moves the input's offset to `offset`, where reads up to there would have left it.
    void seekTo(uint64_t offset);

private:
    explicit InputFile(int handle, bool owned) : handle_(handle), owned_(owned) {}

    int handle_ = -1;
    bool owned_ = false;
};

// The processors this process may run on: its affinity mask, and at most what the quota of its
// cgroup, or of a group above it, grants (cgroup v2 cpu.max, v1 cpu.cfs_quota_us); 1 or more,
// and 1 where there is no memory to count them.
unsigned availableProcessors();

#ifndef _WIN32
// The same, read from `processRoot` and `cgroupRoot`, which stand for /proc/self and
// /sys/fs/cgroup.
unsigned processorsIn(const std::string& processRoot, const std::string& cgroupRoot);
#endif

// The bytes of memory that the process may still take: under its address-space limit (ulimit -v),
// less the address space it has taken, and under the memory limit of its cgroup (the least of its
// group's and those above it: v2 memory.max, v1 memory.limit_in_bytes), less its resident set,
// which the group charges; the less of the two. Nothing where neither limit is set or what the
// process takes cannot be known. (The other processes of the group are not counted.)
std::optional<uint64_t> memoryLeft();

#ifndef _WIN32
// The memory limit of the process's cgroups, read from `processRoot` and `cgroupRoot`, which
// stand for /proc/self and /sys/fs/cgroup; nothing where none is set.
std::optional<uint64_t> memoryLimitIn(const std::string& processRoot,
                                      const std::string& cgroupRoot);
#endif

// A thread with a stack of the size it is started with. The standard library's threads take the
// size that the process's stack limit sets, 8 MiB of address space each on Linux, which a process
// under an address-space limit may not have for a few dozen of them.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { join(); }

    // Runs `run(context)` on a new thread with a stack of `stackSize` bytes (or the system's
    // least, where that is more); false, with nothing started, where no thread can be started.
    // `run` must not throw.
    bool start(void (*run)(void*), void* context, std::size_t stackSize);
    // Waits for the thread to end, where one was started and not let go.
    void join();
    // Lets the thread run on to its end without anyone waiting for it; the process's exit ends
    // it where it has not ended by then.
    void detach();

private:
    uint64_t handle_ = 0;  // the system's handle of the thread, where `started_`
    bool started_ = false;
};

// Where standard output is a regular file that the run may write at positions: one opened for
// writing but not for appending, whose offset stands at its end (a `>` redirection, a new file);
// the offset, which is its size. Nothing for anything else: a pipe, a terminal, a device, a file
// opened for appending, one whose offset stands elsewhere (`1<> file`), and on Windows, whose text
// mode makes every newline two bytes.
std::optional<uint64_t> standardOutputFileEnd();

// Writes up to `size` bytes at `offset` of that file, leaving its offset alone; returns the count
// written, fewer where the rest could not be (a full file system, a file-size limit).
std::size_t writeStandardOutputAt(const char* data, std::size_t size, uint64_t offset);

// Sets the offset of standard output, where the next write goes and its next user finds it.
void seekStandardOutput(uint64_t offset);

// Readies standard output for the program's writes, once, before the first of them: on POSIX
// systems a pipe there is grown, on Windows the stream is put in text mode.
void prepareStandardOutput();

// Writes all `size` bytes to standard output; returns how many were written, fewer where the rest
// could not be.
std::size_t writeStandardOutput(const char* data, std::size_t size);

}  // namespace zembal::platform
