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

// The classification a byte at a time, where no vector instructions are.
void classifyBytes(const char* text, std::size_t blocks, Utf8Block* out) {
    for (std::size_t block = 0; block < blocks; ++block) {
        Utf8Block classes{};
        for (unsigned at = 0; at < SCAN_BLOCK; ++at) {
            const unsigned byte = static_cast<unsigned char>(text[block * SCAN_BLOCK + at]);
            const MapWord bit = MapWord(1) << at;
            const bool special = byte == 0xC0 || byte == 0xC1 || byte >= 0xF5 || byte == 0xE0 ||
                                 byte == 0xED || byte == 0xF0 || byte == 0xF4;
            const bool narrow = inLeads(byte, unicode::NARROW_TWO_BYTE_LEADS) ||
                                inLeads(byte, unicode::NARROW_THREE_BYTE_LEADS);
            classes.high |= byte >= 0x80 ? bit : 0;
            classes.cont |= byte >= 0x80 && byte < 0xC0 ? bit : 0;
            classes.lead3 |= byte >= 0xE0 ? bit : 0;
            classes.lead4 |= byte >= 0xF0 ? bit : 0;
            classes.special |= special ? bit : 0;
            classes.narrow |= narrow ? bit : 0;
            classes.wide |= inLeads(byte, unicode::WIDE_THREE_BYTE_LEADS) ? bit : 0;
            classes.blanks |= byte == ' ' || byte == '\t' ? bit : 0;
            classes.nuls |= byte == 0 ? bit : 0;
        }
        out[block] = classes;
    }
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

void classifySse2(const char* text, std::size_t blocks, Utf8Block* out) {
    for (std::size_t block = 0; block < blocks; ++block) {
        Utf8Block classes{};
        for (unsigned part = 0; part < SCAN_BLOCK; part += 16) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block * SCAN_BLOCK + part));
            const auto bits = [part](__m128i compared) {
                return static_cast<MapWord>(static_cast<unsigned>(_mm_movemask_epi8(compared)))
                       << part;
            };
            const auto equal = [bytes](unsigned byte) {
                return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(lane(byte)));
            };
            const MapWord high = bits(bytes);
            classes.high |= high;
            classes.cont |= bits(_mm_cmplt_epi8(bytes, _mm_set1_epi8(lane(0xC0))));
            classes.lead3 |= bits(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(lane(0xDF)))) & high;
            classes.lead4 |= bits(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(lane(0xEF)))) & high;
            const __m128i neverOrNarrower = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(equal(0xE0), equal(0xED)),
                             _mm_or_si128(equal(0xF0), equal(0xF4))),
                _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(lane(0xFE))),
                               _mm_set1_epi8(lane(0xC0))));
            classes.special |= bits(neverOrNarrower) |
                               (bits(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(lane(0xF4)))) & high);
            classes.narrow |= bits(_mm_or_si128(leadsIn(bytes, unicode::NARROW_TWO_BYTE_LEADS),
                                                leadsIn(bytes, unicode::NARROW_THREE_BYTE_LEADS)));
            classes.wide |= bits(leadsIn(bytes, unicode::WIDE_THREE_BYTE_LEADS));
            classes.blanks |= bits(_mm_or_si128(equal(' '), equal('\t')));
            classes.nuls |= bits(equal(0));
        }
        out[block] = classes;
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
bool scanSse2(const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
              bool* high) {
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

// The classes of a byte that two lookups of its nibbles give, as simdjson finds UTF-8's: bit k of
// HIGH_NIBBLE_CLASSES[h] & LOW_NIBBLE_CLASSES[l] is set for the byte 0xhl where it is of class k.
// Each class is a set of bytes under one high nibble: the leads of each range of unicode_leads.hpp,
// and the special bytes, under C, D, E and F.
struct NibbleClasses {
    std::array<uint8_t, 16> high{};
    std::array<uint8_t, 16> low{};
};
constexpr uint8_t NARROW_CLASSES = 0x07;  // the narrow leads under C, D and E
constexpr uint8_t WIDE_CLASS = 0x08;      // the wide leads, all under E
constexpr uint8_t SPECIAL_CLASSES = 0x70;  // the special bytes under C, E and F

constexpr NibbleClasses nibbleClasses() {
    NibbleClasses classes;
    // Class `bit` for every byte from `first` to `last` under the high nibble `nibble`.
    const auto mark = [&classes](unsigned nibble, unsigned bit, unsigned first, unsigned last) {
        for (unsigned byte = first; byte <= last; ++byte) {
            if (byte >> 4 == nibble) {
                classes.high[nibble] = static_cast<uint8_t>(classes.high[nibble] | bit);
                classes.low[byte & 0x0F] = static_cast<uint8_t>(classes.low[byte & 0x0F] | bit);
            }
        }
    };
    const unsigned narrowBits[] = {0x01, 0x02, 0x04};  // under C, D, E
    for (unsigned nibble = 0xC; nibble <= 0xE; ++nibble) {
        for (const unicode::LeadRange& range : unicode::NARROW_TWO_BYTE_LEADS) {
            mark(nibble, narrowBits[nibble - 0xC], range.first, range.last);
        }
        for (const unicode::LeadRange& range : unicode::NARROW_THREE_BYTE_LEADS) {
            mark(nibble, narrowBits[nibble - 0xC], range.first, range.last);
        }
    }
    for (const unicode::LeadRange& range : unicode::WIDE_THREE_BYTE_LEADS) {
        mark(0xE, WIDE_CLASS, range.first, range.last);
    }
    mark(0xC, 0x10, 0xC0, 0xC1);
    mark(0xE, 0x20, 0xE0, 0xE0);
    mark(0xE, 0x20, 0xED, 0xED);
    mark(0xF, 0x40, 0xF0, 0xF0);
    mark(0xF, 0x40, 0xF4, 0xFF);
    return classes;
}
constexpr NibbleClasses NIBBLE_CLASSES = nibbleClasses();
static_assert(unicode::WIDE_THREE_BYTE_LEADS.front().first >= 0xE0 &&
                  unicode::WIDE_THREE_BYTE_LEADS.back().last <= 0xEF,
              "the wide leads stand under one nibble, whose class is WIDE_CLASS");
static_assert(unicode::NARROW_TWO_BYTE_LEADS.front().first >= 0xC0 &&
                  unicode::NARROW_THREE_BYTE_LEADS.back().last <= 0xEF,
              "the narrow leads stand under C, D and E");

// A 16-byte table twice over, for vpshufb's lookups in each half of a vector.
struct TwiceOver {
    alignas(32) std::array<uint8_t, 32> bytes{};
};
constexpr TwiceOver twiceOver(const std::array<uint8_t, 16>& table) {
    TwiceOver twice;
    for (unsigned at = 0; at < 32; ++at) {
        twice.bytes[at] = table[at % 16];
    }
    return twice;
}
constexpr TwiceOver HIGH_NIBBLE_TABLE = twiceOver(NIBBLE_CLASSES.high);
constexpr TwiceOver LOW_NIBBLE_TABLE = twiceOver(NIBBLE_CLASSES.low);

__attribute__((target("avx2"))) inline __m256i tableOf(const TwiceOver& table) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.bytes.data()));
}

// The bytes whose classes `byClass` has any of `ofThese`, as the bits of a compare's bytes.
__attribute__((target("avx2"))) inline MapWord ofClasses(__m256i byClass, uint8_t ofThese) {
    const __m256i none = _mm256_cmpeq_epi8(
        _mm256_and_si256(byClass, _mm256_set1_epi8(static_cast<char>(ofThese))),
        _mm256_setzero_si256());
    return ~bitsOf(none) & 0xFFFFFFFFu;
}

__attribute__((target("avx2"))) void classifyAvx2(const char* text, std::size_t blocks,
                                                  Utf8Block* out) {
    const __m256i highTable = tableOf(HIGH_NIBBLE_TABLE);
    const __m256i lowTable = tableOf(LOW_NIBBLE_TABLE);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t block = 0; block < blocks; ++block) {
        Utf8Block classes{};
        for (unsigned part = 0; part < SCAN_BLOCK; part += 32) {
            const __m256i bytes = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(text + block * SCAN_BLOCK + part));
            const MapWord high = bitsOf(bytes);
            classes.blanks |=
                bitsOf(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                                       _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t'))))
                << part;
            classes.nuls |= bitsOf(_mm256_cmpeq_epi8(bytes, zero)) << part;
            if (high == 0) {
                continue;  // ASCII: no other class
            }
            const __m256i byClass = _mm256_and_si256(
                _mm256_shuffle_epi8(highTable,
                                    _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)),
                _mm256_shuffle_epi8(lowTable, _mm256_and_si256(bytes, nibble)));
            classes.high |= high << part;
            classes.cont |= bitsOf(_mm256_cmpgt_epi8(_mm256_set1_epi8(lane(0xC0)), bytes)) << part;
            classes.lead3 |=
                (bitsOf(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(lane(0xDF)))) & high) << part;
            classes.lead4 |=
                (bitsOf(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(lane(0xEF)))) & high) << part;
            classes.narrow |= (ofClasses(byClass, NARROW_CLASSES) & high) << part;
            classes.wide |= (ofClasses(byClass, WIDE_CLASS) & high) << part;
            classes.special |= (ofClasses(byClass, SPECIAL_CLASSES) & high) << part;
        }
        out[block] = classes;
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
ScanMethod methodOf(const char* name, void (*classify)(const char*, std::size_t, Utf8Block*)) {
    return {name,
            [](const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops) {
                return SCAN(text, blocks, newlines, stops, nullptr);
            },
            [](const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
               bool& high) { return FLAGGING(text, blocks, newlines, stops, &high); },
            classify};
}

}  // namespace

ScanMethods scanMethods() {
    ScanMethods all{{{methodOf<scanWords<false>, scanWords<true>>("words", classifyBytes)}}, 1};
#ifdef ZEMBAL_SSE2_SCAN
    all.methods[all.count++] = methodOf<scanSse2<false>, scanSse2<true>>("SSE2", classifySse2);
#endif
#ifdef ZEMBAL_AVX2_SCAN
    if (hasAvx2()) {
        all.methods[all.count++] = methodOf<scanAvx2<false>, scanAvx2<true>>("AVX2", classifyAvx2);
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

bool scanBlocksFlaggingHigh(const char* text, std::size_t blocks, MapWord* newlines,
                            MapWord* stops, bool& high) {
    return scanInUse().scanFlaggingHigh(text, blocks, newlines, stops, high);
}

void classifyUtf8(const char* text, std::size_t blocks, Utf8Block* out) {
    scanInUse().classify(text, blocks, out);
}

}  // namespace zembal
