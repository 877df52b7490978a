// The line wrapper: cuts one line into pieces between a minimum and a maximum length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "scan.hpp"

namespace zembal {

// What the lengths count: bytes (the rule of old, and the default), UTF-8 characters (code
// points), or the columns a terminal gives extended grapheme clusters.
enum class CountingMode : uint8_t { BYTES, CHARACTERS, COLUMNS };

// The largest position in a line: positions are 16-bit numbers.
constexpr std::size_t LARGEST_POSITION = 32767;

// The longest line that can be wrapped with a minimum of 0 or more. The position in a line is a
// 16-bit number that may not pass 32767, and wrapping stops once no more than the minimum (at
// most 32767) is left behind the position, so any longer line ends in the out-of-range failure.
// The line loop uses this to give up on such a line without holding all of it in memory.
constexpr std::size_t LONGEST_WRAPPABLE_LINE = 2 * LARGEST_POSITION;

// Upper bound of the bytes that wrapping a line of `length` bytes can produce: every piece
// consumes at least one byte of the line and adds at most one newline.
constexpr std::size_t wrappedLengthBound(std::size_t length) {
    return 2 * length;
}

// Lines and pieces are copied in blocks of this many bytes: with the usual lengths (up to 80)
// every one takes a single block, a fixed size that costs no decision that goes wrong and
// beats a call into the C library.
constexpr std::size_t COPY_BLOCK = 80;

// Copies the `count` bytes at `from` to `to` in blocks of COPY_BLOCK, at least one: it reads and
// writes up to COPY_BLOCK bytes past the `count` bytes (a whole block when `count` is 0).
inline void copyInBlocks(char* to, const char* from, std::size_t count) {
    const char* const fromEnd = from + count;
    do {
        std::memcpy(to, from, COPY_BLOCK);
        to += COPY_BLOCK;
        from += COPY_BLOCK;
    } while (from < fromEnd);
}

// wrapInto copies with copyInBlocks, so it reads up to this many bytes past the line and writes
// up to this many past what it returns.
constexpr std::size_t WRAP_SLACK = COPY_BLOCK;

// `text` as wrapInto and the scan read it: its bytes, then newlines (no stop, no NUL byte) to the
// end of its last block and WRAP_SLACK bytes more.
inline std::string paddedForWrap(std::string text) {
    text.resize(blocksOf(text.size() + 1) * SCAN_BLOCK + WRAP_SLACK, '\n');
    return text;
}

// True when a line of `length` bytes is not longer than `min` and so comes back unchanged; with
// a negative minimum (a length of 32768 or more on the command line) every line does. The one
// test of it: the wrapper and the line loop both decide with it.
inline bool comesBackUnchanged(std::size_t length, int16_t min) {
    return length <= static_cast<std::size_t>(min);  // widened with its sign: past any length
}

// Where the stops of a line are, the bytes where the search for a break ends: bit
// `lineStart + i` of the map `words` (bit b is bit b % SCAN_BLOCK of word b / SCAN_BLOCK) is set
// when byte i of the line is a space, a tab or a NUL byte. The map covers the whole line, and
// READ_AHEAD_WORDS more words are readable behind the word of the line's end.
struct StopMap {
    const MapWord* words;
    std::size_t lineStart;   // the bit of the line's first byte
    bool mayHoldNul = true;  // false when every stop is known to be a blank

    // The words past the word of the line's end that bitsFrom() reads.
    static constexpr std::size_t READ_AHEAD_WORDS = 1;

    // How many of the bits that bitsFrom() returns are the map's.
    static constexpr std::size_t WINDOW_BITS = SCAN_BLOCK - 7;

    // Bits of the map from the line's byte `from` on: the lowest WINDOW_BITS of them, and above
    // those the map's or 0.
    MapWord bitsFrom(std::size_t from) const {
        const std::size_t bit = lineStart + from;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The map's bytes hold its bits in order: one load from the byte of `bit` on, fewer
        // steps between a piece's start and its break than two words put together.
        MapWord window;
        std::memcpy(&window, reinterpret_cast<const char*>(words) + bit / 8, sizeof window);
        return window >> (bit % 8);
#else
        const MapWord low = words[bit / SCAN_BLOCK] >> (bit % SCAN_BLOCK);
        // Two shifts, since one by SCAN_BLOCK (where `bit` starts a word) is no shift in C++.
        return low | ((words[bit / SCAN_BLOCK + 1] << 1) << (SCAN_BLOCK - 1 - bit % SCAN_BLOCK));
#endif
    }

    // The offset of the first stop among the line's bytes [from, limit), or `limit`.
    std::size_t firstStop(std::size_t from, std::size_t limit) const {
        if (from >= limit) {
            return limit;
        }
        const std::size_t end = lineStart + limit;
        std::size_t word = (lineStart + from) / SCAN_BLOCK;
        MapWord bits = words[word] & (~MapWord(0) << ((lineStart + from) % SCAN_BLOCK));
        while (bits == 0) {
            if (++word * SCAN_BLOCK >= end) {
                return limit;
            }
            bits = words[word];
        }
        const std::size_t found = word * SCAN_BLOCK + lowestBit(bits);
        return (found < end ? found : end) - lineStart;
    }
};

// True when wrapInto may throw for a line of `length` bytes: only a line longer than
// LARGEST_POSITION can take the position past it, and a minimum and maximum of 0 are refused.
inline bool wrapMayFail(std::size_t length, int16_t min, int16_t max) {
    return length > LARGEST_POSITION || (min == 0 && max == 0);
}

// Wraps the `length` bytes at `line`, readable for WRAP_SLACK bytes more, whose stops `stops`
// shows, into `out`, which must have room for wrappedLengthBound(length) + WRAP_SLACK bytes, and
// returns how many bytes of it make the wrapped line. A line that comes back unchanged is copied
// the same way.
// Throws LineTooLong when a position in the line would pass 32767, and
// std::invalid_argument for a minimum and maximum of 0, which would make no progress; what was
// written into `out` is garbage then.
std::size_t wrapInto(const char* line, std::size_t length, const StopMap& stops, int16_t min,
                     int16_t max, char* out);

// Returns `line` cut into pieces, each but the last followed by a newline (see wrap.cpp).
std::string wrapLine(std::string line, int16_t min, int16_t max);

// The longest line that can be wrapped in `mode` with a minimum of 0 or more, or the most bytes
// the line loop holds of one before it fails it. In bytes, LONGEST_WRAPPABLE_LINE; in characters
// a unit takes at most four bytes, so no line of more than four times that many bytes has few
// enough units to be wrapped; in columns a cluster may be any number of bytes, and a line of
// more than 1 MiB is taken to be too long (it would need clusters of 16 bytes on average).
constexpr std::size_t longestWrappableLine(CountingMode mode) {
    return mode == CountingMode::BYTES        ? LONGEST_WRAPPABLE_LINE
           : mode == CountingMode::CHARACTERS ? 4 * LONGEST_WRAPPABLE_LINE
                                              : std::size_t{1} << 20;
}

// Room for the maps of a line mapped unit by unit: of lines of up to `longest` bytes.
class UnitMaps {
public:
    explicit UnitMaps(std::size_t longest);

    // The bytes of memory it holds for lines of up to `longest` bytes.
    static std::size_t memory(std::size_t longest);

    // Bit i of each map stands for byte i of the line (bit i % SCAN_BLOCK of word
    // i / SCAN_BLOCK): where a unit begins; one for each column of a unit, on its first bytes;
    // where a space or tab is a unit of its own (a blank); where a NUL byte is.
    MapWord* starts() { return maps_.get(); }
    MapWord* columns() { return maps_.get() + words_; }
    MapWord* blanks() { return maps_.get() + 2 * words_; }
    MapWord* nuls() { return maps_.get() + 3 * words_; }
    const MapWord* startsOf() const { return maps_.get(); }
    const MapWord* columnsOf() const { return maps_.get() + words_; }
    const MapWord* blanksOf() const { return maps_.get() + 2 * words_; }
    const MapWord* nulsOf() const { return maps_.get() + 3 * words_; }

private:
    std::size_t words_;
    std::unique_ptr<MapWord[]> maps_;
};

// The maps of a line's units that the scan made (mapUnitBlocks), with the stops of its blanks and
// NUL bytes: bit `lineStart` + i of each (bit b is bit b % SCAN_BLOCK of word b / SCAN_BLOCK)
// stands for byte i of the line, and the words are readable up to the line's end.
struct UnitMapView {
    const MapWord* conts;
    const MapWord* columns;  // in columns
    const MapWord* awkward;
    const MapWord* stops;
    std::size_t lineStart;
    bool mayHoldNul;  // a stop may be a NUL byte
};

// Wraps the `length` bytes at `line`, of at most the longest that `maps` was made for, as wrapInto
// does but with lengths and positions that count `mode`'s units: UTF-8 characters, each 1 wide,
// or extended grapheme clusters, each as wide as a terminal shows it (see wrap.cpp). The units
// come from `view` where it shows nothing awkward in the line, else the line is mapped unit by
// unit into `maps`. Reads and writes past the bytes as wrapInto does, and throws as it does.
// `mode` is not bytes.
std::size_t wrapUnitsInto(const char* line, std::size_t length, const UnitMapView& view,
                          CountingMode mode, int16_t min, int16_t max, char* out, UnitMaps& maps);

// `line` wrapped in `mode`'s units, for any mode.
std::string wrapLineIn(CountingMode mode, std::string line, int16_t min, int16_t max);

// The versions of the search for a line's pieces in units that this processor runs, as the tests
// see them all: each cuts every line as the others do. Their number, the name of each, and
// wrapLineIn by `version` (below unitWrapVersions()) of the search.
std::size_t unitWrapVersions();
const char* unitWrapVersionName(std::size_t version);
std::string wrapLineIn(CountingMode mode, std::string line, int16_t min, int16_t max,
                       std::size_t version);

}  // namespace zembal
