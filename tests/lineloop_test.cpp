#include "lineloop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "support.hpp"
#include "wrap.hpp"

namespace zembal {
namespace {

using test::printable;
using test::randomText;
using test::sameBytes;

// A reader that hands out `input` in reads of at most `readSize` bytes, then the end of the input,
// or a read error when `failAtEnd` is set.
struct ShortReads {
    std::string input;
    std::size_t readSize;
    bool failAtEnd = false;
    std::size_t offset = 0;

    std::ptrdiff_t operator()(char* buffer, std::size_t size) {
        const std::size_t count = std::min({readSize, size, input.size() - offset});
        if (count == 0 && failAtEnd) {
            return -1;
        }
        std::memcpy(buffer, input.data() + offset, count);
        offset += count;
        return static_cast<std::ptrdiff_t>(count);
    }
};

using test::Capture;

Capture runLoop(ShortReads reader, int16_t min, int16_t max,
                CountingMode mode = CountingMode::BYTES) {
    Capture run;
    Output out = run.output();
    InputProgress progress;
    runLineLoop(std::ref(reader), out, min, max, progress, mode);
    out.flush();
    EXPECT_EQ(progress.written, reader.input.size());
    EXPECT_EQ(progress.read, reader.input.size());
    return run;
}

// How many bytes each flush handed over.
std::vector<std::size_t> flushSizes(const Capture& run) {
    std::vector<std::size_t> sizes;
    for (const std::string& flushed : run.flushes) {
        sizes.push_back(flushed.size());
    }
    return sizes;
}

// What the loop must write: each line framed by newlines, wrapped on its own.
std::string framed(const std::vector<std::string>& lines, int16_t min, int16_t max,
                   CountingMode mode = CountingMode::BYTES) {
    std::string expected;
    for (const std::string& line : lines) {
        expected += "\n" + wrapLineIn(mode, line, min, max) + "\n";
    }
    return expected;
}

std::string joined(const std::vector<std::string>& lines, bool lastEnded) {
    std::string input;
    for (const std::string& line : lines) {
        input += line + "\n";
    }
    if (!lastEnded && !input.empty()) {
        input.pop_back();
    }
    return input;
}

TEST(LineLoop, FramesEveryLineWhateverTheReadSizes) {
    const std::vector<std::vector<std::string>> inputs = {
        {""},
        {"", "", ""},
        {"hello", "world"},
        {"a line of some length that will need more than one piece at these short lengths here", "",
         std::string("nul\0byte and more text after the nul byte", 41), "\r\r", "  blanks  "},
        {std::string(70000, 'x') /* unchanged with a negative minimum only */},
    };
    const std::vector<std::pair<int16_t, int16_t>> lengths = {{72, 80}, {10, 20}, {-1, 5}};
    const std::vector<std::size_t> readSizes = {1, 2, 3, 7, 64, 4096, 1 << 20};
    for (const auto& lines : inputs) {
        for (const auto& [min, max] : lengths) {
            if (lines[0].size() > 32767 && min >= 0) {
                continue;
            }
            for (const bool lastEnded : {true, false}) {
                if (!lastEnded && lines.back().empty()) {
                    continue;  // an empty last line without a newline is no line
                }
                for (const std::size_t readSize : readSizes) {
                    const std::string input = joined(lines, lastEnded);
                    SCOPED_TRACE("input " + printable(input, 80) + ", lengths " +
                                 std::to_string(min) + " " + std::to_string(max) + ", reads of " +
                                 std::to_string(readSize));
                    EXPECT_TRUE(sameBytes(framed(lines, min, max),
                                          runLoop({input, readSize}, min, max).written));
                }
            }
        }
    }
}

// Random lines of every length around the word size, the quick search's reach and the minimum,
// in reads of random sizes.
TEST(LineLoop, RandomLinesInRandomReads) {
    std::mt19937 random(7);
    const std::string alphabet = std::string("ab \t\r\0\xff", 7);
    const std::vector<std::pair<int16_t, int16_t>> lengths = {{72, 80},   {1, 2},  {7, 9},
                                                              {127, 129}, {-5, 3}, {200, 260}};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines(std::uniform_int_distribution<std::size_t>(1, 40)(random));
        for (std::string& line : lines) {
            line = randomText(random, std::uniform_int_distribution<std::size_t>(0, 300)(random),
                              alphabet);
        }
        const bool lastEnded = round % 3 != 0 || lines.back().empty();
        const auto [min, max] = lengths[static_cast<std::size_t>(round) % lengths.size()];
        const std::size_t readSize = std::uniform_int_distribution<std::size_t>(1, 700)(random);
        const std::string input = joined(lines, lastEnded);
        SCOPED_TRACE("round " + std::to_string(round) + ", reads of " + std::to_string(readSize));
        ASSERT_TRUE(
            sameBytes(framed(lines, min, max), runLoop({input, readSize}, min, max).written));
    }
}

// Random lines of UTF-8 characters, ASCII and ill-formed bytes in reads of random sizes, a few
// bytes most often, in each counting mode: a read that ends inside a character, or right after
// a lead whose sequence the sentinel cuts short, changes nothing. In bytes, ASCII lines too.
TEST(LineLoop, RandomUtf8LinesInRandomReadsInEachMode) {
    std::mt19937 random(17);
    const std::vector<std::string> parts = {"a",
                                            "b",
                                            " ",
                                            "\t",
                                            std::string(1, '\0'),
                                            "\r",
                                            "\xc4\x85",
                                            "\xc3\xa9",
                                            "\xe6\xbc\xa2",
                                            "\xe4\xb8\x80",
                                            "\xe4\xb7\x80",
                                            "\xcc\x81",
                                            "\xe2\x80\x8d",
                                            "\xf0\x9f\x87\xb1",
                                            "\x80",
                                            "\xe6\xbc",
                                            "\xff",
                                            "\xed\xa0\x80"};
    const std::vector<std::pair<int16_t, int16_t>> lengths = {{72, 80}, {1, 2},  {3, 5},
                                                              {10, 74}, {-5, 3}, {0, 1}};
    for (int round = 0; round < 600; ++round) {
        std::vector<std::string> lines(std::uniform_int_distribution<std::size_t>(1, 30)(random));
        const bool mostlyText = round % 2 == 0;  // two- and three-byte letters among ASCII ones
        for (std::string& line : lines) {
            const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 120)(random);
            // Some lines of ASCII only, whose blocks the units need not be mapped for.
            const bool ascii = std::uniform_int_distribution<int>(0, 3)(random) == 0;
            for (std::size_t at = 0; at < count; ++at) {
                const std::size_t limit = ascii ? 3 : mostlyText ? 9 : parts.size() - 1;
                line += parts[std::uniform_int_distribution<std::size_t>(0, limit)(random)];
            }
        }
        const bool lastEnded = round % 3 != 0 || lines.back().empty();
        const auto [min, max] = lengths[static_cast<std::size_t>(round) % lengths.size()];
        const std::size_t readSize =
            round % 4 == 0 ? std::uniform_int_distribution<std::size_t>(1, 700)(random)
                           : std::uniform_int_distribution<std::size_t>(1, 9)(random);
        const std::string input = joined(lines, lastEnded);
        for (const CountingMode mode :
             {CountingMode::BYTES, CountingMode::CHARACTERS, CountingMode::COLUMNS}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", mode " +
                         std::to_string(static_cast<int>(mode)) + ", reads of " +
                         std::to_string(readSize));
            ASSERT_TRUE(sameBytes(framed(lines, min, max, mode),
                                  runLoop({input, readSize}, min, max, mode).written));
        }
    }
}

// A line of more bytes than the longest a mode wraps fails however few its units and however
// it arrives: in columns a letter with 600000 marks on it, one cluster of 1200001 bytes, in a
// read of its own as in reads of a few KiB; a cluster of 1 MiB comes back whole.
TEST(LineLoop, ALineLongerThanTheModeHoldsFailsHoweverItArrives) {
    const auto marked = [](std::size_t marks) {
        std::string line = "a";
        for (std::size_t at = 0; at < marks; ++at) {
            line += "\xcc\x81";
        }
        return line;
    };
    const std::string longest = marked((longestWrappableLine(CountingMode::COLUMNS) - 1) / 2) + "b";
    ASSERT_EQ(longest.size(), longestWrappableLine(CountingMode::COLUMNS));
    const std::string tooLong = marked(600000);
    for (const std::size_t readSize : {std::size_t{4093}, std::size_t{1} << 22}) {
        SCOPED_TRACE("reads of " + std::to_string(readSize));
        EXPECT_TRUE(sameBytes(
            framed({"x", longest}, 72, 80, CountingMode::COLUMNS),
            runLoop({"x\n" + longest + "\n", readSize}, 72, 80, CountingMode::COLUMNS).written));
        for (const bool ended : {true, false}) {
            Capture captured;
            Output out = captured.output();
            ShortReads reader{"x\n" + tooLong + (ended ? "\ny\n" : ""), readSize};
            InputProgress progress;
            EXPECT_THROW(
                runLineLoop(std::ref(reader), out, 72, 80, progress, CountingMode::COLUMNS),
                LineTooLong);
            out.flush();
            EXPECT_EQ(captured.written, "\nx\n");
            EXPECT_EQ(progress.written, 2u);
        }
    }
}

// Lines held by units: a line of 30000 wide characters (90000 bytes, more than bytes hold) is
// wrapped in characters and columns; one of more units than the positions reach fails there.
TEST(LineLoop, LinesAsLongAsTheirUnitsAllow) {
    std::string wide;
    for (int at = 0; at < 30000; ++at) {
        wide += "\xe6\xbc\xa2";
    }
    const std::string tooMany = wide + wide;
    for (const CountingMode mode : {CountingMode::CHARACTERS, CountingMode::COLUMNS}) {
        for (const std::size_t readSize : {std::size_t{4093}, std::size_t{1} << 20}) {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + ", reads of " +
                         std::to_string(readSize));
            EXPECT_TRUE(
                sameBytes(framed({"a", wide, "b"}, 72, 80, mode),
                          runLoop({"a\n" + wide + "\nb\n", readSize}, 72, 80, mode).written));
            Capture captured;
            Output out = captured.output();
            ShortReads reader{"a\n" + tooMany + "\nb\n", readSize};
            InputProgress progress;
            EXPECT_THROW(runLineLoop(std::ref(reader), out, 72, 80, progress, mode), LineTooLong);
            out.flush();
            EXPECT_EQ(captured.written, "\na\n");
            EXPECT_EQ(progress.written, 2u);
        }
    }
}

// Lines of random lengths, of the sizes that end a block search at every offset, that fill
// exactly `size` bytes, the last newline at the end.
std::vector<std::string> linesFilling(std::size_t size, std::mt19937& random) {
    std::vector<std::string> lines;
    const std::string alphabet = "abc de\tfgh";
    std::size_t left = size;
    while (left > 0) {
        std::size_t length = std::uniform_int_distribution<std::size_t>(0, 200)(random);
        length = std::min(length, left - 1);
        lines.push_back(randomText(random, length, alphabet));
        left -= length + 1;
    }
    return lines;
}

// Reads that fill the whole room the loop offers, with a line ending at the very end of the
// input buffer: the searches' and the copies' blocks run into the room behind the buffer.
TEST(LineLoop, ReadsThatFillTheWholeBuffer) {
    std::mt19937 random(11);
    for (const auto& [min, max] :
         std::vector<std::pair<int16_t, int16_t>>{{72, 80}, {10, 20}, {-1, 5}, {1, 2}}) {
        std::vector<std::string> lines;
        std::string input;
        int reads = 0;
        Capture captured;
        Output out = captured.output();
        const auto fillAll = [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
            if (reads++ == 2) {
                return 0;
            }
            const std::vector<std::string> filling = linesFilling(size, random);
            const std::string bytes = joined(filling, true);
            std::memcpy(buffer, bytes.data(), bytes.size());
            lines.insert(lines.end(), filling.begin(), filling.end());
            return static_cast<std::ptrdiff_t>(bytes.size());
        };
        InputProgress progress;
        runLineLoop(fillAll, out, min, max, progress);
        out.flush();
        SCOPED_TRACE("lengths " + std::to_string(min) + " " + std::to_string(max));
        EXPECT_TRUE(sameBytes(framed(lines, min, max), captured.written));
    }
}

TEST(LineLoop, EmptyInputWritesNothing) {
    EXPECT_EQ(runLoop({"", 16}, 72, 80).written, "");
}

TEST(LineLoop, LinesInMemoryAreFlushedTogetherBeforeTheNextRead) {
    const Capture run = runLoop({"one\ntwo\nthree\nfour", 9}, 72, 80);
    EXPECT_EQ(run.written, "\none\n\ntwo\n\nthree\n\nfour\n");
    // Reads of "one\ntwo\nt" and "hree\nfour": the lines in hand go out before each next read,
    // the last one at the end.
    EXPECT_EQ(flushSizes(run), (std::vector<std::size_t>{10, 7, 6}));
}

TEST(LineLoop, LongUnchangedLineStreamsInConstantMemory) {
    struct Case {
        std::size_t length;
        int16_t min, max;
        const char* after;  // what follows the line in the input
        const char* framedAfter;
    };
    const std::vector<Case> cases = {
        {5 * 1024 * 1024, -2, -1, "\nend\n", "\n\nend\n"},
        {5 * 1024 * 1024, -2, -1, "", "\n"},  // the input's end closes the line
        // As -min=40000 -max=40001 arrive: lengths past 32767 are negative in 16 bits.
        {131072, -25536, -25535, "", "\n"},  // just long enough to stream
        {131072, -25536, -25535, "\nb", "\n\nb\n"},
    };
    for (const Case& c : cases) {
        const std::string line(c.length, 'q');
        const Capture run = runLoop({line + c.after, 64 * 1024}, c.min, c.max);
        SCOPED_TRACE(std::to_string(c.length) + " bytes, then " + printable(c.after, 10));
        EXPECT_TRUE(sameBytes("\n" + line + c.framedAfter, run.written));
        for (const std::size_t flushed : flushSizes(run)) {
            EXPECT_LE(flushed, 257u * 1024u);
        }
    }
}

TEST(LineLoop, LineThatCannotBeWrappedFailsAfterTheLinesBefore) {
    const std::vector<std::string> tooLong = {std::string(40000, 'a'),
                                              std::string(LONGEST_WRAPPABLE_LINE + 1, 'a'),
                                              std::string(10 * 1024 * 1024, 'a')};
    for (const std::string& line : tooLong) {
        for (const bool lastEnded : {true, false}) {
            Capture captured;
            Output out = captured.output();
            ShortReads reader{"first\nsecond\n" + line + (lastEnded ? "\nafter\n" : ""), 5000};
            InputProgress progress;
            EXPECT_THROW(runLineLoop(std::ref(reader), out, 72, 80, progress), LineTooLong);
            out.flush();
            EXPECT_EQ(captured.written, "\nfirst\n\nsecond\n") << line.size();
        }
    }
}

// A minimum and a maximum of 0 make no progress: the first line the wrapper gets fails, after the
// lines before it (the empty ones, which come back unchanged) have been written.
TEST(LineLoop, MinimumAndMaximumOfZeroFailAfterTheLinesBefore) {
    Capture captured;
    Output out = captured.output();
    ShortReads reader{"\n\nabc\n\n", 100};  // in one read
    InputProgress progress;
    EXPECT_THROW(runLineLoop(std::ref(reader), out, 0, 0, progress), std::invalid_argument);
    out.flush();
    EXPECT_EQ(captured.written, "\n\n\n\n");
    EXPECT_EQ(progress.written, 2u);
}

TEST(LineLoop, ReadErrorFailsAfterTheCompleteLines) {
    Capture captured;
    Output out = captured.output();
    ShortReads reader{"first\nsecond\npartial", 4, true};
    InputProgress progress;
    EXPECT_THROW(runLineLoop(std::ref(reader), out, 72, 80, progress), InputUnreadable);
    out.flush();
    EXPECT_EQ(captured.written, "\nfirst\n\nsecond\n");
}

// However the loop fails, it tells where the failing line begins, behind the lines written, and
// how many bytes it read: what a file on standard input is left at depends on both.
TEST(LineLoop, TellsWhereTheFailingLineBegins) {
    std::string manyLines;
    for (int line = 0; line < 300; ++line) {
        manyLines += std::string(999, static_cast<char>('a' + line % 26)) + "\n";
    }
    struct Case {
        const char* name;
        std::string before;  // the lines written
        std::string failing;
        std::size_t readSize;
        bool failAtEnd;
    };
    const std::vector<Case> cases = {
        {"too long for the wrapper", "first\nsecond\n", std::string(40000, 'a') + "\nafter\n", 5000,
         false},
        {"too long to hold", "first\nsecond\n", std::string(LONGEST_WRAPPABLE_LINE + 1, 'a'), 5000,
         false},
        {"far too long to hold", "first\nsecond\n", std::string(10 << 20, 'a'), 70000, false},
        {"the first line", "", std::string(40000, 'a') + "\n", 100000, false},
        {"after lines moved many times", manyLines, std::string(LONGEST_WRAPPABLE_LINE + 9, 'b'),
         7777, false},
        {"a read error", "first\nsecond\n", "partial", 4, true},
        {"a read error at a line's start", "first\nsecond\n", "", 4, true},
    };
    for (const Case& c : cases) {
        Capture captured;
        Output out = captured.output();
        ShortReads reader{c.before + c.failing, c.readSize, c.failAtEnd};
        InputProgress progress;
        EXPECT_ANY_THROW(runLineLoop(std::ref(reader), out, 72, 80, progress)) << c.name;
        EXPECT_EQ(progress.written, c.before.size()) << c.name;
        EXPECT_EQ(progress.read, reader.offset) << c.name;
    }
}

TEST(LineLoop, WriteErrorStopsTheLoop) {
    Output out([](const char*, std::size_t) { return std::size_t{0}; });
    ShortReads reader{"first\nsecond\nthird\n", 6};
    InputProgress progress;
    EXPECT_THROW(runLineLoop(std::ref(reader), out, 72, 80, progress), OutputFailed);
    EXPECT_THROW(out.flush(), OutputFailed);
}

}  // namespace
}  // namespace zembal
