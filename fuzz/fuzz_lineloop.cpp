// Fuzz target for the whole line loop. The first four bytes are the minimum and the maximum (16
// bits each, little-endian), the next two seed the sizes of the reads, the rest is the input.
// The loop must write exactly what the wrapper makes of each line on its own (with a stop map
// made byte by byte), framed by newlines, whatever the reads look like (a byte at a time, or all
// the room the loop offers), and fail where the wrapper fails, after the lines before; and
// every scan this processor runs must map the input as its bytes are. Built once with the
// widest scan of this processor and once with the word scan (fuzz_lineloop_word).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "lineloop.hpp"
#include "output.hpp"
#include "scan.hpp"
#include "support.hpp"
#include "wrap.hpp"

namespace {

using zembal::test::require;
using zembal::test::wrapByBytes;

// Hands out the input in reads of sizes drawn from a small generator: often all the room the
// loop offers, often a few bytes, otherwise anything up to the room.
struct RandomReader {
    const char* input;
    std::size_t size;
    uint32_t state;
    std::size_t offset = 0;

    std::ptrdiff_t operator()(char* buffer, std::size_t room) {
        state = state * 1103515245u + 12345u;
        const uint32_t draw = state >> 8;
        std::size_t count = room;
        if (draw % 4 == 1) {
            count = 1 + draw / 4 % 8;
        } else if (draw % 4 == 2) {
            count = 1 + draw / 4 % room;
        }
        count = std::min(count, size - offset);
        std::memcpy(buffer, input + offset, count);
        offset += count;
        return static_cast<std::ptrdiff_t>(count);
    }
};

// Every scan this processor runs must map the input as its bytes are.
void checkScans(const std::string& input) {
    const std::size_t blocks = input.size() / zembal::SCAN_BLOCK;
    const std::string whole = input.substr(0, blocks * zembal::SCAN_BLOCK);
    const zembal::test::ByteMaps expected = zembal::test::mapsByBytes(whole);
    for (const zembal::ScanMethod& method : zembal::scanMethods()) {
        // Filled with ones, so that a word the scan leaves out shows.
        zembal::test::ByteMaps got{std::vector<zembal::MapWord>(blocks, ~zembal::MapWord(0)),
                                   std::vector<zembal::MapWord>(blocks, ~zembal::MapWord(0))};
        const bool nulBytes =
            method.scan(whole.data(), blocks, got.newlines.data(), got.stops.data());
        require(got.newlines == expected.newlines && got.stops == expected.stops);
        require(nulBytes == (whole.find('\0') != std::string::npos));
    }
}

// What the loop must write: each line wrapped on its own and framed, up to the first line the
// wrapper refuses; sets `failure` to what it throws then.
std::string expectedOutput(const std::string& input, int16_t min, int16_t max,
                           const std::type_info*& failure) {
    std::string expected;
    failure = nullptr;
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        try {
            expected += "\n" + wrapByBytes(input.substr(start, end - start), min, max) + "\n";
        } catch (const std::exception& error) {
            failure = &typeid(error);
            break;
        }
        start = end + 1;
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const auto min = static_cast<int16_t>(data[0] | data[1] << 8);
    const auto max = static_cast<int16_t>(data[2] | data[3] << 8);
    const std::string input(reinterpret_cast<const char*>(data) + 6, size - 6);
    checkScans(input);
    RandomReader reader{input.data(), input.size(), static_cast<uint32_t>(data[4] | data[5] << 8)};

    zembal::test::Capture captured;
    zembal::Output out = captured.output();
    const std::type_info* failure = nullptr;
    try {
        zembal::InputProgress progress;
        zembal::runLineLoop(std::ref(reader), out, min, max, progress);
    } catch (const std::exception& error) {
        failure = &typeid(error);
    }
    out.flush();

    const std::type_info* expectedFailure = nullptr;
    const std::string expected = expectedOutput(input, min, max, expectedFailure);
    require(captured.written == expected);
    require((failure == nullptr) == (expectedFailure == nullptr));
    // A line too long to hold is refused by the loop itself as out of range, before the wrapper
    // could refuse lengths of 0 and 0 as invalid.
    require(failure == nullptr || *failure == *expectedFailure || (min == 0 && max == 0));
    return 0;
}
