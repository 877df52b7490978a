// The ways a run ends before the end of its input, each thrown where it happens and answered in
// one place, the program's entry point, which writes its fixed text. A lack of memory is the
// standard std::bad_alloc, which allocation throws itself.
#pragma once

#include <stdexcept>

namespace zembal {

// A line whose position in the wrapper would pass 32767, or that the line loop knows to be too
// long to wrap before it holds all of it. (An out-of-range error: the position is a 16-bit
// number.)
struct LineTooLong : std::out_of_range {
    LineTooLong() : std::out_of_range("a line position would pass 32767") {}
};

// A read of the input failed.
struct InputUnreadable : std::runtime_error {
    InputUnreadable() : std::runtime_error("the input cannot be read") {}
};

// Standard output could not take what was written.
struct OutputFailed : std::runtime_error {
    OutputFailed() : std::runtime_error("standard output cannot be written") {}
};

}  // namespace zembal
