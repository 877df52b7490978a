// The chunked line loop against the single-threaded one: for every input, lengths, chunk size,
// number of workers and of jobs, the same bytes written, the same way of ending and the same
// account of how far the run got. Chunks of a few bytes put every boundary (a line ending at a
// chunk's end, starting just past it, longer than a chunk, than many) in reach of a short input.
#include "chunked.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "limited_child.hpp"
#include "lineloop.hpp"
#include "sanitizers.hpp"
#include "settings.hpp"
#include "support.hpp"

namespace zembal {
namespace {

using test::Capture;
using test::Ending;
using test::FakeFile;
using test::LoopRun;
using test::offsetLeft;
using test::randomText;
using test::sameBytes;

const char* nameOf(CountingMode mode) {
    return mode == CountingMode::BYTES        ? "bytes"
           : mode == CountingMode::CHARACTERS ? "characters"
                                              : "columns";
}

std::string describe(const FakeFile& file, int16_t min, int16_t max, const ChunkedPlan& plan) {
    return test::printable(file.bytes, 200) + " min " + std::to_string(min) + " max " +
           std::to_string(max) + " chunk " + std::to_string(plan.chunkSize) + " workers " +
           std::to_string(plan.workers) + " jobs " + std::to_string(plan.jobs) + " in " +
           nameOf(plan.mode);
}

using test::FakeOutputFile;

// What a file that a run's output goes into holds before the run, behind which it writes.
const std::string BEFORE_THE_RUN = "bytes before the run\n";

// The same bytes, ending and offset left as the loop in order, and a run on threads, into the
// run's output and into a file at positions; the file's offset behind the run's output. Both
// count in the plan's mode.
void expectSame(const FakeFile& file, int16_t min, int16_t max, const ChunkedPlan& plan) {
    const LoopRun expected = test::inOrder(file, min, max, plan.mode);
    for (const bool intoFile : {false, true}) {
        FakeOutputFile into{BEFORE_THE_RUN};
        const LoopRun got = test::chunked(file, min, max, plan, intoFile ? &into : nullptr);
        SCOPED_TRACE(describe(file, min, max, plan) + (intoFile ? ", into a file" : ""));
        ASSERT_TRUE(got.chunked.ran);
        ASSERT_TRUE(sameBytes(expected.written, got.written));
        ASSERT_EQ(static_cast<int>(expected.ending), static_cast<int>(got.ending));
        ASSERT_EQ(expected.progress.written, got.progress.written);
        ASSERT_EQ(offsetLeft(file, expected.progress, expected.ending),
                  offsetLeft(file, got.progress, got.ending));
        ASSERT_LE(got.progress.written, got.progress.read);
        if (got.ending == Ending::NORMAL) {
            ASSERT_EQ(got.progress.written, file.bytes.size());
        }
        ASSERT_EQ(got.chunked.accepted,
                  intoFile ? into.bytes.size() - BEFORE_THE_RUN.size() : got.written.size());
        if (intoFile) {
            ASSERT_EQ(into.bytes.compare(0, BEFORE_THE_RUN.size(), BEFORE_THE_RUN), 0);
            ASSERT_EQ(into.offset, into.bytes.size());
        }
    }
}

const std::vector<ChunkedPlan> PLANS = {
    {1, 1, 1}, {1, 3, 4}, {2, 2, 3}, {3, 7, 16}, {5, 2, 2}, {7, 4, 24}, {64, 3, 8}, {4096, 2, 6},
};

const std::vector<std::pair<int16_t, int16_t>> LENGTHS = {
    {72, 80}, {5, 10}, {1, 2}, {3, 4}, {0, 3}};

struct BoundaryCase {
    const char* name;
    std::string input;
};

const std::vector<BoundaryCase> BOUNDARY_CASES = {
    {"empty", ""},
    {"one newline", "\n"},
    {"only newlines", std::string(50, '\n')},
    {"no final newline", "abc def ghi\njkl mno"},
    {"one line without a newline", "abcdefghijklmnop qrstuvw"},
    {"short lines", "a\nbb\nccc\ndddd\neeeee\nffffff\n"},
    {"lines to wrap", "the quick brown fox jumps over the lazy dog\nand so on and so forth\n"},
    {"a long line among short ones", "a\n" + std::string(300, 'x') + "\nb\n"},
    {"NUL and CR bytes", test::bytes("ab\0cd ef\r\ngh\0\0 ij\rkl\n\0\n")},
    {"empty lines between", "a\n\n\nb b b b b b\n\n"},
    {"blanks at every cut", "a b c d e f g h i j k l m n o p q r s t u v w x y z\n"},
};

TEST(ChunkedLoop, WritesWhatTheLoopInOrderWritesAtEveryBoundary) {
    for (const BoundaryCase& c : BOUNDARY_CASES) {
        SCOPED_TRACE(c.name);
        for (const auto& [min, max] : LENGTHS) {
            for (const ChunkedPlan& plan : PLANS) {
                expectSame({c.input}, min, max, plan);
            }
        }
    }
}

TEST(ChunkedLoop, RandomInputsChunksAndThreads) {
    std::mt19937 random(23);
    const std::string alphabet = "abcdefgh      \t\n\n\r";
    for (int round = 0; round < 400; ++round) {
        const std::string input = randomText(
            random, std::uniform_int_distribution<std::size_t>(0, 3000)(random), alphabet);
        const auto [min, max] = LENGTHS[static_cast<std::size_t>(round) % LENGTHS.size()];
        const ChunkedPlan plan{std::uniform_int_distribution<std::size_t>(1, 300)(random),
                               std::uniform_int_distribution<unsigned>(1, 6)(random),
                               std::uniform_int_distribution<std::size_t>(1, 10)(random)};
        expectSame({input}, min, max, plan);
    }
}

const CountingMode UNIT_MODES[] = {CountingMode::CHARACTERS, CountingMode::COLUMNS};

// `plan` counting in `mode`.
ChunkedPlan in(CountingMode mode, ChunkedPlan plan) {
    plan.mode = mode;
    return plan;
}

// Characters of two, three and four bytes (ą, 漢, 😀), a combining acute accent, a flag (two
// regional indicators), a family joined by ZWJ, a heart with VS16, a keycap, Hangul jamo (L, V, T).
const std::string A = "\xc4\x85";
const std::string HAN = "\xe6\xbc\xa2";
const std::string GRIN = "\xf0\x9f\x98\x80";
const std::string ACUTE = "\xcc\x81";
const std::string FLAG = "\xf0\x9f\x87\xb1\xf0\x9f\x87\xb9";
const std::string ZWJ = "\xe2\x80\x8d";
const std::string FAMILY = "\xf0\x9f\x91\xa8" + ZWJ + "\xf0\x9f\x91\xa9" + ZWJ + "\xf0\x9f\x91\xa7";
const std::string HEART = "\xe2\x9d\xa4\xef\xb8\x8f";
const std::string KEYCAP = "1\xef\xb8\x8f\xe2\x83\xa3";
const std::string JAMO = "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8";

// Inputs whose multi-byte characters and clusters meet chunks of a few bytes at every offset: a
// chunk's edge inside a character, inside a cluster, right after a lead byte, on a newline that
// cuts a sequence short.
const std::vector<BoundaryCase> UNIT_BOUNDARY_CASES = {
    {"a character of each length at every offset", A + HAN + GRIN + "a\nx" + A + HAN + GRIN +
                                                       "\nxx" + GRIN + HAN + A + "\nxxx" + GRIN +
                                                       A + HAN + "\n"},
    {"words of two-byte letters to wrap",  // ąžuolų šešėlyje žąsys gėrė šaltinio vandenį
     "\xc4\x85\xc5\xbeuol\xc5\xb3 \xc5\xa1"
     "e\xc5\xa1\xc4\x97lyje \xc5\xbe\xc4\x85sys g\xc4\x97r"
     "\xc4\x97 \xc5\xa1"
     "altinio vanden\xc4\xaf\n"},
    {"wide characters, with and without blanks", HAN + HAN + " " + HAN + HAN + HAN + " " + HAN +
                                                     "\n" + HAN + HAN + HAN + HAN + HAN + HAN +
                                                     "\n"},
    {"clusters of several characters",
     "e" + ACUTE + ACUTE + " " + FLAG + FLAG + " " + FAMILY + "x" + HEART + KEYCAP + JAMO + "\n" +
         FLAG + FLAG + FLAG + "\n" + "a" + ACUTE + "b" + ACUTE + "c" + ACUTE + "d" + ACUTE + "\n"},
    {"a mark on a space, a mark after a tab", "ab " + ACUTE + "cd\t" + ACUTE + "ef\n"},
    {"a lead byte before a newline, its continuations after it",
     "ab\xe6\n\xbc\xa2 cd\n\xf0\x9f\n\x98\x80 x\xe6\xbc\n"},
    {"ill-formed bytes", "\xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xff\xfe \x80\x80\xbf\xc2\n"},
    {"NUL, tab and CR among characters",
     test::bytes("\xc4\x85\0\xc4\x8d\t\xc4\x99\r\xc4\x97 \0 \xe6\xbc\xa2\t\r\n\0\n")},
    {"no final newline, the input ending inside a character",
     A + " " + HAN + "\n" + HAN + "\xe6\xbc"},
};

// The lengths of LENGTHS, a maximum of 1 (where a wide character is a piece of its own) and a
// window that is negative in 16 bits.
const std::vector<std::pair<int16_t, int16_t>> UNIT_LENGTHS = {
    {72, 80}, {5, 10}, {1, 2}, {3, 4}, {0, 3}, {0, 1}, {4, -25536}};

// The chunks of PLANS, with fewer jobs: a job's room in these modes is larger.
const std::vector<ChunkedPlan> UNIT_PLANS = {
    {1, 1, 1}, {1, 3, 4}, {2, 2, 3}, {3, 4, 6}, {5, 2, 2}, {7, 3, 5}, {64, 3, 8}, {4096, 2, 3},
};

TEST(ChunkedLoop, EachModeWritesWhatTheLoopInOrderWritesAtEveryBoundary) {
    for (const CountingMode mode : UNIT_MODES) {
        for (const BoundaryCase& c : UNIT_BOUNDARY_CASES) {
            SCOPED_TRACE(c.name);
            for (const auto& [min, max] : UNIT_LENGTHS) {
                for (const ChunkedPlan& plan : UNIT_PLANS) {
                    expectSame({c.input}, min, max, in(mode, plan));
                }
            }
        }
    }
}

// What random lines are made of: ASCII, characters of two, three and four bytes, marks, ZWJ,
// VS16, regional indicators, Hangul jamo, ill-formed bytes (stray continuations, a lone lead, a
// sequence cut short, a surrogate, an overlong form), NUL, tab, CR and the line's end.
const std::vector<std::string> UNIT_PARTS = {"a",
                                             "b",
                                             " ",
                                             " ",
                                             "\t",
                                             std::string(1, '\0'),
                                             "\r",
                                             "\n",
                                             A,
                                             "\xc3\xa9",
                                             HAN,
                                             "\xe4\xb8\x80",
                                             GRIN,
                                             ACUTE,
                                             ZWJ,
                                             "\xef\xb8\x8f",
                                             "\xf0\x9f\x87\xb1",
                                             "\xf0\x9f\x87\xb9",
                                             "\xe1\x84\x80",
                                             "\xe1\x85\xa1",
                                             "\xe1\x86\xa8",
                                             "\xe2\x80\x8b",
                                             "\x80",
                                             "\xbf",
                                             "\xe6",
                                             "\xe6\xbc",
                                             "\xf0\x9f\x98",
                                             "\xed\xa0\x80",
                                             "\xc0\x80",
                                             "\xff"};

// Random lines of those parts, on random plans with chunks of a few bytes most often, in
// characters and in columns: every edge falls inside a character, a cluster or a line somewhere.
TEST(ChunkedLoop, RandomUtf8InputsChunksAndThreadsInEachMode) {
    std::mt19937 random(33);
    std::uniform_int_distribution<std::size_t> pick(0, UNIT_PARTS.size() - 1);
    for (int round = 0; round < 200; ++round) {
        std::string input;
        const std::size_t parts = std::uniform_int_distribution<std::size_t>(0, 400)(random);
        for (std::size_t at = 0; at < parts; ++at) {
            input += UNIT_PARTS[pick(random)];
        }
        const auto [min, max] = UNIT_LENGTHS[static_cast<std::size_t>(round) % UNIT_LENGTHS.size()];
        const std::size_t chunk = round % 4 == 0
                                      ? std::uniform_int_distribution<std::size_t>(1, 300)(random)
                                      : std::uniform_int_distribution<std::size_t>(1, 9)(random);
        const ChunkedPlan plan{chunk, std::uniform_int_distribution<unsigned>(1, 6)(random),
                               std::uniform_int_distribution<std::size_t>(1, 8)(random)};
        for (const CountingMode mode : UNIT_MODES) {
            SCOPED_TRACE("round " + std::to_string(round));
            expectSame({input}, min, max, in(mode, plan));
        }
    }
}

// A line is held by its units, and a job reads on past its chunk to the end of such a line: a
// line of 30000 wide characters (90000 bytes, more than bytes hold) and one of 20000 letters with
// three marks each (140000 bytes, 80000 characters, 20000 clusters) across many chunks. In bytes
// the first fails; in characters the second, which has more characters than the positions
// reach; in columns neither. Each mode ends where the loop in order ends, with its bytes.
TEST(ChunkedLoop, LinesAsLongAsTheirUnitsAllowAcrossChunks) {
    std::string prose;
    while (prose.size() < 10000) {
        prose += "\xc5\xbe\xc4\x85sys g\xc4\x97r\xc4\x97 " + HAN + HAN + " vanden\xc4\xaf\n";
    }
    std::string wide;
    for (int at = 0; at < 30000; ++at) {
        wide += HAN;
    }
    std::string marked;
    for (int at = 0; at < 20000; ++at) {
        marked += "e" + ACUTE + ACUTE + ACUTE;
    }
    const FakeFile file{prose + wide + "\n" + prose + marked + "\n" + prose};
    const std::size_t wideStart = prose.size();
    const std::size_t markedStart = 2 * prose.size() + wide.size() + 1;
    const struct {
        CountingMode mode;
        Ending ending;
        std::size_t written;  // the bytes of the input whose lines are written
    } cases[] = {
        {CountingMode::BYTES, Ending::LINE_TOO_LONG, wideStart},
        {CountingMode::CHARACTERS, Ending::LINE_TOO_LONG, markedStart},
        {CountingMode::COLUMNS, Ending::NORMAL, file.bytes.size()},
    };
    for (const auto& c : cases) {
        const LoopRun expected = test::inOrder(file, 72, 80, c.mode);
        EXPECT_EQ(static_cast<int>(expected.ending), static_cast<int>(c.ending)) << nameOf(c.mode);
        for (const ChunkedPlan& plan :
             {ChunkedPlan{1000, 4, 10}, ChunkedPlan{4096, 3, 6}, ChunkedPlan{65536, 2, 4}}) {
            SCOPED_TRACE(std::string(nameOf(c.mode)) + ", chunk " + std::to_string(plan.chunkSize));
            const LoopRun got = test::chunked(file, 72, 80, in(c.mode, plan));
            EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(c.ending));
            EXPECT_EQ(got.progress.written, c.written);
            EXPECT_TRUE(sameBytes(expected.written, got.written));
            EXPECT_EQ(offsetLeft(file, got.progress, got.ending),
                      offsetLeft(file, expected.progress, expected.ending));
        }
    }
}

// A failure in the first, a middle or the last chunk ends the run in its turn: the lines before
// it written, nothing of it or after it, and the input left behind the failing line (read on to
// its end), or where the reads fail.
TEST(ChunkedLoop, FailureInAnyChunkEndsTheRunBehindTheFailingLine) {
    const std::size_t chunk = 65536;
    std::string text;  // lines of 0 to 99 characters, about 6 chunks of them
    for (int line = 0; text.size() < 6 * chunk; ++line) {
        text += std::string(static_cast<std::size_t>(line * 37 % 100), 'a') + " b c\n";
    }
    struct Place {
        const char* name;
        std::size_t at;  // a line starts here
    };
    const std::vector<Place> places = {
        {"the first chunk", text.find('\n', 100) + 1},
        {"a middle chunk", text.find('\n', 3 * chunk - 50) + 1},
        {"across a chunk's end", text.find('\n', 4 * chunk - 300) + 1},
        {"the last chunk", text.find('\n', 5 * chunk + 10) + 1},
    };
    enum class Fault { WRAPPER, HOLD, READ };
    struct FaultCase {
        const char* name;
        Fault fault;
        Ending ending;
    };
    const std::vector<FaultCase> faults = {
        {"too long for the wrapper", Fault::WRAPPER, Ending::LINE_TOO_LONG},
        {"too long to hold", Fault::HOLD, Ending::LINE_TOO_LONG},
        {"a read error", Fault::READ, Ending::READ_ERROR},
    };
    for (const Place& place : places) {
        for (const FaultCase& fault : faults) {
            FakeFile file{text.substr(0, place.at)};
            switch (fault.fault) {
                case Fault::WRAPPER:
                    file.bytes += std::string(40000, 'x') + "\n";
                    break;
                case Fault::HOLD:
                    file.bytes += std::string(3 * chunk, 'x') + "\n";
                    break;
                case Fault::READ:
                    file.failAt = place.at + 3;  // inside the line, which has 5 bytes or more
                    break;
            }
            // The end of the failing line, newline and all, or where the reads fail in it.
            const std::size_t failingEnd =
                fault.fault == Fault::READ ? file.failAt : file.bytes.size();
            file.bytes += text.substr(place.at);
            const LoopRun expected = test::inOrder(file, 72, 80);
            for (const ChunkedPlan& plan :
                 {ChunkedPlan{chunk, 3, 5}, ChunkedPlan{chunk, 1, 2}, ChunkedPlan{4096, 7, 12}}) {
                for (const bool intoFile : {false, true}) {
                    SCOPED_TRACE(std::string(fault.name) + " in " + place.name + ", chunk " +
                                 std::to_string(plan.chunkSize) +
                                 (intoFile ? ", into a file" : ""));
                    FakeOutputFile into{BEFORE_THE_RUN};
                    const LoopRun got =
                        test::chunked(file, 72, 80, plan, intoFile ? &into : nullptr);
                    EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(fault.ending));
                    EXPECT_EQ(static_cast<int>(expected.ending), static_cast<int>(fault.ending));
                    EXPECT_TRUE(sameBytes(expected.written, got.written));
                    EXPECT_EQ(got.progress.written, place.at);
                    EXPECT_EQ(offsetLeft(file, got.progress, got.ending), failingEnd);
                    EXPECT_EQ(offsetLeft(file, expected.progress, expected.ending), failingEnd);
                    if (intoFile) {
                        // Where the failure's message goes: behind the lines before it.
                        EXPECT_EQ(into.offset, into.bytes.size());
                    }
                }
            }
        }
    }
}

// The lines before a failure stay in the run's output, unwritten, so that the failure's message
// leaves with them, in one write, as it does in order; what came before went out job by job.
TEST(ChunkedLoop, LinesBeforeAFailureLeaveWithItsMessage) {
    std::string first;
    while (first.size() < 10000) {
        first += "a line of the first chunk\n";
    }
    const FakeFile file{first + "before\n" + std::string(70000, 'x') + "\nafter\n"};
    Capture capture;
    Output out = capture.output();
    InputProgress progress;
    ChunkedRun run;
    EXPECT_THROW(runChunkedLoop([&file](char* buffer, std::size_t size,
                                        uint64_t at) { return file.readAt(buffer, size, at); },
                                0, out, nullptr, 72, 80, {first.size(), 2, 4}, progress, run),
                 LineTooLong);
    awaitWorkersLeft(run);
    out.writeLine("the message");
    out.flush();
    ASSERT_EQ(capture.flushes.size(), 2u);
    EXPECT_EQ(capture.flushes.back(), "\nbefore\nthe message\n");
}

// A file truncated while it is read ends where a read first finds nothing: the output is what
// the loop in order writes for the bytes before that point, whatever later chunks were read, and
// the run has used exactly those bytes.
TEST(ChunkedLoop, TruncatedFileEndsWhereAReadFirstFindsNothing) {
    std::string input;
    for (int line = 0; line < 120; ++line) {
        input += std::string(static_cast<std::size_t>(line * 7 % 50), 'a') + " bb ccc\n";
    }
    for (const std::size_t goneFrom : {std::size_t{0}, std::size_t{1}, std::size_t{63},
                                       std::size_t{64}, std::size_t{700}, input.size() - 1}) {
        for (const std::size_t gone : {std::size_t{1}, std::size_t{100}, FakeFile::NONE}) {
            FakeFile file{input};
            file.goneFrom = goneFrom;
            file.goneTo = gone == FakeFile::NONE ? gone : goneFrom + gone;
            const LoopRun expected = test::inOrder({input.substr(0, goneFrom)}, 5, 10);
            for (const ChunkedPlan& plan : PLANS) {
                for (const bool intoFile : {false, true}) {
                    FakeOutputFile into{BEFORE_THE_RUN};
                    const LoopRun got =
                        test::chunked(file, 5, 10, plan, intoFile ? &into : nullptr);
                    SCOPED_TRACE("gone from " + std::to_string(goneFrom) + " for " +
                                 std::to_string(gone) + ", chunk " +
                                 std::to_string(plan.chunkSize) +
                                 (intoFile ? ", into a file" : ""));
                    EXPECT_TRUE(sameBytes(expected.written, got.written));
                    EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
                    EXPECT_EQ(got.progress.written, goneFrom);
                }
            }
        }
    }
}

// A file truncated once the newline at a chunk's end has been read, to its half or to just
// before that newline: the input ends where a read first finds nothing, and the output is what
// the loop in order writes for the bytes before that point, which lies between the size the file
// shrank to and that newline, and the run has used exactly those bytes. One worker, which reads the
// chunks one after the other, so that the later chunks are read after the truncation.
TEST(ChunkedLoop, FileTruncatedBetweenTwoChunksEndsWhereTheBytesEnd) {
    std::string input;
    for (int line = 0; line < 60; ++line) {
        input += std::string(static_cast<std::size_t>(line * 5 % 23), 'a') + " bb\n";
    }
    for (const std::size_t chunkSize : {std::size_t{4}, std::size_t{16}, std::size_t{64}}) {
        for (std::size_t newline = chunkSize - 1; newline < input.size(); newline += chunkSize) {
            if (input[newline] != '\n') {
                continue;
            }
            for (const auto& [shrinkTo, intoFile] :
                 {std::pair{newline, false}, std::pair{newline / 2, false},
                  std::pair{newline, true}, std::pair{newline / 2, true}}) {
                FakeFile file{input};
                file.shrinkAfter = newline;
                file.shrinkTo = shrinkTo;
                FakeOutputFile into{BEFORE_THE_RUN};
                const LoopRun got =
                    test::chunked(file, 5, 10, {chunkSize, 1, 2}, intoFile ? &into : nullptr);
                SCOPED_TRACE(intoFile ? "into a file" : "into the run's output");
                EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
                const uint64_t used = got.progress.written;
                EXPECT_GE(used, shrinkTo) << "chunk " << chunkSize;
                EXPECT_LE(used, newline + 1) << "chunk " << chunkSize;
                EXPECT_TRUE(used == shrinkTo || input[used - 1] == '\n') << "chunk " << chunkSize;
                EXPECT_TRUE(
                    sameBytes(test::inOrder({input.substr(0, used)}, 5, 10).written, got.written))
                    << "chunk " << chunkSize << ", shrunk to " << shrinkTo << " behind " << newline;
            }
        }
    }
}

// A file that grows while the job before a chunk reads on past its end, after the chunk's own
// job has found the end of the file: the two disagree on where that job's last line ends, and the
// chunk is done again from there, so that the run reads on to the file's new end, as one thread
// reading it then would.
TEST(ChunkedLoop, FileThatGrowsWhileAJobReadsOnIsReadToItsNewEnd) {
    const std::size_t chunk = 4096;
    std::string input;
    while (input.size() < 5 * chunk) {
        input += "some words on a line\n";
    }
    input.resize(5 * chunk - 10);
    input += std::string(3000, 'y') + "\n";  // open across the start of chunk 5
    const std::size_t lineEnd = input.size();
    input += "more lines\nthat came later\n";
    EXPECT_GT(input.size(), lineEnd);
    for (const bool intoFile : {false, true}) {
        SCOPED_TRACE(intoFile ? "into a file" : "into the run's output");
        FakeFile file{input};
        file.heldBytes = 5 * chunk + 100;  // until chunk 5's job finds its end there
        file.waitAt = 5 * chunk;           // where chunk 4's job reads on past its end
        FakeOutputFile into{BEFORE_THE_RUN};
        const LoopRun got = test::chunked(file, 72, 80, {chunk, 3, 8}, intoFile ? &into : nullptr);
        EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
        EXPECT_TRUE(sameBytes(test::inOrder({input}, 72, 80).written, got.written));
        EXPECT_EQ(got.progress.written, input.size());
    }
}

// A file read from past 4 GiB: the offsets are 64-bit in every build, the 32-bit one too.
TEST(ChunkedLoop, OffsetsPastFourGibibytes) {
    const uint64_t start = (uint64_t{5} << 30) + 3;
    const FakeFile file{"alpha beta gamma\ndelta epsilon zeta eta\ntheta iota\n"};
    for (const ChunkedPlan& plan : PLANS) {
        Capture capture;
        Output out = capture.output();
        InputProgress progress;
        ChunkedRun run;
        runChunkedLoop(
            [&](char* buffer, std::size_t size, uint64_t offset) {
                return offset < start ? -1 : file.readAt(buffer, size, offset - start);
            },
            start, out, nullptr, 5, 10, plan, progress, run);
        EXPECT_TRUE(run.ran);
        out.flush();
        EXPECT_TRUE(sameBytes(test::inOrder(file, 5, 10).written, capture.written))
            << plan.chunkSize;
        EXPECT_EQ(progress.written, file.bytes.size()) << plan.chunkSize;
    }
}

// An output that fails stops every thread and is answered with OutputFailed; nothing is handed on
// after the failure.
TEST(ChunkedLoop, OutputThatFailsEndsTheRun) {
    std::string input;
    for (int line = 0; line < 5000; ++line) {
        input += "a line of text to be wrapped here and there\n";
    }
    const FakeFile file{input};
    int calls = 0;
    Output out([&calls](const char*, std::size_t size) { return ++calls < 3 ? size : 0; });
    InputProgress progress;
    ChunkedRun run;
    EXPECT_THROW(runChunkedLoop([&](char* buffer, std::size_t size,
                                    uint64_t offset) { return file.readAt(buffer, size, offset); },
                                0, out, nullptr, 72, 80, {1000, 4, 10}, progress, run),
                 OutputFailed);
    awaitWorkersLeft(run);
    EXPECT_EQ(calls, 3);
}

// A write into the output file that fails (a full file system, a byte that cannot be written)
// ends the run with OutputFailed: the file holds the output before it and what it wrote, nothing
// of the jobs after it, and its offset is there, where the next write goes. The bytes written
// are counted, for where one thread would have left the input.
TEST(ChunkedLoop, WriteIntoAFileThatFailsEndsItWhereTheWriteStopped) {
    std::string input;
    for (int line = 0; line < 3000; ++line) {
        input += "a line of text to be wrapped here and there, now and then " +
                 std::string(static_cast<std::size_t>(line % 40), 'x') + "\n";
    }
    const FakeFile file{input};
    const std::string expected = BEFORE_THE_RUN + test::inOrder(file, 72, 80).written;
    const uint64_t start = BEFORE_THE_RUN.size();
    const uint64_t none = FakeOutputFile::NONE;
    const struct {
        const char* name;
        uint64_t room;
        uint64_t badAt;
        uint64_t end;  // of the output before the failed write, and what it wrote
    } cases[] = {
        {"full at once", start, none, start},
        {"full in the first job", start + 100, none, start + 100},
        {"full in a middle job", expected.size() / 2, none, expected.size() / 2},
        {"full one byte before the end", expected.size() - 1, none, expected.size() - 1},
        {"a bad byte in the first job", none, start, start},
        {"a bad byte in a middle job", none, expected.size() / 3, expected.size() / 3},
        {"the last byte bad", none, expected.size() - 1, expected.size() - 1},
    };
    for (const auto& c : cases) {
        for (const ChunkedPlan& plan :
             {ChunkedPlan{4096, 4, 10}, ChunkedPlan{1000, 2, 3}, ChunkedPlan{65536, 3, 8}}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(plan.chunkSize));
            FakeOutputFile into{BEFORE_THE_RUN};
            into.room = c.room;
            into.badAt = c.badAt;
            const LoopRun got = test::chunked(file, 72, 80, plan, &into);
            EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::OUTPUT_ERROR));
            EXPECT_EQ(into.offset, c.end);
            EXPECT_EQ(got.chunked.accepted, c.end - start);
            // Nothing past it: no write after the failed one.
            EXPECT_TRUE(sameBytes(expected.substr(0, static_cast<std::size_t>(c.end)), into.bytes));
        }
    }
}

// A file rewritten in place where two chunks meet, between the earlier job's read on past its
// chunk and the later job's search for its first line: the line between them ends earlier or
// later than the earlier job read it. The later job is done again from where the earlier one's
// last line ended, so that the output is the loop in order's for the bytes as they were read, with
// no line written twice or lost; into the run's output and into a file alike.
TEST(ChunkedLoop, FileRewrittenAtAChunksEdgeGivesTheOutputOfWhatWasRead) {
    const std::size_t chunk = 4096;
    std::string input;
    while (input.size() < 4 * chunk) {
        input += "some words on a line, and a few more of them\n";
    }
    const std::size_t edge = 2 * chunk;
    const std::size_t newline = input.find('\n', edge);  // the line across the edge ends here
    ASSERT_LT(newline, edge + 60);
    for (const long moved : {-30L, -1L, 1L, 40L}) {
        // The same bytes but that newline `moved` bytes away, still past the edge or before it.
        std::string changed = input;
        const auto to = static_cast<std::size_t>(static_cast<long>(newline) + moved);
        std::swap(changed[newline], changed[to]);
        const std::string expected =
            test::inOrder({input.substr(0, newline + 1) + changed.substr(newline + 1)}, 72, 80)
                .written;
        for (const bool intoFile : {false, true}) {
            SCOPED_TRACE("the newline moved by " + std::to_string(moved) +
                         (intoFile ? ", into a file" : ""));
            FakeFile read{input};
            read.changed = changed;
            read.changeAfter = newline;  // once the earlier job has read the newline
            FakeOutputFile into{BEFORE_THE_RUN};
            // One worker, so that the earlier job reads before the later one.
            const LoopRun got =
                test::chunked(read, 72, 80, {chunk, 1, 3}, intoFile ? &into : nullptr);
            EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
            EXPECT_TRUE(sameBytes(expected, got.written));
            EXPECT_EQ(got.progress.written, input.size());
        }
    }
}

// The later job done again after a file was rewritten at a chunk's edge counts in the run's
// mode too: lines of two- and three-byte characters, which each mode cuts in other places.
TEST(ChunkedLoop, FileRewrittenAtAChunksEdgeIsDoneAgainInTheRunsMode) {
    const std::size_t chunk = 4096;
    std::string input;
    while (input.size() < 4 * chunk) {
        input +=
            "\xc5\xbe\xc4\x85sys g\xc4\x97r\xc4\x97 \xc5\xa1"
            "altinio vanden\xc4\xaf " +
            HAN + HAN + HAN + " o " + FLAG + "e" + ACUTE + "\n";
    }
    const std::size_t edge = 2 * chunk;
    const std::size_t newline = input.find('\n', edge);
    for (const CountingMode mode :
         {CountingMode::BYTES, CountingMode::CHARACTERS, CountingMode::COLUMNS}) {
        for (const long moved : {-30L, 1L}) {
            std::string changed = input;
            const auto to = static_cast<std::size_t>(static_cast<long>(newline) + moved);
            std::swap(changed[newline], changed[to]);
            const std::string expected =
                test::inOrder({input.substr(0, newline + 1) + changed.substr(newline + 1)}, 10, 20,
                              mode)
                    .written;
            SCOPED_TRACE(std::string(nameOf(mode)) + ", the newline moved by " +
                         std::to_string(moved));
            FakeFile read{input};
            read.changed = changed;
            read.changeAfter = newline;
            const LoopRun got = test::chunked(read, 10, 20, in(mode, {chunk, 1, 3}));
            EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
            EXPECT_TRUE(sameBytes(expected, got.written));
        }
    }
}

// A failure does not wait for reads that one thread would never make: with a read past the
// failing line held by a hung file system, the run ends while it still hangs, and leaves the
// workers running; they end once the read goes on.
TEST(ChunkedLoop, FailureEndsTheRunWithoutWaitingForReadsPastIt) {
    std::string input;
    while (input.size() < 64 * 1024) {
        input += "a line of text to be wrapped here and there\n";
    }
    for (const bool intoFile : {false, true}) {
        SCOPED_TRACE(intoFile ? "into a file" : "into the run's output");
        FakeFile read{input};
        read.failAt = 1000;        // in the first chunk
        read.hangFrom = 3 * 4096;  // the fourth chunk's reads hang
        FakeOutputFile into{BEFORE_THE_RUN};
        LoopRun got;
        Capture capture;
        Output out = capture.output();
        const OutputFile outputFile = into.asOutputFile();
        got.ending = test::endingOf([&] {
            runChunkedLoop([&read](char* buffer, std::size_t size,
                                   uint64_t at) { return read.readAt(buffer, size, at); },
                           0, out, intoFile ? &outputFile : nullptr, 72, 80, {4096, 6, 12},
                           got.progress, got.chunked);
        });
        EXPECT_FALSE(read.released()) << "the run waited for the hung read";
        EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::READ_ERROR));
        EXPECT_NE(got.chunked.left, nullptr);
        read.release();
        awaitWorkersLeft(got.chunked);
        EXPECT_FALSE(read.hungForAMinute());
    }
}

// The jobs' outputs hold the most their lines can give from the start, so no worker allocates
// while it wraps, on the content that gives the most output: newlines only (each one doubles),
// blanks at every other byte with the lengths 1 and 2, and lines too long to wrap at chunks' ends.
TEST(ChunkedLoop, JobsOutputsNeverGrow) {
    struct Case {
        const char* name;
        std::string input;
        int16_t min, max;
    };
    // Lines of the given kind, about three chunks of them.
    const auto lines = [](const std::string& line) {
        std::string text;
        while (text.size() < 3 * CHUNK_SIZE) {
            text += line + "\n";
        }
        return text;
    };
    std::string blanks;
    while (blanks.size() < 32000) {
        blanks += "a ";
    }
    const std::vector<Case> cases = {
        {"only newlines", std::string(3 * CHUNK_SIZE + 7, '\n'), 72, 80},
        {"a blank every other byte", lines(blanks), 1, 2},
        {"no blank, hard cuts", lines(std::string(32000, 'z')), 1, 2},
        {"the longest lines that can be wrapped", lines(std::string(62767, 'x')), 30000, 32767},
        {"lines too long to wrap, whose job reads the most past its chunk",
         lines(std::string(70000, 'x')), 72, 80},
    };
    for (const Case& c : cases) {
        for (const ChunkedPlan& plan : {ChunkedPlan{CHUNK_SIZE, 3, 8}, ChunkedPlan{4096, 2, 5}}) {
            const LoopRun got = test::chunked({c.input}, c.min, c.max, plan);
            EXPECT_TRUE(got.chunked.ran) << c.name;
            EXPECT_EQ(got.chunked.growths, 0u) << c.name << ", chunk " << plan.chunkSize;
            EXPECT_TRUE(sameBytes(test::inOrder({c.input}, c.min, c.max).written, got.written));
        }
    }
}

// The same in characters and in columns, whose lines may hold more bytes and whose jobs read on
// further past their chunks: the longest lines each mode can wrap (62767 characters of four bytes;
// 62767 clusters of 15 bytes), lines too long to hold (past 4 x 65534 bytes; past 1 MiB), a blank
// after every letter of two bytes at lengths 1 and 2, and newlines only.
TEST(ChunkedLoop, JobsOutputsNeverGrowInEachMode) {
    struct Case {
        const char* name;
        CountingMode mode;
        std::string input;
        int16_t min, max;
    };
    // Copies of `line`, each with a newline, `count` of them.
    const auto lines = [](const std::string& line, std::size_t count) {
        std::string text;
        for (std::size_t at = 0; at < count; ++at) {
            text += line + "\n";
        }
        return text;
    };
    std::string fourBytes;
    std::string clusters;
    for (int at = 0; at < 62767; ++at) {
        fourBytes += GRIN;
        clusters += "e" + ACUTE + ACUTE + ACUTE + ACUTE + ACUTE + ACUTE + ACUTE;
    }
    std::string blanks;
    while (blanks.size() < 32000) {
        blanks += A + " ";
    }
    const std::vector<Case> cases = {
        {"the longest lines that can be wrapped", CountingMode::CHARACTERS, lines(fourBytes, 5),
         30000, 32767},
        {"the longest lines that can be wrapped", CountingMode::COLUMNS, lines(clusters, 2), 30000,
         32767},
        {"lines too long to hold", CountingMode::CHARACTERS, lines(std::string(270000, 'x'), 5), 72,
         80},
        {"lines too long to hold", CountingMode::COLUMNS,
         lines(std::string((1 << 20) + 10, 'x'), 2), 72, 80},
    };
    std::vector<Case> all = cases;
    for (const CountingMode mode : UNIT_MODES) {
        all.push_back(
            {"a blank after every letter", mode, lines(blanks, 3 * CHUNK_SIZE / 32000), 1, 2});
        all.push_back({"only newlines", mode, std::string(3 * CHUNK_SIZE + 7, '\n'), 72, 80});
    }
    for (const Case& c : all) {
        const std::string expected = test::inOrder({c.input}, c.min, c.max, c.mode).written;
        for (const ChunkedPlan& plan : {ChunkedPlan{CHUNK_SIZE, 3, 8}, ChunkedPlan{4096, 2, 5}}) {
            SCOPED_TRACE(std::string(c.name) + " in " + nameOf(c.mode) + ", chunk " +
                         std::to_string(plan.chunkSize));
            const LoopRun got = test::chunked({c.input}, c.min, c.max, in(c.mode, plan));
            EXPECT_TRUE(got.chunked.ran);
            EXPECT_EQ(got.chunked.growths, 0u);
            EXPECT_TRUE(sameBytes(expected, got.written));
        }
    }
}

// Where the memory a run needs cannot be had, not one byte is read or written: the caller reads
// the input in order instead. (A job's room past what any system gives.)
TEST(ChunkedLoop, RunWithoutTheMemoryItNeedsReadsNothing) {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    GTEST_SKIP() << "the sanitizer ends the process on an allocation that large";
#endif
    const std::size_t tooLarge = std::numeric_limits<std::size_t>::max() / 8;
    Capture capture;
    Output out = capture.output();
    InputProgress progress;
    int reads = 0;
    ChunkedRun run;
    runChunkedLoop(
        [&reads](char*, std::size_t, uint64_t) {
            ++reads;
            return std::ptrdiff_t{0};
        },
        0, out, nullptr, 72, 80, {tooLarge, 8, 18}, progress, run);
    out.flush();
    EXPECT_FALSE(run.ran);
    EXPECT_EQ(run.workers, 0u);
    EXPECT_EQ(run.growths, 0u);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(capture.written, "");
    EXPECT_EQ(progress.written, 0u);
}

// Where the memory for a plan cannot be had, the run takes half the workers and the jobs that
// go with them, and half again, down to 2 (3 halves to 2), and then none (the caller reads in
// order): in a child
// whose address space has room for eight jobs' rooms, enough for two workers (6 jobs and the
// run's output) and not for three (8 and the output). Chunks of 64 MiB, whose rooms of some
// 130 MiB each dwarf the rest of what a run takes, and are mapped anew: malloc keeps no free
// block that large from the tests before.
TEST(ChunkedLoop, RunWithTooLittleMemoryForItsPlanTakesHalfTheWorkers) {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    GTEST_SKIP() << "the sanitizer reserves more address space than any low limit allows";
#endif
    const std::size_t chunk = 64u << 20;
    const uint64_t left = 8 * uint64_t{outputRoomForJob(chunk)};
    std::string text;
    for (int line = 0; line < 50; ++line) {
        text +=
            "a line of text long enough to be wrapped once or twice at the defaults, and then "
            "some more of it\n";
    }
    const FakeFile file{text};
    const std::string expected = test::inOrder(file, 72, 80).written;
    const struct {
        const char* name;
        ChunkedPlan plan;
        int workers;  // 0: not run
    } cases[] = {
        {"two workers fit", {chunk, 2, 6}, 2},
        {"four do not: two", {chunk, 4, 10}, 2},
        {"eight, four: two", {chunk, 8, 18}, 2},
        {"five: two, with six jobs", {chunk, 5, 12}, 2},
        {"three do not: two", {chunk, 3, 8}, 2},
        {"two with more jobs than fit: none", {chunk, 2, 8}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int answer = test::inChildWithAddressSpace(left, [&] {
            const LoopRun got = test::chunked(file, 72, 80, c.plan);
            if (got.ending != Ending::NORMAL || (got.chunked.ran && got.written != expected)) {
                return 100;
            }
            return got.chunked.ran ? static_cast<int>(got.chunked.workers) : 0;
        });
        if (answer == test::NO_LIMIT) {
            GTEST_SKIP() << "this system does not hold a process to a limit on its address space";
        }
        EXPECT_EQ(answer, c.workers) << "100: other bytes or another ending; above 128: a signal";
    }
}

// Which runs take several threads, and how many.
TEST(ChunkedPlan, TakesLargeRegularFilesWithAMinimumOfZeroOrMore) {
    struct Case {
        const char* name;
        std::optional<uint64_t> bytesLeft;
        int16_t min;
        unsigned asked;
        unsigned processors;
        std::optional<uint64_t> memoryLeft;
        std::optional<ChunkedPlan> plan;
    };
    const uint64_t sixteenMebibytes = uint64_t{16} << 20;  // the documents' threshold
    const uint64_t large = sixteenMebibytes + 1;
    const auto room = [](unsigned threads) {
        return memoryFor(chunkedPlanFor(threads)) + MEMORY_MARGIN;
    };
    const std::vector<Case> cases = {
        {"not a regular file", std::nullopt, 72, 0, 8, std::nullopt, std::nullopt},
        {"16 MiB: no more than the threshold", sixteenMebibytes, 72, 0, 8, std::nullopt,
         std::nullopt},
        {"a negative minimum", large, -1, 0, 8, std::nullopt, std::nullopt},
        {"a minimum of 0", large, 0, 4, 8, std::nullopt, ChunkedPlan{CHUNK_SIZE, 4, 10}},
        {"one thread asked for", large, 72, 1, 8, std::nullopt, std::nullopt},
        {"one processor", large, 72, 0, 1, std::nullopt, std::nullopt},
        {"the default, one a processor", large, 72, 0, 5, std::nullopt,
         ChunkedPlan{CHUNK_SIZE, 5, 12}},
        {"the default, at most 16", large, 72, 0, 64, std::nullopt,
         ChunkedPlan{CHUNK_SIZE, 16, MOST_JOBS}},
        {"two asked for", large, 72, 2, 1, std::nullopt, ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"past 16 asked for", large, 72, 20, 1, std::nullopt,
         ChunkedPlan{CHUNK_SIZE, 20, MOST_JOBS}},
        {"no more workers than jobs", large, 72, MOST_THREADS, 1, std::nullopt,
         ChunkedPlan{CHUNK_SIZE, static_cast<unsigned>(MOST_JOBS), MOST_JOBS}},
        {"memory for all of them", large, 72, 16, 1, room(16),
         ChunkedPlan{CHUNK_SIZE, 16, MOST_JOBS}},
        {"memory for fewer: half, and half again", large, 72, 16, 1, room(16) - 1,
         ChunkedPlan{CHUNK_SIZE, 8, 18}},
        {"memory for two", large, 72, 16, 1, room(2), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        // Halving never passes two by: three halves to two.
        {"3 asked, memory for 2", large, 72, 3, 1, room(2), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"3 asked, memory for fewer than 3", large, 72, 3, 1, room(3) - 1,
         ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"5 asked, memory for 4: half is 2", large, 72, 5, 1, room(4),
         ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"5 asked, memory for 2", large, 72, 5, 1, room(2), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"6 asked, memory for 3", large, 72, 6, 1, room(3), ChunkedPlan{CHUNK_SIZE, 3, 8}},
        {"6 asked, memory for 2", large, 72, 6, 1, room(2), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"7 asked, memory for 4: half is 3", large, 72, 7, 1, room(4),
         ChunkedPlan{CHUNK_SIZE, 3, 8}},
        {"7 asked, memory for 3", large, 72, 7, 1, room(3), ChunkedPlan{CHUNK_SIZE, 3, 8}},
        {"7 asked, memory for 2", large, 72, 7, 1, room(2), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {"7 asked, memory for fewer than 2", large, 72, 7, 1, room(2) - 1, std::nullopt},
        {"memory for fewer than two", large, 72, 0, 8, room(2) - 1, std::nullopt},
        {"no memory left at all", large, 72, 0, 8, uint64_t{0}, std::nullopt},
    };
    for (const Case& c : cases) {
        bool counted = false;
        bool memoryAsked = false;
        const std::optional<ChunkedPlan> plan = planChunkedRun(
            c.bytesLeft, c.min, c.asked,
            [&c, &counted] {
                counted = true;
                return c.processors;
            },
            [&c, &memoryAsked] {
                memoryAsked = true;
                return c.memoryLeft;
            });
        SCOPED_TRACE(c.name);
        ASSERT_EQ(plan.has_value(), c.plan.has_value());
        if (plan) {
            EXPECT_EQ(plan->chunkSize, c.plan->chunkSize);
            EXPECT_EQ(plan->workers, c.plan->workers);
            EXPECT_EQ(plan->jobs, c.plan->jobs);
        }
        // The memory is asked for only where the input would take a plan, and the processors
        // counted only where the plan depends on them.
        const bool large = c.bytesLeft && *c.bytesLeft > CHUNKED_THRESHOLD && c.min >= 0;
        EXPECT_EQ(memoryAsked, large && c.asked != 1);
        EXPECT_EQ(counted, large && c.asked == 0 && (!c.memoryLeft || *c.memoryLeft >= room(2)));
    }
}

// The figures doc/performance.md and the manual page give for a run on threads: its chunks, the
// memory of a job, a worker and a whole run.
TEST(ChunkedPlan, ChunksAndMemoryAsTheDocumentsSay) {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    GTEST_SKIP() << "a sanitizer's workers take larger stacks";
#endif
    const auto kibibytes = [](uint64_t bytes) { return std::lround(bytes / 1024.0); };
    const auto tenthsOfMebibytes = [](uint64_t bytes) { return std::lround(bytes / 104857.6); };
    EXPECT_EQ(kibibytes(CHUNK_SIZE), 384) << "a chunk";
    EXPECT_EQ(kibibytes(outputRoomForJob(CHUNK_SIZE)), 904) << "a job's room";
    EXPECT_EQ(kibibytes(FedLineLoop::memory()), 320) << "a worker's line loop";
    const ChunkedPlan one{CHUNK_SIZE, 1, 6};
    const ChunkedPlan two{CHUNK_SIZE, 2, 6};
    EXPECT_EQ(kibibytes(memoryFor(two) - memoryFor(one) - FedLineLoop::memory()), 64)
        << "a worker's stack";
    EXPECT_EQ(chunkedPlanFor(1024).jobs, 24u) << "2 chunks a thread and 2 more, at most 24";
    EXPECT_EQ(tenthsOfMebibytes(memoryFor(chunkedPlanFor(8))), 201) << "8 threads";
    EXPECT_EQ(tenthsOfMebibytes(memoryFor(chunkedPlanFor(16))), 284) << "16 threads";
    EXPECT_EQ(tenthsOfMebibytes(memoryFor(chunkedPlanFor(24))), 314) << "24 threads";
    EXPECT_EQ(tenthsOfMebibytes(memoryFor(chunkedPlanFor(1024))), 314) << "or more";
}

// Each smaller plan has half the workers, never fewer than two, and no more jobs than the plan
// before; none follows a plan of two.
TEST(ChunkedPlan, SmallerPlansHalveTheWorkersDownToTwo) {
    const struct {
        ChunkedPlan plan;
        std::optional<ChunkedPlan> smaller;
    } cases[] = {
        {chunkedPlanFor(16), ChunkedPlan{CHUNK_SIZE, 8, 18}},
        {chunkedPlanFor(1024), ChunkedPlan{CHUNK_SIZE, 12, MOST_JOBS}},
        {chunkedPlanFor(7), ChunkedPlan{CHUNK_SIZE, 3, 8}},
        {chunkedPlanFor(5), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {chunkedPlanFor(4), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {chunkedPlanFor(3), ChunkedPlan{CHUNK_SIZE, 2, 6}},
        {{64, 3, 4}, ChunkedPlan{64, 2, 4}},  // the chunks kept, the jobs no more than before
        {chunkedPlanFor(2), std::nullopt},
        {{64, 1, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.plan.workers) + " workers, " + std::to_string(c.plan.jobs) +
                     " jobs");
        const std::optional<ChunkedPlan> smaller = smallerPlan(c.plan);
        ASSERT_EQ(smaller.has_value(), c.smaller.has_value());
        if (smaller) {
            EXPECT_EQ(smaller->chunkSize, c.smaller->chunkSize);
            EXPECT_EQ(smaller->workers, c.smaller->workers);
            EXPECT_EQ(smaller->jobs, c.smaller->jobs);
        }
    }
}

// A plan counts in the mode it was made for, and so does each smaller plan that less memory
// leaves: a run on threads under a memory limit never falls back to bytes. A mode whose jobs and
// loops take more memory gets fewer workers from the same memory.
TEST(ChunkedPlan, PlansAndTheirSmallerPlansKeepTheirMode) {
    const uint64_t large = (uint64_t{16} << 20) + 1;
    for (const CountingMode mode :
         {CountingMode::BYTES, CountingMode::CHARACTERS, CountingMode::COLUMNS}) {
        SCOPED_TRACE(nameOf(mode));
        const auto room = [mode](unsigned threads) {
            return memoryFor(chunkedPlanFor(threads, mode)) + MEMORY_MARGIN;
        };
        for (std::optional<ChunkedPlan> plan = chunkedPlanFor(16, mode); plan;
             plan = smallerPlan(*plan)) {
            EXPECT_EQ(static_cast<int>(plan->mode), static_cast<int>(mode))
                << plan->workers << " workers";
        }
        const struct {
            std::optional<uint64_t> memoryLeft;
            unsigned workers;
        } limits[] = {{std::nullopt, 16}, {room(16), 16}, {room(16) - 1, 8}, {room(2), 2}};
        for (const auto& limit : limits) {
            const std::optional<ChunkedPlan> plan = planChunkedRun(
                large, 72, 16, [] { return 1u; }, [&limit] { return limit.memoryLeft; }, mode);
            ASSERT_TRUE(plan.has_value());
            EXPECT_EQ(plan->workers, limit.workers);
            EXPECT_EQ(static_cast<int>(plan->mode), static_cast<int>(mode));
        }
    }
}

}  // namespace
}  // namespace zembal
