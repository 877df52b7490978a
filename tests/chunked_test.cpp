// The chunked line loop against the single-threaded one: for every input, lengths, chunk size,
// number of workers and of jobs, the same bytes written and the same way of ending. Chunks of a
// few bytes put every boundary (a line ending at a chunk's end, starting just past it, longer
// than a chunk, than many) in reach of a short input.
#include "chunked.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "lineloop.hpp"
#include "support.hpp"

namespace zembal {
namespace {

using test::Capture;
using test::randomText;

// How a run ended: normally, or by the exception of a line too long to wrap or of a read error.
enum class Ending { NORMAL, OUT_OF_RANGE, READ_ERROR, OTHER };

struct Result {
    std::string written;
    Ending ending = Ending::NORMAL;
};

// The input's bytes, read as a file whose reads fail from `failAt` on, and which reads as if it
// ended at `goneFrom` for reads from there up to `goneTo`: a file truncated while it is read,
// whose later chunks were read before.
struct FakeFile {
    std::string bytes;
    std::size_t failAt = std::string::npos;
    std::size_t goneFrom = std::string::npos;
    std::size_t goneTo = std::string::npos;
    // And which shrinks to `shrinkTo` bytes once a read has ended with the byte at `shrinkAfter`:
    // a file truncated between two reads.
    std::size_t shrinkAfter = std::string::npos;
    std::size_t shrinkTo = 0;
    mutable bool shrunk = false;

    std::ptrdiff_t readAt(char* buffer, std::size_t size, uint64_t offset) const {
        // (Only the cases that shrink the file touch `shrunk`, and they run one worker.)
        const bool shrinks = shrinkAfter != std::string::npos;
        const std::size_t length = shrinks && shrunk ? shrinkTo : bytes.size();
        if (offset >= failAt) {
            return -1;
        }
        if (offset >= length || (offset >= goneFrom && offset < goneTo)) {
            return 0;
        }
        std::size_t count = std::min<std::size_t>(size, length - offset);
        count = std::min<std::size_t>(count, failAt - offset);
        if (offset < goneFrom) {
            count = std::min<std::size_t>(count, goneFrom - offset);
        }
        std::memcpy(buffer, bytes.data() + offset, count);
        if (shrinks && offset + count == shrinkAfter + 1) {
            shrunk = true;
        }
        return static_cast<std::ptrdiff_t>(count);
    }
};

template <typename Run>
Result ending(Run run) {
    Result result;
    try {
        run(result.written);
    } catch (const std::out_of_range&) {
        result.ending = Ending::OUT_OF_RANGE;
    } catch (const std::runtime_error&) {
        result.ending = Ending::READ_ERROR;
    } catch (...) {
        result.ending = Ending::OTHER;
    }
    return result;
}

// The single-threaded loop, reading `readSize` bytes at a time.
Result inOrder(const FakeFile& file, int16_t min, int16_t max, std::size_t readSize = 1000) {
    return ending([&](std::string& written) {
        Capture capture;
        Output out = capture.output();
        uint64_t offset = 0;
        struct Flush {
            Output& out;
            Capture& capture;
            std::string& written;
            ~Flush() {
                try {
                    out.flush();
                } catch (...) {
                }
                written = capture.written;
            }
        } flush{out, capture, written};
        runLineLoop(
            [&](char* buffer, std::size_t size) {
                const std::ptrdiff_t got = file.readAt(buffer, std::min(size, readSize), offset);
                offset += got > 0 ? static_cast<uint64_t>(got) : 0;
                return got;
            },
            out, min, max);
    });
}

Result chunked(const FakeFile& file, int16_t min, int16_t max, const ChunkedOptions& options,
               uint64_t* endOffset = nullptr) {
    return ending([&](std::string& written) {
        uint64_t end = 0;
        struct KeepEnd {
            uint64_t& end;
            uint64_t* kept;
            ~KeepEnd() {
                if (kept != nullptr) {
                    *kept = end;
                }
            }
        } keep{end, endOffset};
        const bool ran =
            runChunkedLoop([&](char* buffer, std::size_t size,
                               uint64_t offset) { return file.readAt(buffer, size, offset); },
                           0,
                           [&written](const char* data, std::size_t size) {
                               written.append(data, size);
                               return true;
                           },
                           min, max, options, end);
        ASSERT_TRUE(ran);
    });
}

void expectSame(const FakeFile& file, int16_t min, int16_t max, const ChunkedOptions& options) {
    const Result expected = inOrder(file, min, max);
    const Result got = chunked(file, min, max, options);
    ASSERT_TRUE(test::sameBytes(expected.written, got.written))
        << test::printable(file.bytes, 200) << " min " << min << " max " << max << " chunk "
        << options.chunkSize << " workers " << options.workers << " jobs " << options.jobs
        << " failAt " << file.failAt;
    ASSERT_EQ(static_cast<int>(expected.ending), static_cast<int>(got.ending))
        << test::printable(file.bytes, 200) << " chunk " << options.chunkSize;
}

const std::vector<ChunkedOptions> OPTIONS = {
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
            for (const ChunkedOptions& options : OPTIONS) {
                expectSame({c.input}, min, max, options);
            }
        }
    }
}

// A line too long to wrap, first or later, ends the run after the lines before it; nothing of
// it or after it is written, however the chunks fall.
TEST(ChunkedLoop, LineTooLongToWrapEndsTheRunInItsTurn) {
    const std::string tooLong(LONGEST_WRAPPABLE_LINE + 10, 'x');
    const std::vector<std::string> inputs = {
        tooLong + "\nafter\n", "before\nand more before\n" + tooLong + "\nafter\n",
        "before\n" + tooLong,
        "before\n" + std::string(40000, 'y') + "\nafter\n",  // fails in the wrapper itself
    };
    for (const std::string& input : inputs) {
        for (const ChunkedOptions& options :
             {ChunkedOptions{1000, 3, 5}, ChunkedOptions{65536, 2, 3}, ChunkedOptions{7, 4, 6},
              ChunkedOptions{CHUNK_SIZE, 2, 3}}) {
            expectSame({input}, 72, 80, options);
        }
    }
}

// A read that fails at a chosen offset: what the loop in order writes for a read failing there.
TEST(ChunkedLoop, ReadErrorEndsTheRunWhereItHappens) {
    std::string input;
    for (int line = 0; line < 200; ++line) {
        input += std::string(static_cast<std::size_t>(line % 90), 'a') + " b c\n";
    }
    for (const std::size_t failAt : {std::size_t{0}, std::size_t{1}, std::size_t{5},
                                     std::size_t{500}, std::size_t{4095}, input.size() - 1}) {
        for (const ChunkedOptions& options :
             {ChunkedOptions{3, 2, 4}, ChunkedOptions{64, 5, 12}, ChunkedOptions{1000, 2, 3}}) {
            FakeFile file{input, failAt};
            expectSame(file, 72, 80, options);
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
        const ChunkedOptions options{std::uniform_int_distribution<std::size_t>(1, 300)(random),
                                     std::uniform_int_distribution<unsigned>(1, 6)(random),
                                     std::uniform_int_distribution<std::size_t>(1, 10)(random)};
        expectSame({input}, min, max, options);
    }
}

// A file truncated while it is read ends where a read first returns nothing: the output is what
// the loop in order writes for the bytes before that point, whatever later chunks were read.
TEST(ChunkedLoop, TruncatedFileEndsWhereAReadFirstFindsNothing) {
    std::string input;
    for (int line = 0; line < 120; ++line) {
        input += std::string(static_cast<std::size_t>(line * 7 % 50), 'a') + " bb ccc\n";
    }
    for (const std::size_t goneFrom : {std::size_t{0}, std::size_t{1}, std::size_t{63},
                                       std::size_t{64}, std::size_t{700}, input.size() - 1}) {
        for (const std::size_t gone : {std::size_t{1}, std::size_t{100}, std::string::npos}) {
            const FakeFile file{input, std::string::npos, goneFrom,
                                gone == std::string::npos ? gone : goneFrom + gone};
            const Result expected = inOrder({input.substr(0, goneFrom)}, 5, 10);
            for (const ChunkedOptions& options : OPTIONS) {
                const Result got = chunked(file, 5, 10, options);
                EXPECT_TRUE(test::sameBytes(expected.written, got.written))
                    << "gone from " << goneFrom << " for " << gone << ", chunk "
                    << options.chunkSize;
                EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
            }
        }
    }
}

// A file truncated once the newline at a chunk's end has been read, to its half or to just
// before that newline: the input ends where a read first finds nothing, and the output is what
// the loop in order writes for the bytes before that point, which lies between the size the file
// shrank to and that newline. One worker, which reads the chunks one after the other, so that
// the later chunks are read after the truncation.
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
            for (const std::size_t shrinkTo : {newline, newline / 2}) {
                FakeFile file{input};
                file.shrinkAfter = newline;
                file.shrinkTo = shrinkTo;
                const Result got = chunked(file, 5, 10, {chunkSize, 1, 2});
                EXPECT_EQ(static_cast<int>(got.ending), static_cast<int>(Ending::NORMAL));
                bool found = false;
                for (std::size_t end = shrinkTo; end <= newline + 1 && !found; ++end) {
                    found = (end == shrinkTo || input[end - 1] == '\n') &&
                            inOrder({input.substr(0, end)}, 5, 10).written == got.written;
                }
                EXPECT_TRUE(found)
                    << "chunk " << chunkSize << ", shrunk to " << shrinkTo << " behind " << newline
                    << ": " << test::printable(got.written, 200);
            }
        }
    }
}

// The offset left behind is the end of the input, as a read in order leaves it.
TEST(ChunkedLoop, EndIsBehindTheLastByteRead) {
    for (const ChunkedOptions& options : OPTIONS) {
        uint64_t end = 0;
        const FakeFile file{"one two\nthree four five\nsix"};
        chunked(file, 5, 10, options, &end);
        EXPECT_EQ(end, file.bytes.size()) << options.chunkSize;
    }
}

// A file read from past 4 GiB: the offsets are 64-bit in every build, the 32-bit one too.
TEST(ChunkedLoop, OffsetsPastFourGibibytes) {
    const uint64_t start = (uint64_t{5} << 30) + 3;
    const FakeFile file{"alpha beta gamma\ndelta epsilon zeta eta\ntheta iota\n"};
    for (const ChunkedOptions& options : OPTIONS) {
        std::string written;
        uint64_t end = 0;
        ASSERT_TRUE(runChunkedLoop(
            [&](char* buffer, std::size_t size, uint64_t offset) {
                return offset < start ? -1 : file.readAt(buffer, size, offset - start);
            },
            start,
            [&written](const char* data, std::size_t size) {
                written.append(data, size);
                return true;
            },
            5, 10, options, end));
        EXPECT_TRUE(test::sameBytes(inOrder(file, 5, 10).written, written)) << options.chunkSize;
        EXPECT_EQ(end, start + file.bytes.size()) << options.chunkSize;
    }
}

// A sink that fails stops every thread and is answered with OutputError; nothing is written
// after the failure.
TEST(ChunkedLoop, SinkThatFailsEndsTheRun) {
    std::string input;
    for (int line = 0; line < 5000; ++line) {
        input += "a line of text to be wrapped here and there\n";
    }
    const FakeFile file{input};
    int calls = 0;
    uint64_t end = 0;
    EXPECT_THROW(runChunkedLoop([&](char* buffer, std::size_t size,
                                    uint64_t offset) { return file.readAt(buffer, size, offset); },
                                0, [&calls](const char*, std::size_t) { return ++calls < 3; }, 72,
                                80, ChunkedOptions{1000, 4, 10}, end),
                 OutputError);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace zembal
