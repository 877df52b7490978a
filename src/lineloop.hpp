// The line loop: every input line through the wrapper to the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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

}  // namespace zembal
