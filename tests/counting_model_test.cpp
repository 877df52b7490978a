// The program against the model of its counting modes (counting_model.hpp), which is made from
// the documents alone. First the model against the documents: its clusters against Unicode's own
// GraphemeBreakTest.txt, its output against the examples of doc/counting.md and the README, and
// its limits against the figures of the documents. Then the program against the model: those
// examples and figures, lines at the edges of the rules, every code point and ill-formed
// sequences of every kind in probes that show how each is counted, random lines in batches of a
// hundred on one standard input in every mode with random lengths, files large enough for
// several threads, and input that comes in parts; each must give the bytes, the standard error
// and the exit status the model predicts. A difference shows the mode, the command line, the
// input line and the first difference; the documents and the model are then what is to be put
// right, or the program. Last, a test that the random lines reach every kind of input and every
// step of the rule.
#include "counting_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "cmdline_model.hpp"
#include "e2e_fixtures.hpp"
#include "run_program.hpp"
#include "sanitizers.hpp"

namespace zembal::test {

// A mode by its name where a test shows its parameters.
void PrintTo(CountingMode mode, std::ostream* stream) {
    *stream << (mode == CountingMode::BYTES        ? "bytes"
                : mode == CountingMode::CHARACTERS ? "characters"
                                                   : "columns");
}

namespace {

#ifdef ZEMBAL_UNICODE_DATA_DIR
const std::string UNICODE_DATA = ZEMBAL_UNICODE_DATA_DIR;
#else
const std::string UNICODE_DATA;
#endif

// The model's Unicode data, read once; none where the files are not there.
const UnicodeTables* tables() {
    static const std::unique_ptr<UnicodeTables> read = []() -> std::unique_ptr<UnicodeTables> {
        if (UNICODE_DATA.empty()) {
            return nullptr;
        }
        return std::make_unique<UnicodeTables>(UNICODE_DATA);
    }();
    return read.get();
}

#define SKIP_WITHOUT_UNICODE_DATA()                                                          \
    do {                                                                                     \
        if (tables() == nullptr) {                                                           \
            GTEST_SKIP() << "no Unicode Character Database (Debian: unicode-data; or point " \
                            "ZEMBAL_UNICODE_DATA_DIR at it)";                                \
        }                                                                                    \
    } while (false)

// For a test that runs the program: a Windows build writes every line end as CR LF, which the
// model, made from the documents' Linux bytes, does not.
#define SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED()                                          \
    do {                                                                                  \
        SKIP_WITHOUT_UNICODE_DATA();                                                      \
        if (ON_WINDOWS) {                                                                 \
            GTEST_SKIP() << "a Windows build writes CR LF line ends, the model LF alone"; \
        }                                                                                 \
    } while (false)

// Under an emulator, a checker or a sanitizer each run takes ten times as long or more.
bool slowRuns() {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    return true;
#else
    return !programRunner().empty();
#endif
}

std::string utf8(uint32_t codePoint) {
    std::string bytes;
    if (codePoint < 0x80) {
        bytes += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        bytes += static_cast<char>(0xC0 | codePoint >> 6);
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        bytes += static_cast<char>(0xE0 | codePoint >> 12);
        bytes += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | codePoint >> 18);
        bytes += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return bytes;
}

// Text as the tables below write it, in ASCII: "<U+XXXX>" is that code point in UTF-8, "<XX>" the
// byte 0xXX, and every other byte stands for itself.
std::string spelled(const std::string& text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t close = text.find('>', at);
        if (text[at] == '<' && close != std::string::npos) {
            const std::string inside = text.substr(at + 1, close - at - 1);
            if (inside.compare(0, 2, "U+") == 0) {
                bytes += utf8(static_cast<uint32_t>(std::stoul(inside.substr(2), nullptr, 16)));
            } else {
                bytes += static_cast<char>(std::stoul(inside, nullptr, 16));
            }
            at = close + 1;
        } else {
            bytes += text[at++];
        }
    }
    return bytes;
}

const char* nameOf(CountingMode mode) {
    return mode == CountingMode::BYTES        ? "bytes"
           : mode == CountingMode::CHARACTERS ? "characters"
                                              : "columns";
}

// ---------------------------------------------------------------------------------------------
// The model's clusters against GraphemeBreakTest.txt: each of its lines is code points with the
// division sign (a boundary) or the multiplication sign (none) before, between and after them.

TEST(CountingModelClusters, AreThoseOfGraphemeBreakTest) {
    SKIP_WITHOUT_UNICODE_DATA();
    std::ifstream file(UNICODE_DATA + "/auxiliary/GraphemeBreakTest.txt");
    ASSERT_TRUE(file) << "cannot read GraphemeBreakTest.txt in " << UNICODE_DATA;
    const std::string BOUNDARY = utf8(0xF7);
    const std::string NONE = utf8(0xD7);
    std::string line;
    int cases = 0;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        line = line.substr(0, line.find('#'));
        if (line.empty()) {
            continue;
        }
        std::vector<BreakClass> classes;
        std::vector<bool> wanted;  // a cluster begins at each code point
        bool boundary = false;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word == BOUNDARY || word == NONE) {
                boundary = word == BOUNDARY;
                continue;
            }
            Character character;
            character.codePoint = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
            classes.push_back(breakClassOf(character, *tables()));
            wanted.push_back(boundary);
        }
        EXPECT_EQ(clusterStarts(classes), wanted)
            << "GraphemeBreakTest.txt line " << number << ": " << line;
        ++cases;
    }
    EXPECT_GT(cases, 600);
}

// ---------------------------------------------------------------------------------------------
// The model against the examples of the documents, and the program against the model on them.

// Letters of the examples, in the notation of spelled(): the nine Lithuanian letters with
// diacritics of doc/counting.md's first example, the three CJK characters of "Japanese" and the
// like.
const std::string LT = "<U+0105><U+010D><U+0119><U+0117><U+012F><U+0161><U+0173><U+016B><U+017E>";
const std::string A = "<U+0105>";   // a with ogonek
const std::string NI = "<U+65E5>";  // the CJK characters sun, origin, word
const std::string HON = "<U+672C>";
const std::string GO = "<U+8A9E>";
const std::string ACUTE = "<U+0301>";              // a combining mark
const std::string ZWSP = "<U+200B>";               // zero width space
const std::string LT_FLAG = "<U+1F1F1><U+1F1F9>";  // the flag of L and T
const std::string FAMILY = "<U+1F468><U+200D><U+1F469><U+200D><U+1F467>";
const std::string HEART = "<U+2764>";
const std::string VS16 = "<U+FE0F>";
const std::string KEYCAP = "<U+20E3>";
const std::string NBSP = "<U+00A0>";
const std::string IDEOGRAPHIC_SPACE = "<U+3000>";

struct Example {
    CountingMode mode;
    std::vector<std::string> arguments;
    std::string input;   // spelled
    std::string output;  // spelled
};

const std::vector<Example> EXAMPLES = {
    // The opening example: halves of letters in bytes, whole letters in the other modes.
    {CountingMode::CHARACTERS,
     {"3", "5"},
     LT + LT + "\n",
     "\n" + LT.substr(0, 40) +
         "\n<U+0161><U+0173><U+016B><U+017E><U+0105>\n<U+010D><U+0119><U+0117>"
         "<U+012F><U+0161>\n<U+0173><U+016B><U+017E>\n"},
    {CountingMode::COLUMNS,
     {"3", "5"},
     LT + LT + "\n",
     "\n" + LT.substr(0, 40) +
         "\n<U+0161><U+0173><U+016B><U+017E><U+0105>\n<U+010D><U+0119><U+0117>"
         "<U+012F><U+0161>\n<U+0173><U+016B><U+017E>\n"},
    {CountingMode::BYTES,
     {"3", "5"},
     LT.substr(0, 40) + "\n",
     "\n<C4><85><C4><8D><C4>\n<99><C4><97><C4><AF>\n\n"},
    // UTF-8, decoded strictly: pieces of 3 units.
    {CountingMode::CHARACTERS, {"2", "3"}, "ab" + A + "de\n", "\nab" + A + "\nde\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<80>cd\n", "\nab<80>\ncd\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<C0><80>cd\n", "\nab<C0>\n<80>cd\n\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<E0><80><80>cd\n", "\nab<E0>\n<80><80>c\nd\n"},
    {CountingMode::CHARACTERS,
     {"2", "3"},
     "ab<F0><80><80><80>cd\n",
     "\nab<F0>\n<80><80><80>\ncd\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<ED><A0><80>cd\n", "\nab<ED>\n<A0><80>c\nd\n"},
    {CountingMode::CHARACTERS,
     {"2", "3"},
     "ab<F4><90><80><80>cd\n",
     "\nab<F4>\n<90><80><80>\ncd\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<C1><F5><FF>cd\n", "\nab<C1>\n<F5><FF>c\nd\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<E4><B8>cd\n", "\nab<E4>\n<B8>cd\n\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<E4><B8>\n", "\nab<E4>\n<B8>\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<E4><B8>", "\nab<E4>\n<B8>\n"},
    {CountingMode::CHARACTERS, {"2", "3"}, "ab<E4><B8><AD>cd\n", "\nab<E4><B8><AD>\ncd\n"},
    {CountingMode::COLUMNS, {"2", "3"}, "ab<C0><80>cd\n", "\nab<C0>\n<80>cd\n\n"},
    {CountingMode::COLUMNS, {"2", "3"}, "ab<E4><B8><AD>cd\n", "\nab\n<E4><B8><AD>c\nd\n"},
    // The last piece: MIN and MIN + 1.
    {CountingMode::BYTES, {"5", "10"}, LT.substr(0, 40) + "\n", "\n" + LT.substr(0, 40) + "\n\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     LT.substr(0, 40) + "\n",
     "\n" + LT.substr(0, 40) + "\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     LT.substr(0, 48) + "\n",
     "\n" + LT.substr(0, 48) + "\n\n"},
    {CountingMode::COLUMNS, {"5", "10"}, LT.substr(0, 40) + "\n", "\n" + LT.substr(0, 40) + "\n"},
    {CountingMode::COLUMNS, {"5", "10"}, LT.substr(0, 48) + "\n", "\n" + LT.substr(0, 48) + "\n\n"},
    {CountingMode::CHARACTERS, {"3", "10"}, NI + HON + GO + "\n", "\n" + NI + HON + GO + "\n"},
    {CountingMode::CHARACTERS, {"2", "10"}, NI + HON + GO + "\n", "\n" + NI + HON + GO + "\n\n"},
    {CountingMode::COLUMNS, {"6", "10"}, NI + HON + GO + "\n", "\n" + NI + HON + GO + "\n"},
    {CountingMode::COLUMNS, {"5", "10"}, NI + HON + GO + "\n", "\n" + NI + HON + GO + "\n\n"},
    // A break: before MIN - 1, MIN, MAX - 1 and MAX.
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcd efghijkl\n", "\n" + A + "bcd efghi\njkl\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcde fghijkl\n", "\n" + A + "bcde\nfghijkl\n\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcdefghi jkl\n", "\n" + A + "bcdefghi\njkl\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcdefghij kl\n", "\n" + A + "bcdefghij\nkl\n"},
    {CountingMode::BYTES, {"5", "10"}, A + "bcdefghij kl\n", "\n" + A + "bcdefghi\nj kl\n"},
    {CountingMode::COLUMNS, {"5", "10"}, A + "bcdefghij kl\n", "\n" + A + "bcdefghij\nkl\n"},
    {CountingMode::COLUMNS, {"5", "10"}, NI + HON + " abcdefg\n", "\n" + NI + HON + " abcde\nfg\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "a" + NI + HON + " bcdefg\n",
     "\na" + NI + HON + "\nbcdefg\n\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     NI + HON + GO + NI + " x\n",
     "\n" + NI + HON + GO + NI + "\nx\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     NI + HON + GO + NI + HON + " x\n",
     "\n" + NI + HON + GO + NI + HON + "\nx\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     NI + HON + GO + NI + HON + " x\n",
     "\n" + NI + HON + GO + NI + HON + "\nx\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcde \n", "\n" + A + "bcde\n\n"},
    // A hard cut: a piece MAX - 1 or MAX wide.
    {CountingMode::COLUMNS,
     {"5", "10"},
     "a" + NI + HON + GO + NI + HON + " x\n",
     "\na" + NI + HON + GO + NI + "\n" + HON + " x\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "ab" + NI + HON + GO + NI + HON + "x\n",
     "\nab" + NI + HON + GO + NI + "\n" + HON + "x\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "ab" + NI + HON + GO + NI + HON + "x\n",
     "\nab" + NI + HON + GO + NI + HON + "x\n\n"},
    {CountingMode::COLUMNS,
     {"1", "2"},
     NI + HON + GO + "\n",
     "\n" + NI + "\n" + HON + "\n" + GO + "\n\n"},
    {CountingMode::CHARACTERS,
     {"1", "2"},
     NI + HON + GO + "\n",
     "\n" + NI + HON + "\n" + GO + "\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghij" + ZWSP + "klm\n",
     "\nabcdefghij" + ZWSP + "\nklm\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghij" + ZWSP + " klm\n",
     "\nabcdefghij" + ZWSP + "\nklm\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcdefghij" + ZWSP + "klm\n",
     "\nabcdefghij\n" + ZWSP + "klm\n"},
    {CountingMode::COLUMNS, {"5", "10"}, "abcdefghij\t\t klm\n", "\nabcdefghij\nklm\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcdefghij \t\n", "\n" + A + "bcdefghij\n\n"},
    // Marks.
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcdefghij" + ACUTE + "klm\n",
     "\nabcdefghij\n" + ACUTE + "klm\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghij" + ACUTE + "klm\n",
     "\nabcdefghij" + ACUTE + "\nklm\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcde " + ACUTE + "fgh ij\n",
     "\nabcde\n" + ACUTE + "fgh ij\n\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcde " + ACUTE + "fgh ij\n",
     "\nabcde " + ACUTE + "fgh\nij\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghij " + ACUTE + "klm\n",
     "\nabcdefghij\n " + ACUTE + "klm\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcdefghij " + ACUTE + "klm\n",
     "\nabcdefghij\n" + ACUTE + "klm\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcde\t" + ACUTE + "fgh\n",
     "\nabcde\n" + ACUTE + "fgh\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "a<80>" + ACUTE + "bcdefghijk\n",
     "\na<80>" + ACUTE + "bcdefghi\njk\n"},
    // Flags, emoji sequences and VS16.
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefgh" + LT_FLAG + "xy\n",
     "\nabcdefgh" + LT_FLAG + "\nxy\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghi" + LT_FLAG + "xy\n",
     "\nabcdefghi\n" + LT_FLAG + "xy\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcdefghi" + LT_FLAG + "xy\n",
     "\nabcdefghi<U+1F1F1>\n<U+1F1F9>xy\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefgh" + FAMILY + "xy\n",
     "\nabcdefgh" + FAMILY + "\nxy\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghi" + FAMILY + "xy\n",
     "\nabcdefghi\n" + FAMILY + "xy\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcdefghi" + FAMILY + "xy\n",
     "\nabcdefghi<U+1F468>\n<U+200D><U+1F469><U+200D><U+1F467>xy\n\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghi" + HEART + "xy\n",
     "\nabcdefghi" + HEART + "\nxy\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefghi" + HEART + VS16 + "xy\n",
     "\nabcdefghi\n" + HEART + VS16 + "xy\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefgh" + HEART + VS16 + "xy\n",
     "\nabcdefgh" + HEART + VS16 + "\nxy\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcdefgh1" + VS16 + KEYCAP + "xy\n",
     "\nabcdefgh1" + VS16 + KEYCAP + "\nxy\n"},
    // NUL bytes and tabs.
    {CountingMode::BYTES, {"5", "10"}, A + "bcdef<00>gh ijkl\n", "\n" + A + "bcdef<00>gh\nijkl\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     A + "bcdef<00>gh ijkl\n",
     "\n" + A + "bcdef<00>gh \nijkl\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     A + "bcdef<00>gh ijkl\n",
     "\n" + A + "bcdef<00>gh \nijkl\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     A + "bcd<00> efghij\n",
     "\n" + A + "bcd<00>\nefghij\n\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     A + "bcde<00> fghij\n",
     "\n" + A + "bcde<00> fgh\nij\n"},
    {CountingMode::COLUMNS, {"5", "10"}, A + "bcd<00> efghij\n", "\n" + A + "bcd<00>\nefghij\n\n"},
    {CountingMode::BYTES, {"5", "10"}, A + "bcd\tefghij\n", "\n" + A + "bcd\nefghij\n\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcd\tefghij\n", "\n" + A + "bcd\tefghi\nj\n"},
    {CountingMode::CHARACTERS, {"5", "10"}, A + "bcde\tfghij\n", "\n" + A + "bcde\nfghij\n"},
    {CountingMode::COLUMNS, {"5", "10"}, A + "bcde\tfghij\n", "\n" + A + "bcde\nfghij\n"},
    {CountingMode::COLUMNS, {"5", "10"}, A + "bcd\tefghij\n", "\n" + A + "bcd\tefghi\nj\n"},
    {CountingMode::COLUMNS, {"5", "10"}, "\t" + A + "bcdefghij\n", "\n\t" + A + "bcdefghi\nj\n"},
    // Spaces that are not blanks.
    {CountingMode::BYTES, {"5", "10"}, "abcde" + NBSP + "fgh ij\n", "\nabcde" + NBSP + "fgh\nij\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     "abcde" + NBSP + "fgh ij\n",
     "\nabcde" + NBSP + "fgh\nij\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcde" + NBSP + "fgh ij\n",
     "\nabcde" + NBSP + "fgh\nij\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcd" + IDEOGRAPHIC_SPACE + "fgh ij\n",
     "\nabcd" + IDEOGRAPHIC_SPACE + "fgh\nij\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     "abcd" + IDEOGRAPHIC_SPACE + "fghi j\n",
     "\nabcd" + IDEOGRAPHIC_SPACE + "fghi\nj\n"},
    // Lines that end in CR LF.
    {CountingMode::CHARACTERS,
     {"5", "10"},
     LT.substr(0, 32) + "\r\n",
     "\n" + LT.substr(0, 32) + "\r\n"},
    {CountingMode::CHARACTERS,
     {"5", "10"},
     LT.substr(0, 40) + "\r\n",
     "\n" + LT.substr(0, 40) + "\r\n\n"},
    {CountingMode::COLUMNS,
     {"5", "10"},
     LT.substr(0, 40) + "\r\n",
     "\n" + LT.substr(0, 40) + "\r\n\n"},
    {CountingMode::BYTES,
     {"5", "10"},
     LT.substr(0, 40) + "\r\n",
     "\n" + LT.substr(0, 40) + "\n\r\n"},
    {CountingMode::COLUMNS, {"5", "10"}, "abcdefghi\r\n", "\nabcdefghi\r\n\n"},
    {CountingMode::COLUMNS, {"5", "10"}, "abcdefghij\r\n", "\nabcdefghij\n\r\n"},
    // Lengths past 32767.
    {CountingMode::CHARACTERS,
     {"-min=5", "-max=32772"},
     A + " " + A + " " + A + " " + A + " " + A + " " + A + " " + A + " " + A + "\n",
     "\n" + A + " " + A + " " + A + "\n" + A + " " + A + " " + A + "\n" + A + " " + A + "\n"},
    {CountingMode::CHARACTERS,
     {"-min=5", "-max=32773"},
     A + " " + A + " " + A + " " + A + " " + A + " " + A + " " + A + " " + A + "\n",
     "\n" + A + " " + A + " " + A + " " + A + " " + A + " " + A + " " + A + " " + A + "\n\n"},
    {CountingMode::COLUMNS,
     {"-min=5", "-max=32772"},
     NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + "\n",
     "\n" + NI + " " + NI + "\n" + NI + " " + NI + "\n" + NI + " " + NI + "\n" + NI + "\n"},
    {CountingMode::COLUMNS,
     {"-min=5", "-max=32773"},
     NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + "  \n",
     "\n" + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + "  \n\n"},
    {CountingMode::COLUMNS,
     {"-min=32768", "-max=32769"},
     NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + "  \n",
     "\n" + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + " " + NI + "  \n"},
    // The locale and the Unicode version: tabs are not expanded.
    {CountingMode::CHARACTERS,
     {"3", "5"},
     LT.substr(0, 40) + "\n",
     "\n" + LT.substr(0, 40) + "\n\n"},
    {CountingMode::COLUMNS, {"8", "12"}, "a\tb\n", "\na\tb\n"},
    {CountingMode::COLUMNS, {"8", "12"}, "a       b\n", "\na       b\n\n"},
    // The README's Characters and columns.
    {CountingMode::CHARACTERS,
     {"15", "19"},
     "<U+017D><U+0105>sys skrenda <U+012F> <U+0161>iaur<U+0119>. <U+6771><U+4EAC><U+306F><U+6674>"
     "<U+308C>. Cafe" +
         ACUTE + " " + LT_FLAG + "\n",
     "\n<U+017D><U+0105>sys skrenda <U+012F>\n<U+0161>iaur<U+0119>. <U+6771><U+4EAC><U+306F><U+6674>"
     "<U+308C>. Cafe\n" +
         ACUTE + " " + LT_FLAG + "\n"},
    {CountingMode::COLUMNS,
     {"15", "19"},
     "<U+017D><U+0105>sys skrenda <U+012F> <U+0161>iaur<U+0119>. <U+6771><U+4EAC><U+306F><U+6674>"
     "<U+308C>. Cafe" +
         ACUTE + " " + LT_FLAG + "\n",
     "\n<U+017D><U+0105>sys skrenda <U+012F>\n<U+0161>iaur<U+0119>. <U+6771><U+4EAC><U+306F><U+6674>"
     "<U+308C>.\nCafe" +
         ACUTE + " " + LT_FLAG + "\n"},
    // The README's How a line is cut, in bytes.
    {CountingMode::BYTES, {"5", "10"}, "abcdefghi jklm\n", "\nabcdefghi\njklm\n"},
    {CountingMode::BYTES, {"5", "10"}, "abcdefghij klm\n", "\nabcdefghij\nklm\n"},
    {CountingMode::BYTES, {"5", "10"}, "abcdef<00>gh ijkl\n", "\nabcdef<00>gh \nijkl\n"},
    {CountingMode::BYTES, {"5", "10"}, "abc\ndef", "\nabc\n\ndef\n"},
    {CountingMode::BYTES, {"5", "10"}, "abcdef\n", "\nabcdef\n\n"},
    {CountingMode::BYTES, {}, "", ""},
    {CountingMode::BYTES, {}, "\n", "\n\n"},
};

// The lengths a command line of the tests gives, once it is accepted: a bare pair of numbers,
// the named ones ("-min=5", "--MAX:10"), or the defaults. Other arguments (the version, a file
// name) give none.
std::pair<uint32_t, uint32_t> lengthsOf(const std::vector<std::string>& arguments) {
    uint32_t min = 72;
    uint32_t max = 80;
    const auto digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](char byte) { return byte >= '0' && byte <= '9'; });
    };
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        const std::size_t name = std::min(argument.find_first_not_of('-'), argument.size());
        std::string named = argument.substr(name, 4);
        for (char& byte : named) {
            byte = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
        }
        if (name > 0 &&
            (named == "MIN=" || named == "MIN:" || named == "MAX=" || named == "MAX:")) {
            (named[1] == 'I' ? min : max) =
                static_cast<uint32_t>(std::stoul(argument.substr(name + 4)));
        } else if (digits(argument) && at + 1 < arguments.size() && digits(arguments[at + 1])) {
            min = static_cast<uint32_t>(std::stoul(argument));
            max = static_cast<uint32_t>(std::stoul(arguments[++at]));
        }
    }
    return {min, max};
}

// "ZEMBAL_COUNT=columns zembal 5 10", the value quoted where it needs it, or without the
// variable where it is unset.
std::string typed(const std::optional<std::string>& variable,
                  const std::vector<std::string>& arguments) {
    std::string line;
    if (variable) {
        const bool plain =
            !variable->empty() && std::all_of(variable->begin(), variable->end(),
                                              [](char byte) { return byte >= 'a' && byte <= 'z'; });
        const bool shown = std::all_of(variable->begin(), variable->end(), [](char byte) {
            return byte >= 0x20 && byte < 0x7F && byte != '\'';
        });
        line = "ZEMBAL_COUNT=" +
               (plain   ? *variable
                : shown ? "'" + *variable + "'"
                        : printable(*variable, 40)) +
               " ";
    }
    line += "zembal";
    for (const std::string& argument : arguments) {
        line += " " + argument;
    }
    return line;
}

// The bytes of `output` from `from` on, at most `length` and a little more, shown.
std::string around(const std::string& output, std::size_t from, std::size_t length) {
    return printable(from < output.size() ? output.substr(from, length + 16) : "", 600);
}

// What the model says of a run as `variable` and `arguments` say on `input`: the command line
// by the model of doc/command-line.md, and the run it accepts by the counting model.
CountingPrediction predicted(const std::optional<std::string>& variable,
                             const std::vector<std::string>& arguments, const std::string& input) {
    const Prediction accepted = predictRun(arguments, ModelDirectory{}, "", WIDTH);
    const auto [min, max] = lengthsOf(arguments);
    CountingPrediction run;
    if (accepted.outcome == "standard input" || accepted.outcome == "version, standard input") {
        // The version line, where one is asked for, then the text reflowed.
        run = predictCounting(variable, min, max, input, *tables());
        for (std::size_t& start : run.outputStarts) {
            start += accepted.output.size();
        }
        run.output = accepted.output + run.output;
    } else if (accepted.outcome == "error 20" || accepted.outcome == "version, error 20") {
        // The variable was read, and its warning written, before the file could not be opened.
        run.errors = predictCounting(variable, 1, 2, "", *tables()).errors;
        run.output = accepted.output;
        run.status = accepted.status;
    } else {
        run.output = accepted.output;  // help, or a report: the variable is not read
        run.status = accepted.status;
    }
    return run;
}

// How the input reaches the program: on a pipe at once, from a file, or on a pipe in parts.
struct Feed {
    std::string inputPath;           // where set, standard input is this file
    std::vector<std::size_t> parts;  // where set, the input is cut before each of these offsets
    int pauseMilliseconds = 1;       // and each part written this long after the one before
    std::vector<std::string> environment;  // NAME=value entries added to ZEMBAL_COUNT's
};

// Runs the program as `variable` and `arguments` say on `input`, fed as `feed` says, and holds
// it to `wanted`: the output, standard error and status. A difference names the mode, the
// command line, the input line whose output differs first, its output wanted and got, and the
// first difference.
::testing::AssertionResult asPredicted(const CountingPrediction& wanted,
                                       const std::optional<std::string>& variable,
                                       const std::vector<std::string>& arguments,
                                       const std::string& input, const Feed& feed = {},
                                       int seconds = 30) {
    Invocation invocation;
    invocation.arguments = arguments;
    if (!feed.inputPath.empty()) {
        invocation.inputPath = feed.inputPath;
    } else {
        std::size_t from = 0;
        for (const std::size_t cut : feed.parts) {
            (from == 0 ? invocation.input : invocation.laterInput.emplace_back().bytes) =
                input.substr(from, cut - from);
            if (from != 0) {
                invocation.laterInput.back().afterMilliseconds = feed.pauseMilliseconds;
            }
            from = cut;
        }
        (from == 0 ? invocation.input : invocation.laterInput.emplace_back().bytes) =
            input.substr(from);
        if (from != 0) {
            invocation.laterInput.back().afterMilliseconds = feed.pauseMilliseconds;
        }
    }
    if (variable) {
        invocation.environment.push_back("ZEMBAL_COUNT=" + *variable);
    }
    invocation.environment.insert(invocation.environment.end(), feed.environment.begin(),
                                  feed.environment.end());
    const RunResult run = runProgram(PROGRAM, invocation, seconds);
    if (run.output == wanted.output && run.errors == wanted.errors && run.status == wanted.status &&
        !run.timedOut) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "\n  mode " << nameOf(wanted.mode) << ": " << typed(variable, arguments)
            << " (input of " << input.size() << " bytes)\n  status wanted " << wanted.status
            << ", got " << run.status << (run.timedOut ? " (timed out)" : "");
    if (run.errors != wanted.errors) {
        failure << "\n  standard error wanted " << printable(wanted.errors) << "\n  got "
                << printable(run.errors);
    }
    if (run.output != wanted.output) {
        const std::size_t first =
            static_cast<std::size_t>(std::mismatch(wanted.output.begin(), wanted.output.end(),
                                                   run.output.begin(), run.output.end())
                                         .first -
                                     wanted.output.begin());
        // The input line whose output holds the first difference.
        std::size_t line = 0;
        while (line + 1 < wanted.outputStarts.size() && wanted.outputStarts[line + 1] <= first) {
            ++line;
        }
        if (!wanted.lineStarts.empty()) {
            const std::size_t start = wanted.lineStarts[line];
            const std::size_t end = std::min(input.find('\n', start), input.size());
            const std::size_t from = wanted.outputStarts[line];
            const std::size_t to = line + 1 < wanted.outputStarts.size()
                                       ? wanted.outputStarts[line + 1]
                                       : wanted.output.size();
            failure << "\n  input line " << line + 1 << ": "
                    << printable(input.substr(start, end - start), 600)
                    << "\n  its output wanted: " << around(wanted.output, from, to - from)
                    << "\n                got: " << around(run.output, from, to - from);
        }
        failure << "\n  wanted " << hexAround(wanted.output, run.output) << "  got "
                << hexAround(run.output, wanted.output);
    }
    return failure;
}

// The program against the model on `input` given on a pipe.
::testing::AssertionResult asTheModelSays(const std::optional<std::string>& variable,
                                          const std::vector<std::string>& arguments,
                                          const std::string& input) {
    return asPredicted(predicted(variable, arguments, input), variable, arguments, input);
}

TEST(CountingModelExamples, GiveTheDocumentsOutput) {
    SKIP_WITHOUT_UNICODE_DATA();
    for (const Example& example : EXAMPLES) {
        const auto [min, max] = lengthsOf(example.arguments);
        const CountingPrediction predicted = predictCounting(
            std::string(nameOf(example.mode)), min, max, spelled(example.input), *tables());
        EXPECT_TRUE(sameBytes(spelled(example.output), predicted.output))
            << typed(std::string(nameOf(example.mode)), example.arguments) << " on "
            << printable(spelled(example.input));
        EXPECT_EQ(predicted.status, 0);
    }
}

TEST(CountingModelExamples, AreWhatTheProgramWrites) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    for (const Example& example : EXAMPLES) {
        EXPECT_TRUE(asTheModelSays(std::string(nameOf(example.mode)), example.arguments,
                                   spelled(example.input)));
    }
}

// Lines at the edges of the rules that random lines seldom make, each run in every mode with
// the lengths given: the model predicts, the program must agree.
struct Edge {
    std::vector<std::string> arguments;
    std::string line;  // spelled
};

const std::vector<Edge> EDGES = {
    // U+FE0F right after a character of the Emoji property, and not right after one.
    {{"5", "10"}, "abcdefghi" + HEART + ACUTE + VS16 + "xy"},
    {{"5", "10"}, "abcdefghi" + HEART + VS16 + ACUTE + "xy"},
    {{"5", "10"}, "abcdefghia" + VS16 + "xy"},
    {{"5", "10"}, "abcdefghi#" + VS16 + "xy"},
    {{"5", "10"}, "abcdefghi<U+231A><U+FE0E>xy"},
    {{"5", "10"}, "abcdefghi<U+00A9>" + VS16 + "xy"},
    {{"5", "10"}, "abcdefghi<80>" + VS16 + "xy"},
    // Flags: a pair, three indicators, a Prepend before them, a mark after them.
    {{"5", "10"}, "abcdefghi<U+1F1E6><U+1F1E7><U+1F1E8>xy"},
    {{"5", "10"}, "abcdefgh<U+1F1E6><U+1F1E7><U+1F1E8><U+1F1E9>xy"},
    {{"5", "10"}, "abcdefghi<U+0600><U+1F1E6><U+1F1E7>xy"},
    {{"5", "10"}, "abcdefghi<U+1F1E6>" + ACUTE + "<U+1F1E7>xy"},
    // Hangul syllables of jamo, 2 wide.
    {{"5", "10"}, "abcdefghi<U+1100><U+1161><U+11A8>xy"},
    {{"5", "10"}, "abcdefgh<U+1100><U+1100><U+1161>xy"},
    {{"5", "10"}, "abcdefghi<U+AC00><U+11A8><U+11A8>xy"},
    {{"5", "10"}, "abcdefghi<U+D7B0>xy"},
    {{"1", "2"}, "<U+1160><U+11A8><U+D7FF>ab"},
    // The soft hyphen, a control of width 1; zero width units around the cut and a blank.
    {{"5", "10"}, "abcdefghij<U+00AD>klm"},
    {{"5", "10"}, "abcdefghij" + ZWSP + ZWSP + " " + ZWSP + "klm"},
    {{"5", "10"}, "abcdefghi" + ZWSP + " jk"},
    {{"5", "10"}, ZWSP + ZWSP + "abcdefghij" + ZWSP + "k"},
    {{"1", "2"}, ZWSP + " " + ZWSP + " " + ZWSP},
    {{"2", "3"}, "a" + ZWSP + "b" + ZWSP + " " + ACUTE + "c"},
    // A NUL byte at MAX - 1 and at MAX before it, and right after a hard cut.
    {{"5", "10"}, "abcdefghi<00> jk"},
    {{"5", "10"}, "abcdefghij<00> k"},
    {{"5", "10"}, "abcdefghij <00> k"},
    {{"5", "10"}, "abcd<00><00> efghijklmn"},
    // A blank reached over a wide character, at MAX - 1 and at MAX.
    {{"5", "10"}, "abcdefgh" + NI + " x"},
    {{"5", "10"}, "abcdefg" + NI + " x"},
    {{"5", "10"}, "abcd" + NI + " efghij"},
    // Lines of blanks only, and blanks at both ends.
    {{"1", "2"}, "   "},
    {{"1", "2"}, "\t \t \t"},
    {{"2", "3"}, "  ab  cd  "},
    {{"5", "10"}, "          x"},
    // A Prepend before a control, an ill-formed byte and a blank; marks after ill-formed bytes.
    {{"1", "2"}, "ab<U+0600><80>c"},
    {{"1", "2"}, "ab<U+0600>\tc"},
    {{"2", "3"}, "ab<U+0600> c"},
    {{"1", "2"}, "a<C0>" + ACUTE + "<80>" + ACUTE + ACUTE + "b"},
    {{"1", "2"}, "a<E4><B8>" + ACUTE + "b<F0><9F><98>" + VS16},
    // CR: alone, doubled, before a mark, at a cut.
    {{"1", "2"}, "\r"},
    {{"1", "2"}, "\r\r\r"},
    {{"1", "2"}, "a\r" + ACUTE + "b"},
    {{"5", "10"}, "abcdefghij\r klm\r"},
    // No rule that Unicode 15.1 added: a virama does not join the consonant after it.
    {{"5", "10"}, "abcdefghi<U+0915><U+094D><U+0937>xy"},
    {{"5", "10"}, "abcdefgh<U+0915><U+094D><U+200D><U+0937>xy"},
    {{"1", "2"}, "a<U+0915><U+094D><U+0915><U+094D><U+0915>"},
    // A mark on its own, 0 wide, right after the MAX-th column.
    {{"5", "10"}, "abcdefghi<01>" + ACUTE + "k"},
    {{"5", "10"}, "abcdefghi\t" + ACUTE + " k"},
    // ZWJ sequences broken by a control, and a ZWJ after a letter.
    {{"5", "10"}, "abcdefgh<U+1F468><U+200D><01><U+1F469>xy"},
    {{"5", "10"}, "abcdefghia<U+200D><U+1F469>xy"},
    {{"5", "10"}, "abcdefgh<U+1F468><U+1F3FB><U+200D><U+1F469><U+1F3FF>xy"},
};

TEST(CountingModelEdges, AreWhatTheProgramWrites) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    for (const CountingMode mode :
         {CountingMode::BYTES, CountingMode::CHARACTERS, CountingMode::COLUMNS}) {
        for (const Edge& edge : EDGES) {
            EXPECT_TRUE(asTheModelSays(std::string(nameOf(mode)), edge.arguments,
                                       spelled(edge.line) + "\n"));
        }
    }
}

// The documents' warning of a ZEMBAL_COUNT that is no mode, and their figures of the limits:
// the lines of each mode wrapped up to a length and failing from the next.
struct Limit {
    CountingMode mode;
    std::vector<std::string> arguments;
    std::string head;  // spelled, before the repeated unit
    std::string unit;  // spelled, repeated
    std::size_t count;
    std::string tail;  // spelled, after the units
    bool fails;
    std::size_t outputBytes;  // where it does not fail: the bytes written, where given
    std::size_t outputLines;  // or the lines
};

std::string repeated(const std::string& unit, std::size_t count) {
    std::string line;
    line.reserve(unit.size() * count);
    for (std::size_t at = 0; at < count; ++at) {
        line += unit;
    }
    return line;
}

std::string lineOf(const Limit& limit) {
    return spelled(limit.head) + repeated(spelled(limit.unit), limit.count) + spelled(limit.tail);
}

const std::vector<Limit> LIMITS = {
    // doc/counting.md, Limits.
    {CountingMode::CHARACTERS, {}, "", A, 32792, "", false, 0, 411},
    {CountingMode::CHARACTERS, {}, "", A, 32793, "", true, 0, 0},
    {CountingMode::COLUMNS, {}, "", NI, 32796, "", false, 0, 821},
    {CountingMode::COLUMNS, {}, "", NI, 32797, "", true, 0, 0},
    {CountingMode::CHARACTERS, {"-min=5", "-max=40000"}, "", NI, 32767, "", false, 98304, 0},
    {CountingMode::CHARACTERS, {"-min=5", "-max=40000"}, "", NI, 32768, "", true, 0, 0},
    {CountingMode::COLUMNS, {"-min=5", "-max=40000"}, "", NI, 32767, "", false, 98304, 0},
    {CountingMode::COLUMNS, {"-min=5", "-max=40000"}, "", NI, 32768, "", true, 0, 0},
    {CountingMode::COLUMNS, {"30000", "32767"}, "", NI, 47766, "", false, 0, 4},
    {CountingMode::COLUMNS, {"30000", "32767"}, "", NI, 47767, "", true, 0, 0},
    // A letter and its marks: one cluster of many bytes, 1 wide, up to 1 MiB a line.
    {CountingMode::COLUMNS, {}, "a", ACUTE, 400000, "", false, 800003, 0},
    {CountingMode::COLUMNS, {}, "a", ACUTE, 600000, "", true, 0, 0},
    {CountingMode::COLUMNS,
     {"-min=40000", "-max=40001"},
     "a",
     ACUTE,
     600000,
     "",
     false,
     1200003,
     0},
    // doc/performance.md, Limits, in bytes: no blank, a blank every 5 characters, a blank dropped
    // after the hard cut.
    {CountingMode::BYTES, {}, "", "a", 32792, "", false, 0, 411},
    {CountingMode::BYTES, {}, "", "a", 32793, "", true, 0, 0},
    {CountingMode::BYTES, {}, "", "abcd ", 6554, "ab", false, 0, 438},
    {CountingMode::BYTES, {}, "", "abcd ", 6554, "abc", true, 0, 0},
    {CountingMode::BYTES, {"30000", "32767"}, "", "a", 62767, "", false, 0, 3},
    {CountingMode::BYTES, {"30000", "32767"}, "", "a", 62768, "", true, 0, 0},
    {CountingMode::BYTES, {"-min=5", "-max=40000"}, "", "a", 32768, "", true, 0, 0},
    {CountingMode::BYTES, {"30000", "32767"}, "", "a", 32767, " ", true, 0, 0},
    {CountingMode::BYTES, {"30000", "32767"}, "", "a", 32766, " ", false, 32769, 0},
    {CountingMode::BYTES, {"-min=40000", "-max=40001"}, "", "a", 70000, "", false, 70002, 0},
    // doc/command-line.md, Lengths past 32767.
    {CountingMode::BYTES, {"-min=32767", "-max=32768"}, "", "a", 32768, "", true, 0, 0},
    {CountingMode::BYTES, {"-min=32768", "-max=32769"}, "", "a", 32768, "", false, 32770, 0},
    // The same in the other modes, with the units of each.
    {CountingMode::CHARACTERS, {"-min=32767", "-max=32768"}, "", A, 32768, "", true, 0, 0},
    {CountingMode::COLUMNS,
     {"-min=32768", "-max=32769"},
     "",
     FAMILY,
     70000,
     "",
     false,
     1 + 70000 * 18 + 1,
     0},
};

TEST(CountingModelLimits, AreTheDocumentsFigures) {
    SKIP_WITHOUT_UNICODE_DATA();
    for (const Limit& limit : LIMITS) {
        const auto [min, max] = lengthsOf(limit.arguments);
        const CountingPrediction predicted = predictCounting(std::string(nameOf(limit.mode)), min,
                                                             max, lineOf(limit) + "\n", *tables());
        const std::string shown = typed(std::string(nameOf(limit.mode)), limit.arguments) + " on " +
                                  limit.head + " and " + std::to_string(limit.count) + " of " +
                                  limit.unit + " and " + limit.tail;
        if (limit.fails) {
            EXPECT_EQ(predicted.output, "Some unhandled exception happened\n") << shown;
            EXPECT_EQ(predicted.status, 255) << shown;
            continue;
        }
        EXPECT_EQ(predicted.status, 0) << shown;
        if (limit.outputBytes != 0) {
            EXPECT_EQ(predicted.output.size(), limit.outputBytes) << shown;
        } else {
            EXPECT_EQ(static_cast<std::size_t>(
                          std::count(predicted.output.begin(), predicted.output.end(), '\n')),
                      limit.outputLines)
                << shown;
        }
    }
}

TEST(CountingModelLimits, AreWhatTheProgramDoes) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    for (const Limit& limit : LIMITS) {
        EXPECT_TRUE(asTheModelSays(std::string(nameOf(limit.mode)), limit.arguments,
                                   "before\n" + lineOf(limit) + "\nafter\n"));
    }
}

// Each side of the line loop's limit of bytes in columns: a line of 1 MiB and one byte more, of
// one cluster and of clusters 0 wide; and the values of ZEMBAL_COUNT that are no mode.
TEST(CountingModelLimits, OfTheLineLoopInColumns) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    const std::string marks = repeated(spelled(ACUTE), 524287);  // 1048574 bytes
    const std::string spaces = repeated(spelled(ZWSP), 349525);  // 1048575 bytes
    for (const std::string& line : {"a" + marks, "ab" + marks, "abc" + marks, spaces, spaces + "a",
                                    spaces + "ab", "a" + marks + "\r"}) {
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                          {"1", "2"},
                                                          {"-min=5", "-max=40000"},
                                                          {"-min=32768", "-max=32769"}}) {
            EXPECT_TRUE(asTheModelSays(std::string("columns"), arguments, "x\n" + line + "\ny\n"));
            EXPECT_TRUE(asTheModelSays(std::string("columns"), arguments, "x\n" + line));
        }
    }
}

TEST(CountingModelVariable, NoModeIsBytesAfterAWarning) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    const std::string input = spelled(LT + "\n" + NI + HON + GO + " x y\n");
    std::string error;
    const std::string directory = makeTemporaryDirectory("zembal-counting", error);
    ASSERT_FALSE(directory.empty()) << error;
    const std::string missing = directory + "/missing.txt";
    // Read for a run, the version line's and error 20's too; not for help or a report.
    const std::vector<std::vector<std::string>> LINES = {
        {"3", "5"}, {"-v", "3", "5"}, {missing}, {"-v", missing}, {"-min=0"}, {"-h"}, {"-v", "-v"}};
    for (const std::optional<std::string>& variable : std::vector<std::optional<std::string>>{
             std::nullopt, "bytes", "characters", "columns", "Columns", "columns ", "chars", "",
             "BYTES", " bytes", "characters\n", "many"}) {
        for (const std::vector<std::string>& arguments : LINES) {
            EXPECT_TRUE(asTheModelSays(variable, arguments, input));
        }
    }
    // Where both variables are refused, the line of ZEMBAL_THREADS comes first.
    Feed feed;
    feed.environment = {"ZEMBAL_THREADS=all"};
    CountingPrediction wanted = predicted(std::string("many"), {"-v", "3", "5"}, input);
    wanted.errors =
        "zembal: ZEMBAL_THREADS='all' is not a number from 0 to 1024; the default is used\n" +
        wanted.errors;
    EXPECT_TRUE(asPredicted(wanted, std::string("many"), {"-v", "3", "5"}, input, feed));
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

// ---------------------------------------------------------------------------------------------
// Every code point, and ill-formed sequences of every kind, in probes whose output shows what the
// program makes of them: a line each, between neighbours and with lengths that put a cut where
// the unit's width, or its joining the character before or after, moves it. The program's
// tables are held to the model's, read from the Unicode Character Database, code point by code
// point.

struct CodePointProbe {
    const char* name;  // what the probe shows, as a test's name
    CountingMode mode;
    std::string before;  // spelled, before the code point
    std::string after;   // and after it
    std::vector<std::string> arguments;
    uint32_t first;  // the code points probed
    uint32_t last;
};

// Planes 0, 1 and 14 hold every code point whose cluster break, emoji or pictographic property
// is not the default; the width probes take every plane.
const std::vector<CodePointProbe> CODE_POINT_PROBES = {
    // A cluster of its own between controls: its width alone decides the pieces of 2.
    {"WidthInPlanes0And1", CountingMode::COLUMNS, "<01>", "<01><01><01>", {"1", "2"}, 0, 0x1FFFF},
    {"WidthInPlanes2To16",
     CountingMode::COLUMNS,
     "<01>",
     "<01><01><01>",
     {"1", "2"},
     0x20000,
     0x10FFFF},
    // U+FE0F after it: 2 wide after a character of the Emoji property.
    {"WidthWithVS16", CountingMode::COLUMNS, "<01>", VS16 + "<01><01><01>", {"1", "2"}, 0, 0xEFFFF},
    // Joining the space before it (Extend, ZWJ, SpacingMark), which is then no blank.
    {"JoiningASpaceBefore", CountingMode::COLUMNS, "ab ", "cd", {"2", "3"}, 0, 0xEFFFF},
    // Joining the space after it (Prepend).
    {"JoiningASpaceAfter", CountingMode::COLUMNS, "ab", " cd", {"2", "3"}, 0, 0xEFFFF},
    // After a Prepend, which it does not join where it is a control.
    {"AfterAPrepend", CountingMode::COLUMNS, "ab<U+0600>", "", {"1", "2"}, 0, 0xEFFFF},
    // After a regional indicator, which it pairs with where it is one.
    {"AfterARegionalIndicator",
     CountingMode::COLUMNS,
     "a<U+1F1E6>",
     "<01>",
     {"1", "2"},
     0,
     0xEFFFF},
    // After an emoji and a ZWJ, which it joins where it is Extended_Pictographic.
    {"AfterEmojiAndZwj",
     CountingMode::COLUMNS,
     "a<U+1F600><U+200D>",
     "<01>",
     {"1", "2"},
     0,
     0xEFFFF},
    // After a Hangul leading consonant, which it joins where it is L, V, LV or LVT.
    {"AfterHangulL", CountingMode::COLUMNS, "ab<U+1100>", "<01>", {"1", "2"}, 0, 0xEFFFF},
    // One unit in characters, whatever it is.
    {"OneCharacter", CountingMode::CHARACTERS, "", "ab", {"1", "2"}, 0, 0x10FFFF},
};

void PrintTo(const CodePointProbe& probe, std::ostream* stream) {
    *stream << probe.name;
}

class EveryCodePoint : public ::testing::TestWithParam<CodePointProbe> {};

TEST_P(EveryCodePoint, IsCountedAsTheModelSays) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    const CodePointProbe& probe = GetParam();
    const std::string before = spelled(probe.before);
    const std::string after = spelled(probe.after);
    std::string input;
    // Where runs are slow, every seventh code point, a different seventh in each probe.
    const uint32_t stride = slowRuns() ? 7 : 1;
    for (uint32_t codePoint = probe.first + (slowRuns() ? probe.last % 7 : 0);
         codePoint <= probe.last; codePoint += stride) {
        if (codePoint != '\n' && (codePoint < 0xD800 || codePoint > 0xDFFF)) {
            input += before + utf8(codePoint) + after + "\n";
        }
    }
    EXPECT_TRUE(asTheModelSays(std::string(nameOf(probe.mode)), probe.arguments, input));
}

INSTANTIATE_TEST_SUITE_P(Model, EveryCodePoint, ::testing::ValuesIn(CODE_POINT_PROBES),
                         [](const ::testing::TestParamInfo<CodePointProbe>& info) {
                             return std::string(info.param.name);
                         });

// Sequences of up to 4 bytes that begin with a byte of 0x80 or above, each between "a" and "b"
// and cut into pieces of 2 units: the lead bytes all, the bytes after them all for 2 bytes, and
// for 3 and 4 the bytes at the edges of table 3-7's ranges, with a NUL, a letter and a DEL.
std::string sequencesOfEveryKind() {
    static const std::vector<unsigned> EDGES = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                                0xBF, 0xC0, 0xC1, 0xC2, 0xE0, 0xED, 0xF4, 0xFF};
    std::string input;
    const auto line = [&input](const std::vector<unsigned>& sequence) {
        input += "a";
        for (const unsigned byte : sequence) {
            input += static_cast<char>(byte);
        }
        input += "b\n";
    };
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        line({lead});
        for (unsigned second = 0; second <= 0xFF; ++second) {
            if (second != '\n') {
                line({lead, second});
            }
        }
        if (lead < 0xE0) {
            continue;
        }
        for (const unsigned second : EDGES) {
            for (const unsigned third : EDGES) {
                line({lead, second, third});
                if (lead >= 0xF0) {
                    for (const unsigned fourth : EDGES) {
                        line({lead, second, third, fourth});
                    }
                }
            }
        }
    }
    return input;
}

class EveryIllFormedKind : public ::testing::TestWithParam<CountingMode> {};

TEST_P(EveryIllFormedKind, IsAUnitAByte) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    const std::string input = sequencesOfEveryKind();
    EXPECT_TRUE(asTheModelSays(std::string(nameOf(GetParam())), {"1", "2"}, input));
    // The same sequences, each cut short by the end of the input.
    for (const std::string& last : {std::string("\xF0\x9F\x98"), std::string("\xE4\xB8"),
                                    std::string("\xC4"), std::string("\xF4\x8F")}) {
        EXPECT_TRUE(asTheModelSays(std::string(nameOf(GetParam())), {"1", "2"}, "ab" + last));
        EXPECT_TRUE(asTheModelSays(std::string(nameOf(GetParam())), {"2", "3"}, "a" + last));
    }
}

INSTANTIATE_TEST_SUITE_P(Model, EveryIllFormedKind,
                         ::testing::Values(CountingMode::CHARACTERS, CountingMode::COLUMNS),
                         [](const ::testing::TestParamInfo<CountingMode>& info) {
                             return std::string(nameOf(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// Random lines.

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

bool chance(std::mt19937& random, double odds) {
    return std::uniform_real_distribution<double>(0, 1)(random) < odds;
}

std::size_t between(std::mt19937& random, std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

// A code point from `low` to `high` that is no surrogate.
uint32_t scalarBetween(std::mt19937& random, uint32_t low, uint32_t high) {
    while (true) {
        const uint32_t value = std::uniform_int_distribution<uint32_t>(low, high)(random);
        if (value < 0xD800 || value > 0xDFFF) {
            return value;
        }
    }
}

// The bytes of an ill-formed sequence of one kind, in the notation of spelled() after the kind.
std::string illFormed(std::mt19937& random, std::string& kind) {
    const auto continuation = [&random](unsigned low, unsigned high) {
        return std::string(
            1, static_cast<char>(std::uniform_int_distribution<unsigned>(low, high)(random)));
    };
    switch (between(random, 0, 8)) {
        case 0:
            kind = "stray continuation";
            return continuation(0x80, 0xBF);
        case 1:
            kind = "overlong of 2 bytes";
            return continuation(0xC0, 0xC1) + continuation(0x80, 0xBF);
        case 2:
            kind = "overlong of 3 bytes";
            return "\xE0" + continuation(0x80, 0x9F) + continuation(0x80, 0xBF);
        case 3:
            kind = "overlong of 4 bytes";
            return "\xF0" + continuation(0x80, 0x8F) + continuation(0x80, 0xBF) +
                   continuation(0x80, 0xBF);
        case 4:
            kind = "surrogate";
            return "\xED" + continuation(0xA0, 0xBF) + continuation(0x80, 0xBF);
        case 5:
            kind = "past U+10FFFF";
            return continuation(0xF4, 0xF7) + continuation(0x90, 0xBF) + continuation(0x80, 0xBF) +
                   continuation(0x80, 0xBF);
        case 6:
            kind = "byte that begins nothing";
            return continuation(0xF5, 0xFF);
        default: {
            kind = "truncated";
            const std::string whole = utf8(scalarBetween(random, 0x80, 0x10FFFF));
            return whole.substr(0, between(random, 1, whole.size() - 1));
        }
    }
}

// One token of a random line, and the kind it is of.
std::string token(std::mt19937& random, std::string& kind) {
    static const std::vector<std::string> LETTERS_2 = {
        "<U+0105>", "<U+010D>", "<U+0119>", "<U+00E9>", "<U+00DF>",
        "<U+00F1>", "<U+0416>", "<U+03A9>", "<U+05D0>", "<U+0627>"};
    static const std::vector<std::string> WIDE = {
        NI,         HON,         GO,          "<U+AC00>", "<U+AC01>",  "<U+30A2>",
        "<U+FF21>", "<U+1F600>", "<U+20000>", "<U+3041>", "<U+1F4A9>", IDEOGRAPHIC_SPACE,
        "<U+2E80>", "<U+FE30>",  "<U+1F3FB>"};
    static const std::vector<std::string> MARKS = {
        ACUTE,      "<U+0300>", "<U+0308>",  "<U+0327>",  "<U+1AB0>", "<U+20D0>",
        "<U+0489>", "<U+FE20>", "<U+1D167>", "<U+E0100>", "<U+0903>", "<U+093F>"};
    static const std::vector<std::string> EMOJI = {
        FAMILY,
        "<U+1F469><U+200D><U+2764><U+FE0F><U+200D><U+1F468>",
        "<U+1F44D><U+1F3FD>",
        "<U+1F3F4><U+E0067><U+E0062><U+E0073><U+E0063><U+E0074><U+E007F>",
        "<U+1F468><U+200D>",
        "<U+200D><U+1F469>",
        "<U+2764><U+200D><U+1F525>",
        "<U+1F600><U+0301><U+200D><U+1F600>"};
    static const std::vector<std::string> SELECTED = {
        HEART + VS16, "1" + VS16 + KEYCAP, "#" + VS16 + KEYCAP, "*" + KEYCAP,
        "a" + VS16,   "<U+263A>" + VS16,   "<U+00A9>" + VS16,   "<U+2122>" + VS16,
        VS16,         "<U+2764><U+FE0E>",  "<U+1F600>" + VS16,  "<U+231A><U+FE0E>"};
    static const std::vector<std::string> ZERO_WIDTH = {
        ZWSP,       "<U+200D>",  "<U+2060>", "<U+FEFF>", "<U+00AD>", "<U+200E>",
        "<U+061C>", "<U+E0001>", "<U+1160>", "<U+11A8>", "<U+D7B0>", "<U+D7FF>"};
    static const std::vector<std::string> JAMO = {
        "<U+1100><U+1161>", "<U+1100><U+1161><U+11A8>", "<U+AC00><U+11A8>",
        "<U+1100><U+AC01>", "<U+1100><U+1100><U+1161>", "<U+AC00><U+1161>",
        "<U+11A8><U+11A8>", "<U+A960><U+D7B0>"};
    static const std::vector<std::string> PREPENDED = {
        "<U+0600>a",        "<U+0600> ", "<U+0915><U+093F>", "<U+0E01><U+0E33>", "<U+110BD>1",
        "<U+0600><U+0009>", " <U+0903>", " <U+200D>",        "\t<U+0301>",       "<00><U+0301>"};
    static const std::vector<std::string> SPACES = {
        NBSP, "<U+202F>", IDEOGRAPHIC_SPACE, "<U+2003>", "<U+2028>", "<U+1680>", "<U+0085>"};
    static const std::vector<std::string> CONTROLS = {"<1B>", "<7F>", "<01>",     "<1F>",
                                                      "<0B>", "<0C>", "<U+0080>", "<U+009F>"};
    const std::size_t draw = between(random, 0, 99);
    if (draw < 30) {
        kind = "ASCII";
        return std::string(1, static_cast<char>(between(random, 0x21, 0x7E)));
    }
    if (draw < 42) {
        kind = "space";
        return " ";
    }
    if (draw < 45) {
        kind = "tab";
        return "\t";
    }
    if (draw < 51) {
        kind = "2 bytes";
        return chance(random, 0.5) ? spelled(pick(random, LETTERS_2))
                                   : utf8(scalarBetween(random, 0x80, 0x7FF));
    }
    if (draw < 55) {
        kind = "3 bytes";
        return utf8(scalarBetween(random, 0x800, 0xFFFF));
    }
    if (draw < 58) {
        kind = "4 bytes";
        // Mostly the planes with characters in them, now and then any.
        static const std::vector<std::pair<uint32_t, uint32_t>> PLANES = {
            {0x10000, 0x1FFFF}, {0x10000, 0x1FFFF}, {0x1F000, 0x1FAFF},
            {0x20000, 0x3FFFF}, {0xE0000, 0xE01FF}, {0x40000, 0x10FFFF}};
        const auto& [low, high] = pick(random, PLANES);
        return utf8(scalarBetween(random, low, high));
    }
    if (draw < 63) {
        kind = "wide";
        return spelled(pick(random, WIDE));
    }
    if (draw < 67) {
        kind = "combining mark";
        return spelled(pick(random, MARKS));
    }
    if (draw < 69) {
        kind = "ZWJ sequence";
        return spelled(pick(random, EMOJI));
    }
    if (draw < 71) {
        kind = "flag";
        std::string indicators;
        for (std::size_t count = chance(random, 0.8) ? 2 : between(random, 1, 3); count > 0;
             --count) {
            indicators += utf8(0x1F1E6 + static_cast<uint32_t>(between(random, 0, 25)));
        }
        return indicators;
    }
    if (draw < 73) {
        kind = "VS16";
        return spelled(pick(random, SELECTED));
    }
    if (draw < 75) {
        kind = "zero width";
        return spelled(pick(random, ZERO_WIDTH));
    }
    if (draw < 76) {
        kind = "jamo";
        return spelled(pick(random, JAMO));
    }
    if (draw < 77) {
        kind = "prepend, spacing mark, mark on a blank";
        return spelled(pick(random, PREPENDED));
    }
    if (draw < 82) {
        std::string ill = illFormed(random, kind);
        kind = "ill-formed: " + kind;
        return ill;
    }
    if (draw < 85) {
        kind = "NUL";
        return std::string(1, '\0');
    }
    if (draw < 87) {
        kind = "CR";
        return "\r";
    }
    if (draw < 90) {
        kind = "no-break and other spaces";
        return spelled(pick(random, SPACES));
    }
    if (draw < 92) {
        kind = "control";
        return spelled(pick(random, CONTROLS));
    }
    // Runs of blanks.
    kind = "blanks";
    return std::string(between(random, 2, 4), chance(random, 0.7) ? ' ' : '\t');
}

// What the random lines hold, by kind, for the test of their reach.
using Kinds = std::map<std::string, std::size_t>;

// A line of tokens for lengths up to `max`: mostly around the lengths, now and then empty, with
// blanks or a CR at its end, or a sequence cut short by the newline.
std::string randomLine(std::mt19937& random, uint32_t max, Kinds& kinds) {
    const std::size_t most = std::min<std::size_t>(3 * std::min<uint32_t>(max, 90) + 6, 280);
    const std::size_t tokens = chance(random, 0.04) ? 0 : between(random, 0, most);
    std::string line;
    std::string kind;
    for (std::size_t count = 0; count < tokens; ++count) {
        line += token(random, kind);
        ++kinds[kind];
    }
    if (chance(random, 0.08)) {
        line += std::string(between(random, 1, 3), chance(random, 0.5) ? ' ' : '\t');
        ++kinds["blanks at the end"];
    }
    if (chance(random, 0.05)) {
        line += "\r";
        ++kinds["CR LF"];
    }
    if (chance(random, 0.04)) {
        const std::string whole = utf8(scalarBetween(random, 0x80, 0x10FFFF));
        line += whole.substr(0, between(random, 1, whole.size() - 1));
        ++kinds["truncated at the end"];
    }
    return line;
}

// Units for lines of some 32767 of them: one kind a line, blanks between them every so often.
const std::vector<std::string> LONG_LINE_UNITS = {
    "a", A, NI, "<U+1F600>", "e" + ACUTE, LT_FLAG, FAMILY, "<80>", HEART + VS16, "<00>", ZWSP};

// A line of `count` units of `unit`, a blank after every `period`-th (none where 0).
std::string longLine(const std::string& unit, std::size_t period, std::size_t count) {
    std::string line;
    for (std::size_t at = 0; at < count; ++at) {
        line += period != 0 && at % (period + 1) == period ? " " : unit;
    }
    return line;
}

// A line near the 16-bit limit of positions for these lengths: the model's boundary between the
// longest line of its kind that is wrapped and the shortest that fails is found, and the line is
// one of the few on either side of it.
std::string nearTheLimit(std::mt19937& random, CountingMode mode, uint32_t min, uint32_t max,
                         Kinds& kinds) {
    const std::string unit = spelled(pick(random, LONG_LINE_UNITS));
    const std::size_t period = chance(random, 0.4) ? 0 : between(random, 1, 90);
    const auto fails = [&](std::size_t count) {
        return piecesOf(longLine(unit, period, count), mode, min, max, *tables()).fails;
    };
    std::size_t low = 0;  // wrapped
    std::size_t high = 140000;
    if (!fails(high)) {
        ++kinds["long line that never fails"];
        return longLine(unit, period, between(random, 32760, 32775));
    }
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        (fails(middle) ? high : low) = middle;
    }
    ++kinds["long line at the limit"];
    return longLine(unit, period, high - 2 + between(random, 0, 3));
}

// The lengths of a run, as its command line gives them.
std::vector<std::string> randomLengths(std::mt19937& random) {
    const auto bare = [](std::size_t min, std::size_t max) {
        return std::vector<std::string>{std::to_string(min), std::to_string(max)};
    };
    const auto named = [&random](std::size_t min, std::size_t max) {
        std::vector<std::string> line = {"-min=" + std::to_string(min),
                                         "-MAX:" + std::to_string(max)};
        if (chance(random, 0.5)) {
            std::swap(line[0], line[1]);
        }
        return line;
    };
    const std::size_t draw = between(random, 0, 99);
    if (draw < 12) {
        return {};  // 72 and 80
    }
    if (draw < 24) {
        static const std::vector<std::vector<std::string>> SMALL = {
            {"1", "2"}, {"2", "3"}, {"0", "1"}, {"1", "3"}, {"3", "5"}, {"5", "10"}, {"1", "10"}};
        return pick(random, SMALL);
    }
    if (draw < 60) {
        const std::size_t min = between(random, 1, 20);
        return bare(min, min + between(random, 1, 20));
    }
    if (draw < 75) {
        const std::size_t min = between(random, 1, 100);
        return named(min, min + between(random, 1, 60));
    }
    if (draw < 79) {
        // Only one of them named: the other is the default.
        return chance(random, 0.5)
                   ? std::vector<std::string>{"-min=" + std::to_string(between(random, 1, 79))}
                   : std::vector<std::string>{"--max=" + std::to_string(between(random, 73, 200))};
    }
    if (draw < 84) {
        // A minimum of 32768 or more: negative in 16 bits.
        const std::size_t min = between(random, 32768, 65533);
        return bare(min, between(random, min + 1, 65534));
    }
    if (draw < 89) {
        // A window of 32768 or more, and of exactly 32767.
        const std::size_t min = between(random, 1, 100);
        const std::size_t window =
            chance(random, 0.7) ? between(random, 32768, 65534 - min) : 32767;
        return named(min, min + window);
    }
    static const std::vector<std::vector<std::string>> WIDE = {
        {"30000", "32767"}, {"32767", "32768"}, {"32766", "32767"}, {"5", "32772"},
        {"5", "32773"},     {"7", "32768"},     {"1", "32769"},     {"100", "40000"},
        {"20000", "52767"}, {"20000", "52768"}, {"65533", "65534"}, {"1", "65534"}};
    return pick(random, WIDE);
}

// One run: its mode, command line and input.
struct RandomRun {
    std::optional<std::string> variable;
    std::vector<std::string> arguments;
    std::string input;
    std::size_t lines = 0;  // the input's lines
};

constexpr int LINES_A_RUN = 100;

RandomRun randomRun(std::mt19937& random, CountingMode mode, Kinds& kinds) {
    RandomRun run;
    if (mode != CountingMode::BYTES) {
        run.variable = nameOf(mode);
    } else {
        // Bytes as the default, by name, and for every value that is no mode.
        static const std::vector<std::optional<std::string>> BYTES = {
            std::nullopt, std::nullopt, std::nullopt, "bytes", "bytes", "bytes",
            "Columns",    "columns ",   "chars",      "",      "BYTES", "characters\t"};
        run.variable = pick(random, BYTES);
    }
    run.arguments = randomLengths(random);
    const auto [min, max] = lengthsOf(run.arguments);
    for (int line = 0; line < LINES_A_RUN; ++line) {
        run.input += randomLine(random, max, kinds) + "\n";
    }
    run.lines = LINES_A_RUN;
    if (min > 0 && chance(random, max >= 30000 ? 0.8 : 0.25)) {
        // A line near the limit, last, where its failure loses no other line.
        run.input += nearTheLimit(random, mode, min, max, kinds) + "\n";
        ++run.lines;
    }
    if (chance(random, 0.2)) {
        run.input.pop_back();  // the last line without a newline
        ++kinds["no newline at the end"];
    }
    return run;
}

// The random runs are sharded, each shard with a seed of its own, so that ctest runs them side
// by side. Under an emulator or a sanitizer each run takes ten times as long or more; a tenth of
// the runs keeps those builds' tests as short. ZEMBAL_COUNTING_RUNS asks for another number of
// runs a shard, to search longer by hand.
constexpr int SHARDS_A_MODE = 4;
constexpr int RUNS_A_SHARD = 30;

int runsAShard() {
    const std::string asked = fromEnvironment("ZEMBAL_COUNTING_RUNS", "");
    if (!asked.empty()) {
        return std::stoi(asked);
    }
    return slowRuns() ? RUNS_A_SHARD / 10 : RUNS_A_SHARD;
}

const std::vector<CountingMode> MODES = {CountingMode::BYTES, CountingMode::CHARACTERS,
                                         CountingMode::COLUMNS};

uint32_t seedOf(CountingMode mode, int shard) {
    return 20270105u + 100u * static_cast<uint32_t>(mode) + static_cast<uint32_t>(shard);
}

class RandomLines : public ::testing::TestWithParam<std::tuple<CountingMode, int>> {};

TEST_P(RandomLines, WriteWhatTheModelPredicts) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    const auto [mode, shard] = GetParam();
    std::mt19937 random(seedOf(mode, shard));
    Kinds kinds;
    int differences = 0;
    for (int round = 0; round < runsAShard() && differences < 3; ++round) {
        const RandomRun run = randomRun(random, mode, kinds);
        const ::testing::AssertionResult result =
            asTheModelSays(run.variable, run.arguments, run.input);
        EXPECT_TRUE(result) << nameOf(mode) << " shard " << shard << ", run " << round;
        differences += !result;
    }
}

INSTANTIATE_TEST_SUITE_P(Model, RandomLines,
                         ::testing::Combine(::testing::ValuesIn(MODES),
                                            ::testing::Range(0, SHARDS_A_MODE)),
                         [](const ::testing::TestParamInfo<RandomLines::ParamType>& info) {
                             return std::string(nameOf(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The lines and the prediction of `part`, a run of its own on the input from `inputOffset` on,
// added to those of `whole`.
void append(CountingPrediction& whole, const CountingPrediction& part, std::size_t inputOffset) {
    for (std::size_t line = 0; line < part.lineStarts.size(); ++line) {
        whole.lineStarts.push_back(inputOffset + part.lineStarts[line]);
        whole.outputStarts.push_back(whole.output.size() + part.outputStarts[line]);
    }
    whole.output += part.output;
    whole.status = part.status;
    whole.mode = part.mode;
}

// A regular file of more than 16 MiB on standard input is wrapped on several threads, with the
// bytes and the exit status of a run on one thread in every mode (doc/counting.md, Limits): a
// file of random lines, and files with a long line after three fifths of them: one too long to
// wrap, and one a byte below and one a byte above the line loop's limit in columns.
enum LongLine { NO_LONG_LINE, TOO_LONG_TO_WRAP, ONE_CLUSTER_OF_1_MIB, A_BYTE_PAST_1_MIB };

const char* nameOf(LongLine longLine) {
    static const char* const NAMES[] = {"Lines", "ALineTooLongToWrap", "OneClusterOf1MiB",
                                        "AByteMoreThan1MiB"};
    return NAMES[longLine];
}

class LargeFile : public ::testing::TestWithParam<std::tuple<CountingMode, LongLine>> {};

TEST_P(LargeFile, IsWrappedAsOnOneThread) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    const auto [mode, longLine] = GetParam();
    std::mt19937 random(seedOf(mode, 50 + longLine));
    Kinds kinds;
    std::vector<std::string> arguments;
    do {
        arguments = randomLengths(random);  // accepted and wrapping, a minimum below 32768
    } while (lengthsOf(arguments).first == 0 || lengthsOf(arguments).first >= 32768);
    const std::optional<std::string> variable = std::string(nameOf(mode));
    // Batches of random lines, each with its prediction, repeated in turn.
    std::vector<std::string> batches;
    std::vector<CountingPrediction> outputs;
    for (int batch = 0; batch < 16; ++batch) {
        std::string lines;
        for (int line = 0; line < LINES_A_RUN; ++line) {
            lines += randomLine(random, lengthsOf(arguments).second, kinds) + "\n";
        }
        batches.push_back(lines);
        outputs.push_back(predicted(variable, arguments, lines));
    }
    // 70000 letters are past the line loop's limit of bytes in bytes, and past 32767 positions
    // in the other modes; a letter and its marks are one cluster, 1 wide.
    const std::string marks = repeated(spelled(ACUTE), 524287);
    const std::string longLines[] = {"", std::string(70000, 'a'), "a" + marks, "ab" + marks + "c"};
    constexpr std::size_t SIZE = 17u << 20;
    std::string input;
    CountingPrediction wanted;
    wanted.mode = mode;
    bool longLineWritten = longLine == NO_LONG_LINE;
    for (std::size_t batch = 0; input.size() < SIZE; ++batch) {
        if (!longLineWritten && input.size() >= SIZE / 5 * 3) {
            const std::string line = longLines[longLine] + "\n";
            append(wanted, predicted(variable, arguments, line), input.size());
            input += line;
            longLineWritten = true;
        }
        if (wanted.status == 0) {
            append(wanted, outputs[batch % batches.size()], input.size());
        }
        input += batches[batch % batches.size()];
    }
    ASSERT_GT(input.size(), 16u << 20);
    // Only in columns is a line of 1 MiB held whole (doc/counting.md, Limits).
    const bool wrapped = longLine == NO_LONG_LINE ||
                         (longLine == ONE_CLUSTER_OF_1_MIB && mode == CountingMode::COLUMNS);
    ASSERT_EQ(wanted.status, wrapped ? 0 : 255);
    std::string error;
    const std::string directory = makeTemporaryDirectory("zembal-counting", error);
    ASSERT_FALSE(directory.empty()) << error;
    const std::string path = directory + "/large.txt";
    std::ofstream(path, std::ios::binary) << input;
    Feed feed;
    feed.inputPath = path;
    EXPECT_TRUE(asPredicted(wanted, variable, arguments, input, feed, 120));
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

INSTANTIATE_TEST_SUITE_P(Model, LargeFile,
                         ::testing::Combine(::testing::ValuesIn(MODES),
                                            ::testing::Values(NO_LONG_LINE, TOO_LONG_TO_WRAP,
                                                              ONE_CLUSTER_OF_1_MIB,
                                                              A_BYTE_PAST_1_MIB)),
                         [](const ::testing::TestParamInfo<LargeFile::ParamType>& info) {
                             return std::string(nameOf(std::get<0>(info.param))) + "_" +
                                    nameOf(std::get<1>(info.param));
                         });

// Input that comes in parts, cut at random bytes (inside characters and clusters too), each a
// moment after the one before, so that the program reads a line in several reads: the output is
// the same.
class InputInParts : public ::testing::TestWithParam<CountingMode> {};

TEST_P(InputInParts, IsWrappedAsInputAtOnce) {
    SKIP_WHERE_THE_PROGRAM_IS_NOT_MODELLED();
    std::mt19937 random(seedOf(GetParam(), 60));
    Kinds kinds;
    for (int round = 0; round < 4; ++round) {
        const RandomRun run = randomRun(random, GetParam(), kinds);
        // At most some 150 parts, so that the pauses stay short.
        const std::size_t longest = std::max<std::size_t>(2, run.input.size() / 75);
        Feed feed;
        for (std::size_t at = between(random, 1, longest); at < run.input.size();
             at += between(random, 1, longest)) {
            feed.parts.push_back(at);
        }
        EXPECT_TRUE(asPredicted(predicted(run.variable, run.arguments, run.input), run.variable,
                                run.arguments, run.input, feed))
            << "in " << feed.parts.size() + 1 << " parts";
    }
}

INSTANTIATE_TEST_SUITE_P(Model, InputInParts, ::testing::ValuesIn(MODES),
                         [](const ::testing::TestParamInfo<CountingMode>& info) {
                             return std::string(nameOf(info.param));
                         });

// The random runs reach every kind of input and every step of the rule in each mode, over ten
// thousand lines or more that the program cuts, so that a difference anywhere is found. (The
// model alone: no program is run.)
TEST(RandomLinesReach, EveryKindAndEveryStep) {
    SKIP_WITHOUT_UNICODE_DATA();
    for (const CountingMode mode : MODES) {
        Kinds kinds;
        Steps steps;
        std::size_t linesCut = 0;  // lines before any failing one, and the failing ones
        for (int shard = 0; shard < SHARDS_A_MODE; ++shard) {
            std::mt19937 random(seedOf(mode, shard));
            for (int round = 0; round < RUNS_A_SHARD; ++round) {
                const RandomRun run = randomRun(random, mode, kinds);
                const auto [min, max] = lengthsOf(run.arguments);
                if (min == 0) {
                    continue;  // refused by the command line
                }
                linesCut += predictCounting(run.variable, min, max, run.input, *tables(), &steps)
                                .lineStarts.size();
            }
        }
        EXPECT_GE(linesCut, 10000u) << nameOf(mode);
        std::string seen;
        for (const auto& [kind, count] : kinds) {
            seen += "\n  " + kind + ": " + std::to_string(count);
        }
        for (const char* kind : {"ASCII",
                                 "space",
                                 "tab",
                                 "2 bytes",
                                 "3 bytes",
                                 "4 bytes",
                                 "wide",
                                 "combining mark",
                                 "ZWJ sequence",
                                 "flag",
                                 "VS16",
                                 "zero width",
                                 "jamo",
                                 "prepend, spacing mark, mark on a blank",
                                 "ill-formed: stray continuation",
                                 "ill-formed: overlong of 2 bytes",
                                 "ill-formed: overlong of 3 bytes",
                                 "ill-formed: overlong of 4 bytes",
                                 "ill-formed: surrogate",
                                 "ill-formed: past U+10FFFF",
                                 "ill-formed: byte that begins nothing",
                                 "ill-formed: truncated",
                                 "NUL",
                                 "CR",
                                 "no-break and other spaces",
                                 "control",
                                 "blanks",
                                 "blanks at the end",
                                 "CR LF",
                                 "truncated at the end",
                                 "no newline at the end",
                                 "long line at the limit"}) {
            EXPECT_GE(kinds[kind], 5u)
                << nameOf(mode) << ": " << kind << " is too rare among:" << seen;
        }
        const std::pair<const char*, std::size_t> reached[] = {
            {"the last piece", steps.lastPieces},
            {"a break at a blank", steps.breaks},
            {"a NUL byte before any blank", steps.stopsAtNul},
            {"a hard cut", steps.hardCuts},
            {"the dropped blanks reaching the line's end", steps.blanksDroppedToEnd},
            {"an empty last piece", steps.emptyLastPieces},
            {"a minimum of 32768 or more", steps.unchangedByMinimum},
            {"a window of 32768 or more", steps.wholeByWindow},
            {"a line failing at 32767 positions", steps.failedAtPositions},
            {"a line of more than 32767 units wrapped", steps.linesPast32767Units},
        };
        for (const auto& [step, count] : reached) {
            EXPECT_GE(count, 5u) << nameOf(mode) << ": " << step;
        }
        if (mode == CountingMode::COLUMNS) {
            EXPECT_GE(steps.zeroWidthKeptAtCut, 5u) << "units of width 0 after the MAX-th column";
            EXPECT_GE(steps.wideBeganNextPiece, 5u) << "a wide unit beginning the next piece";
        }
    }
}

}  // namespace
}  // namespace zembal::test
