#include "wrap.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "support.hpp"

namespace zembal {
namespace {

using test::bytes;
using test::printable;
using test::randomText;
using test::repeat;
using test::sameBytes;

// Lengths as the command line gives them and as they reach the wrapper, narrowed to 16 bits.
constexpr int16_t narrowed(int32_t length) {
    return static_cast<int16_t>(length);
}

struct WrapCase {
    int16_t min;
    int16_t max;
    std::string line;
    std::string wrapped;
};

const std::vector<WrapCase> WRAP_CASES = {
    // Short lines come back unchanged.
    {3, 5, "", ""},
    {3, 5, "abc", "abc"},
    {3, 5, "ab ", "ab "},
    // One byte past the minimum: no blank in reach, so a hard cut at the end of the line.
    {3, 5, "abcd", "abcd\n"},
    // A blank right at the minimum is a break of length 0; a remainder of `min` gets no newline.
    {3, 5, "abc def", "abc\ndef"},
    {3, 5, "abc\tdef", "abc\ndef"},
    // The blank at max - 1 is the last one looked at; nothing is left after it.
    {3, 5, "abcd ", "abcd\n"},
    {3, 5, "abcd efg", "abcd\nefg"},
    // A blank at max is out of reach: a hard cut, and the blank behind the cut is dropped.
    {3, 5, "abcde f", "abcde\nf"},
    {3, 5, "abcdefgh", "abcde\nfgh"},
    {3, 5, "abcdef", "abcde\nf"},
    {3, 5, "abcdefgh ij", "abcde\nfgh\nij"},
    // Only the blank at a break is dropped; the next one begins the next piece.
    {3, 5, "abcdefgh  ij", "abcde\nfgh\n ij"},
    // Every blank behind a hard cut is dropped, spaces and tabs alike.
    {3, 5, "abcde   fghij", "abcde\nfghij\n"},
    {3, 5, "abcde\t\t fgh", "abcde\nfgh"},
    {3, 5, "abcde     ", "abcde\n"},
    // A blank inside the first `min` bytes is never a break.
    {3, 5, "a bcdef", "a bcd\nef"},
    {3, 5, "   abcdef", "   ab\ncdef\n"},
    // The first blank after the minimum is taken, not the last one before the maximum.
    {3, 6, "abc d efgh", "abc\nd efgh\n"},
    // A NUL byte is copied but ends the search, so a blank after it is no break.
    {2, 5, bytes("ab\0 cdefgh"), bytes("ab\0 c\ndefgh\n")},
    // A NUL byte also stops the dropping of blanks behind a hard cut.
    {3, 5, bytes("abcde\0 fg"), bytes("abcde\n\0 fg\n")},
    // A NUL byte in the window makes a hard cut, also when the line ends inside the window.
    {1, 255, bytes("a\0 b\tc  d"), bytes("a\0 b\tc  d\n")},
    // A newline inside a line (the line loop never hands one over) is an ordinary byte.
    {3, 5, "ab\ncdef", "ab\ncd\nef"},
    // A carriage return is an ordinary byte.
    {3, 5, "ab\rcd\re", "ab\rcd\n\re"},
    {3, 5, "abcd\r", "abcd\r\n"},
    // Other control bytes and bytes from 0x80 up are ordinary too.
    {3, 5, "\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\n\xac"},
    {3, 5, "ab\v\fcd", "ab\v\fc\nd"},
    {1, 2, "a b c", "a\nb\nc"},
    {1, 2, "ab", "ab\n"},
    {2, 30000, "abc def ghi jkl", "abc\ndef\nghi\njkl\n"},
    {72, 80, repeat(100, 'x'), repeat(80, 'x') + "\n" + repeat(20, 'x')},
    {72, 80, repeat(75, 'x'), repeat(75, 'x') + "\n"},
    {72, 80, repeat(72, 'x'), repeat(72, 'x')},
    {72, 80, repeat(73, 'x') + " " + repeat(80, 'y'),
     repeat(73, 'x') + "\n" + repeat(80, 'y') + "\n"},
    // Lengths from 32768 up arrive negative. A negative minimum leaves every line unchanged.
    {narrowed(40000), narrowed(40001), "abcdefghijkl", "abcdefghijkl"},
    {narrowed(40000), narrowed(40001), repeat(50000, 'z'), repeat(50000, 'z')},
    // A negative window: no search, a line longer than the minimum comes back with one newline.
    {5, narrowed(40000), "abcdefghijkl", "abcdefghijkl\n"},
    {5, narrowed(40000), "abcdef ghijkl", "abcdef ghijkl\n"},
    {72, narrowed(40000), "abcdefghijkl", "abcdefghijkl"},
    // The window wraps around in 16 bits: 40000 - 30000 is a window of 10000.
    {30000, narrowed(40000), repeat(30005, 'a') + " bc", repeat(30005, 'a') + "\nbc"},
    // Equal lengths (never from the command line): a window of 0, hard cuts of `min` bytes.
    {3, 3, "abcdefg", "abc\ndef\ng"},
    {3, 3, "abc  def", "abc\ndef"},
    // A minimum of 0 (never from the command line): every piece ends at a blank or a hard cut.
    {0, 2, "abc d", "ab\nc\nd\n"},
};

TEST(WrapLine, CasesTable) {
    for (const WrapCase& c : WRAP_CASES) {
        SCOPED_TRACE("min " + std::to_string(c.min) + ", max " + std::to_string(c.max) + ", line " +
                     printable(c.line, 120));
        EXPECT_TRUE(sameBytes(c.wrapped, wrapLine(c.line, c.min, c.max)));
    }
}

TEST(WrapLine, NoPieceEndingInNewlineIsLongerThanTheMaximum) {
    const std::string line = "one two three four five six seven eight nine ten eleven twelve";
    for (int16_t min = 1; min < 20; ++min) {
        for (int16_t max = static_cast<int16_t>(min + 1); max < 30; ++max) {
            const std::string wrapped = wrapLine(line, min, max);
            std::size_t start = 0;
            for (std::size_t end; (end = wrapped.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                EXPECT_LE(end - start, static_cast<std::size_t>(max)) << min << ", " << max;
                EXPECT_GE(end - start, static_cast<std::size_t>(min)) << min << ", " << max;
            }
        }
    }
}

// A line of `length` bytes: words of five letters and a blank.
std::string fiveLetterWords(std::size_t length) {
    std::string line;
    while (line.size() < length) {
        line += line.size() % 6 == 5 ? ' ' : static_cast<char>('a' + line.size() % 26);
    }
    return line;
}

TEST(WrapLine, LineOf32767BytesIsWrappedCompletely) {
    const std::string wrapped = wrapLine(repeat(32767, 'a'), 72, 80);
    std::string expected;
    for (int piece = 0; piece < 409; ++piece) {
        expected += repeat(80, 'a') + "\n";
    }
    expected += repeat(47, 'a');
    EXPECT_TRUE(sameBytes(expected, wrapped));

    // With the shortest pieces the last position reached is 32767 exactly.
    const std::string pairs = wrapLine(repeat(32767, 'a'), 1, 2);
    EXPECT_EQ(pairs.size(), 32767u + 16383u);
    EXPECT_EQ(pairs.substr(pairs.size() - 5), "\naa\na");
    EXPECT_NO_THROW(wrapLine(fiveLetterWords(32767), 1, 2));
    EXPECT_NO_THROW(wrapLine(fiveLetterWords(32767), 72, 80));
}

TEST(WrapLine, LongerLineSucceedsWhileThePositionStaysWithin32767) {
    // 409 pieces of 80 reach position 32720; the 48 bytes left are no more than the minimum.
    const std::string wrapped = wrapLine(repeat(32768, 'a'), 72, 80);
    EXPECT_EQ(wrapped.size(), 32768u + 409u);
    EXPECT_EQ(wrapped.substr(wrapped.size() - 49), "\n" + repeat(48, 'a'));

    // Equal lengths of 32767: one piece up to position 32767, the rest appended.
    EXPECT_EQ(wrapLine(repeat(LONGEST_WRAPPABLE_LINE, 'a'), 32767, 32767),
              repeat(32767, 'a') + "\n" + repeat(32767, 'a'));
}

struct FailingCase {
    const char* what;
    int16_t min;
    int16_t max;
    std::string line;
};

TEST(WrapLine, PositionThatWouldPass32767FailsWithOutOfRange) {
    const std::vector<FailingCase> cases = {
        {"defaults, 40000 bytes", 72, 80, repeat(40000, 'a')},
        {"defaults, 40000 bytes of five-letter words", 72, 80, fiveLetterWords(40000)},
        {"hard cut to 32768", 1, 2, repeat(32768, 'a')},
        {"break right after 32767", 32767, narrowed(32768), repeat(32767, 'a') + " b"},
        {"blank dropped behind a cut at 32767", 1, 32767, repeat(32767, 'a') + " "},
        {"blanks dropped behind a cut at 32767", 1, 32767, repeat(32767, 'a') + "     b"},
        {"negative window, 32768 bytes", 5, narrowed(40000), repeat(32768, 'a')},
    };
    for (const FailingCase& c : cases) {
        EXPECT_THROW(wrapLine(c.line, c.min, c.max), LineTooLong) << c.what;
    }
}

// The line loop gives up on longer lines before it has all of them; check that the wrapper
// agrees for every kind of minimum and line.
TEST(WrapLine, EveryLineLongerThanTheLongestWrappableFails) {
    const std::vector<std::pair<int16_t, int16_t>> lengths = {{0, 1},
                                                              {1, 2},
                                                              {72, 80},
                                                              {2, 30000},
                                                              {16383, 32767},
                                                              {32767, 32767},
                                                              {32767, narrowed(32768)},
                                                              {30000, narrowed(40000)},
                                                              {5, narrowed(40000)}};
    const std::vector<std::string> lines = {repeat(LONGEST_WRAPPABLE_LINE + 1, 'a'),
                                            repeat(LONGEST_WRAPPABLE_LINE + 1, ' '),
                                            fiveLetterWords(LONGEST_WRAPPABLE_LINE + 1)};
    for (const auto& [min, max] : lengths) {
        for (const std::string& line : lines) {
            EXPECT_THROW(wrapLine(line, min, max), LineTooLong) << min << ", " << max;
        }
    }
}

TEST(WrapLine, MinimumAndMaximumOfZeroAreRefused) {
    EXPECT_THROW(wrapLine("abc", 0, 0), std::invalid_argument);
    EXPECT_EQ(wrapLine("", 0, 0), "");
}

// The wrapper may read and write WRAP_SLACK bytes past the line and past its result, and no
// further; what it returns never passes the bound.
TEST(WrapInto, StaysWithinTheBoundAndTheSlack) {
    const std::vector<std::string> lines = {"a b c d e f",         "          ",
                                            "abcdefghij",          "a  b  c  d",
                                            std::string(100, 'x'), "x" + std::string(40, ' ')};
    for (const std::string& line : lines) {
        for (int16_t min = 0; min < 4; ++min) {
            for (int16_t max = static_cast<int16_t>(min + 1); max < 6; ++max) {
                const std::size_t room = wrappedLengthBound(line.size()) + WRAP_SLACK;
                std::string out(room + 16, '#');
                const std::string padded = paddedForWrap(line);
                const std::vector<MapWord> stops =
                    test::mapsByBytes(line + '\n', StopMap::READ_AHEAD_WORDS).stops;
                const std::size_t written = wrapInto(padded.data(), line.size(),
                                                     StopMap{stops.data(), 0}, min, max, &out[0]);
                EXPECT_LE(written, wrappedLengthBound(line.size()));
                EXPECT_EQ(out.substr(room), repeat(16, '#'));
                EXPECT_EQ(out.substr(0, written), wrapLine(line, min, max));
            }
        }
    }
}

// The search for a break takes one way when every stop is known to be a blank and another when
// a stop may be a NUL byte; on lines without one both must cut alike, at every kind of window.
TEST(WrapInto, BothSearchesCutAlike) {
    std::mt19937 random(17);
    const std::string alphabet = "abcdefgh  \t";
    const std::vector<std::pair<int16_t, int16_t>> lengths = {
        {72, 80}, {1, 2}, {5, 10}, {10, 73}, {10, 74}, {2, 300}, {100, 90}, {5, -30000}};
    for (int round = 0; round < 2000; ++round) {
        const std::string line = randomText(
            random, std::uniform_int_distribution<std::size_t>(0, 700)(random), alphabet);
        const auto [min, max] = lengths[static_cast<std::size_t>(round) % lengths.size()];
        ASSERT_TRUE(sameBytes(test::wrapByBytes(line, min, max, true),
                              test::wrapByBytes(line, min, max, false)))
            << printable(line) << " " << min << " " << max;
    }
}

}  // namespace
}  // namespace zembal
