// The byte scan, in as wide steps as the processor takes. With AVX2 a block is compared 32 bytes
// at a time and with SSE2 (every x86-64 processor, and the 32-bit build asks for it) 16 at a
// time, each compare giving that many bits at once. Elsewhere a block is read 8 bytes at a time:
// each byte found is marked by its high bit, and the eight high bits of a word are gathered into
// one byte by a multiplication. Every scan makes the same maps, on either byte order.
#include "scan.hpp"

#include <cstring>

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

#ifdef ZEMBAL_SSE2_SCAN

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

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

#endif

// A scan as a method: its maps alone, and its maps and the flag of high bytes.
template <bool (*SCAN)(const char*, std::size_t, MapWord*, MapWord*, bool*),
          bool (*FLAGGING)(const char*, std::size_t, MapWord*, MapWord*, bool*)>
ScanMethod methodOf(const char* name) {
    return {name,
            [](const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops) {
                return SCAN(text, blocks, newlines, stops, nullptr);
            },
            [](const char* text, std::size_t blocks, MapWord* newlines, MapWord* stops,
               bool& high) { return FLAGGING(text, blocks, newlines, stops, &high); }};
}

}  // namespace

ScanMethods scanMethods() {
    ScanMethods all{{{methodOf<scanWords<false>, scanWords<true>>("words")}}, 1};
#ifdef ZEMBAL_SSE2_SCAN
    all.methods[all.count++] = methodOf<scanSse2<false>, scanSse2<true>>("SSE2");
#endif
#ifdef ZEMBAL_AVX2_SCAN
    if (hasAvx2()) {
        all.methods[all.count++] = methodOf<scanAvx2<false>, scanAvx2<true>>("AVX2");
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

}  // namespace zembal
