#include "output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "limited_child.hpp"
#include "support.hpp"

namespace zembal {
namespace {

using test::Capture;
using test::sameBytes;

// An output whose sink refuses every write, keeping in `taken` what it was handed.
Output failingOutput(std::string& taken) {
    return Output([&taken](const char* data, std::size_t size) {
        taken.append(data, size);
        return std::size_t{0};
    });
}

// Bytes that tell every position apart, so that a lost, doubled or shifted byte shows.
std::string numbered(std::size_t size, std::size_t from = 0) {
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; ++at) {
        bytes[at] = static_cast<char>('a' + (from + at) % 23);
    }
    return bytes;
}

// Writes of these sizes in turn, with no flush between them: every claim past the capacity grows
// the buffer while it holds what came before.
const std::vector<std::vector<std::size_t>> GROWTH_CASES = {
    {1, 70000},              // grows while it holds one byte
    {1, 65535, 1},           // fills the first buffer, then one byte more
    {65536, 1},              // a full first buffer grows by one
    {70001, 192300},         // a held line's end, then more than twice the buffer
    {10, 200000, 300000},    // growth past doubling, twice
    {131073, 1, 131073, 3},  // doubling, then growing again
    {0, 5, 0, 65600},        // empty writes change nothing
};

TEST(Output, GrowingKeepsEveryHeldByte) {
    for (const std::vector<std::size_t>& sizes : GROWTH_CASES) {
        Capture captured;
        Output out = captured.output();
        std::string expected;
        for (const std::size_t size : sizes) {
            const std::string bytes = numbered(size, expected.size());
            out.write(bytes.data(), bytes.size());
            expected += bytes;
        }
        out.flush();
        SCOPED_TRACE(::testing::PrintToString(sizes));
        EXPECT_TRUE(sameBytes(expected, captured.written));
        EXPECT_EQ(captured.flushes.size(), 1u);
    }
}

TEST(Output, ClaimedRoomIsWrittenOnlyAsFarAsCommitted) {
    Capture captured;
    Output out = captured.output();
    out.write("held", 4);
    char* room = out.claim(100000);  // grows while it holds "held"
    std::memset(room, 'r', 100000);
    out.commit(3);
    out.writeLine("line");
    out.flush();
    EXPECT_EQ(captured.written, "heldrrrline\n");
}

TEST(Output, FailedSinkDropsLaterWrites) {
    std::string taken;
    Output out = failingOutput(taken);
    out.write("first", 5);
    EXPECT_THROW(out.flush(), OutputFailed);
    out.write("second", 6);
    EXPECT_THROW(out.flush(), OutputFailed);
    EXPECT_EQ(taken, "first");
}

// An output that failed keeps nothing it is handed: however long a caller goes on writing, its
// memory stays what it was.
TEST(Output, FailedOutputHoldsNothing) {
    Output out([](const char*, std::size_t) { return std::size_t{0}; });
    const std::string block = numbered(60000);
    for (int round = 0; round < 20; ++round) {
        out.write(block.data(), block.size());
        EXPECT_THROW(out.flush(), OutputFailed);
    }
    EXPECT_EQ(out.growths(), 1u);  // the first buffer, and never a larger one
}

TEST(Output, ReservedRoomTakesWritesWithoutGrowing) {
    Capture captured;
    Output out = captured.output();
    out.write("held", 4);
    const std::size_t grown = out.growths();
    out.reserve(200000);
    EXPECT_EQ(out.growths(), grown);  // making room is no growth
    const std::string bytes = numbered(200000, 4);
    out.write(bytes.data(), bytes.size());
    EXPECT_EQ(out.growths(), grown);
    out.write("x", 1);
    EXPECT_EQ(out.growths(), grown + 1);
    out.flush();
    EXPECT_TRUE(sameBytes("held" + bytes + "x", captured.written));
}

// Bytes handed on from one output to another come behind what it holds: at once, in two writes
// and without a copy, or kept for its next flush; the output they came from is left empty.
TEST(Output, TakeFromHandsTheBytesOnInOrder) {
    struct Case {
        std::string held;
        std::string taken;
        bool now;
        std::vector<std::string> flushes;  // what reaches the sink, before the last flush
    };
    const std::vector<Case> cases = {
        {"", "taken", true, {"taken"}}, {"held", "taken", true, {"held", "taken"}},
        {"held", "", true, {"held"}},   {"", "", true, {}},
        {"held", "taken", false, {}},   {"", "taken", false, {}},
    };
    for (const Case& c : cases) {
        Capture captured;
        Output out = captured.output();
        Capture other;
        Output from = other.output();
        out.write(c.held.data(), c.held.size());
        from.write(c.taken.data(), c.taken.size());
        out.takeFrom(from, c.now);
        SCOPED_TRACE(c.held + " + " + c.taken + (c.now ? ", at once" : ", kept"));
        EXPECT_EQ(captured.flushes, c.flushes);
        out.flush();
        EXPECT_EQ(captured.written, c.held + c.taken);
        from.flush();
        EXPECT_EQ(other.written, "");  // nothing was left in it
        from.write("again", 5);
        from.flush();
        EXPECT_EQ(other.written, "again");
    }
}

TEST(Output, TakeFromIntoAnOutputThatFails) {
    std::string taken;
    Output out = failingOutput(taken);
    Capture other;
    Output from = other.output();
    from.write("lines", 5);
    EXPECT_THROW(out.takeFrom(from, true), OutputFailed);
    EXPECT_EQ(taken, "lines");
    from.flush();
    EXPECT_EQ(other.written, "");
    from.write("more", 4);
    EXPECT_THROW(out.takeFrom(from, true), OutputFailed);
    EXPECT_EQ(taken, "lines");
}

// A line the output has no room to hold is written straight to the sink, behind what it held;
// a sink that takes less than all of it, or not its newline, fails the output as a flush would.
TEST(Output, ALineWithNoRoomToHoldItGoesStraightToTheSink) {
#if defined(ZEMBAL_ASAN) || defined(ZEMBAL_TSAN)
    GTEST_SKIP() << "the sanitizer reserves more address space than any low limit allows";
#endif
    constexpr std::size_t LINE = std::size_t{64} << 20;
    enum Answer { WRITTEN = 0, FAILED = 1, OTHER_BYTES = 2, NO_FAILURE = 3, NO_FAILURE_AFTER = 4 };
    const struct {
        const char* name;
        std::size_t takes;  // bytes the sink takes in all, then none
        Answer answer;
    } cases[] = {
        {"a sink that takes it all", 4 + LINE + 1, WRITTEN},
        {"a sink that stops inside the line", 4 + LINE / 2, FAILED},
        {"a sink that takes the line but not its newline", 4 + LINE, FAILED},
        {"a sink that takes only what was held", 4, FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line(LINE, 'l');
        const int answer = test::inChildWithAddressSpace(16u << 20, [&] {
            std::size_t taken = 0;
            bool inOrder = true;  // "held", then the line's bytes, then its newline
            Output out([&](const char* data, std::size_t size) {
                const std::size_t take = std::min(size, c.takes - taken);
                for (std::size_t at = 0; at < take; at += 4096) {
                    const std::size_t position = taken + at;
                    const char expected = position < 4          ? "held"[position]
                                          : position < 4 + LINE ? 'l'
                                                                : '\n';
                    inOrder = inOrder && data[at] == expected;
                }
                taken += take;
                return take;
            });
            out.write("held", 4);
            try {
                out.writeLine(line);
                out.flush();
            } catch (const OutputFailed&) {
                if (!inOrder || taken != c.takes) {
                    return OTHER_BYTES;
                }
                try {
                    out.writeLine("later");
                    out.flush();
                } catch (const OutputFailed&) {
                    return taken == c.takes ? FAILED : OTHER_BYTES;
                }
                return NO_FAILURE_AFTER;
            }
            return !inOrder || taken != c.takes ? OTHER_BYTES
                   : c.answer == WRITTEN        ? WRITTEN
                                                : NO_FAILURE;
        });
        if (answer == test::NO_LIMIT) {
            GTEST_SKIP() << "this system does not hold a process to a limit on its address space";
        }
        EXPECT_EQ(answer, c.answer)
            << "0: written, 1: failed, 2: other bytes reached the sink, "
               "3: no failure, 4: no failure after the first, above 128: a signal";
    }
}

}  // namespace
}  // namespace zembal
