// The numbered error report: a header line with the code, then one line of message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cmdline.hpp"
#include "output.hpp"

namespace zembal {

// A message line holds at most MESSAGE_BUFFER_SIZE - 1 bytes; a longer one is cut.
constexpr std::size_t MESSAGE_BUFFER_SIZE = 512;

// "HELP", "VERSION", "MIN" or "MAX" for those kinds; the empty text for every other number.
std::string kindName(ParamKind kind);

// A new block from malloc holding the bytes of `text` and a NUL byte; the caller frees it.
// Throws std::bad_alloc when there is no memory for it.
char* toCString(std::string_view text);

// Writes the report for a failed `set` to `out`: "KLAIDA: " and the code, flushed before
// anything else is done, then the message line. Writes nothing for a set that has not failed.
// Returns false when the message had to fall back to a general text for want of its details.
bool reportError(const ParameterSet& set, Output& out);

// Writes the report of error 20 for the input file `fileName`, which cannot be opened, as
// reportError does; false for an empty name, which the message falls back for.
bool reportCannotOpen(const std::string& fileName, Output& out);

}  // namespace zembal
