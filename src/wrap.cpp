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

// Wrapping in units. A line's pieces are found in maps of it as the byte rule finds them in its
// bytes: where its units begin, the columns each takes (a bit on each of its first w bytes for a
// unit w wide: none for one of width 0), its blanks (a space or tab that is a unit by itself: in
// columns a space with a mark on it is no blank) and its NUL bytes, which are always units of
// their own. "Before" a unit are the columns before it in the piece:
//   - a rest of at most `min` columns is the last piece;
//   - else a break at the first blank with from `min` to `max` - 1 columns before it, unless a
//     NUL byte with `min` or more before it comes first; that blank is dropped;
//   - else a hard cut after the longest run of whole units of at most `max` columns, or of the
//     first unit's width where that is more (so a unit wider than `max` is a piece of its own,
//     with the units of width 0 right after it); every blank right after the cut is dropped.
// `max` is `min` + the window, which must be positive for a search; with a window of 0 or less
// there is none, and a hard cut takes all that is left. A position counts units and may not
// pass 32767.
//
// The maps come from the line loop's scan (mapUnitBlocks) where the line is well-formed and each
// of its characters stands alone at a width its lead byte tells: every byte but a continuation
// byte begins a unit, every unit is a column, and in columns a wide character's second byte is
// its second; its blanks and NUL bytes are its stops. Any other line is mapped here unit by unit
// by the Unicode layer.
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

ZEMBAL_BITS unsigned bitCount(MapWord word) {
    return static_cast<unsigned>(__builtin_popcountll(word));
}

constexpr std::size_t NONE = ~std::size_t{0};

// The number of set bits in [from, to) of the map whose word k `words(k)` gives.
template <typename Words>
ZEMBAL_BITS std::size_t countIn(const Words& words, std::size_t from, std::size_t to) {
    if (from >= to) {
        return 0;
    }
    std::size_t word = from / SCAN_BLOCK;
    const std::size_t last = (to - 1) / SCAN_BLOCK;
    MapWord bits = words(word) & (~MapWord(0) << (from % SCAN_BLOCK));
    std::size_t count = 0;
    for (; word < last; bits = words(++word)) {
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

// The offset of the set bit that has `skip` set bits before it from `from` on, below `to`, of
// the map whose word k `words(k)` gives; NONE where there are not that many.
template <typename Words>
ZEMBAL_BITS std::size_t selectFrom(const Words& words, std::size_t from, std::size_t to,
                                   std::size_t skip) {
    if (from >= to) {
        return NONE;
    }
    std::size_t word = from / SCAN_BLOCK;
    const std::size_t last = (to - 1) / SCAN_BLOCK;
    MapWord bits = words(word) & (~MapWord(0) << (from % SCAN_BLOCK));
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
        bits = words(++word);
    }
}

// The offset of the first set bit in [from, to), or NONE.
template <typename Words>
ZEMBAL_BITS std::size_t firstIn(const Words& words, std::size_t from, std::size_t to) {
    return selectFrom(words, from, to, 0);
}

// The offset of the highest set bit at or below `at`, which there is.
template <typename Words>
ZEMBAL_BITS std::size_t lastAtOrBefore(const Words& words, std::size_t at) {
    std::size_t word = at / SCAN_BLOCK;
    const unsigned above = static_cast<unsigned>(SCAN_BLOCK - 1 - at % SCAN_BLOCK);
    MapWord bits = (words(word) << above) >> above;
    while (bits == 0) {
        bits = words(--word);
    }
    const auto highest = static_cast<std::size_t>(
        SCAN_BLOCK == 64 ? 63 - __builtin_clzll(bits)
                         : 31 - __builtin_clz(static_cast<unsigned>(bits)));
    return word * SCAN_BLOCK + highest;
}

// A line mapped unit by unit, into UnitMaps: bit i for its byte i.
struct MappedLine {
    const UnitMaps& maps;

    MapWord starts(std::size_t word) const { return maps.startsOf()[word]; }
    MapWord columns(std::size_t word) const { return maps.columnsOf()[word]; }
    // Where the search for a break stops: its blanks and NUL bytes.
    MapWord stops(std::size_t word) const { return maps.blanksOf()[word] | maps.nulsOf()[word]; }
    bool isNul(std::size_t at) const { return (maps.nulsOf()[at / SCAN_BLOCK] & bitOf(at)) != 0; }
    bool isBlank(std::size_t at) const {
        return (maps.blanksOf()[at / SCAN_BLOCK] & bitOf(at)) != 0;
    }
};

// A line whose maps the scan made (see above): bit `lineStart` + i for its byte i.
template <bool COLUMNS>
struct ScannedLine {
    const UnitMapView& view;
    const char* bytes;  // of byte 0 of the maps

    MapWord starts(std::size_t word) const { return ~view.conts[word]; }
    MapWord columns(std::size_t word) const {
        return COLUMNS ? ~view.conts[word] | view.wides[word] : ~view.conts[word];
    }
    MapWord stops(std::size_t word) const { return view.stops[word]; }
    bool isNul(std::size_t at) const { return view.mayHoldNul && bytes[at] == '\0'; }
    bool isBlank(std::size_t at) const { return bytes[at] == ' ' || bytes[at] == '\t'; }
};

// Cuts the line of `length` bytes at `line` into pieces at `out` (see above), from `lineMaps`,
// whose bit `base` stands for the line's first byte; returns the bytes written. `unitsAreColumns`:
// every unit is 1 column, and the units of a piece are its columns.
template <typename LineMaps>
ZEMBAL_BITS std::size_t piecesOf(const LineMaps& lineMaps, std::size_t base, const char* line,
                                 std::size_t length, bool unitsAreColumns, std::size_t least,
                                 int16_t window, char* out) {
    const auto starts = [&lineMaps](std::size_t word) { return lineMaps.starts(word); };
    const auto columns = [&lineMaps](std::size_t word) { return lineMaps.columns(word); };
    const std::size_t lineEnd = base + length;
    const std::size_t most = least + widen(window);  // the maximum, where the window is positive
    // The column that has `least` columns before it from `from` on, and a column beyond that:
    // where there is none, at most `least` columns are left, the last piece.
    std::size_t leastColumn = NONE;  // the bit of the piece's `least`-th column
    const auto moreThanLeast = [&](std::size_t from) {
        if (least == 0) {
            return firstIn(columns, from, lineEnd) != NONE;
        }
        leastColumn = selectFrom(columns, from, lineEnd, least - 1);
        return leastColumn != NONE && firstIn(columns, leastColumn + 1, lineEnd) != NONE;
    };
    if (!moreThanLeast(base)) {
        copyInBlocks(out, line, length);
        return length;
    }
    std::size_t position = 0;  // the units before the piece
    std::size_t start = base;  // the piece's first bit
    char* end = out;
    for (;;) {
        std::size_t cut = NONE;         // the bit where the piece ends
        std::size_t next = NONE;        // and where the next one begins
        std::size_t lastColumn = NONE;  // the bit of the piece's `most`-th column, if it has one
        std::size_t taken = NONE;       // the columns the piece takes, dropped blanks included
        if (window > 0) {
            // A blank or NUL byte with from `least` to `most` - 1 columns before it: from behind
            // the `least`-th column to the `most`-th.
            const std::size_t from = least == 0 ? start : leastColumn + 1;
            lastColumn = selectFrom(columns, from, lineEnd, most - least - 1);
            const std::size_t to = lastColumn == NONE ? lineEnd : lastColumn + 1;
            const std::size_t stop =
                firstIn([&lineMaps](std::size_t word) { return lineMaps.stops(word); }, from, to);
            if (stop != NONE && !lineMaps.isNul(stop)) {
                cut = stop;
                next = stop + 1;
                taken = least + countIn(columns, from, next);
            }
        }
        if (cut == NONE) {
            if (window <= 0 || lastColumn == NONE) {
                cut = lineEnd;  // all that is left: no more than `most` columns, or no search
            } else {
                // The first unit past the longest run of at most `most` columns begins with the
                // column after the `most`-th; only a maximum below 2 can be less than the width
                // of the piece's first unit. A unit that begins before that column holds it (a
                // wide one), and has one of the `most` columns.
                std::size_t over = firstIn(columns, lastColumn + 1, lineEnd);
                std::size_t limit = most;
                if (most < 2) {
                    const std::size_t second = firstIn(starts, start + 1, lineEnd);
                    limit =
                        std::max(most, countIn(columns, start, second == NONE ? lineEnd : second));
                    over = selectFrom(columns, start, lineEnd, limit);
                }
                cut = over == NONE ? lineEnd : lastAtOrBefore(starts, over);
                taken = over == NONE ? NONE : cut < over ? limit - (over - cut) : limit;
            }
            next = cut;
            while (next < lineEnd && lineMaps.isBlank(next)) {
                ++next;
            }
            if (taken != NONE) {
                taken += next - cut;
            }
        }
        position += unitsAreColumns && taken != NONE ? taken : countIn(starts, start, next);
        if (position > LARGEST_POSITION) {
            throw LineTooLong();
        }
        copyInBlocks(end, line + (start - base), cut - start);
        end += cut - start;
        *end++ = '\n';
        start = next;
        if (next >= lineEnd || !moreThanLeast(next)) {
            break;
        }
    }
    copyInBlocks(end, line + (start - base), lineEnd - start);
    end += lineEnd - start;
    return static_cast<std::size_t>(end - out);
}

// The pieces of a line, from the scan's maps or from its own (see wrapUnitsInto).
struct UnitLine {
    const char* line;
    std::size_t length;
    const UnitMapView* view;  // the scan's maps, or nothing: the line is in `maps`
    const UnitMaps* maps;
    CountingMode mode;
};

ZEMBAL_BITS std::size_t piecesOfLine(const UnitLine& l, std::size_t least, int16_t window,
                                     char* out) {
    if (l.view == nullptr) {
        return piecesOf(MappedLine{*l.maps}, 0, l.line, l.length,
                        l.mode == CountingMode::CHARACTERS, least, window, out);
    }
    const char* const bytes = l.line - l.view->lineStart;
    if (l.mode == CountingMode::CHARACTERS) {
        return piecesOf(ScannedLine<false>{*l.view, bytes}, l.view->lineStart, l.line, l.length,
                        true, least, window, out);
    }
    // In columns a wide character is 2 columns but one unit.
    return piecesOf(ScannedLine<true>{*l.view, bytes}, l.view->lineStart, l.line, l.length, false,
                    least, window, out);
}

using PiecesOfLine = std::size_t (*)(const UnitLine&, std::size_t, int16_t, char*);

std::size_t piecesOfLineAnywhere(const UnitLine& l, std::size_t least, int16_t window, char* out) {
    return piecesOfLine(l, least, window, out);
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZEMBAL_WORD_SCAN)
__attribute__((target("popcnt"))) std::size_t piecesOfLineWithPopcnt(const UnitLine& l,
                                                                     std::size_t least,
                                                                     int16_t window, char* out) {
    return piecesOfLine(l, least, window, out);
}

// The version this processor runs, chosen once.
PiecesOfLine piecesOfLineHere() {
    static const PiecesOfLine chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") ? piecesOfLineWithPopcnt : piecesOfLineAnywhere;
    }();
    return chosen;
}
#else
PiecesOfLine piecesOfLineHere() {
    return piecesOfLineAnywhere;
}
#endif

// True where the scan's maps show nothing awkward in the line: its units and columns are theirs.
bool scannedWell(const UnitMapView& view, std::size_t length) {
    const std::size_t from = view.lineStart;
    const std::size_t to = from + length;
    for (std::size_t word = from / SCAN_BLOCK; word * SCAN_BLOCK < to; ++word) {
        MapWord bits = view.awkward[word];
        if (word == from / SCAN_BLOCK) {
            bits &= ~MapWord(0) << (from % SCAN_BLOCK);
        }
        if (word == (to - 1) / SCAN_BLOCK && to % SCAN_BLOCK != 0) {
            bits &= (MapWord(1) << (to % SCAN_BLOCK)) - 1;
        }
        if (bits != 0) {
            return false;
        }
    }
    return true;
}

// Maps the line unit by unit: its units, columns, blanks and NUL bytes.
void mapUnits(const char* line, std::size_t length, CountingMode mode, UnitMaps& maps) {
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
constexpr std::size_t UNIT_MAPS = 4;

UnitMaps::UnitMaps(std::size_t longest)
    : words_(blocksOf(longest) + 1), maps_(new MapWord[UNIT_MAPS * words_]) {}

std::size_t UnitMaps::memory(std::size_t longest) {
    return sizeof(UnitMaps) + UNIT_MAPS * (blocksOf(longest) + 1) * sizeof(MapWord);
}

std::size_t wrapUnitsInto(const char* line, std::size_t length, const UnitMapView& view,
                          CountingMode mode, int16_t min, int16_t max, char* out, UnitMaps& maps) {
    if (comesBackUnchanged(length, min)) {  // no more units, and columns, than bytes
        copyInBlocks(out, line, length);
        return length;
    }
    if (min == 0 && max == 0) {
        throw std::invalid_argument("a minimum and maximum of 0 make empty pieces forever");
    }
    UnitLine unitLine{line, length, &view, &maps, mode};
    if (!scannedWell(view, length)) {
        mapUnits(line, length, mode, maps);
        unitLine.view = nullptr;
    }
    const int16_t window =
        static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
    return piecesOfLineHere()(unitLine, widen(min), window, out);
}

std::string wrapLineIn(CountingMode mode, std::string line, int16_t min, int16_t max) {
    if (mode == CountingMode::BYTES) {
        return wrapLine(std::move(line), min, max);
    }
    // The maps as the line loop has them: scanned whole blocks, the line from bit 0.
    const std::size_t length = line.size();
    const std::size_t blocks = blocksOf(length + 1);
    line = paddedForWrap(std::move(line));
    std::vector<MapWord> newlines(blocks + 1), stops(blocks + 1), conts(blocks + 1),
        wides(blocks + 1), awkward(blocks + 1);
    const bool nulBytes = scanBlocks(line.data(), blocks, newlines.data(), stops.data());
    mapUnitBlocks(line.data(), blocks, mode == CountingMode::COLUMNS, false,
                  {conts.data(), wides.data(), awkward.data()});
    const UnitMapView view{conts.data(), wides.data(), awkward.data(), stops.data(), 0, nulBytes};
    UnitMaps maps(length);
    std::string wrapped(wrappedLengthBound(length) + WRAP_SLACK, '\0');
    wrapped.resize(wrapUnitsInto(line.data(), length, view, mode, min, max, &wrapped[0], maps));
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
