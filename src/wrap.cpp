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
#include "unicode.hpp"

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

// Wrapping in units. A line is first mapped: where its units begin, the columns each takes (a bit
// on each of its first w bytes for a unit w wide: none for one of width 0), its blanks (a space or
// tab that is a unit by itself: in columns a space with a mark on it is no blank) and its NUL
// bytes, which are always units of their own. The pieces are then found in the maps as the byte
// rule finds them in the bytes, "before" a unit being the columns before it in the piece:
//   - a rest of at most `min` columns is the last piece;
//   - else a break at the first blank with from `min` to `max` - 1 columns before it, unless a
//     NUL byte with `min` or more before it comes first; that blank is dropped;
//   - else a hard cut after the longest run of whole units of at most `max` columns, or of the
//     first unit's width where that is more (so a unit wider than `max` is a piece of its own,
//     with the units of width 0 right after it); every blank right after the cut is dropped.
// `max` is `min` + the window, which must be positive for a search; with a window of 0 or less
// there is none, and a hard cut takes all that is left. A position counts units and may not
// pass 32767.
namespace {

// The bit operations of the pieces' search, inlined into each of its two versions: one for
// processors with an instruction that counts a word's bits (most of x86 since 2008, chosen at
// run time), one for the rest, where the count may be a call.
#define ZEMBAL_BITS inline __attribute__((always_inline))

constexpr MapWord bitOf(std::size_t at) {
    return MapWord(1) << (at % SCAN_BLOCK);
}

ZEMBAL_BITS void setBit(MapWord* map, std::size_t at) {
    map[at / SCAN_BLOCK] |= bitOf(at);
}

ZEMBAL_BITS bool hasBit(const MapWord* map, std::size_t at) {
    return (map[at / SCAN_BLOCK] & bitOf(at)) != 0;
}

ZEMBAL_BITS unsigned bitCount(MapWord word) {
    return static_cast<unsigned>(__builtin_popcountll(word));
}

// The bits of `map` from bit `from` on in the word of `from`.
ZEMBAL_BITS MapWord bitsFromIn(const MapWord* map, std::size_t from) {
    return map[from / SCAN_BLOCK] & (~MapWord(0) << (from % SCAN_BLOCK));
}

// The number of set bits of `map` in [from, to).
ZEMBAL_BITS std::size_t countIn(const MapWord* map, std::size_t from, std::size_t to) {
    if (from >= to) {
        return 0;
    }
    std::size_t word = from / SCAN_BLOCK;
    const std::size_t last = (to - 1) / SCAN_BLOCK;
    MapWord bits = bitsFromIn(map, from);
    std::size_t count = 0;
    for (; word < last; bits = map[++word]) {
        count += bitCount(bits);
    }
    const std::size_t end = to % SCAN_BLOCK;
    if (end != 0) {
        bits &= (MapWord(1) << end) - 1;
    }
    return count + bitCount(bits);
}

// The offset of the lowest set bit of `word` but `skip` of them, which `word` has: halves of the
// word counted down to a byte, then the byte's bits one by one.
ZEMBAL_BITS unsigned selectInWord(MapWord word, std::size_t skip) {
    unsigned base = 0;
    for (unsigned half = SCAN_BLOCK / 2; half >= 8; half /= 2) {
        const MapWord low = word & ((MapWord(1) << half) - 1);
        const unsigned count = bitCount(low);
        if (skip >= count) {
            skip -= count;
            word >>= half;
            base += half;
        } else {
            word = low;
        }
    }
    for (; skip > 0; --skip) {
        word &= word - 1;
    }
    return base + lowestBit(word);
}

constexpr std::size_t NONE = ~std::size_t{0};

// The offset of the set bit of `map` that has `skip` set bits before it from `from` on, below
// `to`; NONE where there are not that many.
ZEMBAL_BITS std::size_t selectFrom(const MapWord* map, std::size_t from, std::size_t to,
                                   std::size_t skip) {
    if (from >= to) {
        return NONE;
    }
    std::size_t word = from / SCAN_BLOCK;
    const std::size_t last = (to - 1) / SCAN_BLOCK;
    MapWord bits = bitsFromIn(map, from);
    for (;;) {
        if (word == last && to % SCAN_BLOCK != 0) {
            bits &= (MapWord(1) << (to % SCAN_BLOCK)) - 1;
        }
        const std::size_t here = bitCount(bits);
        if (skip < here) {
            return word * SCAN_BLOCK + selectInWord(bits, skip);
        }
        if (word == last) {
            return NONE;
        }
        skip -= here;
        bits = map[++word];
    }
}

// The offset of the highest set bit of `map` at or below `at`, which there is.
ZEMBAL_BITS std::size_t lastAtOrBefore(const MapWord* map, std::size_t at) {
    std::size_t word = at / SCAN_BLOCK;
    const unsigned above = static_cast<unsigned>(SCAN_BLOCK - 1 - at % SCAN_BLOCK);
    MapWord bits = (map[word] << above) >> above;
    while (bits == 0) {
        bits = map[--word];
    }
    return word * SCAN_BLOCK + (SCAN_BLOCK - 1) - static_cast<std::size_t>(SCAN_BLOCK == 64
                                                       ? __builtin_clzll(bits)
                                                       : __builtin_clz(static_cast<unsigned>(bits)));
}

// The bits of the bytes [0, count) of a word: all of them for a count of SCAN_BLOCK.
constexpr MapWord lowBits(std::size_t count) {
    return count >= SCAN_BLOCK ? ~MapWord(0) : (MapWord(1) << count) - 1;
}

// The bits of `word` that stand `shift` bytes later (1 to 3), those that pass the word's end
// falling out; and those, as the low bits of the next word.
constexpr MapWord later(MapWord word, unsigned shift) {
    return word << shift;
}
constexpr MapWord carried(MapWord word, unsigned shift) {
    return word >> (SCAN_BLOCK - shift);
}

// True when a character of class `breakClass` stands alone: a cluster of its own wherever every
// character around it does.
bool standsAlone(unicode::GraphemeBreak breakClass) {
    return breakClass == unicode::GraphemeBreak::Other ||
           breakClass == unicode::GraphemeBreak::Control ||
           breakClass == unicode::GraphemeBreak::LV || breakClass == unicode::GraphemeBreak::LVT;
}

// Maps the line as mapUnits does, a block of bytes at a time from their classes (classifyUtf8),
// where the line is well-formed UTF-8 and, in columns, every character of it stands alone: its
// lead byte among those that unicode_leads.hpp names, or its properties looked up. Then every
// unit is a character, and every cluster one. Returns false, with the maps half made, where the
// line is not such. Reads the line's bytes to the end of its last block.
bool mapUnitsQuickly(const char* line, std::size_t length, CountingMode mode, UnitMaps& maps) {
    constexpr std::size_t STEP = 8;  // blocks classified at a time
    Utf8Block classes[STEP];
    const std::size_t blocks = blocksOf(length);
    MapWord* const starts = maps.starts();
    MapWord* const columns = maps.columns();
    MapWord expectedCarry = 0;  // continuation bytes that leads before a block make it expect
    MapWord wideCarry = 0;      // the second column of a wide character whose lead ends a block
    for (std::size_t first = 0; first < blocks; first += STEP) {
        const std::size_t count = std::min(STEP, blocks - first);
        classifyUtf8(line + first * SCAN_BLOCK, count, classes);
        for (std::size_t at = 0; at < count; ++at) {
            const std::size_t block = first + at;
            const MapWord inLine =
                block + 1 < blocks ? ~MapWord(0) : lowBits(length - block * SCAN_BLOCK);
            const Utf8Block& c = classes[at];
            const MapWord cont = c.cont & inLine;
            const MapWord lead = c.high & ~c.cont & inLine;
            const MapWord lead2 = lead & ~c.lead3;
            const MapWord lead3 = c.lead3 & ~c.lead4 & inLine;
            const MapWord lead4 = c.lead4 & inLine;
            const MapWord expected = later(lead2, 1) | later(lead3, 1) | later(lead3, 2) |
                                     later(lead4, 1) | later(lead4, 2) | later(lead4, 3) |
                                     expectedCarry;
            expectedCarry = carried(lead2, 1) | carried(lead3, 1) | carried(lead3, 2) |
                            carried(lead4, 1) | carried(lead4, 2) | carried(lead4, 3);
            if (expected != cont || (c.special & inLine) != 0) {
                return false;  // ill-formed, or to be checked byte by byte
            }
            starts[block] = ~cont & inLine;
            maps.blanks()[block] = c.blanks & inLine;
            maps.nuls()[block] = c.nuls & inLine;
            if (mode == CountingMode::CHARACTERS) {
                columns[block] = starts[block];
                continue;
            }
            if (lead4 != 0) {
                return false;  // emoji, flags and more, whose clusters the rules must find
            }
            const MapWord wide = c.wide & inLine;
            columns[block] = starts[block] | later(wide, 1) | wideCarry;
            wideCarry = carried(wide, 1);
            // The characters whose lead byte does not tell: looked up below.
            maps.looked()[block] = lead & ~c.narrow & ~c.wide;
        }
    }
    if (expectedCarry != 0) {
        return false;  // a sequence cut short by the line's end
    }
    if (mode == CountingMode::CHARACTERS) {
        return true;
    }
    // The characters whose lead byte does not tell, whose properties are looked up: their column
    // bit is there from `starts`, and `wide` gave them no second.
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    for (std::size_t block = 0; block < blocks; ++block) {
        for (MapWord look = maps.looked()[block]; look != 0; look &= look - 1) {
            const std::size_t at = block * SCAN_BLOCK + lowestBit(look);
            const char32_t code =
                bytes[at] < 0xE0 ? char32_t{(bytes[at] & 0x1Fu) << 6 | (bytes[at + 1] & 0x3Fu)}
                                 : char32_t{(bytes[at] & 0x0Fu) << 12 |
                                            (bytes[at + 1] & 0x3Fu) << 6 | (bytes[at + 2] & 0x3Fu)};
            const unicode::Properties properties = unicode::propertiesOf(code);
            if (!standsAlone(properties.breakClass())) {
                return false;
            }
            if (properties.width() == 0) {
                columns[at / SCAN_BLOCK] &= ~bitOf(at);
            } else if (properties.width() == 2) {
                setBit(columns, at + 1);
            }
        }
    }
    return true;
}

// Maps the line: its units, columns, blanks and NUL bytes (see above).
void mapUnits(const char* line, std::size_t length, CountingMode mode, UnitMaps& maps) {
    if (mapUnitsQuickly(line, length, mode, maps)) {
        return;
    }
    const std::size_t words = blocksOf(length) + 1;
    for (MapWord* map : {maps.starts(), maps.columns(), maps.blanks(), maps.nuls()}) {
        std::memset(map, 0, words * sizeof(MapWord));
    }
    const auto mapUnit = [&maps, line](std::size_t begin, std::size_t end, unsigned width) {
        setBit(maps.starts(), begin);
        for (std::size_t column = 0; column < width && begin + column < end; ++column) {
            setBit(maps.columns(), begin + column);
        }
        if (end == begin + 1) {
            const char byte = line[begin];
            if (byte == ' ' || byte == '\t') {
                setBit(maps.blanks(), begin);
            } else if (byte == '\0') {
                setBit(maps.nuls(), begin);
            }
        }
    };
    if (mode == CountingMode::CHARACTERS) {
        unicode::forEachCharacter(line, length, [&](std::size_t begin, std::size_t end, unsigned) {
            mapUnit(begin, end, 1);
        });
    } else {
        unicode::forEachCluster(line, length, mapUnit);
    }
}

}  // namespace

// The maps a UnitMaps holds.
constexpr std::size_t UNIT_MAPS = 5;

UnitMaps::UnitMaps(std::size_t longest)
    : words_(blocksOf(longest) + 1), maps_(new MapWord[UNIT_MAPS * words_]) {}

std::size_t UnitMaps::memory(std::size_t longest) {
    return sizeof(UnitMaps) + UNIT_MAPS * (blocksOf(longest) + 1) * sizeof(MapWord);
}

namespace {

// Cuts the line that `maps` maps into pieces at `out` (see above); returns the bytes written.
ZEMBAL_BITS std::size_t piecesInUnits(const char* line, std::size_t length, UnitMaps& maps,
                                      std::size_t least, int16_t window, char* out) {
    std::size_t restWidth = countIn(maps.columns(), 0, length);
    if (restWidth <= least) {
        copyInBlocks(out, line, length);
        return length;
    }
    const MapWord* const starts = maps.starts();
    const MapWord* const columns = maps.columns();
    const MapWord* const blanks = maps.blanks();
    const MapWord* const nuls = maps.nuls();
    const std::size_t most = least + widen(window);  // the maximum, where the window is positive
    std::size_t position = 0;                       // the units before the piece
    std::size_t start = 0;                          // the piece's first byte
    char* end = out;
    do {
        std::size_t cut = NONE;   // the byte where the piece ends
        std::size_t next = NONE;  // and where the next one begins
        std::size_t lastColumn = NONE;  // the byte of the piece's `most`-th column, if it has one
        if (window > 0) {
            // A blank or NUL byte with from `least` to `most` - 1 columns before it: from behind
            // the `least`-th column to the `most`-th.
            const std::size_t leastColumn =
                least == 0 ? NONE : selectFrom(columns, start, length, least - 1);
            const std::size_t from = least == 0 ? start : leastColumn + 1;
            lastColumn = least == 0 ? selectFrom(columns, start, length, most - 1)
                                    : selectFrom(columns, from, length, most - least - 1);
            const std::size_t to = lastColumn == NONE ? length : lastColumn + 1;
            std::size_t stop = NONE;
            for (std::size_t word = from / SCAN_BLOCK; from < to && word * SCAN_BLOCK < to;
                 ++word) {
                MapWord bits = blanks[word] | nuls[word];
                if (word == from / SCAN_BLOCK) {
                    bits &= ~MapWord(0) << (from % SCAN_BLOCK);
                }
                if (bits != 0) {
                    stop = word * SCAN_BLOCK + lowestBit(bits);
                    break;
                }
            }
            if (stop < to && !hasBit(nuls, stop)) {
                cut = stop;
                next = stop + 1;
            }
        }
        if (cut == NONE) {
            if (window <= 0) {
                cut = length;
            } else {
                // The first unit past the longest run of at most `most` columns begins with the
                // column after the `most`-th. Only a maximum below 2 can be less than the width
                // of the piece's first unit.
                std::size_t over = lastColumn == NONE
                                       ? NONE
                                       : selectFrom(columns, lastColumn + 1, length, 0);
                if (most < 2) {
                    const std::size_t second = selectFrom(starts, start + 1, length, 0);
                    const std::size_t firstWidth =
                        countIn(columns, start, second == NONE ? length : second);
                    over = selectFrom(columns, start, length, std::max(most, firstWidth));
                }
                cut = over == NONE ? length : lastAtOrBefore(starts, over);
            }
            next = cut;
            while (next < length && hasBit(blanks, next)) {
                ++next;
            }
        }
        position += countIn(starts, start, next);
        if (position > LARGEST_POSITION) {
            throw LineTooLong();
        }
        restWidth -= countIn(columns, start, next);
        copyInBlocks(end, line + start, cut - start);
        end += cut - start;
        *end++ = '\n';
        start = next;
    } while (restWidth > least);
    copyInBlocks(end, line + start, length - start);
    end += length - start;
    return static_cast<std::size_t>(end - out);
}

using PiecesInUnits = std::size_t (*)(const char*, std::size_t, UnitMaps&, std::size_t, int16_t,
                                      char*);

std::size_t piecesInUnitsAnywhere(const char* line, std::size_t length, UnitMaps& maps,
                                  std::size_t least, int16_t window, char* out) {
    return piecesInUnits(line, length, maps, least, window, out);
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZEMBAL_WORD_SCAN)
__attribute__((target("popcnt"))) std::size_t piecesInUnitsWithPopcnt(
    const char* line, std::size_t length, UnitMaps& maps, std::size_t least, int16_t window,
    char* out) {
    return piecesInUnits(line, length, maps, least, window, out);
}

// The version this processor runs, chosen once.
PiecesInUnits piecesInUnitsHere() {
    static const PiecesInUnits chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") ? piecesInUnitsWithPopcnt : piecesInUnitsAnywhere;
    }();
    return chosen;
}
#else
PiecesInUnits piecesInUnitsHere() {
    return piecesInUnitsAnywhere;
}
#endif

}  // namespace

std::size_t wrapUnitsInto(const char* line, std::size_t length, CountingMode mode, int16_t min,
                          int16_t max, char* out, UnitMaps& maps) {
    if (comesBackUnchanged(length, min)) {  // no more units, and columns, than bytes
        copyInBlocks(out, line, length);
        return length;
    }
    if (min == 0 && max == 0) {
        throw std::invalid_argument("a minimum and maximum of 0 make empty pieces forever");
    }
    mapUnits(line, length, mode, maps);
    const int16_t window =
        static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
    return piecesInUnitsHere()(line, length, maps, widen(min), window, out);
}

std::string wrapLineIn(CountingMode mode, std::string line, int16_t min, int16_t max) {
    if (mode == CountingMode::BYTES) {
        return wrapLine(std::move(line), min, max);
    }
    const std::size_t length = line.size();
    line.resize(length + WRAP_SLACK, '\n');
    UnitMaps maps(length);
    std::string wrapped(wrappedLengthBound(length) + WRAP_SLACK, '\0');
    wrapped.resize(wrapUnitsInto(line.data(), length, mode, min, max, &wrapped[0], maps));
    return wrapped;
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
