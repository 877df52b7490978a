// The line loop: every input line through the wrapper to the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "output.hpp"
#include "wrap.hpp"

namespace zembal {

// Reads up to `size` bytes into `buffer`, waiting only when nothing is ready; returns the count,
// 0 at the end of the input, or a negative number after a read error.
using Reader = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

// How far a run has got in its input, in bytes from where it began: what a file on standard input
// is left at depends on it.
struct InputProgress {
    uint64_t written = 0;  // the lines before this are written; the next one, or the failing one,
                           // begins here
    uint64_t read = 0;     // the bytes read, `written` or more
};

// The most room in its output that the line loop takes for `inputBytes` bytes of input: what it
// has written for the lines among them and what it claims at once for the rest. An output with
// this much room (Output::reserve) does not grow while the loop writes to it.
std::size_t outputRoomFor(std::size_t inputBytes);

// Reads lines up to the end of the input and writes each one to `out` as a newline, the line
// wrapped with `min` and `max` counted in `mode`'s units, and a newline. A last line without a
// newline is handled like the others. Throws InputUnreadable after a read error and what the
// wrapper throws for a line that cannot be wrapped; nothing of the failing line is written then,
// every line before it is. Leaves the last lines buffered in `out`. Sets `progress` as it ends,
// whichever way.
void runLineLoop(const Reader& read, Output& out, int16_t min, int16_t max, InputProgress& progress,
                 CountingMode mode = CountingMode::BYTES);

// The line loop fed by its caller, one input after another, each read into readRoom() and
// handed over by take(), as runLineLoop reads and hands over its own: what it writes to the
// output is what runLineLoop writes for the same bytes. Its buffer, a few hundred KiB, is kept
// from one input to the next.
class FedLineLoop {
public:
    // The memory a loop of `mode` holds: its buffer and maps.
    static std::size_t memory(CountingMode mode = CountingMode::BYTES);

    // A loop that counts in `mode`'s units.
    explicit FedLineLoop(CountingMode mode = CountingMode::BYTES);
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
    // The bytes of this input taken whose lines are written: where the failing line begins,
    // after take() has thrown.
    uint64_t handled() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zembal
