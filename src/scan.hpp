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
bool scanBlocksFlaggingHigh(const char* text, std::size_t blocks, MapWord* newlines,
                            MapWord* stops, bool& high);

// What the bytes of a block are, for the maps of a line's units in the counting modes: bit i of
// each word stands for byte i of the block.
struct Utf8Block {
    MapWord high;     // 0x80 and above
    MapWord cont;     // the continuation bytes, 0x80 to 0xBF
    MapWord lead3;    // 0xE0 and above: the leads of three- and four-byte sequences, and F5 to FF
    MapWord lead4;    // 0xF0 and above
    MapWord special;  // C0, C1 and F5 to FF, which no well-formed sequence holds, and E0, ED, F0
                      // and F4, whose second byte must lie in a narrower range than 80 to BF
    MapWord narrow;   // the leads of unicode::NARROW_TWO_BYTE_LEADS and NARROW_THREE_BYTE_LEADS
    MapWord wide;     // the leads of unicode::WIDE_THREE_BYTE_LEADS
    MapWord blanks;   // spaces and tabs
    MapWord nuls;     // NUL bytes
};

// Fills out[k] for each of the `blocks` blocks of SCAN_BLOCK bytes at `text`, which must all be
// readable.
void classifyUtf8(const char* text, std::size_t blocks, Utf8Block* out);

// A way to scan, as the tests see them all: every one makes the same maps.
struct ScanMethod {
    const char* name;
    bool (*scan)(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops);
    bool (*scanFlaggingHigh)(const char* text, std::size_t blocks, MapWord* newlines,
                             MapWord* stops, bool& high);
    void (*classify)(const char* text, std::size_t blocks, Utf8Block* out);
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
