// The wrapper in characters and in columns: the byte rule's cases on ASCII, where a unit is a
// byte; the cases that only units show (wide characters, marks, flags, emoji, ill-formed bytes,
// NUL and tab); random lines against the rule worked out unit by unit over the units the Unicode
// layer finds; and the 16-bit positions counted in units.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "failures.hpp"
#include "support.hpp"
#include "unicode.hpp"
#include "unit_lines.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

using test::bytes;
using test::printable;
using test::repeat;
using test::sameBytes;
using test::Unit;
using test::unitsOf;

const CountingMode UNIT_MODES[] = {CountingMode::CHARACTERS, CountingMode::COLUMNS};

const char* nameOf(CountingMode mode) {
    return mode == CountingMode::CHARACTERS ? "characters" : "columns";
}

// The rule of the pieces, a unit at a time: a rest of at most `min` columns is the last piece;
// else a break at the first blank with from `min` to `max` - 1 columns before it, unless a NUL
// with `min` or more before it comes first, the blank dropped; else the longest run of whole
// units of at most `max` columns (or the first unit's width, where more), the blanks behind it
// dropped. `max` is `min` plus the 16-bit window; no search where that is 0 or less, and where it
// is negative a cut then takes the rest. Positions count units and may not pass 32767.
std::string byTheRule(CountingMode mode, const std::string& line, int16_t min, int16_t max) {
    if (min < 0) {
        return line;
    }
    const std::vector<Unit> units = unitsOf(mode, line);
    std::size_t restWidth = 0;
    for (const Unit& unit : units) {
        restWidth += unit.width;
    }
    const auto least = static_cast<std::size_t>(min);
    if (restWidth <= least) {
        return line;
    }
    const auto window =
        static_cast<int16_t>(static_cast<uint16_t>(max) - static_cast<uint16_t>(min));
    const std::size_t most = least + static_cast<std::size_t>(window);
    std::string out;
    std::size_t first = 0;  // the piece's first unit
    std::size_t position = 0;
    while (restWidth > least) {
        std::size_t cut = units.size();
        std::size_t next = units.size();
        bool atBlank = false;
        if (window > 0) {
            std::size_t before = 0;
            for (std::size_t at = first; at < units.size() && before <= most - 1; ++at) {
                if (before >= least && units[at].nul) {
                    break;
                }
                if (before >= least && units[at].blank) {
                    cut = at;
                    next = at + 1;
                    atBlank = true;
                    break;
                }
                before += units[at].width;
            }
        }
        if (!atBlank) {
            cut = first;
            if (window < 0) {
                cut = units.size();
            } else {
                const std::size_t limit = std::max(most, units[first].width);
                std::size_t width = 0;
                while (cut < units.size() && width + units[cut].width <= limit) {
                    width += units[cut++].width;
                }
            }
            next = cut;
            while (next < units.size() && units[next].blank) {
                ++next;
            }
        }
        position += next - first;
        if (position > 32767) {
            throw LineTooLong();
        }
        for (std::size_t at = first; at < next; ++at) {
            restWidth -= units[at].width;
        }
        const std::size_t from = units[first].begin;
        const std::size_t to = cut < units.size() ? units[cut].begin : line.size();
        out += line.substr(from, to - from) + "\n";
        first = next;
    }
    const std::size_t from = first < units.size() ? units[first].begin : line.size();
    return out + line.substr(from);
}

// Every byte case of the wrapper on ASCII lines, where units are bytes, cuts alike in every mode.
TEST(WrapUnits, AsciiCutsAsBytesDo) {
    const std::vector<std::string> lines = {"",
                                            "abc",
                                            "abcd",
                                            "abc def",
                                            "abc\tdef",
                                            "abcd efg",
                                            "abcde f",
                                            "abcdefgh ij",
                                            "abcdefgh  ij",
                                            "abcde   fghij",
                                            "a bcdef",
                                            "   abcdef",
                                            "abc d efgh",
                                            bytes("ab\0 cdefgh"),
                                            bytes("abcde\0 fg"),
                                            "ab\rcd\re",
                                            "abcd\r",
                                            "ab\v\fcd",
                                            "a b c d e f g h i j k l m n o p",
                                            repeat(100, 'x'),
                                            repeat(73, 'x') + " y"};
    const std::vector<std::pair<int16_t, int16_t>> lengths = {
        {3, 5},
        {3, 6},
        {2, 5},
        {1, 2},
        {1, 255},
        {72, 80},
        {5, -25536},
        {-25536, -25535},
        {0, 2},
        // A window of 0, which the command line never gives.
        {1, 1},
        {3, 3}};
    for (const CountingMode mode : UNIT_MODES) {
        for (const std::string& line : lines) {
            for (const auto& [min, max] : lengths) {
                SCOPED_TRACE(std::string(nameOf(mode)) + ", min " + std::to_string(min) + ", max " +
                             std::to_string(max) + ", line " + printable(line));
                EXPECT_TRUE(sameBytes(wrapLine(line, min, max), wrapLineIn(mode, line, min, max)));
            }
        }
    }
}

struct UnitCase {
    const char* name;
    int16_t min;
    int16_t max;
    std::string line;
    std::string characters;  // wrapped in characters
    std::string columns;     // and in columns
};

// Letters of two bytes (ą, č, ę), three-byte wide characters (漢 字 語), a combining acute accent
// (U+0301), a flag (two regional indicators), a heart with and without VS16, a keycap, a family
// joined by ZWJ.
const std::string A = "\xc4\x85";                             // ą
const std::string C = "\xc4\x8d";                             // č
const std::string E = "\xc4\x99";                             // ę
const std::string HAN = "\xe6\xbc\xa2";                       // 漢, 2 columns
const std::string ZI = "\xe5\xad\x97";                        // 字
const std::string ACUTE = "\xcc\x81";                         // U+0301, a mark of width 0
const std::string FLAG = "\xf0\x9f\x87\xb1\xf0\x9f\x87\xb9";  // LT: 2 columns, 2 characters
const std::string HEART = "\xe2\x9d\xa4";                     // U+2764, 1 column
const std::string VS16 = "\xef\xb8\x8f";                      // U+FE0F
const std::string KEYCAP = "1" + VS16 + "\xe2\x83\xa3";       // 3 characters, 2 columns
const std::string ZWJ = "\xe2\x80\x8d";
const std::string MAN = "\xf0\x9f\x91\xa8", WOMAN = "\xf0\x9f\x91\xa9", GIRL = "\xf0\x9f\x91\xa7";
const std::string FAMILY = MAN + ZWJ + WOMAN + ZWJ + GIRL;  // 5 characters, 2 columns
const std::string NBSP = "\xc2\xa0";                        // no blank
const std::string IDEOGRAPHIC_SPACE = "\xe3\x80\x80";       // no blank, 2 columns

const std::vector<UnitCase> UNIT_CASES = {
    {"two-byte letters count one each", 3, 5, A + C + E + A + C + E + A,
     A + C + E + A + C + "\n" + E + A, A + C + E + A + C + "\n" + E + A},
    {"a break in letters of two bytes", 3, 5, A + C + E + " " + A + C, A + C + E + "\n" + A + C,
     A + C + E + "\n" + A + C},
    {"wide characters: 2 columns, 1 character", 3, 5, HAN + ZI + HAN + ZI + HAN + ZI,
     HAN + ZI + HAN + ZI + HAN + "\n" + ZI, HAN + ZI + "\n" + HAN + ZI + "\n" + HAN + ZI + "\n"},
    {"a wide character that does not fit the cut is the next piece's", 3, 5,
     "ab" + HAN + HAN + "cd", "ab" + HAN + HAN + "c\nd", "ab" + HAN + "\n" + HAN + "cd\n"},
    {"columns before a blank: the blank after a wide character at 4 is a break", 3, 5,
     HAN + HAN + " x", HAN + HAN + " x\n", HAN + HAN + "\nx"},
    {"a mark counts in characters and joins its letter in columns", 3, 5,
     "abc" + ACUTE + "de" + ACUTE + "f", "abc" + ACUTE + "d\ne" + ACUTE + "f",
     "abc" + ACUTE + "de" + ACUTE + "\nf"},
    {"a mark on a space: a blank in characters, text in columns", 3, 5, "abcd " + ACUTE + "efgh",
     "abcd\n" + ACUTE + "efgh\n", "abcd " + ACUTE + "\nefgh\n"},
    {"units of width 0 right after a hard cut go with it", 2, 3, "abc" + ACUTE + ACUTE + "de",
     "abc\n" + ACUTE + ACUTE + "d\ne", "abc" + ACUTE + ACUTE + "\nde"},
    {"a wide character at a maximum of 1 is a piece of its own", 0, 1, HAN + ACUTE + "a",
     HAN + "\n" + ACUTE + "\na\n", HAN + ACUTE + "\na\n"},
    {"a flag: two characters, one cluster of 2 columns", 1, 3, FLAG + FLAG + "ab",
     FLAG + FLAG.substr(0, 4) + "\n" + FLAG.substr(4) + "ab\n", FLAG + "\n" + FLAG + "a\nb"},
    {"VS16 makes a heart 2 columns wide", 2, 3, HEART + VS16 + "abc", HEART + VS16 + "a\nbc",
     HEART + VS16 + "a\nbc"},
    {"without VS16 a heart is 1 column", 2, 3, HEART + "abcd", HEART + "ab\ncd", HEART + "ab\ncd"},
    {"a keycap: three characters, 2 columns", 2, 3, KEYCAP + "abc", KEYCAP + "\nabc\n",
     KEYCAP + "a\nbc"},
    {"a family joined by ZWJ: five characters, one cluster of 2 columns", 2, 4, FAMILY + "abc",
     MAN + ZWJ + WOMAN + ZWJ + "\n" + GIRL + "abc\n", FAMILY + "ab\nc"},
    {"no-break and ideographic spaces are no blanks", 1, 2,
     "a" + NBSP + "b" + IDEOGRAPHIC_SPACE + "c", "a" + NBSP + "\nb" + IDEOGRAPHIC_SPACE + "\nc",
     "a" + NBSP + "\nb\n" + IDEOGRAPHIC_SPACE + "\nc"},
    {"a NUL byte ends the search in every mode", 2, 5, bytes("ab\0 ") + A + C + "d",
     bytes("ab\0 ") + A + "\n" + C + "d", bytes("ab\0 ") + A + "\n" + C + "d"},
    {"a tab breaks, and is one unit", 2, 4, A + C + "\t" + E + A + "\t",
     A + C + "\n" + E + A + "\n", A + C + "\n" + E + A + "\n"},
    {"a stray continuation byte is a unit of its own, 1 wide", 2, 3,
     "ab\x85\x85"
     "cd",
     "ab\x85\n\x85"
     "cd\n",
     "ab\x85\n\x85"
     "cd\n"},
    {"an overlong form: each byte a unit", 2, 3,
     "a\xc0\x80"
     "bc",
     "a\xc0\x80\nbc", "a\xc0\x80\nbc"},
    {"a surrogate: each byte a unit", 2, 3,
     "\xed\xa0\x80"
     "ab",
     "\xed\xa0\x80\nab", "\xed\xa0\x80\nab"},
    {"past U+10FFFF: each byte a unit", 2, 3,
     "\xf4\x90\x80\x80"
     "a",
     "\xf4\x90\x80\n\x80"
     "a",
     "\xf4\x90\x80\n\x80"
     "a"},
    {"a sequence cut short by the line's end", 2, 3, "abc\xe6\xbc", "abc\n\xe6\xbc",
     "abc\n\xe6\xbc"},
    {"a lead byte before an ASCII byte", 2, 3,
     "ab\xe6"
     "cd",
     "ab\xe6\ncd", "ab\xe6\ncd"},
    {"a carriage return is a control, 1 wide", 2, 3, "ab\rcd", "ab\r\ncd", "ab\r\ncd"},
    {"a hard cut at the line's end leaves an empty rest", 3, 5, A + C + E + A, A + C + E + A + "\n",
     A + C + E + A + "\n"},
    {"blanks dropped to the line's end", 3, 5, A + C + E + A + C + "  ", A + C + E + A + C + "\n",
     A + C + E + A + C + "\n"},
    {"a rest of MIN units or fewer is written as it is; of more columns, cut", 3, 5, HAN + ZI + "a",
     HAN + ZI + "a", HAN + ZI + "a\n"},
    {"a negative minimum leaves the line whole", -25536, -25535, HAN + " " + HAN + "  ",
     HAN + " " + HAN + "  ", HAN + " " + HAN + "  "},
    {"a negative window: no search, the whole rest", 2, -25536, HAN + " " + HAN + " ",
     HAN + " " + HAN + " \n", HAN + " " + HAN + " \n"},
};

TEST(WrapUnits, CasesTable) {
    for (const UnitCase& c : UNIT_CASES) {
        for (const CountingMode mode : UNIT_MODES) {
            SCOPED_TRACE(std::string(c.name) + " (" + nameOf(mode) + ")");
            const std::string& expected =
                mode == CountingMode::CHARACTERS ? c.characters : c.columns;
            for (std::size_t version = 0; version < unitWrapVersions(); ++version) {
                EXPECT_TRUE(sameBytes(expected, wrapLineIn(mode, c.line, c.min, c.max, version)))
                    << unitWrapVersionName(version);
            }
            EXPECT_TRUE(sameBytes(expected, byTheRule(mode, c.line, c.min, c.max)))
                << "the table and the rule worked out unit by unit differ";
        }
    }
}

// Pieces of text that units and clusters come out of: ASCII, two-, three- and four-byte
// characters, marks, joiners, flags, emoji, Hangul jamo, controls, ill-formed bytes.
const std::vector<std::string> PARTS = {
    "a",
    "b",
    " ",
    " ",
    " ",
    "\t",
    std::string(1, '\0'),
    "\r",
    A,
    C,
    E,
    HAN,
    ZI,
    ACUTE,
    ZWJ,
    VS16,
    "\xf0\x9f\x87\xb1",
    "\xf0\x9f\x87\xb9",
    HEART,
    MAN,
    NBSP,
    IDEOGRAPHIC_SPACE,
    "\xe1\x84\x80",
    "\xe1\x85\xa1",
    "\xe1\x86\xa8",  // Hangul L, V, T jamo
    "\xea\xb0\x80",  // a Hangul syllable
    "\xe0\xa4\x95",
    "\xe0\xa5\x8d",
    "\xe0\xa4\xbf",  // Devanagari: a letter, virama, a vowel sign
    "\xd8\x80",      // U+0600, a prepended concatenation mark
    "\xc2\xad",
    "\xe2\x80\x8b",  // soft hyphen, zero width space
    "\x80",
    "\xbf",
    "\xc0",
    "\xe6\xbc",
    "\xf0\x9f\x91",
    "\xff",
    "\xed\xa0\x80"};

// Pieces of lines whose every character stands alone at one width: ASCII, letters of two bytes
// from several scripts (whose lead bytes tell their width), wide characters of three (those of
// E4 and E3 looked up), Hangul syllables, a C1 control, the soft hyphen, a zero-width format
// character, private use: the lines that the maps are made of many bytes at a time.
const std::vector<std::string> ALONE_PARTS = {"a",
                                              "z",
                                              " ",
                                              " ",
                                              "\t",
                                              std::string(1, '\0'),
                                              "\r",
                                              A,
                                              C,
                                              E,
                                              "\xc3\xa9",
                                              "\xce\xb1",
                                              "\xd0\x96",
                                              "\xd5\xa1",
                                              "\xda\x80",
                                              HAN,
                                              ZI,
                                              "\xe4\xb8\x80",
                                              "\xe4\xb7\x80",
                                              "\xe3\x81\x82",
                                              "\xea\xb0\x80",
                                              "\xec\x95\x88",
                                              NBSP,
                                              IDEOGRAPHIC_SPACE,
                                              "\xc2\x85",
                                              "\xc2\xad",
                                              "\xe2\x80\x8b",
                                              "\xee\x80\x80",
                                              "\xe2\x82\xac",
                                              HEART};

std::string randomLine(std::mt19937& random, std::size_t parts,
                       const std::vector<std::string>& from) {
    std::string line;
    std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
    for (std::size_t at = 0; at < parts; ++at) {
        line += from[pick(random)];
    }
    return line;
}

TEST(WrapUnits, RandomLinesCutAsTheRuleSays) {
    std::mt19937 random(33);
    const std::vector<std::pair<int16_t, int16_t>> lengths = {
        {72, 80}, {1, 2}, {3, 5}, {5, 10}, {2, 3}, {10, 74}, {0, 1}, {5, -30000}, {-30000, -29999}};
    for (int round = 0; round < 40000; ++round) {
        const std::vector<std::string>& parts = round % 2 == 0 ? PARTS : ALONE_PARTS;
        const std::string line =
            randomLine(random, std::uniform_int_distribution<std::size_t>(0, 150)(random), parts);
        const auto [min, max] = lengths[static_cast<std::size_t>(round / 2) % lengths.size()];
        // Each version of the search the processor runs, in turn.
        const std::size_t version =
            static_cast<std::size_t>(round / 2) / lengths.size() % unitWrapVersions();
        for (const CountingMode mode : UNIT_MODES) {
            ASSERT_TRUE(sameBytes(byTheRule(mode, line, min, max),
                                  wrapLineIn(mode, line, min, max, version)))
                << nameOf(mode) << ", " << unitWrapVersionName(version) << ", min " << min
                << ", max " << max << ", line " << printable(line);
        }
    }
}

// Positions count units: a line of 32767 wide characters (98301 bytes) is wrapped whole in
// characters, where the bytes would pass 32767; one unit more than the positions reach fails.
TEST(WrapUnits, PositionsCountUnits) {
    std::string wide;
    for (int at = 0; at < 32767; ++at) {
        wide += HAN;
    }
    EXPECT_NO_THROW(wrapLineIn(CountingMode::CHARACTERS, wide, 72, 80));
    EXPECT_NO_THROW(wrapLineIn(CountingMode::COLUMNS, wide, 72, 80));
    std::string longer = wide;
    for (int at = 0; at < 500; ++at) {
        longer += HAN;
    }
    EXPECT_THROW(wrapLineIn(CountingMode::CHARACTERS, longer, 72, 80), LineTooLong);
    EXPECT_THROW(wrapLineIn(CountingMode::COLUMNS, longer, 72, 80), LineTooLong);
    // In columns a cluster of many bytes is one unit: 20000 letters with three marks each.
    std::string marked;
    for (int at = 0; at < 20000; ++at) {
        marked += "e" + ACUTE + ACUTE + ACUTE;
    }
    EXPECT_NO_THROW(wrapLineIn(CountingMode::COLUMNS, marked, 72, 80));
    EXPECT_THROW(wrapLineIn(CountingMode::CHARACTERS, marked, 72, 80), LineTooLong);
}

}  // namespace
}  // namespace zembal
