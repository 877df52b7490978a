// The byte scan, in as wide steps as the processor takes. With AVX2 a block is compared 32 bytes
// at a time and with SSE2 (every x86-64 processor, and the 32-bit build asks for it) 16 at a
// time, each compare giving that many bits at once. Elsewhere a block is read 8 bytes at a time:
// each byte found is marked by its high bit, and the eight high bits of a word are gathered into
// one byte by a multiplication. Every scan makes the same maps, on either byte order.
#include "scan.hpp"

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

// The classes of a block's bytes that the unit maps are made of, a bit for each byte.
struct UnitClasses {
    MapWord cont;     // 0x80 to 0xBF
    MapWord lead;     // 0xC0 and above
    MapWord lead3;    // 0xE0 and above
    MapWord lead4;    // 0xF0 and above
    MapWord special;  // C0, C1, E0, ED, F0, F4 to FF
    MapWord narrow;   // the leads of NARROW_TWO_BYTE_LEADS and NARROW_THREE_BYTE_LEADS
    MapWord wide;     // the leads of WIDE_THREE_BYTE_LEADS and of _BUT_ONE
    // For each of WIDE_THREE_BYTE_LEADS_BUT_ONE, its lead and the second byte that, behind the
    // lead, leaves the character awkward: whether it is, is told once the blocks are put together.
    std::array<MapWord, unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size()> butOneLead;
    std::array<MapWord, unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size()> butOneSecond;
};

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

// The bits of `word` that stand `shift` bytes later (1 to 3), those that pass the word's end
// falling out; and those, as the low bits of the next word.
constexpr MapWord later(MapWord word, unsigned shift) {
    return word << shift;
}
constexpr MapWord carried(MapWord word, unsigned shift) {
    return word >> (SCAN_BLOCK - shift);
}

// The classes of the block at `text`, a byte at a time, where no vector instructions are.
inline UnitClasses unitClassesOfBytes(const char* text) {
    UnitClasses classes{};
    for (unsigned at = 0; at < SCAN_BLOCK; ++at) {
        const unsigned byte = static_cast<unsigned char>(text[at]);
        const MapWord bit = MapWord(1) << at;
        const bool special = byte == 0xC0 || byte == 0xC1 || byte >= 0xF4 || byte == 0xE0 ||
                             byte == 0xED || byte == 0xF0;
        const bool narrow = inLeads(byte, unicode::NARROW_TWO_BYTE_LEADS) ||
                            inLeads(byte, unicode::NARROW_THREE_BYTE_LEADS);
        bool wide = inLeads(byte, unicode::WIDE_THREE_BYTE_LEADS);
        for (std::size_t k = 0; k < unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size(); ++k) {
            const unicode::WideLeadButOne& butOne = unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE[k];
            wide = wide || byte == butOne.lead;
            classes.butOneLead[k] |= byte == butOne.lead ? bit : 0;
            classes.butOneSecond[k] |= byte == butOne.second ? bit : 0;
        }
        classes.cont |= byte >= 0x80 && byte < 0xC0 ? bit : 0;
        classes.lead |= byte >= 0xC0 ? bit : 0;
        classes.lead3 |= byte >= 0xE0 ? bit : 0;
        classes.lead4 |= byte >= 0xF0 ? bit : 0;
        classes.special |= special ? bit : 0;
        classes.narrow |= narrow ? bit : 0;
        classes.wide |= wide ? bit : 0;
    }
    return classes;
}

// The continuation bytes that the leads of `c` expect behind them, moved by `move` (later() for
// those in their block, carried() for those in the next).
template <typename Move>
constexpr MapWord expectedConts(const UnitClasses& c, Move move) {
    const MapWord lead2 = c.lead & ~c.lead3;
    const MapWord lead3 = c.lead3 & ~c.lead4;
    return move(lead2, 1) | move(lead3, 1) | move(lead3, 2) | move(c.lead4, 1) | move(c.lead4, 2) |
           move(c.lead4, 3);
}

// Makes the unit maps of the blocks from their classes, which `classesOf(block)` gives (see
// mapUnitBlocks). A lead expects continuation bytes behind it, one to three as its kind: where
// those are not the continuation bytes there are, the byte of the mismatch, the three before it
// (where its lead stands) and the two after it (where the continuations it expects may stand) are
// awkward.
template <typename ClassesOf>
inline __attribute__((always_inline)) void mapUnitsWith(const ClassesOf& classesOf,
                                                        const char* text, std::size_t blocks,
                                                        bool inColumns, bool afterBlock,
                                                        UnitMapWords maps) {
    constexpr std::size_t BUT_ONE = unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size();
    MapWord expectedCarry = 0;
    MapWord wideCarry = 0;
    std::array<MapWord, BUT_ONE> butOneCarry{};
    MapWord orphanCarry = 0;
    if (afterBlock) {
        const UnitClasses before = classesOf(text - SCAN_BLOCK);
        expectedCarry = expectedConts(before, carried);
        // Whether its last two bytes mismatch, its own leads tell: three bytes or fewer before.
        const MapWord mismatchedBefore = expectedConts(before, later) ^ before.cont;
        orphanCarry = carried(mismatchedBefore, 1) | carried(mismatchedBefore, 2);
        wideCarry = carried(before.wide, 1);
        for (std::size_t k = 0; k < BUT_ONE; ++k) {
            butOneCarry[k] = carried(before.butOneLead[k], 1);
        }
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        const UnitClasses c = classesOf(text + block * SCAN_BLOCK);
        const MapWord mismatched = (expectedConts(c, later) | expectedCarry) ^ c.cont;
        expectedCarry = expectedConts(c, carried);
        // The continuations that a lead cut short expects past the mismatch are orphans: awkward
        // too, the two bytes after it.
        MapWord awkward = c.special | mismatched | mismatched >> 1 | mismatched >> 2 |
                          mismatched >> 3 | later(mismatched, 1) | later(mismatched, 2) |
                          orphanCarry;
        orphanCarry = carried(mismatched, 1) | carried(mismatched, 2);
        if (block > 0 || afterBlock) {
            maps.awkward[static_cast<std::ptrdiff_t>(block) - 1] |=
                later(mismatched, SCAN_BLOCK - 1) | later(mismatched, SCAN_BLOCK - 2) |
                later(mismatched, SCAN_BLOCK - 3);
        }
        if (inColumns) {
            awkward |= c.lead4 | (c.lead & ~c.narrow & ~c.wide);
            // A lead of _BUT_ONE with its one second byte behind it: that byte is awkward, on
            // the same line as the lead, and the character is not taken to be wide.
            MapWord notWide = 0;
            for (std::size_t k = 0; k < BUT_ONE; ++k) {
                notWide |= (later(c.butOneLead[k], 1) | butOneCarry[k]) & c.butOneSecond[k];
                butOneCarry[k] = carried(c.butOneLead[k], 1);
            }
            awkward |= notWide;
            maps.wides[block] = (later(c.wide, 1) | wideCarry) & ~notWide;
            wideCarry = carried(c.wide, 1);
        }
        maps.conts[block] = c.cont;
        maps.awkward[block] = awkward;
    }
}

void mapUnitsOfBytes(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                     UnitMapWords maps) {
    mapUnitsWith(unitClassesOfBytes, text, blocks, inColumns, afterBlock, maps);
}

#ifdef ZEMBAL_SSE2_SCAN

// A byte as a signed 8-bit lane of a vector compare: bytes from 0x80 up are the negative ones, in
// their order, below every ASCII byte.
constexpr char lane(unsigned byte) {
    return static_cast<char>(static_cast<signed char>(byte));
}

// The bytes of `bytes` that are the lead of one of `ranges`: none of them ASCII, so a signed
// compare keeps their order.
template <std::size_t RANGES>
inline __m128i leadsIn(__m128i bytes, const std::array<unicode::LeadRange, RANGES>& ranges) {
    __m128i found = _mm_setzero_si128();
    for (const unicode::LeadRange& range : ranges) {
        const __m128i above = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(lane(range.first - 1u)));
        const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(lane(range.last + 1u)));
        found = _mm_or_si128(found, _mm_and_si128(above, below));
    }
    return found;
}

// The classes of the block at `text`, 16 bytes a step; the columns' own where COLUMNS.
template <bool COLUMNS>
inline UnitClasses unitClassesSse2(const char* text) {
    UnitClasses classes{};
    for (unsigned part = 0; part < SCAN_BLOCK; part += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + part));
        const auto bits = [part](__m128i compared) {
            return static_cast<MapWord>(static_cast<unsigned>(_mm_movemask_epi8(compared))) << part;
        };
        const auto above = [bytes](unsigned byte) {
            return _mm_cmpgt_epi8(bytes, _mm_set1_epi8(lane(byte)));
        };
        const auto equal = [bytes](unsigned byte) {
            return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(lane(byte)));
        };
        const MapWord high = bits(bytes);
        if (high == 0) {
            continue;  // ASCII, of none of the classes
        }
        classes.cont |= bits(_mm_cmplt_epi8(bytes, _mm_set1_epi8(lane(0xC0))));
        classes.lead |= bits(above(0xBF)) & high;
        classes.lead3 |= bits(above(0xDF)) & high;
        classes.lead4 |= bits(above(0xEF)) & high;
        const __m128i c0OrC1 = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(lane(0xFE))),
                                              _mm_set1_epi8(lane(0xC0)));
        const __m128i exact =
            _mm_or_si128(_mm_or_si128(equal(0xE0), equal(0xED)), _mm_or_si128(equal(0xF0), c0OrC1));
        classes.special |= bits(exact) | (bits(above(0xF3)) & high);
        if (COLUMNS) {
            classes.narrow |= bits(_mm_or_si128(leadsIn(bytes, unicode::NARROW_TWO_BYTE_LEADS),
                                                leadsIn(bytes, unicode::NARROW_THREE_BYTE_LEADS)));
            classes.wide |= bits(leadsIn(bytes, unicode::WIDE_THREE_BYTE_LEADS));
            for (std::size_t k = 0; k < unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size(); ++k) {
                const unicode::WideLeadButOne& butOne = unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE[k];
                const MapWord lead = bits(equal(butOne.lead));
                classes.wide |= lead;
                classes.butOneLead[k] |= lead;
                classes.butOneSecond[k] |= bits(equal(butOne.second));
            }
        }
    }
    return classes;
}

void mapUnitsSse2(const char* text, std::size_t blocks, bool inColumns, bool afterBlock,
                  UnitMapWords maps) {
    if (inColumns) {
        mapUnitsWith(unitClassesSse2<true>, text, blocks, true, afterBlock, maps);
    } else {
        mapUnitsWith(unitClassesSse2<false>, text, blocks, false, afterBlock, maps);
    }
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

// The bytes of `bytes` that are the lead of one of `ranges`, none of them ASCII.
template <std::size_t RANGES>
__attribute__((target("avx2"))) inline __m256i leadsIn256(
    __m256i bytes, const std::array<unicode::LeadRange, RANGES>& ranges) {
    __m256i found = _mm256_setzero_si256();
    for (const unicode::LeadRange& range : ranges) {
        const __m256i above = _mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(lane(range.first - 1u)));
        const __m256i below = _mm256_cmpgt_epi8(_mm256_set1_epi8(lane(range.last + 1u)), bytes);
        found = _mm256_or_si256(found, _mm256_and_si256(above, below));
    }
    return found;
}

// The 32 bits of a compare's bytes, at bit `part` of a map word.
__attribute__((target("avx2"))) inline MapWord bitsAt(__m256i compared, unsigned part) {
    return static_cast<MapWord>(static_cast<uint32_t>(_mm256_movemask_epi8(compared))) << part;
}

__attribute__((target("avx2"))) inline __m256i above256(__m256i bytes, unsigned byte) {
    return _mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(lane(byte)));
}

__attribute__((target("avx2"))) inline __m256i equal256(__m256i bytes, unsigned byte) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(lane(byte)));
}

// The classes of the block at `text`, 32 bytes a step; the columns' own where COLUMNS.
template <bool COLUMNS>
struct UnitClassesAvx2 {
    __attribute__((target("avx2"))) UnitClasses operator()(const char* text) const {
        UnitClasses classes{};
        for (unsigned part = 0; part < SCAN_BLOCK; part += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + part));
            const MapWord high = bitsAt(bytes, part);
            if (high == 0) {
                continue;  // ASCII, of none of the classes
            }
            classes.cont |= bitsAt(_mm256_cmpgt_epi8(_mm256_set1_epi8(lane(0xC0)), bytes), part);
            classes.lead |= bitsAt(above256(bytes, 0xBF), part) & high;
            classes.lead3 |= bitsAt(above256(bytes, 0xDF), part) & high;
            classes.lead4 |= bitsAt(above256(bytes, 0xEF), part) & high;
            const __m256i c0OrC1 =
                _mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(lane(0xFE))),
                                  _mm256_set1_epi8(lane(0xC0)));
            const __m256i exact =
                _mm256_or_si256(_mm256_or_si256(equal256(bytes, 0xE0), equal256(bytes, 0xED)),
                                _mm256_or_si256(equal256(bytes, 0xF0), c0OrC1));
            classes.special |= bitsAt(exact, part) | (bitsAt(above256(bytes, 0xF3), part) & high);
            if (COLUMNS) {
                classes.narrow |=
                    bitsAt(_mm256_or_si256(leadsIn256(bytes, unicode::NARROW_TWO_BYTE_LEADS),
                                           leadsIn256(bytes, unicode::NARROW_THREE_BYTE_LEADS)),
                           part);
                classes.wide |= bitsAt(leadsIn256(bytes, unicode::WIDE_THREE_BYTE_LEADS), part);
                for (std::size_t k = 0; k < unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE.size(); ++k) {
                    const unicode::WideLeadButOne& butOne =
                        unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE[k];
                    const MapWord lead = bitsAt(equal256(bytes, butOne.lead), part);
                    classes.wide |= lead;
                    classes.butOneLead[k] |= lead;
                    classes.butOneSecond[k] |= bitsAt(equal256(bytes, butOne.second), part);
                }
            }
        }
        return classes;
    }
};

__attribute__((target("avx2"))) void mapUnitsAvx2(const char* text, std::size_t blocks,
                                                  bool inColumns, bool afterBlock,
                                                  UnitMapWords maps) {
    if (inColumns) {
        mapUnitsWith(UnitClassesAvx2<true>(), text, blocks, true, afterBlock, maps);
    } else {
        mapUnitsWith(UnitClassesAvx2<false>(), text, blocks, false, afterBlock, maps);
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
    ScanMethods all{{{methodOf<scanWords<false>, scanWords<true>>("words", mapUnitsOfBytes)}}, 1};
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
