#include "scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "support.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

using test::ByteMaps;
using test::mapsByBytes;
using test::randomText;

// The maps of `text`, whose size is a whole number of blocks, made by `method`; the same as it
// makes them while it flags high bytes, which it must flag where there is one.
ByteMaps scanned(const std::string& text, const ScanMethod& method = {"best", scanBlocks,
                                                                       scanBlocksFlaggingHigh,
                                                                       classifyUtf8}) {
    ByteMaps maps{std::vector<MapWord>(text.size() / SCAN_BLOCK),
                  std::vector<MapWord>(text.size() / SCAN_BLOCK)};
    const bool nulBytes =
        method.scan(text.data(), text.size() / SCAN_BLOCK, maps.newlines.data(), maps.stops.data());
    EXPECT_EQ(nulBytes, text.find('\0') != std::string::npos) << method.name;
    ByteMaps flagging = maps;
    bool high = false;
    EXPECT_EQ(method.scanFlaggingHigh(text.data(), text.size() / SCAN_BLOCK,
                                      flagging.newlines.data(), flagging.stops.data(), high),
              nulBytes)
        << method.name;
    EXPECT_EQ(flagging.newlines, maps.newlines) << method.name;
    EXPECT_EQ(flagging.stops, maps.stops) << method.name;
    const bool anyHigh = std::any_of(text.begin(), text.end(),
                                     [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
    EXPECT_EQ(high, anyHigh) << method.name;
    return maps;
}

// Every byte value at every offset of a block, among neighbours that are and are not found, by
// every scan this processor runs: a borrow or carry from one byte into the next would mark a
// wrong one.
TEST(Scan, EveryByteAtEveryOffset) {
    for (int value = 0; value < 256; ++value) {
        for (const char around : {'x', '\n', ' ', '\0', '\x01', '\x0b', '\xff'}) {
            for (std::size_t at = 0; at < SCAN_BLOCK; ++at) {
                std::string text(2 * SCAN_BLOCK, around);
                text[at] = static_cast<char>(value);
                text[SCAN_BLOCK + at] = static_cast<char>(value);
                const ByteMaps expected = mapsByBytes(text);
                for (const ScanMethod& method : scanMethods()) {
                    const ByteMaps got = scanned(text, method);
                    ASSERT_EQ(got.newlines, expected.newlines)
                        << method.name << ": " << value << " at " << at;
                    ASSERT_EQ(got.stops, expected.stops)
                        << method.name << ": " << value << " at " << at;
                }
            }
        }
    }
}

// Random text of 1 to 70 blocks: the scans take several blocks a step, and the last few one by
// one. Every other text has no NUL byte but perhaps its last byte, which the last step must find.
TEST(Scan, RandomText) {
    std::mt19937 random(5);
    const std::string alphabet = std::string("ab \t\n\r\0\x01\x09\x0a\x0b\x1f\x20\x21\x80\xff", 16);
    for (int round = 0; round < 200; ++round) {
        std::string text = randomText(random, (1 + round % 70) * SCAN_BLOCK, alphabet);
        if (round % 2 == 1) {
            std::replace(text.begin(), text.end(), '\0', 'x');
            text.back() = round % 4 == 1 ? '\0' : 'x';
        }
        const ByteMaps expected = mapsByBytes(text);
        for (const ScanMethod& method : scanMethods()) {
            const ByteMaps got = scanned(text, method);
            ASSERT_EQ(got.newlines, expected.newlines) << method.name;
            ASSERT_EQ(got.stops, expected.stops) << method.name;
        }
    }
}

// The scans a build offers on its processor, and the one scanBlocks uses. An x86 build has SSE2
// always (every x86-64 processor has it, and the 32-bit build asks for it) and AVX2 where the
// processor has it, and uses the widest: without them every byte would go through the word scan,
// a few times slower, with the same maps. The build that asks for the word scan
// (ZEMBAL_WORD_SCAN) uses it on every processor, so that the line loop's tests there cover it.
TEST(Scan, ScansOfThisBuildAndProcessor) {
    struct ProcessorScans {
        const char* processor;
        bool isThisOne;
        std::vector<std::string> offered;
        std::string used;
    };
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool x86 = true, avx2 = __builtin_cpu_supports("avx2") != 0;
#else
    const bool x86 = false, avx2 = false;
#endif
    const std::vector<ProcessorScans> table = {
        {"x86 with AVX2", x86 && avx2, {"words", "SSE2", "AVX2"}, "AVX2"},
        {"x86 without AVX2", x86 && !avx2, {"words", "SSE2"}, "SSE2"},
        {"another processor", !x86, {"words"}, "words"},
    };
#ifdef ZEMBAL_WORD_SCAN
    const bool wordScanBuild = true;
#else
    const bool wordScanBuild = false;
#endif
    for (const ProcessorScans& row : table) {
        if (!row.isThisOne) {
            continue;
        }
        SCOPED_TRACE(std::string(row.processor) + (wordScanBuild ? ", the word-scan build" : ""));
        std::vector<std::string> names;
        for (const ScanMethod& method : scanMethods()) {
            names.push_back(method.name);
        }
        EXPECT_EQ(names, row.offered);
        EXPECT_EQ(scanInUse().name, wordScanBuild ? "words" : row.used);
    }
}

// The classes of the bytes of a block for the counting modes' maps, each byte value at each
// offset: every scan this processor runs classifies them as the byte-by-byte one does, whose
// classes are checked against what each byte is.
TEST(Scan, Utf8ClassesOfEveryByteAtEveryOffset) {
    const auto bitIs = [](MapWord word, std::size_t at) { return (word >> at & 1) != 0; };
    for (int value = 0; value < 256; ++value) {
        std::string text(2 * SCAN_BLOCK, 'x');
        for (std::size_t at = 0; at < SCAN_BLOCK; ++at) {
            text[at] = text[SCAN_BLOCK + (at * 7) % SCAN_BLOCK] = static_cast<char>(value);
        }
        Utf8Block bytewise[2];
        scanMethods().begin()->classify(text.data(), 2, bytewise);
        const unsigned byte = static_cast<unsigned>(value);
        const MapWord all = ~MapWord(0);
        EXPECT_EQ(bytewise[0].high, byte >= 0x80 ? all : 0) << value;
        EXPECT_EQ(bytewise[0].cont, byte >= 0x80 && byte < 0xC0 ? all : 0) << value;
        EXPECT_EQ(bytewise[0].lead3, byte >= 0xE0 ? all : 0) << value;
        EXPECT_EQ(bytewise[0].lead4, byte >= 0xF0 ? all : 0) << value;
        const bool special = byte == 0xC0 || byte == 0xC1 || byte == 0xE0 || byte == 0xED ||
                             byte == 0xF0 || byte == 0xF4 || byte >= 0xF5;
        EXPECT_EQ(bytewise[0].special, special ? all : 0) << value;
        EXPECT_EQ(bytewise[0].blanks, byte == ' ' || byte == '\t' ? all : 0) << value;
        EXPECT_EQ(bytewise[0].nuls, byte == 0 ? all : 0) << value;
        // Leads that tell a width are leads: of two or three bytes, never one that is special.
        EXPECT_FALSE(bitIs(bytewise[0].narrow | bytewise[0].wide, 0) &&
                     (byte < 0xC2 || byte >= 0xF0 || special))
            << value;
        for (const ScanMethod& method : scanMethods()) {
            Utf8Block got[2];
            method.classify(text.data(), 2, got);
            for (std::size_t block = 0; block < 2; ++block) {
                const Utf8Block& a = bytewise[block];
                const Utf8Block& b = got[block];
                ASSERT_TRUE(a.high == b.high && a.cont == b.cont && a.lead3 == b.lead3 &&
                            a.lead4 == b.lead4 && a.special == b.special &&
                            a.narrow == b.narrow && a.wide == b.wide && a.blanks == b.blanks &&
                            a.nuls == b.nuls)
                    << method.name << ": byte " << value << ", block " << block;
            }
        }
    }
}

// The first stop in a range, over words and at their edges.
TEST(StopMapTest, FirstStopInARange) {
    std::string text(256, 'x');
    for (const std::size_t at : {0u, 63u, 64u, 130u, 255u}) {
        text[at] = ' ';
    }
    ByteMaps maps = scanned(text);
    maps.stops.push_back(0);  // the word more that a map has
    const struct {
        std::size_t first, from, limit, expected;
    } cases[] = {
        {0, 0, 256, 0},    {0, 1, 256, 63},   {0, 64, 256, 64},   {0, 65, 256, 130},
        {0, 65, 130, 130}, {0, 65, 131, 130}, {0, 131, 255, 255}, {0, 131, 256, 255},
        {0, 5, 5, 5},      {60, 0, 10, 3},    {60, 5, 100, 70},   {200, 0, 56, 55},
        {200, 0, 55, 55},  {1, 0, 62, 62},    {1, 0, 63, 62},
    };
    for (const auto& c : cases) {
        const StopMap stops{maps.stops.data(), c.first};
        EXPECT_EQ(stops.firstStop(c.from, c.limit), c.expected)
            << "first " << c.first << ", from " << c.from << ", limit " << c.limit;
    }
}

// The bits from any byte on, across the words, as the bits one by one: the lowest WINDOW_BITS
// exactly, and the ones above are the map's or 0.
TEST(StopMapTest, BitsFromAnyByte) {
    std::mt19937 random(3);
    std::vector<MapWord> words(5);
    for (MapWord& word : words) {
        word = static_cast<MapWord>((uint64_t(random()) << 32) | random());
    }
    for (const std::size_t first : {0u, 1u, 37u, 63u, 64u}) {
        const StopMap stops{words.data(), first};
        for (std::size_t from = 0; first + from + SCAN_BLOCK <= 4 * SCAN_BLOCK; ++from) {
            MapWord expected = 0;
            for (unsigned i = 0; i < SCAN_BLOCK; ++i) {
                const std::size_t bit = first + from + i;
                expected |= ((words[bit / SCAN_BLOCK] >> (bit % SCAN_BLOCK)) & 1) << i;
            }
            const MapWord got = stops.bitsFrom(from);
            const MapWord window = ~MapWord(0) >> (SCAN_BLOCK - StopMap::WINDOW_BITS);
            ASSERT_EQ(got & window, expected & window) << first << " " << from;
            ASSERT_EQ(got & ~window & ~expected, 0u) << first << " " << from;
        }
    }
}

}  // namespace
}  // namespace zembal
