// The line wrapper.
//
// A piece is the first `min` bytes of what is left of the line, extended up to the first blank
// (space or tab) among the next `window` bytes, where the window is `max` - `min`. That blank is
// dropped at the break; a blank inside the first `min` bytes is never a break, and a NUL byte
// ends the search. Without a break the piece is cut hard after `window` bytes and every blank
// right behind the cut is dropped. Each piece ends with a newline; once no more than `min` bytes
// are left, they are appended as they are. A line not longer than `min` comes back unchanged.
//
// The lengths, the window and the position are 16-bit signed numbers, as the command line hands
// them on: lengths from 32768 up arrive negative, the window wraps around, and wherever a 16-bit
// number is compared with a length it is widened with its sign to an unsigned count, so a
// negative value counts as larger than any line. A position may not pass 32767.
#include "wrap.hpp"

#include <cstring>
#include <stdexcept>

namespace zembal {
namespace {

constexpr std::size_t LARGEST_POSITION = 32767;

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

// A 16-bit number as an unsigned count: negative numbers become larger than any length.
std::size_t widen(int16_t number) {
    return static_cast<std::size_t>(number);
}

// Copies `count` bytes in blocks of WRAP_SLACK; reads and writes up to WRAP_SLACK - 1 bytes
// more. A piece is short, and fixed-size blocks beat a call into the C library for it.
inline void copyInBlocks(char* to, const char* from, std::size_t count) {
    for (std::size_t at = 0; at < count; at += WRAP_SLACK) {
        std::memcpy(to + at, from + at, WRAP_SLACK);
    }
}

// The offset of the first blank, NUL byte or end of the `reach` bytes at `from`.
std::size_t firstBlankOrNul(const char* from, std::size_t reach) {
    std::size_t at = 0;
    while (at < reach && from[at] != '\0' && !isBlank(from[at])) {
        ++at;
    }
    return at;
}

// Returns the offset of the first blank among the `window` bytes from `from` on, or -1 when
// the window holds none, the line ends first or a NUL byte comes first.
int32_t findBreak(const char* from, std::size_t left, int16_t window) {
    if (window <= 0) {
        return -1;
    }
    const std::size_t reach = widen(window) < left ? widen(window) : left;
    const std::size_t stop = firstBlankOrNul(from, reach);
    return stop < reach && from[stop] != '\0' ? static_cast<int32_t>(stop) : -1;
}

// Cuts a line longer than `min` (0 or more) into pieces at `out`; returns the bytes written.
// The position is held as a count from 0 that may not pass 32767, which only a line longer than
// that can make it do, so only such a line has every move of the position checked.
template <bool MAY_PASS_LARGEST_POSITION>
std::size_t wrapPieces(const char* line, std::size_t length, std::size_t min, int16_t window,
                       char* out) {
    std::size_t position = 0;  // the next byte of the line to handle
    const auto moveOn = [&position](std::size_t count) {
        if (MAY_PASS_LARGEST_POSITION && count > LARGEST_POSITION - position) {
            throw std::out_of_range("line position would pass 32767");
        }
        position += count;
    };
    char* end = out;
    do {
        // The first `min` bytes of the piece and the bytes up to its break or cut lie together,
        // in the line and in the piece: found first, then copied in one go.
        const std::size_t start = position;
        moveOn(min);
        const std::size_t left = length - position;
        const int32_t blank = findBreak(line + position, left, window);
        std::size_t taken = 0;  // bytes of the piece after the first `min`
        if (blank >= 0) {
            taken = static_cast<std::size_t>(blank);
            moveOn(taken + 1);
        } else {
            taken = widen(window) < left ? widen(window) : left;
            moveOn(taken);
            while (position < length && isBlank(line[position])) {
                moveOn(1);
            }
        }
        copyInBlocks(end, line + start, min + taken);
        end += min + taken;
        *end++ = '\n';
    } while (length - position > min);

    copyInBlocks(end, line + position, length - position);
    end += length - position;
    return static_cast<std::size_t>(end - out);
}

}  // namespace

std::size_t wrapInto(const char* line, std::size_t length, int16_t min, int16_t max, char* out) {
    if (comesBackUnchanged(length, min)) {
        std::memcpy(out, line, length);
        return length;
    }
    if (min == 0 && max == 0) {
        throw std::invalid_argument("a minimum and maximum of 0 make empty pieces forever");
    }
    const int16_t window =
        static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
    return length <= LARGEST_POSITION ? wrapPieces<false>(line, length, widen(min), window, out)
                                      : wrapPieces<true>(line, length, widen(min), window, out);
}

std::string wrapLine(std::string line, int16_t min, int16_t max) {
    const std::size_t length = line.size();
    line.append(WRAP_SLACK, '\0');
    std::string wrapped(wrappedLengthBound(length) + WRAP_SLACK, '\0');
    wrapped.resize(wrapInto(line.data(), length, min, max, &wrapped[0]));
    return wrapped;
}

}  // namespace zembal
