// What the program needs of the operating system, behind one interface: whether a path exists,
// reading the input file or standard input, and readying and writing standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zembal::platform {

// True when `path` names something that exists (the existence test of access mode 0).
bool pathExists(const std::string& path);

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

    // Opens `path` for reading. Something that exists but cannot be read as a stream of text,
    // such as a directory, leaves the input not good.
    void open(const std::string& path);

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
    // The same for this input when it is a regular file that positioned reads may read; nothing
    // for a pipe, a terminal, a device, a socket, and on Windows, whose text mode makes offsets
    // mean something else than bytes read.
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

// Whether a regular file can be read by positioned reads whose offsets count the bytes read
// (not on Windows, whose text mode reads CR LF as one byte).
#ifdef _WIN32
constexpr bool POSITIONED_READS = false;
#else
constexpr bool POSITIONED_READS = true;
#endif

// The processors this process may run on: its affinity mask, and at most what a cgroup's
// cpu.max quota grants; 1 or more.
unsigned availableProcessors();

// Readies standard output for the program's writes, once, before the first of them: on POSIX
// systems a pipe there is grown, on Windows the stream is put in text mode.
void prepareStandardOutput();

// Writes all `size` bytes to standard output; false when they could not all be written.
bool writeStandardOutput(const char* data, std::size_t size);

}  // namespace zembal::platform
