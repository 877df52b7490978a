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
#include <utility>
#include <vector>

#include "failures.hpp"
#include "scan.hpp"

namespace zembal {
namespace {

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

// A 16-bit number as an unsigned count: negative numbers become larger than any length.
std::size_t widen(int16_t number) {
    return static_cast<std::size_t>(number);
}

// Where a piece ends after its first `min` bytes: `taken` bytes later, at a blank (which is
// dropped) or at a hard cut.
struct Cut {
    std::size_t taken;
    bool atBlank;
};

// Finds the cut of the piece whose first `min` bytes end at `position`, with `left` bytes of the
// line from there on: the first blank among the next `window` bytes, unless the line ends or a
// NUL byte comes first, and otherwise the hard cut after `window` bytes (or at the line's end).
inline Cut findCut(const char* line, const StopMap& stops, std::size_t position, std::size_t left,
                   int16_t window) {
    const std::size_t reach = widen(window) < left ? widen(window) : left;
    if (window <= 0) {
        return {reach, false};
    }
    // Most windows are a few bytes: the stops of all of them at once, a bit above them standing
    // for "none", and no decision that depends on where the blank is.
    const std::size_t stop = reach < StopMap::WINDOW_BITS
                                 ? lowestBit(stops.bitsFrom(position) | (MapWord(1) << reach))
                                 : stops.firstStop(position, position + reach) - position;
    bool atBlank = stop < reach;
    if (stops.mayHoldNul) {
        // Rare, and kept off the common path: this byte depends on the search just made.
        atBlank = atBlank && line[position + stop] != '\0';
    }
    return {atBlank ? stop : reach, atBlank};
}

// Cuts a line longer than `min` (0 or more) into pieces at `out`; returns the bytes written.
// The position is held as a count from 0 that may not pass 32767, which only a line longer than
// that can make it do, so only such a line has every move of the position checked. The stop map
// is a copy of its own: the pieces written could alias one seen through a reference, which
// would be read again after every piece.
template <bool MAY_PASS_LARGEST_POSITION>
std::size_t wrapPieces(const char* line, std::size_t length, const StopMap stops, std::size_t min,
                       int16_t window, char* out) {
    std::size_t position = 0;  // the next byte of the line to handle
    const auto moveOn = [&position](std::size_t count) {
        if (MAY_PASS_LARGEST_POSITION && count > LARGEST_POSITION - position) {
            throw LineTooLong();
        }
        position += count;
    };
    char* end = out;
    do {
        // The first `min` bytes of the piece and the bytes up to its break or cut lie together,
        // in the line and in the piece: found first, then copied in one go.
        const std::size_t start = position;
        moveOn(min);
        const Cut cut = findCut(line, stops, position, length - position, window);
        moveOn(cut.taken + cut.atBlank);
        if (!cut.atBlank) {
            while (position < length && isBlank(line[position])) {
                moveOn(1);
            }
        }
        copyInBlocks(end, line + start, min + cut.taken);
        end += min + cut.taken;
        *end++ = '\n';
    } while (length - position > min);

    copyInBlocks(end, line + position, length - position);
    end += length - position;
    return static_cast<std::size_t>(end - out);
}

}  // namespace

std::size_t wrapInto(const char* line, std::size_t length, const StopMap& stops, int16_t min,
                     int16_t max, char* out) {
    if (comesBackUnchanged(length, min)) {
        copyInBlocks(out, line, length);
        return length;
    }
    if (min == 0 && max == 0) {
        throw std::invalid_argument("a minimum and maximum of 0 make empty pieces forever");
    }
    const int16_t window =
        static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
    return length <= LARGEST_POSITION
               ? wrapPieces<false>(line, length, stops, widen(min), window, out)
               : wrapPieces<true>(line, length, stops, widen(min), window, out);
}

std::string wrapLine(std::string line, int16_t min, int16_t max) {
    const std::size_t length = line.size();
    const std::size_t blocks = blocksOf(length + 1);
    line = paddedForWrap(std::move(line));
    std::vector<MapWord> newlines(blocks + 1), stops(blocks + 1);  // a word more to read
    const bool nulBytes = scanBlocks(line.data(), blocks, newlines.data(), stops.data());
    std::string wrapped(wrappedLengthBound(length) + WRAP_SLACK, '\0');
    wrapped.resize(
        wrapInto(line.data(), length, StopMap{stops.data(), 0, nulBytes}, min, max, &wrapped[0]));
    return wrapped;
}

}  // namespace zembal
