#include "scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "support.hpp"
#include "unicode.hpp"
#include "unicode_leads.hpp"
#include "unit_lines.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

using test::ByteMaps;
using test::mapsByBytes;
using test::printable;
using test::randomText;
using test::utf8Of;

// The maps of `text`, whose size is a whole number of blocks, made by `method`; the same as it
// makes them while it flags high bytes, which it must flag where there is one.
ByteMaps scanned(const std::string& text,
                 const ScanMethod& method = {"best", scanBlocks, scanBlocksFlaggingHigh,
                                             mapUnitBlocks}) {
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
    const bool anyHigh = std::any_of(text.begin(), text.end(), [](char byte) {
        return static_cast<unsigned char>(byte) >= 0x80;
    });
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

// The unit maps of `text`, whose size is a whole number of blocks, made by `method` in one call
// or, from block `split` on, in a second call that continues the first.
struct UnitMapsOf {
    std::vector<MapWord> conts, columns, awkward;

    bool operator==(const UnitMapsOf& other) const {
        return conts == other.conts && columns == other.columns && awkward == other.awkward;
    }
};

UnitMapsOf unitMapsOf(const std::string& text, bool inColumns, const ScanMethod& method,
                      std::size_t split = 0) {
    const std::size_t blocks = text.size() / SCAN_BLOCK;
    UnitMapsOf maps{std::vector<MapWord>(blocks), std::vector<MapWord>(blocks),
                    std::vector<MapWord>(blocks)};
    const auto from = [&](std::size_t block) {
        return UnitMapWords{&maps.conts[block], &maps.columns[block], &maps.awkward[block]};
    };
    if (split > 0) {
        method.mapUnits(text.data(), split, inColumns, false, from(0));
    }
    method.mapUnits(text.data() + split * SCAN_BLOCK, blocks - split, inColumns, split > 0,
                    from(split));
    if (!inColumns) {
        maps.columns.assign(blocks, 0);  // not made
    }
    return maps;
}

bool bitAt(const std::vector<MapWord>& map, std::size_t at) {
    return (map[at / SCAN_BLOCK] >> (at % SCAN_BLOCK) & 1) != 0;
}

// Whether the maps show nothing awkward in bytes [from, to) of their text.
bool scannedWell(const UnitMapsOf& maps, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) {
        if (bitAt(maps.awkward, at)) {
            return false;
        }
    }
    return true;
}

// Checks that the units and columns the maps give bytes [from, to) of `text` are the ones the
// Unicode layer finds in them as a line: a unit begins on each byte that is no continuation, and
// its columns are its lead byte and, for a wide one, the byte after it.
void expectUnitsOfLine(const std::string& text, std::size_t from, std::size_t to, bool inColumns,
                       const UnitMapsOf& maps) {
    std::vector<bool> starts(to - from), columns(to - from);
    const auto visit = [&](std::size_t begin, std::size_t end, unsigned width) {
        starts[begin] = true;
        for (std::size_t column = 0; column < width && begin + column < end; ++column) {
            columns[begin + column] = true;
        }
    };
    if (inColumns) {
        unicode::forEachCluster(text.data() + from, to - from, visit);
    } else {
        unicode::forEachCharacter(
            text.data() + from, to - from,
            [&](std::size_t begin, std::size_t end, unsigned) { visit(begin, end, 1); });
    }
    for (std::size_t at = from; at < to; ++at) {
        const bool start = !bitAt(maps.conts, at);
        ASSERT_EQ(start, starts[at - from])
            << printable(text.substr(from, to - from)) << " at " << at;
        ASSERT_EQ(inColumns ? bitAt(maps.columns, at) : start, columns[at - from])
            << printable(text.substr(from, to - from)) << " at " << at;
    }
}

ScanMethod bytewise() {
    return *scanMethods().begin();
}

// Every byte value at every offset of a block, among neighbours that lead, continue and end
// sequences: every scan this processor runs maps the units as the byte-by-byte one does, in one
// call and in two.
TEST(UnitMaps, EveryByteAtEveryOffset) {
    for (const bool inColumns : {false, true}) {
        for (int value = 0x80; value < 256; ++value) {
            for (const char around : {'x', '\x80', '\xbf', '\xc4', '\xe6', '\xf0'}) {
                for (std::size_t at = 0; at < SCAN_BLOCK; ++at) {
                    std::string text(3 * SCAN_BLOCK, around);
                    text[at] = text[SCAN_BLOCK + at] = static_cast<char>(value);
                    text[2 * SCAN_BLOCK - 1 - at] = static_cast<char>(value);
                    const UnitMapsOf expected = unitMapsOf(text, inColumns, bytewise());
                    for (const ScanMethod& method : scanMethods()) {
                        ASSERT_TRUE(unitMapsOf(text, inColumns, method) == expected)
                            << method.name << ": " << value << " at " << at << " among "
                            << int(static_cast<unsigned char>(around));
                        ASSERT_TRUE(unitMapsOf(text, inColumns, method, 1 + at % 2) == expected)
                            << method.name << ", in two calls: " << value << " at " << at;
                    }
                }
            }
        }
    }
}

template <std::size_t N>
bool leadIn(unsigned lead, const std::array<unicode::LeadRange, N>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [lead](const unicode::LeadRange& range) {
        return lead >= range.first && lead <= range.last;
    });
}

// Whether the maps are to take the character at `bytes` as standing alone at the width its lead
// byte tells, in columns: its lead byte is one of the tables' (the one exception's second byte
// aside). In characters every well-formed character but those whose lead must be checked further.
bool mappedWhole(const std::string& bytes, bool inColumns) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (!inColumns) {
        return lead != 0xE0 && lead != 0xED && lead != 0xF0 && lead < 0xF4;
    }
    const auto second = static_cast<unsigned char>(bytes[1]);
    for (const unicode::WideLeadButOne& wide : unicode::WIDE_THREE_BYTE_LEADS_BUT_ONE) {
        if (lead == wide.lead) {
            return second != wide.second;  // wide but under the one second byte
        }
    }
    return leadIn(lead, unicode::NARROW_TWO_BYTE_LEADS) ||
           leadIn(lead, unicode::NARROW_THREE_BYTE_LEADS) ||
           leadIn(lead, unicode::WIDE_THREE_BYTE_LEADS);
}

// Every character, twice between ASCII letters as a line: where the maps take it whole (as
// the lead tables say they do) its units and columns are the Unicode layer's, so the tables hold
// only characters that stand alone at the width their lead tells; and the maps take whole every
// one that they may.
TEST(UnitMaps, EveryCharacterAsTheUnicodeLayerHasIt) {
    for (const bool inColumns : {false, true}) {
        for (char32_t codePoint = 0x80; codePoint < 0x110000;
             codePoint += codePoint < 0x10000 ? 1 : 7) {
            if (codePoint >= 0xD800 && codePoint < 0xE000) {
                continue;
            }
            const std::string character = utf8Of(codePoint);
            std::string text = "x" + character + character + "x\n";
            const std::size_t length = text.size() - 1;
            text.resize(SCAN_BLOCK, 'x');
            const UnitMapsOf maps = unitMapsOf(text, inColumns, *(scanMethods().end() - 1));
            const bool well = scannedWell(maps, 0, length);
            ASSERT_EQ(well, mappedWhole(character, inColumns))
                << (inColumns ? "columns" : "characters") << ", U+" << std::hex
                << static_cast<uint32_t>(codePoint);
            if (well) {
                expectUnitsOfLine(text, 0, length, inColumns, maps);
            }
        }
    }
}

// Random lines of characters, ill-formed bytes and ASCII: every scan this processor runs maps
// them as the byte-by-byte one does, in one call and continued across any block; each line
// that the maps show nothing awkward in has the Unicode layer's units and columns, and a line
// of characters that the maps take whole is one of them.
TEST(UnitMaps, RandomLinesAsTheUnicodeLayerHasThem) {
    std::mt19937 random(29);
    const auto draw = [&random](uint32_t from, uint32_t to) {
        return std::uniform_int_distribution<uint32_t>(from, to)(random);
    };
    // Code points from ranges where lead bytes tell widths and from anywhere.
    const std::vector<std::pair<char32_t, char32_t>> ranges = {
        {0x80, 0x7FF},    {0x100, 0x17F},      {0x370, 0x3FF},    {0x4E00, 0x9FFF},
        {0xAC00, 0xD7A3}, {0x4DC0, 0x4DFF},    {0x300, 0x36F},    {0x800, 0xD7FF},
        {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}, {0x1F1E6, 0x1F1FF}};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> lines;
        const bool wholeOnly = round % 2 == 0;
        const std::size_t rangesUsed = wholeOnly ? 6 : ranges.size();
        while (text.size() < 6 * SCAN_BLOCK) {
            const std::size_t start = text.size();
            const uint32_t units = draw(0, 40);
            for (uint32_t unit = 0; unit < units; ++unit) {
                const uint32_t kind = draw(0, 9);
                if (kind < 3) {
                    text += static_cast<char>(draw(0x20, 0x7E));
                } else if (kind == 3 && !wholeOnly) {
                    text += static_cast<char>(draw(0x80, 0xFF));
                } else {
                    const auto& range = ranges[draw(0, static_cast<uint32_t>(rangesUsed) - 1)];
                    const auto codePoint = static_cast<char32_t>(draw(range.first, range.second));
                    if (codePoint < 0xD800 || codePoint >= 0xE000) {
                        text += utf8Of(codePoint);
                    }
                }
            }
            lines.emplace_back(start, text.size());
            text += '\n';
        }
        const std::size_t used = text.size();
        text.resize(blocksOf(text.size()) * SCAN_BLOCK, 'x');
        for (const bool inColumns : {false, true}) {
            const UnitMapsOf expected = unitMapsOf(text, inColumns, bytewise());
            for (const ScanMethod& method : scanMethods()) {
                const std::size_t split = draw(1, static_cast<uint32_t>(used / SCAN_BLOCK));
                ASSERT_TRUE(unitMapsOf(text, inColumns, method) == expected) << method.name;
                ASSERT_TRUE(unitMapsOf(text, inColumns, method, split) == expected)
                    << method.name << ", continued at block " << split;
            }
            for (const auto& [from, to] : lines) {
                if (scannedWell(expected, from, to)) {
                    expectUnitsOfLine(text, from, to, inColumns, expected);
                } else {
                    bool whole = true;
                    for (std::size_t at = from; at < to; ++at) {
                        const auto byte = static_cast<unsigned char>(text[at]);
                        if (byte >= 0xC0) {
                            whole &= mappedWhole(text.substr(at, 2), inColumns);
                        }
                    }
                    ASSERT_FALSE(wholeOnly && whole)
                        << "a line of characters the maps may take whole mapped unit by unit: "
                        << printable(text.substr(from, to - from));
                }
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
