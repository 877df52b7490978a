// Fuzz target for the wrapper. The first four bytes are the minimum and the maximum (16 bits
// each, little-endian), the rest is the line. Beyond "no crash", every call must keep the
// wrapper's promises: nothing read outside the line (the sanitizer sees that), a short line
// unchanged, no piece longer than the maximum, and the line given back exactly once the blanks
// dropped at breaks and hard cuts are put back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support.hpp"
#include "wrap.hpp"

namespace {

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

using zembal::test::require;

// Walks the pieces of `wrapped` along `line`; aborts where they do not make up the line.
void checkPieces(const std::string& line, const std::string& wrapped, std::size_t min,
                 std::size_t max) {
    std::size_t position = 0;  // in the line
    std::size_t from = 0;      // in the wrapped text
    for (std::size_t newline; (newline = wrapped.find('\n', from)) != std::string::npos;
         from = newline + 1) {
        const std::size_t length = newline - from;
        require(length >= min && length <= max);
        require(line.compare(position, length, wrapped, from, length) == 0);
        // The first blank after the first `min` bytes ends the piece, so none stands before its
        // end unless a NUL byte ended the search first or the piece is a hard cut.
        for (std::size_t i = min; i < length && line[position + i] != '\0'; ++i) {
            require(!isBlank(line[position + i]) || length == max);
        }
        position += length;
        if (length == max) {
            while (position < line.size() && isBlank(line[position])) {
                ++position;  // every blank behind a hard cut is dropped
            }
        } else if (position < line.size()) {
            require(isBlank(line[position]));  // the one blank at a break is dropped
            ++position;
        }
    }
    require(line.compare(position, std::string::npos, wrapped, from, std::string::npos) == 0);
    require(wrapped.size() - from <= min);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const auto min = static_cast<int16_t>(data[0] | data[1] << 8);
    const auto max = static_cast<int16_t>(data[2] | data[3] << 8);
    const std::string line(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::string wrapped;
    try {
        wrapped = zembal::wrapLine(line, min, max);
    } catch (const zembal::LineTooLong&) {
        require(line.size() > 32767);  // only a long line can move a position past 32767
        return 0;
    } catch (const std::invalid_argument&) {
        require(min == 0 && max == 0);
        return 0;
    }
    if (zembal::comesBackUnchanged(line.size(), min)) {
        require(wrapped == line);
    } else if (min > 0 && min < max && line.find('\n') == std::string::npos) {
        // (A line never holds a newline; with one, its pieces could not be told apart.)
        checkPieces(line, wrapped, static_cast<std::size_t>(min), static_cast<std::size_t>(max));
    }
    return 0;
}
