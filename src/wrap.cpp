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

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "failures.hpp"
#include "scan.hpp"
#include "unicode.hpp"

// On x86 the pieces' search is built for processors that count a word's bits and deposit bits
// too, and chosen at run time (see piecesMethods); the word-scan build keeps to the portable one.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZEMBAL_WORD_SCAN)
#define ZEMBAL_X86_BITS 1
#endif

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

// Copies a piece as copyInBlocks does, one of up to 16 bytes as one small block: with short
// lengths (`zembal 1 2`) a piece is little more than its copy. Within copyInBlocks' bounds.
inline void copyPiece(char* to, const char* from, std::size_t count) {
    constexpr std::size_t SMALL_BLOCK = 16;
    static_assert(SMALL_BLOCK <= COPY_BLOCK, "the small block stays within the slack");
    if (count <= SMALL_BLOCK) {
        std::memcpy(to, from, SMALL_BLOCK);
    } else {
        copyInBlocks(to, from, count);
    }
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
        copyPiece(end, line + start, min + cut.taken);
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
// `max` is `min` + the window, which must be positive for a search; with a window of 0 there is
// none, and a hard cut after `max` columns, as bytes are cut (the command line never gives it:
// a minimum not below the maximum is refused); with a negative one a hard cut takes all that is
// left. A position counts units and may not pass 32767.
//
// The maps come from the line loop's scan (mapUnitBlocks) where the line is well-formed and each
// of its characters stands alone at a width its lead byte tells: every byte but a continuation
// byte begins a unit, every unit is a column, and in columns a wide character's second byte is
// its second; its blanks and NUL bytes are its stops. Any other line is mapped here unit by unit
// by the Unicode layer.
namespace {

// The bit operations of the pieces' search, inlined into each of its versions (piecesMethods):
// on x86 one for processors that count a word's bits and deposit bits by an instruction each,
// one for those that only count them (most of x86 since 2008), chosen at run time; one for the
// rest, where the count may be a call.
#define ZEMBAL_BITS inline __attribute__((always_inline))
// And the lambdas among them: a lambda is a function of its own, compiled for any processor.
#define ZEMBAL_LAMBDA __attribute__((always_inline))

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

// Where the set bits of a byte are: SELECT_IN_BYTE[rank][byte] is the offset of the set bit of
// `byte` that has `rank` set bits below it (0 where there is none).
constexpr std::array<std::array<uint8_t, 256>, 8> selectInByteTable() {
    std::array<std::array<uint8_t, 256>, 8> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned rank = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((byte >> bit & 1) != 0) {
                table[rank++][byte] = static_cast<uint8_t>(bit);
            }
        }
    }
    return table;
}
constexpr std::array<std::array<uint8_t, 256>, 8> SELECT_IN_BYTE = selectInByteTable();

// The offset of the lowest set bit of `word` but `skip` of them, which `word` has, by one of two
// policies: broadword, without a branch (the bytes' counts of set bits summed up to each byte by
// one multiplication, the bytes whose sum is at most `skip`, all that come before the bit,
// counted, and the bit looked up in its byte); or by the processor's bit deposit.
struct BroadwordSelect {
    ZEMBAL_BITS static unsigned in(MapWord word, std::size_t skip);
};

ZEMBAL_BITS unsigned BroadwordSelect::in(MapWord word, std::size_t skip) {
    constexpr MapWord ONES = ~MapWord(0) / 0xFF;  // 1 in each byte
    constexpr MapWord HIGHS = ONES * 0x80;
    constexpr unsigned TOP_BYTE = SCAN_BLOCK - 8;
    MapWord counts = word - ((word >> 1) & ONES * 0x55);
    counts = (counts & ONES * 0x33) + ((counts >> 2) & ONES * 0x33);
    counts = (counts + (counts >> 4)) & ONES * 0x0F;
    const MapWord sums = counts * ONES;  // byte i: the set bits of bytes 0 to i
    // A byte of 0x80 + skip less its sum, at most 64, keeps its high bit where the sum is at most
    // `skip`, and borrows nothing from the next.
    const MapWord before = ((static_cast<MapWord>(skip) * ONES | HIGHS) - sums) & HIGHS;
    const auto byteAt = static_cast<unsigned>(((before >> 7) * ONES) >> TOP_BYTE) * 8;
    const auto setBefore = static_cast<unsigned>(((sums << 8) >> byteAt) & 0xFF);
    return byteAt + SELECT_IN_BYTE[skip - setBefore][(word >> byteAt) & 0xFF];
}

#ifdef ZEMBAL_X86_BITS
struct DepositSelect {
    // The instruction by itself: an intrinsic would need the target of the functions it is
    // inlined through, and only the version that runs it has that.
    ZEMBAL_BITS static unsigned in(MapWord word, std::size_t skip) {
        const MapWord bit = MapWord(1) << skip;
        MapWord deposited;
#ifdef __x86_64__
        asm("pdepq %2, %1, %0" : "=r"(deposited) : "r"(bit), "rm"(word));
#else
        asm("pdepl %2, %1, %0" : "=r"(deposited) : "r"(bit), "rm"(word));
#endif
        return lowestBit(deposited);
    }
};
#endif

// The offset of the set bit that has `skip` set bits before it from `from` on, below `to`, of
// the map whose word k `words(k)` gives; NONE where there are not that many. The set bit is
// found by `Select`.
// The bits of the last word past `to` are read but not taken: a bit found there is past it.
template <typename Select, typename Words>
ZEMBAL_BITS std::size_t selectFrom(const Words& words, std::size_t from, std::size_t to,
                                   std::size_t skip) {
    if (from >= to) {
        return NONE;
    }
    std::size_t word = from / SCAN_BLOCK;
    const std::size_t last = (to - 1) / SCAN_BLOCK;
    MapWord bits = words(word) & (~MapWord(0) << (from % SCAN_BLOCK));
    for (;;) {
        const std::size_t here = bitCount(bits);
        if (skip < here) {
            const std::size_t at = word * SCAN_BLOCK + Select::in(bits, skip);
            return at < to ? at : NONE;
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
    if (from >= to) {
        return NONE;
    }
    std::size_t word = from / SCAN_BLOCK;
    const std::size_t last = (to - 1) / SCAN_BLOCK;
    MapWord bits = words(word) & (~MapWord(0) << (from % SCAN_BLOCK));
    while (bits == 0) {
        if (word == last) {
            return NONE;
        }
        bits = words(++word);
    }
    const std::size_t at = word * SCAN_BLOCK + lowestBit(bits);
    return at < to ? at : NONE;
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
        return COLUMNS ? view.columns[word] : ~view.conts[word];
    }
    MapWord stops(std::size_t word) const { return view.stops[word]; }
    bool isNul(std::size_t at) const { return view.mayHoldNul && bytes[at] == '\0'; }
    bool isBlank(std::size_t at) const { return bytes[at] == ' ' || bytes[at] == '\t'; }
};

// Cuts the line of `length` bytes at `line` into pieces at `out` (see above), from `lineMaps`,
// whose bit `base` stands for the line's first byte; returns the bytes written. `unitsAreColumns`:
// every unit is 1 column, and the units of a piece are its columns.
template <typename Select, typename LineMaps>
ZEMBAL_BITS std::size_t piecesOf(const LineMaps& lineMaps, std::size_t base, const char* line,
                                 std::size_t length, bool unitsAreColumns, std::size_t least,
                                 int16_t window, char* out) {
    const auto starts = [&lineMaps](std::size_t word)
                            ZEMBAL_LAMBDA { return lineMaps.starts(word); };
    const auto columns = [&lineMaps](std::size_t word)
                             ZEMBAL_LAMBDA { return lineMaps.columns(word); };
    const std::size_t lineEnd = base + length;
    const std::size_t most = least + widen(window);  // the maximum, where the window is positive
    // A line of no more bytes than that has no more units: its positions need no count.
    const bool mayPassLargest = length > LARGEST_POSITION;
    std::size_t position = 0;  // the units before the piece
    std::size_t start = base;  // the piece's first bit
    char* end = out;
    for (;;) {
        // The bits of the piece's `least`-th column and, where the window is positive, of its
        // `most`-th, if it has them: where it has no column past the `least`-th, at most `least`
        // columns are left, the last piece.
        std::size_t leastColumn = NONE;
        if (least > 0) {
            leastColumn = selectFrom<Select>(columns, start, lineEnd, least - 1);
            if (leastColumn == NONE) {
                break;
            }
        }
        const std::size_t from = least == 0 ? start : leastColumn + 1;
        // Counted from the piece's start, not from the `least`-th column: the two searches do
        // not wait for each other. A window of 0 makes the `least`-th column the `most`-th.
        const std::size_t lastColumn = window > 0
                                           ? selectFrom<Select>(columns, start, lineEnd, most - 1)
                                       : window == 0 ? leastColumn
                                                     : NONE;
        if ((lastColumn == NONE || window == 0) && firstIn(columns, from, lineEnd) == NONE) {
            break;
        }
        std::size_t cut = NONE;    // the bit where the piece ends
        std::size_t next = NONE;   // and where the next one begins
        std::size_t taken = NONE;  // the columns the piece takes, dropped blanks included
        if (window > 0) {
            // A blank or NUL byte with from `least` to `most` - 1 columns before it: from behind
            // the `least`-th column to the `most`-th.
            const std::size_t to = lastColumn == NONE ? lineEnd : lastColumn + 1;
            const std::size_t stop = firstIn([&lineMaps](std::size_t word)
                                                 ZEMBAL_LAMBDA { return lineMaps.stops(word); },
                                             from, to);
            if (stop != NONE && !lineMaps.isNul(stop)) {
                cut = stop;
                next = stop + 1;
                if (mayPassLargest) {
                    taken = least + countIn(columns, from, next);
                }
            }
        }
        if (cut == NONE) {
            if (window < 0 || lastColumn == NONE) {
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
                    over = selectFrom<Select>(columns, start, lineEnd, limit);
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
        if (mayPassLargest) {
            position += unitsAreColumns && taken != NONE ? taken : countIn(starts, start, next);
            if (position > LARGEST_POSITION) {
                throw LineTooLong();
            }
        }
        copyInBlocks(end, line + (start - base), cut - start);
        end += cut - start;
        *end++ = '\n';
        start = next;
        if (next >= lineEnd) {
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

template <typename Select>
ZEMBAL_BITS std::size_t piecesOfLine(const UnitLine& l, std::size_t least, int16_t window,
                                     char* out) {
    if (l.view == nullptr) {
        return piecesOf<Select>(MappedLine{*l.maps}, 0, l.line, l.length,
                                l.mode == CountingMode::CHARACTERS, least, window, out);
    }
    const char* const bytes = l.line - l.view->lineStart;
    if (l.mode == CountingMode::CHARACTERS) {
        return piecesOf<Select>(ScannedLine<false>{*l.view, bytes}, l.view->lineStart, l.line,
                                l.length, true, least, window, out);
    }
    // In columns a wide character is 2 columns but one unit.
    return piecesOf<Select>(ScannedLine<true>{*l.view, bytes}, l.view->lineStart, l.line, l.length,
                            false, least, window, out);
}

using PiecesOfLine = std::size_t (*)(const UnitLine&, std::size_t, int16_t, char*);

std::size_t piecesOfLineAnywhere(const UnitLine& l, std::size_t least, int16_t window, char* out) {
    return piecesOfLine<BroadwordSelect>(l, least, window, out);
}

#ifdef ZEMBAL_X86_BITS
__attribute__((target("popcnt"))) std::size_t piecesOfLineWithPopcnt(const UnitLine& l,
                                                                     std::size_t least,
                                                                     int16_t window, char* out) {
    return piecesOfLine<BroadwordSelect>(l, least, window, out);
}

__attribute__((target("popcnt,bmi2"))) std::size_t piecesOfLineWithDeposit(const UnitLine& l,
                                                                           std::size_t least,
                                                                           int16_t window,
                                                                           char* out) {
    return piecesOfLine<DepositSelect>(l, least, window, out);
}
#endif

// The versions of the pieces' search, as the tests see them all.
struct PiecesMethod {
    const char* name;
    PiecesOfLine pieces;
};

struct PiecesMethods {
    std::array<PiecesMethod, 3> methods;
    std::size_t count;
    std::size_t inUse;
};

// Every version this processor runs, and the one it uses: the bit deposit where the processor
// has one and it is fast (AMD's families 15h and 17h take it in microcode, tens to hundreds of
// cycles), else the count of bits where it has that.
PiecesMethods piecesMethods() {
    PiecesMethods all{{{{"portable", piecesOfLineAnywhere}}}, 1, 0};
#ifdef ZEMBAL_X86_BITS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) {
        all.inUse = all.count;
        all.methods[all.count++] = {"popcnt", piecesOfLineWithPopcnt};
        if (__builtin_cpu_supports("bmi2")) {
            const bool slowDeposit = __builtin_cpu_is("amdfam15h") || __builtin_cpu_is("amdfam17h");
            if (!slowDeposit) {
                all.inUse = all.count;
            }
            all.methods[all.count++] = {"popcnt, bmi2", piecesOfLineWithDeposit};
        }
    }
#endif
    return all;
}

// The version in use, chosen once.
PiecesOfLine piecesOfLineHere() {
    static const PiecesOfLine chosen = [] {
        const PiecesMethods all = piecesMethods();
        return all.methods[all.inUse].pieces;
    }();
    return chosen;
}

// True where the scan's maps show nothing awkward in the line: its units and columns are theirs.
// The words of the line's bits taken together, the first's below the line and the last's past it
// left out.
bool scannedWell(const UnitMapView& view, std::size_t length) {
    if (length == 0) {
        return true;
    }
    const std::size_t from = view.lineStart;
    const std::size_t first = from / SCAN_BLOCK;
    const std::size_t last = (from + length - 1) / SCAN_BLOCK;
    const auto low = static_cast<unsigned>(from % SCAN_BLOCK);  // the first byte's bit
    const auto high = static_cast<unsigned>((from + length - 1) % SCAN_BLOCK);  // the last byte's
    if (first == last) {
        return (view.awkward[first] >> low << (SCAN_BLOCK - 1 - (high - low))) == 0;
    }
    MapWord bits = view.awkward[first] >> low | view.awkward[last] << (SCAN_BLOCK - 1 - high);
    for (std::size_t word = first + 1; word < last; ++word) {
        bits |= view.awkward[word];
    }
    return bits == 0;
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

namespace {

// wrapUnitsInto by the version `pieces` of the search.
std::size_t wrapUnitsBy(PiecesOfLine pieces, const char* line, std::size_t length,
                        const UnitMapView& view, CountingMode mode, int16_t min, int16_t max,
                        char* out, UnitMaps& maps) {
    if (comesBackUnchanged(length, min)) {  // no more units, and columns, than bytes
        copyInBlocks(out, line, length);
        return length;
    }
    if (min == 0 && max == 0) {
        throw std::invalid_argument("a minimum and maximum of 0 make empty pieces forever");
    }
    if (length > longestWrappableLine(mode)) {
        // Too long whatever its units (the line loop holds no more of a line), and past what
        // `maps` has room for: the same answer however the line arrived.
        throw LineTooLong();
    }
    UnitLine unitLine{line, length, &view, &maps, mode};
    if (!scannedWell(view, length)) {
        mapUnits(line, length, mode, maps);
        unitLine.view = nullptr;
    }
    const int16_t window =
        static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
    return pieces(unitLine, widen(min), window, out);
}

}  // namespace

std::size_t wrapUnitsInto(const char* line, std::size_t length, const UnitMapView& view,
                          CountingMode mode, int16_t min, int16_t max, char* out, UnitMaps& maps) {
    return wrapUnitsBy(piecesOfLineHere(), line, length, view, mode, min, max, out, maps);
}

std::size_t unitWrapVersions() {
    return piecesMethods().count;
}

const char* unitWrapVersionName(std::size_t version) {
    return piecesMethods().methods[version].name;
}

std::string wrapLineIn(CountingMode mode, std::string line, int16_t min, int16_t max) {
    return wrapLineIn(mode, std::move(line), min, max, piecesMethods().inUse);
}

std::string wrapLineIn(CountingMode mode, std::string line, int16_t min, int16_t max,
                       std::size_t version) {
    if (mode == CountingMode::BYTES) {
        return wrapLine(std::move(line), min, max);
    }
    // The maps as the line loop has them: scanned whole blocks, the line from bit 0.
    const std::size_t length = line.size();
    const std::size_t blocks = blocksOf(length + 1);
    line = paddedForWrap(std::move(line));
    std::vector<MapWord> newlines(blocks + 1), stops(blocks + 1), conts(blocks + 1),
        columns(blocks + 1), awkward(blocks + 1);
    const bool nulBytes = scanBlocks(line.data(), blocks, newlines.data(), stops.data());
    mapUnitBlocks(line.data(), blocks, mode == CountingMode::COLUMNS, false,
                  {conts.data(), columns.data(), awkward.data()});
    const UnitMapView view{conts.data(), columns.data(), awkward.data(), stops.data(), 0, nulBytes};
    UnitMaps maps(length);
    std::string wrapped(wrappedLengthBound(length) + WRAP_SLACK, '\0');
    wrapped.resize(wrapUnitsBy(piecesMethods().methods[version].pieces, line.data(), length, view,
                               mode, min, max, &wrapped[0], maps));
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
