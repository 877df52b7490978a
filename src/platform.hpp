// What the program needs of the operating system, behind one interface: whether a path exists,
// reading the input file or standard input, and writing standard output.
#pragma once

#include <cstddef>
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

private:
    explicit InputFile(int handle, bool owned) : handle_(handle), owned_(owned) {}

    int handle_ = -1;
    bool owned_ = false;
};

// Writes all `size` bytes to standard output; false when they could not all be written.
bool writeStandardOutput(const char* data, std::size_t size);

}  // namespace zembal::platform
