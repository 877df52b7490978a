// The byte scan, in as wide steps as the processor takes. With AVX2 a block is compared 32 bytes
// at a time and with SSE2 (every x86-64 processor, and the 32-bit build asks for it) 16 at a
// time, each compare giving that many bits at once. Elsewhere a block is read 8 bytes at a time:
// each byte found is marked by its high bit, and the eight high bits of a word are gathered into
// one byte by a multiplication. Every scan makes the same maps, on either byte order.
#include "scan.hpp"

#include <array>
#include <cstring>

#include "unicode_leads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEMBAL_SSE2_SCAN 1
#endif
// AVX2 is chosen at run time, so the build needs only a compiler that can target it; it builds
// on SSE2's constants.
#if defined(ZEMBAL_SSE2_SCAN) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZEMBAL_AVX2_SCAN 1
#endif

namespace zembal {
namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t LOW_SEVEN_BITS = ONES * 0x7F;

// The high bit of every byte of `word` that is zero, and no other bit. (The shorter form
// (w - ONES) & ~w may also mark a 0x01 byte behind a zero one.) No byte carries into the next:
// each sum stays below 0x100.
inline uint64_t zeroBytes(uint64_t word) {
    return ~(((word & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | word | LOW_SEVEN_BITS);
}

// The high bits of the eight bytes of `marks`, lowest byte first, as the eight bits of a byte:
// the multiplication moves bit 7 of byte i to bit 56 + i, and no two of its terms meet.
inline uint64_t gatherHighBits(uint64_t marks) {
    return ((marks >> 7) * 0x0102040810204080ull) >> 56;
}

// The 8 bytes at `from` as a word whose lowest byte is the first, whatever the byte order.
inline uint64_t loadWord(const char* from) {
    uint64_t word;
    std::memcpy(&word, from, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Each scan is a template on whether it also flags bytes of 0x80 and above, an OR a step where
// it does and nothing where it does not.
template <bool FLAG_HIGH>
bool scanWords(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
               bool* high) {
    uint64_t nuls = 0;
    uint64_t highs = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
        MapWord newline = 0;
        MapWord stop = 0;
        for (unsigned part = 0; part < SCAN_BLOCK; part += 8) {
            const uint64_t word = loadWord(text + block * SCAN_BLOCK + part);
            const uint64_t nul = zeroBytes(word);
            nuls |= nul;
            if (FLAG_HIGH) {
                highs |= word;
            }
            newline |= static_cast<MapWord>(gatherHighBits(zeroBytes(word ^ (ONES * '\n'))))
                       << part;
            stop |= static_cast<MapWord>(gatherHighBits(zeroBytes(word ^ (ONES * ' ')) |
                                                        zeroBytes(word ^ (ONES * '\t')) | nul))
                    << part;
        }
        newlines[block] = newline;
        stops[block] = stop;
    }
    if (FLAG_HIGH && (highs & (ONES * 0x80)) != 0) {
        *high = true;
    }
    return nuls != 0;
}

// The counting modes' unit maps are made from classes of a block's bytes, a bit for each byte:
// what bits 7 to 4 of each byte tell (a continuation byte, a lead of two, three or four bytes),
// and for each lead what the lead tables tell of the characters it begins. Every method takes
// the first from bit planes of the block and the second, for leads only, from LEAD_CLASSES or
// from vector lookups made of it.
struct UnitClasses {
    static constexpr std::size_t BUT_ONE = unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size();

    MapWord cont;   // 0x80 to 0xBF
    MapWord lead;   // 0xC0 and above
    MapWord lead3;  // 0xE0 and above
    MapWord lead4;  // 0xF0 and above
    // The leads of characters that the mode's maps cannot take whole: in characters those whose
    // sequence must be checked further (C0, C1, E0, ED, F0, F4 to FF); in columns every lead
    // but those of NARROW_TWO_BYTE_LEADS, NARROW_THREE_BYTE_LEADS, WIDE_THREE_BYTE_LEADS and
    // WIDE_THREE_BYTE_LEADS_BUT_ONE, which are none of those.
    MapWord awkwardLead;
    // In columns: the leads of WIDE_THREE_BYTE_LEADS and of _BUT_ONE; and for each of
    // _BUT_ONE its lead and the second byte that, behind the lead, leaves the character
    // awkward, which is told once the blocks are put together.
    MapWord wide;
    std::array<MapWord, BUT_ONE> butOneLead;
    std::array<MapWord, BUT_ONE> butOneSecond;
};

// The bits of a UnitClasses that bits 7 to 4 of the bytes give, from those bits' planes.
inline void setKinds(UnitClasses& classes, MapWord bit7, MapWord bit6, MapWord bit5, MapWord bit4) {
    classes.cont = bit7 & ~bit6;
    classes.lead = bit7 & bit6;
    classes.lead3 = classes.lead & bit5;
    classes.lead4 = classes.lead3 & bit4;
}

// True when `byte` is the lead of one of `ranges`.
template <std::size_t RANGES>
constexpr bool inLeads(unsigned byte, const std::array<unicode::LeadRange, RANGES>& ranges) {
    for (const unicode::LeadRange& range : ranges) {
        if (byte >= range.first && byte <= range.last) {
            return true;
        }
    }
    return false;
}

// What the lead tables tell of a lead byte, as bits.
constexpr unsigned AWKWARD_IN_CHARACTERS = 1;
constexpr unsigned AWKWARD_IN_COLUMNS = 2;
constexpr unsigned WIDE_LEAD = 4;
constexpr unsigned BUT_ONE_SHIFT = 3;  // bit 3 + k: the lead of _BUT_ONE[k]

constexpr bool mustBeCheckedFurther(unsigned byte) {
    return byte == 0xC0 || byte == 0xC1 || byte == 0xE0 || byte == 0xED || byte == 0xF0 ||
           byte >= 0xF4;
}

constexpr unsigned leadClassOf(unsigned byte) {
    unsigned butOne = 0;
    for (std::size_t k = 0; k < UnitClasses::BUT_ONE; ++k) {
        butOne |=
            byte == unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE[k].lead ? 1u << (BUT_ONE_SHIFT + k) : 0;
    }
    const bool wide = inLeads(byte, unicode::WIDE_THREE_BYTE_LEADS) || butOne != 0;
    const bool alone = wide || inLeads(byte, unicode::NARROW_TWO_BYTE_LEADS) ||
                       inLeads(byte, unicode::NARROW_THREE_BYTE_LEADS);
    return (mustBeCheckedFurther(byte) ? AWKWARD_IN_CHARACTERS : 0) |
           (alone ? 0 : AWKWARD_IN_COLUMNS) | (wide ? WIDE_LEAD : 0) | butOne;
}

// LEAD_CLASSES[byte - 0xC0]: the class of each lead byte.
constexpr std::array<uint8_t, 64> leadClasses() {
    std::array<uint8_t, 64> classes{};
    for (unsigned byte = 0xC0; byte <= 0xFF; ++byte) {
        classes[byte - 0xC0] = static_cast<uint8_t>(leadClassOf(byte));
    }
    return classes;
}
constexpr std::array<uint8_t, 64> LEAD_CLASSES = leadClasses();

// The maps count on it: a character the tables take whole is a well-formed one of two or three
// bytes (whose lead needs no further check), and a wide one has three.
constexpr bool leadTablesHold() {
    for (unsigned byte = 0xC0; byte <= 0xFF; ++byte) {
        const unsigned c = LEAD_CLASSES[byte - 0xC0];
        if ((c & AWKWARD_IN_COLUMNS) == 0 &&
            ((c & AWKWARD_IN_CHARACTERS) != 0 || byte >= 0xF0 || byte < 0xC2)) {
            return false;
        }
        if ((c & WIDE_LEAD) != 0 && (byte < 0xE0 || byte >= 0xF0)) {
            return false;
        }
    }
    return UnitClasses::BUT_ONE + BUT_ONE_SHIFT <= 8;
}
static_assert(leadTablesHold(), "the lead tables take only leads that need no further check");

// Adds the lead tables' classes of the leads among the block at `text` one lead at a time: for
// a method without a vector lookup, where most blocks of text in any script hold few leads.
template <bool COLUMNS>
inline void addLeadClasses(UnitClasses& classes, const char* text) {
    for (MapWord leads = classes.lead; leads != 0; leads &= leads - 1) {
        const unsigned at = lowestBit(leads);
        const unsigned c = LEAD_CLASSES[static_cast<unsigned char>(text[at]) - 0xC0u];
        if (COLUMNS) {
            classes.awkwardLead |= static_cast<MapWord>((c / AWKWARD_IN_COLUMNS) & 1) << at;
            classes.wide |= static_cast<MapWord>((c / WIDE_LEAD) & 1) << at;
            for (std::size_t k = 0; k < UnitClasses::BUT_ONE; ++k) {
                classes.butOneLead[k] |= static_cast<MapWord>((c >> (BUT_ONE_SHIFT + k)) & 1) << at;
            }
        } else {
            classes.awkwardLead |= static_cast<MapWord>(c & AWKWARD_IN_CHARACTERS) << at;
        }
    }
}

// The bits of the eight bytes of `word` (lowest first) that are `byte`.
inline uint64_t bytesEqual(uint64_t word, unsigned byte) {
    return gatherHighBits(zeroBytes(word ^ (ONES * byte)));
}

// The classes of the block at `text`, 8 bytes a step: the bit planes gathered from each word.
// It runs on every processor, and the tests check every other method against it.
template <bool COLUMNS>
inline UnitClasses unitClassesOfWords(const char* text) {
    constexpr uint64_t HIGH_BITS = ONES * 0x80;
    UnitClasses classes{};
    MapWord bits[4] = {};
    for (unsigned part = 0; part < SCAN_BLOCK; part += 8) {
        const uint64_t word = loadWord(text + part);
        if ((word & HIGH_BITS) == 0) {
            continue;  // ASCII, of none of the classes
        }
        for (unsigned plane = 0; plane < 4; ++plane) {
            bits[plane] |= static_cast<MapWord>(gatherHighBits((word << plane) & HIGH_BITS))
                           << part;
        }
        if (COLUMNS) {
            for (std::size_t k = 0; k < UnitClasses::BUT_ONE; ++k) {
                classes.butOneSecond[k] |=
                    static_cast<MapWord>(
                        bytesEqual(word, unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE[k].second))
                    << part;
            }
        }
    }
    setKinds(classes, bits[0], bits[1], bits[2], bits[3]);
    addLeadClasses<COLUMNS>(classes, text);
    return classes;
}

// The bits of `word` that stand `shift` bytes later (1 to 3), those that pass the word's end
// falling out; and those, as the low bits of the next word.
constexpr MapWord later(MapWord word, unsigned shift) {
    return word << shift;
}
constexpr MapWord carried(MapWord word, unsigned shift) {
    return word >> (SCAN_BLOCK - shift);
}

// The continuation bytes that the leads of `c` expect behind them, moved by `move` (later() for
// those in their block, carried() for those in the next): one behind every lead, a second behind
// a lead of three or four bytes, a third behind one of four.
template <typename Move>
constexpr MapWord expectedConts(const UnitClasses& c, Move move) {
    return move(c.lead, 1) | move(c.lead3, 2) | move(c.lead4, 3);
}

// The unit maps, as every method makes them. A lead expects continuation bytes behind it, one to
// three as its kind; a byte is bad where it is not what is expected of it (a mismatch), where it
// is an awkward lead, and in columns where it is the one second byte behind a lead of _BUT_ONE.
// A bad byte and the bytes on either side of it are awkward. That marks every line that a byte
// of a broken sequence is on: its lead and the continuations up to the first mismatch are on the
// line of the byte before it; the continuations past it that it expected are on its own line
// or, where it is a newline, on the line of the byte after it. The columns are the bytes that
// are no continuation and those behind the wide leads, the second byte behind a lead of _BUT_ONE
// too (its line is awkward).
//
// Makes the unit maps of the blocks from their classes, which `classesOf(block)` gives (see
// mapUnitBlocks).
template <bool COLUMNS, typename ClassesOf>
inline __attribute__((always_inline)) void mapUnitsWith(const ClassesOf& classesOf,
                                                        const char* text, std::size_t blocks,
                                                        bool afterBlock, UnitMapWords maps) {
    constexpr std::size_t BUT_ONE = UnitClasses::BUT_ONE;
    MapWord expectedCarry = 0;
    MapWord wideCarry = 0;
    std::array<MapWord, BUT_ONE> butOneCarry{};
    MapWord afterCarry = 0;  // the first byte, after a bad last byte of the block before
    // The bad bytes of a block, with the carries from the block before it.
    const auto badIn = [&](const UnitClasses& c) {
        MapWord bad = (expectedConts(c, later) | expectedCarry) ^ c.cont;
        expectedCarry = expectedConts(c, carried);
        bad |= c.awkwardLead;
        if (COLUMNS) {
            for (std::size_t k = 0; k < BUT_ONE; ++k) {
                bad |= (later(c.butOneLead[k], 1) | butOneCarry[k]) & c.butOneSecond[k];
                butOneCarry[k] = carried(c.butOneLead[k], 1);
            }
        }
        return bad;
    };
    if (afterBlock) {
        // Its expectations and its last byte's badness: three bytes or fewer before tell them.
        const UnitClasses before = classesOf(text - SCAN_BLOCK);
        afterCarry = carried(badIn(before), 1);
        wideCarry = carried(before.wide, 1);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        const UnitClasses c = classesOf(text + block * SCAN_BLOCK);
        const MapWord bad = badIn(c);
        if ((block > 0 || afterBlock) && (bad & 1) != 0) {
            // The byte before a bad first byte: the last of the block before.
            maps.awkward[static_cast<std::ptrdiff_t>(block) - 1] |=
                later(MapWord(1), SCAN_BLOCK - 1);
        }
        maps.awkward[block] = bad | bad >> 1 | later(bad, 1) | afterCarry;
        afterCarry = carried(bad, 1);
        if (COLUMNS) {
            maps.columns[block] = ~c.cont | later(c.wide, 1) | wideCarry;
            wideCarry = carried(c.wide, 1);
        }
        maps.conts[block] = c.cont;
    }
}

// The maps of `blocks` blocks in the mode's classes, which `ClassesOf<COLUMNS>` gives.
template <template <bool> class ClassesOf>
inline __attribute__((always_inline)) void mapUnitsIn(const char* text, std::size_t blocks,
                                                      bool inColumns, bool afterBlock,
                                                      UnitMapWords maps) {
    if (inColumns) {
        mapUnitsWith<true>(ClassesOf<true>(), text, blocks, afterBlock, maps);
    } else {
        mapUnitsWith<false>(ClassesOf<false>(), text, blocks, afterBlock, maps);
    }
}

template <bool COLUMNS>
struct UnitClassesOfWords {
    UnitClasses operator()(const char* text) const { return unitClassesOfWords<COLUMNS>(text); }
};

void mapUnitsOfWords(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                     UnitMapWords maps) {
    mapUnitsIn<UnitClassesOfWords>(text, blocks, inColumns, afterBlock, maps);
}

#ifdef ZEMBAL_SSE2_SCAN

// A byte as a signed 8-bit lane of a vector compare: bytes from 0x80 up are the negative ones, in
// their order, below every ASCII byte.
constexpr char lane(unsigned byte) {
    return static_cast<char>(static_cast<signed char>(byte));
}

// The classes of the block at `text`, 16 bytes a step: the bit planes by shifts, each byte's bit
// moved to its top, where a mask takes it; the classes of the leads one at a time.
template <bool COLUMNS>
inline UnitClasses unitClassesSse2(const char* text) {
    UnitClasses classes{};
    MapWord bits[4] = {};
    for (unsigned part = 0; part < SCAN_BLOCK; part += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + part));
        const auto bitsOf = [part](__m128i top) {
            return static_cast<MapWord>(static_cast<unsigned>(_mm_movemask_epi8(top))) << part;
        };
        const MapWord high = bitsOf(bytes);
        if (high == 0) {
            continue;  // ASCII, of none of the classes
        }
        // A 16-bit shift by 1 to 3 brings bit 7 - n of each byte to its top from the same byte.
        bits[0] |= high;
        bits[1] |= bitsOf(_mm_slli_epi16(bytes, 1));
        bits[2] |= bitsOf(_mm_slli_epi16(bytes, 2));
        bits[3] |= bitsOf(_mm_slli_epi16(bytes, 3));
        if (COLUMNS) {
            for (std::size_t k = 0; k < UnitClasses::BUT_ONE; ++k) {
                classes.butOneSecond[k] |= bitsOf(_mm_cmpeq_epi8(
                    bytes, _mm_set1_epi8(lane(unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE[k].second))));
            }
        }
    }
    setKinds(classes, bits[0], bits[1], bits[2], bits[3]);
    addLeadClasses<COLUMNS>(classes, text);
    return classes;
}

template <bool COLUMNS>
struct UnitClassesSse2 {
    UnitClasses operator()(const char* text) const { return unitClassesSse2<COLUMNS>(text); }
};

void mapUnitsSse2(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                  UnitMapWords maps) {
    mapUnitsIn<UnitClassesSse2>(text, blocks, inColumns, afterBlock, maps);
}

// A space and a NUL byte are the bytes that are 0 without their 0x20 bit.
constexpr char NOT_SPACE_BIT = static_cast<char>(~0x20);

// The SSE2 and the AVX2 scan are one algorithm at two widths, written twice: the AVX2 one must be
// compiled for AVX2 (its target attribute) and only called where the processor has it, and GCC
// does not inline an intrinsic into a template body that lacks the attribute, so one template
// would need a wrapper for every intrinsic. The AVX2 one also takes two blocks a step where a
// block is 32 bytes (the 32-bit builds).

template <bool FLAG_HIGH>
bool scanSse2(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops, bool* high) {
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i notSpaceBit = _mm_set1_epi8(NOT_SPACE_BIT);
    const __m128i zero = _mm_setzero_si128();
    __m128i nuls = zero;
    __m128i highs = zero;
    for (std::size_t block = 0; block < blocks; ++block) {
        MapWord newlineBits = 0;
        MapWord stopBits = 0;
        for (unsigned part = 0; part < SCAN_BLOCK; part += 16) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block * SCAN_BLOCK + part));
            const __m128i nul = _mm_cmpeq_epi8(bytes, zero);
            const __m128i stop =
                _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, notSpaceBit), zero),
                             _mm_cmpeq_epi8(bytes, tab));
            nuls = _mm_or_si128(nuls, nul);
            if (FLAG_HIGH) {
                highs = _mm_or_si128(highs, bytes);
            }
            newlineBits |= static_cast<MapWord>(static_cast<unsigned>(
                               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline))))
                           << part;
            stopBits |= static_cast<MapWord>(static_cast<unsigned>(_mm_movemask_epi8(stop)))
                        << part;
        }
        newlines[block] = newlineBits;
        stops[block] = stopBits;
    }
    if (FLAG_HIGH && _mm_movemask_epi8(highs) != 0) {
        *high = true;
    }
    return _mm_movemask_epi8(nuls) != 0;
}

#endif

#ifdef ZEMBAL_AVX2_SCAN

// The 32 bits of a compare's bytes.
__attribute__((target("avx2"))) inline MapWord bitsOf(__m256i compared) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(compared));
}

// The spaces, tabs and NUL bytes among 32 bytes, as a compare's bytes.
__attribute__((target("avx2"))) inline __m256i stopsIn(__m256i bytes, __m256i notSpaceBit,
                                                       __m256i tab) {
    return _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(bytes, notSpaceBit), _mm256_setzero_si256()),
        _mm256_cmpeq_epi8(bytes, tab));
}

// Maps block `block` of the text.
template <bool FLAG_HIGH>
__attribute__((target("avx2"))) inline void scanAvx2Block(const char* text, std::size_t block,
                                                          MapWord* newlines, MapWord* stops,
                                                          __m256i& nuls, __m256i& highs) {
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i notSpaceBit = _mm256_set1_epi8(NOT_SPACE_BIT);
    MapWord newlineBits = 0;
    MapWord stopBits = 0;
    for (unsigned part = 0; part < SCAN_BLOCK; part += 32) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + block * SCAN_BLOCK + part));
        nuls = _mm256_or_si256(nuls, _mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()));
        if (FLAG_HIGH) {
            highs = _mm256_or_si256(highs, bytes);
        }
        newlineBits |= bitsOf(_mm256_cmpeq_epi8(bytes, newline)) << part;
        stopBits |= bitsOf(stopsIn(bytes, notSpaceBit, tab)) << part;
    }
    newlines[block] = newlineBits;
    stops[block] = stopBits;
}

// 64 bytes a step, a block or two: where a block is 32 bytes, a step of one would spend as much
// on the loop as on the bytes.
template <bool FLAG_HIGH>
__attribute__((target("avx2"))) bool scanAvx2(const char* text, std::size_t blocks,
                                              MapWord* newlines, MapWord* stops, bool* high) {
    constexpr std::size_t BLOCKS_A_STEP = 64 / SCAN_BLOCK;
    __m256i nuls = _mm256_setzero_si256();
    __m256i highs = _mm256_setzero_si256();
    std::size_t block = 0;
    for (; block + BLOCKS_A_STEP <= blocks; block += BLOCKS_A_STEP) {
        for (std::size_t next = 0; next < BLOCKS_A_STEP; ++next) {
            scanAvx2Block<FLAG_HIGH>(text, block + next, newlines, stops, nuls, highs);
        }
    }
    for (; block < blocks; ++block) {
        scanAvx2Block<FLAG_HIGH>(text, block, newlines, stops, nuls, highs);
    }
    if (FLAG_HIGH && _mm256_movemask_epi8(highs) != 0) {
        *high = true;
    }
    return _mm256_testz_si256(nuls, nuls) == 0;
}

// Two sets of lead bytes as a lookup by nibbles: the class of a byte is high[its high nibble] &
// low[its low nibble], where bit r (0 to 3) stands for the row of the leads 0xC0 + 16 r to
// 0xCF + 16 r in the first set and bit 4 + r in the second; below 0xC0 it is 0. Any set of
// leads is its four rows.
struct NibbleLookup {
    std::array<uint8_t, 16> high;
    std::array<uint8_t, 16> low;
};

// The sets of the leads whose LEAD_CLASSES have a bit of `first` and of `second`.
constexpr NibbleLookup nibbleLookup(unsigned first, unsigned second) {
    NibbleLookup lookup{};
    for (unsigned row = 0; row < 4; ++row) {
        lookup.high[0xC + row] = static_cast<uint8_t>(1u << row | 1u << (4 + row));
        for (unsigned low = 0; low < 16; ++low) {
            const unsigned c = LEAD_CLASSES[row * 16 + low];
            lookup.low[low] |= static_cast<uint8_t>(((c & first) != 0 ? 1u << row : 0) |
                                                    ((c & second) != 0 ? 1u << (4 + row) : 0));
        }
    }
    return lookup;
}

// In characters the leads to be checked further; in columns those not taken whole, and the wide.
constexpr NibbleLookup CHARACTERS_LOOKUP = nibbleLookup(AWKWARD_IN_CHARACTERS, 0);
constexpr NibbleLookup COLUMNS_LOOKUP = nibbleLookup(AWKWARD_IN_COLUMNS, WIDE_LEAD);

__attribute__((target("avx2"))) inline __m256i broadcast(const std::array<uint8_t, 16>& table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&table)));
}

// The unit maps' bits of 32 bytes (see mapUnitsWith), with those before them: what each byte
// expects is read from the three bytes before it, shifted in from `previous`.
struct ChunkBits {
    uint32_t conts;
    uint32_t bad;
    uint32_t wideLeads;  // in columns
};

// The top bits of the 32 bytes.
__attribute__((target("avx2"))) inline uint32_t topBits(__m256i bytes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

template <bool COLUMNS>
struct UnitChunksAvx2 {
    __m256i highTable;
    __m256i lowTable;

    __attribute__((target("avx2"))) ChunkBits operator()(__m256i bytes, __m256i previous) const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i zero = _mm256_setzero_si256();
        // Byte i of priorN is byte i - N: the halves put together across the lanes.
        const __m256i across = _mm256_permute2x128_si256(previous, bytes, 0x21);
        const __m256i prior1 = _mm256_alignr_epi8(bytes, across, 15);
        const __m256i prior2 = _mm256_alignr_epi8(bytes, across, 14);
        const __m256i prior3 = _mm256_alignr_epi8(bytes, across, 13);
        // A continuation is expected behind every lead, a second behind one of three or four
        // bytes, a third behind one of four: where a saturating difference is not 0.
        const __m256i expected =
            _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu8(prior1, _mm256_set1_epi8(lane(0xBF))),
                                            _mm256_subs_epu8(prior2, _mm256_set1_epi8(lane(0xDF)))),
                            _mm256_subs_epu8(prior3, _mm256_set1_epi8(lane(0xEF))));
        const __m256i cont = _mm256_cmpgt_epi8(_mm256_set1_epi8(lane(0xC0)), bytes);
        // Good: as expected (a continuation where one is, none where none is), and no lead the
        // lookup finds awkward.
        const __m256i sets = _mm256_and_si256(
            _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)),
            _mm256_shuffle_epi8(lowTable, _mm256_and_si256(bytes, nibble)));
        __m256i good = _mm256_and_si256(_mm256_xor_si256(_mm256_cmpeq_epi8(expected, zero), cont),
                                        _mm256_cmpeq_epi8(_mm256_and_si256(sets, nibble), zero));
        ChunkBits chunk{topBits(cont), 0, 0};
        if (COLUMNS) {
            for (const unicode::WideLeadButOne& butOne : unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE) {
                good = _mm256_andnot_si256(
                    _mm256_and_si256(
                        _mm256_cmpeq_epi8(prior1, _mm256_set1_epi8(lane(butOne.lead))),
                        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(lane(butOne.second)))),
                    good);
            }
            chunk.wideLeads = ~topBits(_mm256_cmpeq_epi8(_mm256_andnot_si256(nibble, sets), zero));
        }
        chunk.bad = ~topBits(good);
        return chunk;
    }
};

__attribute__((target("avx2"))) inline __m256i load(const char* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

// The unit maps 32 bytes a step, each byte's expectations and classes worked out in the vector,
// three masks taken from it: the continuations, the bad bytes and the wide leads. A step of ASCII
// behind one of ASCII has none of them.
template <bool COLUMNS>
__attribute__((target("avx2"))) void mapUnitsAvx2In(const char* text, std::size_t blocks,
                                                    bool afterBlock, UnitMapWords maps) {
    constexpr unsigned STEPS = SCAN_BLOCK / 32;
    const NibbleLookup& lookup = COLUMNS ? COLUMNS_LOOKUP : CHARACTERS_LOOKUP;
    const UnitChunksAvx2<COLUMNS> chunkBits{broadcast(lookup.high), broadcast(lookup.low)};
    __m256i previous = _mm256_setzero_si256();
    bool previousHigh = false;
    MapWord afterCarry = 0;  // the first byte, after a bad last byte of the block before
    MapWord wideCarry = 0;
    if (afterBlock) {
        // The last byte of the block before: what it is and expects its own 32 bytes tell.
        previous = load(text - 32);
        const ChunkBits before = chunkBits(previous, _mm256_setzero_si256());
        afterCarry = before.bad >> 31;
        wideCarry = before.wideLeads >> 31;
        previousHigh = true;
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        MapWord conts = 0;
        MapWord bad = 0;
        MapWord wideLeads = 0;
        for (unsigned step = 0; step < STEPS; ++step) {
            const __m256i bytes = load(text + block * SCAN_BLOCK + 32 * step);
            const bool high = _mm256_movemask_epi8(bytes) != 0;
            if (high || previousHigh) {
                const ChunkBits chunk = chunkBits(bytes, previous);
                conts |= static_cast<MapWord>(chunk.conts) << (32 * step);
                bad |= static_cast<MapWord>(chunk.bad) << (32 * step);
                wideLeads |= static_cast<MapWord>(chunk.wideLeads) << (32 * step);
            }
            previous = bytes;
            previousHigh = high;
        }
        if ((block > 0 || afterBlock) && (bad & 1) != 0) {
            maps.awkward[static_cast<std::ptrdiff_t>(block) - 1] |=
                later(MapWord(1), SCAN_BLOCK - 1);
        }
        maps.awkward[block] = bad | bad >> 1 | later(bad, 1) | afterCarry;
        afterCarry = carried(bad, 1);
        if (COLUMNS) {
            maps.columns[block] = ~conts | later(wideLeads, 1) | wideCarry;
            wideCarry = carried(wideLeads, 1);
        }
        maps.conts[block] = conts;
    }
}

__attribute__((target("avx2"))) void mapUnitsAvx2(const char* text, std::size_t blocks,
                                                  bool inColumns, bool afterBlock,
                                                  UnitMapWords maps) {
    if (inColumns) {
        mapUnitsAvx2In<true>(text, blocks, afterBlock, maps);
    } else {
        mapUnitsAvx2In<false>(text, blocks, afterBlock, maps);
    }
}

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

#endif

// A scan as a method: its maps alone, and its maps and the flag of high bytes.
template <bool (*SCAN)(const char*, std::size_t, MapWord*, MapWord*, bool*),
          bool (*FLAGGING)(const char*, std::size_t, MapWord*, MapWord*, bool*)>
ScanMethod methodOf(const char* name,
                    void (*mapUnits)(const char*, std::size_t, bool, bool, UnitMapWords)) {
    return {name,
            [](const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops) {
                return SCAN(text, blocks, newlines, stops, nullptr);
            },
            [](const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
               bool& high) { return FLAGGING(text, blocks, newlines, stops, &high); },
            mapUnits};
}

}  // namespace

ScanMethods scanMethods() {
    ScanMethods all{{{methodOf<scanWords<false>, scanWords<true>>("words", mapUnitsOfWords)}}, 1};
#ifdef ZEMBAL_SSE2_SCAN
    all.methods[all.count++] = methodOf<scanSse2<false>, scanSse2<true>>("SSE2", mapUnitsSse2);
#endif
#ifdef ZEMBAL_AVX2_SCAN
    if (hasAvx2()) {
        all.methods[all.count++] = methodOf<scanAvx2<false>, scanAvx2<true>>("AVX2", mapUnitsAvx2);
    }
#endif
    return all;
}

// The widest scan this processor runs, chosen once, without allocating: any thread may be the
// first to ask. ZEMBAL_WORD_SCAN asks for the word scan even where a wider one is there, so that
// the line loop's tests cover it on every machine.
ScanMethod scanInUse() {
#ifdef ZEMBAL_WORD_SCAN
    static const ScanMethod chosen = *scanMethods().begin();
#else
    static const ScanMethod chosen = *(scanMethods().end() - 1);
#endif
    return chosen;
}

bool scanBlocks(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops) {
    return scanInUse().scan(text, blocks, newlines, stops);
}

bool scanBlocksFlaggingHigh(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
                            bool& high) {
    return scanInUse().scanFlaggingHigh(text, blocks, newlines, stops, high);
}

void mapUnitBlocks(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                   UnitMapWords maps) {
    scanInUse().mapUnits(text, blocks, inColumns, afterBlock, maps);
}

}  // namespace zembal
