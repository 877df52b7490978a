#include "output.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "support.hpp"

namespace zembal {
namespace {

using test::Capture;
using test::sameBytes;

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
    Output out([&taken](const char* data, std::size_t size) {
        taken.append(data, size);
        return false;
    });
    out.write("first", 5);
    EXPECT_THROW(out.flush(), OutputError);
    out.write("second", 6);
    EXPECT_THROW(out.flush(), OutputError);
    EXPECT_EQ(taken, "first");
}

}  // namespace
}  // namespace zembal
