// The byte scan: where a text's newlines and stops (spaces, tabs and NUL bytes, where the search
// for a break ends) are, as bit maps made a map word at a time. The line loop finds its lines and
// the wrapper its breaks in them with bit operations instead of reading the bytes again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zembal {

// A word of a map: as wide as the processor's own words, so that a 32-bit build handles one in
// one register. (The maps never show in what the program writes.)
using MapWord = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;

// The bytes that one word of a map stands for, a bit each: bit i of word k is byte
// SCAN_BLOCK * k + i. So it is also the number of bits in a map word.
constexpr std::size_t SCAN_BLOCK = 8 * sizeof(MapWord);

// Fills word k of `newlines` and of `stops` for each of the `blocks` blocks of SCAN_BLOCK bytes
// at `text`, which must all be readable. Returns true when any of the bytes is a NUL byte.
bool scanBlocks(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops);

// The same, and sets `high` where any of the bytes is 0x80 or above (it leaves it as it is
// otherwise): a block without one is ASCII, whose units are its bytes in every counting mode.
bool scanBlocksFlaggingHigh(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
                            bool& high);

// The maps of UTF-8's units that the counting modes take from a text, a word per block as the
// newline and stop maps: where its continuation bytes are; in columns, where its columns are, on
// each byte that is no continuation and, for a character 2 columns wide that its lead byte tells
// (unicode::WIDE_THREE_BYTE_LEADS and _BUT_ONE), on the byte after the lead too; and where the
// text holds what these maps cannot tell: an ill-formed sequence, a byte whose sequence must be
// checked further (C0, C1, E0, ED, F0, F4 to FF), and in columns a character whose lead byte does
// not tell it to stand alone at one width. A line with none of the last is well-formed, each of
// its characters is a unit of its own and, in columns, a cluster of its own of the width its lead
// byte tells (narrow: 1; wide: 2).
struct UnitMapWords {
    MapWord* conts;
    MapWord* columns;  // in columns only
    MapWord* awkward;
};

// Fills word k of each map of `maps` for each of the `blocks` blocks of SCAN_BLOCK bytes at
// `text`, which must all be readable; `inColumns` asks for the columns' maps. Where `afterBlock`,
// the block before `text` is readable and its words of the maps are made: a sequence its leads
// begin goes on in the first block, and the awkward bytes of the first block mark its end too.
void mapUnitBlocks(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                   UnitMapWords maps);

// A way to scan, as the tests see them all: every one makes the same maps.
struct ScanMethod {
    const char* name;
    bool (*scan)(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops);
    bool (*scanFlaggingHigh)(const char* text, std::size_t blocks, MapWord* newlines,
                             MapWord* stops, bool& high);
    void (*mapUnits)(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                     UnitMapWords maps);
};

// Every scan that this processor runs, the widest last: the first `count` of `methods`.
struct ScanMethods {
    std::array<ScanMethod, 3> methods;
    std::size_t count;

    const ScanMethod* begin() const { return methods.data(); }
    const ScanMethod* end() const { return methods.data() + count; }
};
ScanMethods scanMethods();

// The scan that scanBlocks uses: the widest of scanMethods(), or the word scan in a build that
// asks for it (ZEMBAL_WORD_SCAN).
ScanMethod scanInUse();

// The number of SCAN_BLOCK blocks that `size` bytes reach into.
constexpr std::size_t blocksOf(std::size_t size) {
    return (size + SCAN_BLOCK - 1) / SCAN_BLOCK;
}

// The offset of the lowest set bit of `word`, which is not 0.
inline unsigned lowestBit(MapWord word) {
    if constexpr (SCAN_BLOCK == 64) {
        return static_cast<unsigned>(__builtin_ctzll(word));
    } else {
        return static_cast<unsigned>(__builtin_ctz(word));
    }
}

}  // namespace zembal
