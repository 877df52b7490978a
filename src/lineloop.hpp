// The line loop: every input line through the wrapper to the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "output.hpp"

namespace zembal {

// Reads up to `size` bytes into `buffer`, waiting only when nothing is ready; returns the count,
// 0 at the end of the input, or a negative number after a read error.
using Reader = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

// Reads lines up to the end of the input and writes each one to `out` as a newline, the line
// wrapped with `min` and `max`, and a newline. A last line without a newline is handled like
// the others. Throws std::runtime_error after a read error and what the wrapper throws for a
// line that cannot be wrapped; nothing of the failing line is written then, every line before
// it is. Leaves the last lines buffered in `out`.
void runLineLoop(const Reader& read, Output& out, int16_t min, int16_t max);

// The line loop fed by its caller, one input after another, each read into readRoom() and
// handed over by take(), as runLineLoop reads and hands over its own: what it writes to the
// output is what runLineLoop writes for the same bytes. Its buffer, a few hundred KiB, is kept
// from one input to the next.
class FedLineLoop {
public:
    FedLineLoop();
    FedLineLoop(const FedLineLoop&) = delete;
    FedLineLoop& operator=(const FedLineLoop&) = delete;
    ~FedLineLoop();

    // Begins a new input, whose lines go to `out` wrapped with `min` and `max`.
    void start(Output& out, int16_t min, int16_t max);
    // Where the next bytes are to be read, and how many may be: at least 128 KiB.
    char* readRoom();
    std::size_t readRoomSize() const;
    // Takes `got` bytes, 1 or more, read into the read room. Throws as runLineLoop does, after
    // the lines before the failing one.
    void take(std::size_t got);
    // The input has ended: writes its last line, which no newline ends.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zembal
