// What the environment adds to a run: the variables zembal reads, each parsed into the value the
// run takes and, for a value that is refused, the line on standard error that names it. They are
// read once, where the command line has been answered with a run, so that the run's request
// holds everything the run depends on.
#pragma once

#include <optional>
#include <string>

#include "wrap.hpp"

namespace zembal {

// The most threads that ZEMBAL_THREADS may ask for. No more workers than jobs ever start.
constexpr unsigned MOST_THREADS = 1024;

// The threads that the text `value` of ZEMBAL_THREADS asks for: a number from 0 (the default)
// to MOST_THREADS, in decimal digits only; nothing for any other text.
std::optional<unsigned> parseThreads(const std::string& value);

// The line on standard error that names a value of ZEMBAL_THREADS that parseThreads refuses.
std::string threadsWarning(const std::string& value);

// What the text `value` of ZEMBAL_COUNT asks lengths to count: exactly "bytes", "characters" or
// "columns"; nothing for any other text, in other cases and the empty one included.
std::optional<CountingMode> parseCounting(const std::string& value);

// The line on standard error that names a value of ZEMBAL_COUNT that parseCounting refuses.
std::string countingWarning(const std::string& value);

// The settings a run takes from its environment.
struct Settings {
    unsigned threadsAsked = 0;                    // ZEMBAL_THREADS: 0 for one a processor
    CountingMode counting = CountingMode::BYTES;  // ZEMBAL_COUNT
};

// The settings of the environment's values, each a variable's text or nothing where it is unset:
// ZEMBAL_THREADS's and ZEMBAL_COUNT's. Appends to `warnings` a line for each value that is refused
// and replaced by its default, in that order.
Settings settingsFrom(const char* threads, const char* counting, std::string& warnings);

}  // namespace zembal
